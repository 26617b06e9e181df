#pragma once

#include <memory>
#include <vector>
#include <wx/confbase.h>

// Saves what a use of the store changed when the use ends.
struct SettingsStoreRelease
{
    void operator()(wxConfigBase* settings) const;
};
using SettingsStore = std::unique_ptr<wxConfigBase, SettingsStoreRelease>;

// The per-user settings store. The files are read once, at the first use, and only when
// they are no larger than settings ever are (1 MiB); each use saves its changes when it
// ends, and a use that changed nothing touches no file.
SettingsStore OpenSettings();

// A settings file that was too large to be read: it is left as it is, and nothing is saved
// in it during this run.
struct UnreadSettingsFile
{
    wxString path;
    long long size;
};
std::vector<UnreadSettingsFile> UnreadSettingsFiles();
// A settings file holds a few dozen lines; a larger one is damaged or not the program's.
constexpr long long kLargestSettingsFile = 1024 * 1024;
// The per-user settings file, as a message names it.
wxString SettingsFilePath();

// What the user connected to last with Add IP, offered again the next time.
struct ConnectionTarget
{
    int addressKind = 0;  // 0 IP address, 1 host name
    wxString host;
    wxString port;
};

// False when nothing usable is stored.
bool LoadConnectionTarget(ConnectionTarget& target);
void StoreConnectionTarget(const ConnectionTarget& target);

// The main window's place and size when it was last closed (the normal size while maximized).
struct WindowPlacement
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
};

// False when nothing usable is stored.
bool LoadWindowPlacement(WindowPlacement& placement);
void StoreWindowPlacement(const WindowPlacement& placement);

// The folder a file dialog for `purpose` ("Profile", "List", "Log") was last accepted in;
// empty when none is stored.
wxString LoadLastFolder(const wxString& purpose);
void StoreLastFolder(const wxString& purpose, const wxString& folder);
