#include <cstdlib>

#include "VelmoraGUIApp.h"

int main(int argc, char** argv)
{
    // Nothing here draws with OpenGL, yet GTK loads the GL driver at start when it can: under a
    // software renderer (virtual machines, remote X) that is half the resident memory and a
    // slower start. A value the user set wins.
    setenv("GDK_GL", "disable", 0);
    // Set explicitly: nothing else pulls the application object out of its library.
    wxApp::SetInstance(new VelmoraGUIApp);
    return wxEntry(argc, argv);
}
