#include "Settings.h"

#include <wx/config.h>

std::unique_ptr<wxConfigBase> OpenSettings()
{
    // Per-user values, with reads falling back to the machine-wide file. A file-based
    // store needs the local-file flag to write anything at all.
    return std::make_unique<wxConfig>("VelmoraGUI", wxEmptyString, wxEmptyString, wxEmptyString,
                                      wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
}
