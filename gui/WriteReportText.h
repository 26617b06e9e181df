#pragma once

// What a write did, said in the window's language.

#include <wx/string.h>

#include "Workflow.h"

// The report of one device's write as the dialog's OK shows it: what was written, what was
// not, what is unconfirmed, whether the device was reset and what it held after its restart.
wxString DescribeWrite(const WriteReport& report);

// What came of a device's verification after its restart: verified (and the route), the
// differences (setting, expected, found), not back in time, or why it cannot be verified.
wxString VerificationText(const VerifyOutcome& outcome);
