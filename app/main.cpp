#include "VelmoraGUIApp.h"

int main(int argc, char** argv)
{
    // Set explicitly: nothing else pulls the application object out of its library.
    wxApp::SetInstance(new VelmoraGUIApp);
    return wxEntry(argc, argv);
}
