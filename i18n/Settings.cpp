#include "Settings.h"

#include <wx/config.h>

std::unique_ptr<wxConfigBase> OpenSettings()
{
    // wxCONFIG_USE_GLOBAL_FILE: reads fall back to the machine-wide file.
    return std::make_unique<wxConfig>("VelmoraGUI", wxEmptyString, wxEmptyString, wxEmptyString,
                                      wxCONFIG_USE_GLOBAL_FILE);
}
