#pragma once

#include <memory>
#include <wx/app.h>

#include "InstanceLock.h"

class MainFrame;

class VelmoraGUIApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    // Creates and shows the main window, which makes itself the target of the log.
    MainFrame* CreateMainWindow();

    // The window CreateMainWindow made, until it is destroyed.
    MainFrame* GetMainFrame() const { return mainFrame; }

private:
    MainFrame* mainFrame = nullptr;
    std::unique_ptr<InstanceLock> instanceLock;

    wxDECLARE_CLASS(VelmoraGUIApp);
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(VelmoraGUIApp);

// PNG is what the built-in images need; the others are registered for pictures in general.
void RegisterImageDecoders();

// Installs the sink through which the protocol library reaches the user: its errors go to
// a message box. (Log lines go to the main window, which registers itself.)
void InstallApplicationSinks();

// Why the program does not start: another copy holds the lock, or the lock file is unusable.
// Names the file.
wxString InstanceLockRefusal(const InstanceLock& lock);

// Says in the log which settings files were too large to be read.
void LogUnreadSettingsFiles();

// The protocol library's message box: captioned "VelmoraLib Fatal Error!".
void ShowLibraryError(const char* text);
