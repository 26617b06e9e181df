// The smallest wxWidgets program with a window: what any GTK program of the toolkit costs,
// against which the start-up benchmark sets VelmoraGUI's own memory.
#include <cstdlib>
#include <wx/app.h>
#include <wx/frame.h>

class BareApp : public wxApp
{
public:
    bool OnInit() override
    {
        (new wxFrame(nullptr, wxID_ANY, "VelmoraGUI", wxDefaultPosition, wxSize(800, 600)))->Show();
        return true;
    }
};

wxIMPLEMENT_APP_NO_MAIN(BareApp);

int main(int argc, char** argv)
{
    // As the program does: GTK's OpenGL stays off.
    setenv("GDK_GL", "disable", 0);
    return wxEntry(argc, argv);
}
