#include "VelmoraGUIApp.h"

#include <wx/config.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "Language.h"
#include "MainFrame.h"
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

void InstallApplicationSinks() { VelmoraLib_SetErrorHandler(ShowLibraryError); }

bool VelmoraGUIApp::OnInit()
{
    // The display is open: the toolkit's errors may go to message boxes again.
    delete wxLog::SetActiveTarget(nullptr);
    LoadLanguage();
    UseToolkitLanguage(CurrentLanguage());

    instanceChecker = new wxSingleInstanceChecker("AppNameMutex");
    if (instanceChecker->IsAnotherRunning())
    {
        wxMessageBox(Translate("Another program instance is already running, aborting."), "Message", wxOK | wxCENTRE);
        delete instanceChecker;
        instanceChecker = nullptr;
        return false;
    }

    RegisterImageDecoders();
    InstallApplicationSinks();

    CreateMainWindow();
    return true;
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
    delete instanceChecker;
    instanceChecker = nullptr;
    delete wxConfigBase::Set(nullptr);
    return 0;
}
