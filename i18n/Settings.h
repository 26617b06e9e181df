#pragma once

#include <memory>
#include <wx/confbase.h>

// The per-user settings store. Each use opens its own object and drops it at the end
// of the operation, so nothing holds the file open between two uses.
std::unique_ptr<wxConfigBase> OpenSettings();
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
