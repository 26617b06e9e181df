#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <wx/log.h>

#include "SecretMemory.h"
#include "VelmoraGUIApp.h"

int main(int argc, char** argv)
{
    KeepSecretsOutOfCoreDumps();
    // The program's only option. It is answered before the toolkit starts, so it needs no
    // display and leaves the single-instance lock to a copy that may be running.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    {
        std::printf("VelmoraGUI %s\n", VELMORA_VERSION);
        return 0;
    }
    // Nothing here draws with OpenGL, yet GTK loads the GL driver at start when it can: under a
    // software renderer (virtual machines, remote X) that is half the resident memory and a
    // slower start. A value the user set wins.
    setenv("GDK_GL", "disable", 0);
    // Set explicitly: nothing else pulls the application object out of its library.
    wxApp::SetInstance(new VelmoraGUIApp);
    // Until the display is open, the toolkit's own errors go to stderr: its usual target
    // shows them in a message box, which without a display ends the process with a trap
    // instead of saying that the display could not be opened. OnInit restores it.
    wxLog::SetActiveTarget(new wxLogStderr);
    return wxEntry(argc, argv);
}
