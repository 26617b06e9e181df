#pragma once

#include <wx/app.h>
#include <wx/snglinst.h>

class MainFrame;

class VelmoraGUIApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    // Forwards to the main window's log; dropped while there is none.
    void LogMessage(wxString text, bool isError);

    // Creates and shows the main window and makes it the target of the log.
    MainFrame* CreateMainWindow();

    MainFrame* GetMainFrame() const { return mainFrame; }
    void SetMainFrame(MainFrame* frame) { mainFrame = frame; }

private:
    MainFrame* mainFrame = nullptr;
    wxSingleInstanceChecker* instanceChecker = nullptr;

    wxDECLARE_CLASS(VelmoraGUIApp);
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(VelmoraGUIApp);

// PNG is what the built-in images need; the others are registered for pictures in general.
void RegisterImageDecoders();

// Installs the sinks through which the device model and the protocol library reach the
// user: log lines to the main window, library errors to a message box.
void InstallApplicationSinks();

// The protocol library's message box: captioned "VelmoraLib Fatal Error!".
void ShowLibraryError(const char* text);
