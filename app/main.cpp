#include <wx/log.h>

#include "VelmoraGUIApp.h"

int main(int argc, char** argv)
{
    // Set explicitly: nothing else pulls the application object out of its library.
    wxApp::SetInstance(new VelmoraGUIApp);
    // Until the display is open, the toolkit's own errors go to stderr: its usual target
    // shows them in a message box, which without a display ends the process with a trap
    // instead of saying that the display could not be opened. OnInit restores it.
    wxLog::SetActiveTarget(new wxLogStderr);
    return wxEntry(argc, argv);
}
