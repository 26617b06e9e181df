#include "VelmoraGUIApp.h"

#include <cstdlib>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "Language.h"
#include "ListHeaderRenderer.h"
#include "Log.h"
#include "MainFrame.h"
#include "Settings.h"
#include "ToolkitLanguage.h"
#include "VelmoraLib.h"

wxIMPLEMENT_APP_NO_MAIN(VelmoraGUIApp);
wxIMPLEMENT_CLASS(VelmoraGUIApp, wxApp);

wxBEGIN_EVENT_TABLE(VelmoraGUIApp, wxApp)
wxEND_EVENT_TABLE()

void ShowLibraryError(const char* text)
{
    wxMessageBox(wxString::FromUTF8(text), "VelmoraLib Fatal Error!", wxOK | wxICON_ERROR | wxCENTRE);
}

void RegisterImageDecoders()
{
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
}

wxString InstanceLockRefusal(const InstanceLock& lock)
{
    const wxString path = wxString(lock.Path().c_str(), *wxConvFileName);
    if (lock.GetState() == InstanceLock::HeldElsewhere)
        return Translate("Another program instance is already running, aborting.") + "\n" +
               wxString::Format(Translate("It holds the lock %s."), path);
    // Running without the guard could put a second copy beside a running one.
    return wxString::Format(Translate("The single-instance lock %s cannot be used: %s. Remove or repair it, "
                                      "then start the program again."),
                            path, Translate(wxString::FromUTF8(lock.Problem())));
}

// The program cannot work without its sockets: after the box, it ends with exit code 1.
void EndOnLibraryFailure(const char* text)
{
    ShowLibraryError(text);
    std::exit(1);
}

void InstallApplicationSinks()
{
    VelmoraLib_SetErrorHandler(ShowLibraryError);
    VelmoraLib_SetFatalErrorHandler(EndOnLibraryFailure);
}

bool VelmoraGUIApp::OnInit()
{
    // The display is open: the toolkit's errors may go to message boxes again.
    delete wxLog::SetActiveTarget(nullptr);
    LoadLanguage();
    UseToolkitLanguage(CurrentLanguage());

    instanceLock = std::make_unique<InstanceLock>(InstanceLockPath());
    if (instanceLock->GetState() != InstanceLock::Held)
    {
        wxMessageBox(InstanceLockRefusal(*instanceLock), "Message", wxOK | wxCENTRE);
        instanceLock.reset();
        return false;
    }

    RegisterImageDecoders();
    InstallApplicationSinks();
    UseListHeaderRenderer();

    CreateMainWindow();
    LogUnreadSettingsFiles();
    return true;
}

void LogUnreadSettingsFiles()
{
    for (const UnreadSettingsFile& file : UnreadSettingsFiles())
        ::LogMessage(wxString::Format(Translate("The settings file %s is %s bytes, more than settings ever take (%s): "
                                                "it is not read, and nothing is saved in it until it is smaller."),
                                      file.path, wxString(std::to_string(file.size)),
                                      wxString(std::to_string(kLargestSettingsFile))),
                     true);
}

MainFrame* VelmoraGUIApp::CreateMainWindow()
{
    // The default frame style without wxCLIP_CHILDREN.
    auto* frame =
        new MainFrame(nullptr, MainFrame::ID_MAINFRAME, Translate("VelmoraGUI"), wxDefaultPosition, wxSize(600, 420),
                      wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX);
    frame->Show(true);
    mainFrame = frame;
    frame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame && mainFrame == frame)
            mainFrame = nullptr;
        event.Skip();
    });
    return frame;
}

int VelmoraGUIApp::OnExit()
{
    instanceLock.reset();
    delete wxConfigBase::Set(nullptr);
    return 0;
}
