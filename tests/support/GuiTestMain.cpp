// main() of the window tests: a real wxApp (the program's own application class) on a
// real display, with wxWidgets' asserts turned into test failures.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/tokenzr.h>

#include "GuiTestSupport.h"
#include "Language.h"
#include "MainFrame.h"
#include "Settings.h"
#include "VelmoraGUIApp.h"

namespace {

void AssertToFailure(const wxString& file, int line, const wxString& func, const wxString& cond,
                     const wxString& message)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wxWidgets assert in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << message.utf8_string();
}

}  // namespace

void ProcessPendingEvents()
{
    for (int i = 0; i < 3; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_ALL);
        else
            wxTheApp->Yield(true);
    }
}

MainFrame* OpenMainFrame(const char* storedLanguage)
{
    if (storedLanguage)
        StoreSetting("Language", storedLanguage);
    else
        RemoveSetting("Language");
    LoadLanguage();
    MainFrame* frame = wxGetApp().CreateMainWindow();
    ProcessPendingEvents();
    return frame;
}

void DestroyNow(wxWindow* window)
{
    window->Destroy();
    wxTheApp->ProcessIdle();
    ProcessPendingEvents();
}

void StoreSetting(const wxString& name, const wxString& value)
{
    OpenSettings()->Write(name, value);
}

void RemoveSetting(const wxString& name)
{
    OpenSettings()->DeleteEntry(name);
}

std::vector<wxString> SplitLines(const wxString& text)
{
    std::vector<wxString> lines;
    wxStringTokenizer tokens(text, "\n", wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens())
        lines.push_back(tokens.GetNextToken());
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv))
    {
        fprintf(stderr, "cannot start wxWidgets (no display?)\n");
        return 1;
    }
    wxSetAssertHandler(AssertToFailure);
    RegisterImageDecoders();
    InstallApplicationSinks();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
