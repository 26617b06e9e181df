#pragma once

// The window's log lines for what the operations on devices return. The operations say
// nothing themselves: each line is made here, from their results and reports, and
// translated where the window has a translation for it.

#include "Operations.h"
#include "Workflow.h"

// A failure as an error line; nothing for a call the person stopped.
void LogFailure(const Result& failure);
// The devices a search found, the IDs more than one device answers as, the devices left
// out; or what answered in place of a device.
void LogSearch(const FoundDevices& found);
// Each device that answered the search but not its identity reads, and why.
void LogIdentifyFailures(const Identities& identities);
// Each target that no connection reached, and why.
void LogUnreached(const TcpReach& reach);
// What a read of every setting found wrong in what the device holds: choices outside
// their lists, a working mode outside the table.
void LogRead(ReadResult read, const DeviceSettings& settings);
// The steps of one device's write as they went (WriteSteps).
void LogWrite(const WriteReport& report);
// What a device did while it was awaited after its restart (VerifyNote), each once.
void LogVerifyNotes(const VerifyOutcome& outcome);
