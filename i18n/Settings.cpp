/*
 * Keeps what the program remembers between runs in a wxConfig store: the last connection target,
 * the main window's placement and the last folder per file dialog. Each load or store opens its
 * own store through OpenSettings, and destroying that object at the end of the call writes pending
 * changes out. The two struct loads check the stored values before they touch the caller's struct,
 * so a false return leaves it unchanged.
 */
#include "Settings.h"

#include <cstdlib>
#include <wx/config.h>
#include <wx/fileconf.h>

namespace {

const char* const kApplicationName = "VelmoraGUI";
// Per-user values, with reads falling back to the machine-wide file. A file-based store
// needs the local-file flag to write anything at all.
constexpr long kSettingsStyle = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE;

}  // namespace

std::unique_ptr<wxConfigBase> OpenSettings()
{
    return std::make_unique<wxConfig>(kApplicationName, wxEmptyString, wxEmptyString, wxEmptyString, kSettingsStyle);
}

// Name and style must match those in OpenSettings, since both decide the path; otherwise a message
// would name a file the settings do not live in.
wxString SettingsFilePath() { return wxFileConfig::GetLocalFileName(kApplicationName, kSettingsStyle); }

bool LoadConnectionTarget(ConnectionTarget& target)
{
    auto settings = OpenSettings();
    // Filled first, so a stored host without a port cannot leave the caller's target half
    // overwritten.
    ConnectionTarget stored;
    long kind = 0;
    if (!settings->Read("AddIP/Kind", &kind) || !settings->Read("AddIP/Host", &stored.host) ||
        !settings->Read("AddIP/Port", &stored.port))
        return false;
    // Tested while still a long, before the narrowing to int could change it.
    if (kind != 0 && kind != 1)
        return false;
    stored.addressKind = static_cast<int>(kind);
    target = stored;
    return true;
}

void StoreConnectionTarget(const ConnectionTarget& target)
{
    auto settings = OpenSettings();
    settings->Write("AddIP/Kind", static_cast<long>(target.addressKind));
    settings->Write("AddIP/Host", target.host);
    settings->Write("AddIP/Port", target.port);
}

bool LoadWindowPlacement(WindowPlacement& placement)
{
    auto settings = OpenSettings();
    long values[4] = {};
    const char* const names[4] = {"MainWindow/X", "MainWindow/Y", "MainWindow/Width", "MainWindow/Height"};
    for (int i = 0; i < 4; ++i)
    {
        if (!settings->Read(names[i], &values[i]))
            return false;
    }
    // A size beyond any screen is a damaged value, not a window to restore.
    const long kLargest = 100000;
    // Positions may be negative, as on a monitor left of the main one: x = -1920 passes, a width
    // of 0 does not. The limits also make the int casts below lossless.
    if (values[2] <= 0 || values[3] <= 0 || values[2] > kLargest || values[3] > kLargest ||
        std::labs(values[0]) > kLargest || std::labs(values[1]) > kLargest)
        return false;
    placement.x = static_cast<int>(values[0]);
    placement.y = static_cast<int>(values[1]);
    placement.width = static_cast<int>(values[2]);
    placement.height = static_cast<int>(values[3]);
    // Optional, unlike the four numbers: when missing, the window counts as not maximized.
    placement.maximized = settings->ReadBool("MainWindow/Maximized", false);
    return true;
}

void StoreWindowPlacement(const WindowPlacement& placement)
{
    auto settings = OpenSettings();
    settings->Write("MainWindow/X", static_cast<long>(placement.x));
    settings->Write("MainWindow/Y", static_cast<long>(placement.y));
    settings->Write("MainWindow/Width", static_cast<long>(placement.width));
    settings->Write("MainWindow/Height", static_cast<long>(placement.height));
    settings->Write("MainWindow/Maximized", placement.maximized);
}

wxString LoadLastFolder(const wxString& purpose) { return OpenSettings()->Read("LastFolder/" + purpose, wxString()); }

void StoreLastFolder(const wxString& purpose, const wxString& folder)
{
    OpenSettings()->Write("LastFolder/" + purpose, folder);
}
