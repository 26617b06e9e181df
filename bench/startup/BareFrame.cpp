// The smallest wxWidgets program with a window: what any GTK program of the toolkit costs,
// against which the start-up benchmark sets VelmoraGUI's own memory. With a text as its
// argument the frame shows that one line, so that it draws in the same fonts as a window of
// that language (in Chinese, megabytes of the CJK font); without, it draws nothing at all.
#include <cstdlib>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>

namespace {

const char* line = nullptr;  // UTF-8, whatever the locale

}  // namespace

class BareApp : public wxApp
{
public:
    bool OnInit() override
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "VelmoraGUI", wxDefaultPosition, wxSize(800, 600));
        if (line)
            new wxStaticText(frame, wxID_ANY, wxString::FromUTF8(line));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP_NO_MAIN(BareApp);

int main(int argc, char** argv)
{
    // As the program does: GTK's OpenGL stays off.
    setenv("GDK_GL", "disable", 0);
    if (argc > 1)
        line = argv[1];
    return wxEntry(argc, argv);
}
