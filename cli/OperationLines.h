#pragma once

// What velmora says on standard error of what the operations on devices return, in English:
// the failures always, the steps (what the window's log shows) with --verbose.

#include "Operations.h"
#include "Workflow.h"

// A failure's message with its arguments, and its cause behind it.
std::string FailureText(const Result& failure);
// A failure as an error line; nothing for a call the person stopped.
void SayFailure(const Result& failure);
// What a search heard: what answered in place of a device, the devices left out; with
// --verbose each device found and each ID more than one device answers as.
void SaySearch(const FoundDevices& found);
// Each device that answered a search but not its identity reads, and why.
void SayIdentifyFailures(const Identities& identities);
// What a read of every setting found wrong: choices outside their lists, a working mode
// outside the table.
void SayRead(ReadResult read, const DeviceSettings& settings);
// With --verbose, the steps of one device's write (WriteSteps), as the window's log says them.
void SayWriteSteps(const WriteReport& report);
// With --verbose, what a device did while it was awaited after its restart (VerifyNote).
void SayVerifyNotes(const VerifyOutcome& outcome);
