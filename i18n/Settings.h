#pragma once

#include <memory>
#include <wx/confbase.h>

// The per-user settings store. Each use opens its own object and drops it at the end
// of the operation, so nothing holds the file open between two uses.
std::unique_ptr<wxConfigBase> OpenSettings();
