#pragma once

// What a write did, said in the window's language.

#include <wx/string.h>

#include "Workflow.h"

// The report of one device's write as the dialog's OK shows it: what was written, what was
// not, what is unconfirmed and whether the device was reset.
wxString DescribeWrite(const WriteReport& report);
