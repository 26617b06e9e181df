// main() of the window tests: a real wxApp (the program's own application class) on a
// real display, with wxWidgets' asserts turned into test failures.

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <utility>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include "BatchProgressDialog.h"
#include "GuiTestSupport.h"
#include "Language.h"
#include "ListHeaderRenderer.h"
#include "MainFrame.h"
#include "ScreenCapture.h"
#include "Settings.h"
#include "ToolkitLanguage.h"
#include "VelmoraGUIApp.h"

namespace {

void AssertToFailure(const wxString& file, int line, const wxString& func, const wxString& cond,
                     const wxString& message)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wxWidgets assert in " << func.utf8_string() << ": " << cond.utf8_string() << " " << message.utf8_string();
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
    UseToolkitLanguage(CurrentLanguage());
    MainFrame* frame = wxGetApp().CreateMainWindow();
    ProcessPendingEvents();
    return frame;
}

namespace {

// One DriveModal: polls from the event queue of the dialog's own modal loop.
struct ModalDrive
{
    std::function<bool(wxDialog*)> isTarget;
    std::function<void(wxDialog*)> act;
    wxDialog* dialog = nullptr;
    bool acted = false;
    bool closed = false;
    bool pending = false;
    int ticks = 0;

    void Schedule()
    {
        pending = true;
        wxTheApp->CallAfter([this] {
            pending = false;
            Step();
        });
    }

    wxDialog* FindTarget() const
    {
        for (wxWindow* window : wxTopLevelWindows)
        {
            auto* found = dynamic_cast<wxDialog*>(window);
            if (found && found->IsModal() && isTarget(found))
                return found;
        }
        return nullptr;
    }

    void Step()
    {
        wxDialog* found = FindTarget();
        if (acted && found != dialog)
        {
            closed = true;
            return;
        }
        if (!acted && found && found->IsShownOnScreen())
        {
            acted = true;
            dialog = found;
            act(found);
            Schedule();
            return;
        }
        if (++ticks > 300)
        {
            if (found)
                found->EndModal(kModalGaveUp);
            return;
        }
        wxMilliSleep(10);
        Schedule();
    }
};

}  // namespace

bool DriveModal(const std::function<void()>& command, const std::function<bool(wxDialog*)>& isTarget,
                const std::function<void(wxDialog*)>& act)
{
    ModalDrive drive;
    drive.isTarget = isTarget;
    drive.act = act;
    drive.Schedule();
    command();
    // The last poll may still be queued: it must run while `drive` exists.
    while (drive.pending)
        ProcessPendingEvents();
    return drive.acted && drive.closed;
}

void PressKey(wxDialog* dialog, int key)
{
    wxWindow* target = wxWindow::FindFocus();
    if (!target || wxGetTopLevelParent(target) != dialog)
        target = dialog;
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.SetEventObject(target);
    target->ProcessWindowEvent(event);
}

ExpectDialog<wxFileDialog> ChooseFile(const std::string& path, int answer)
{
    return ExpectDialog<wxFileDialog>([path, answer](wxFileDialog* dialog) {
        const wxString wanted = wxString::FromUTF8(path);
        dialog->SetPath(wanted);
        for (int i = 0; i < 300 && dialog->GetPath() != wanted; ++i)
        {
            wxTheApp->Yield(true);
            wxMilliSleep(10);
        }
        EXPECT_EQ(dialog->GetPath().utf8_string(), path);
        return answer;
    });
}

void SendMenuCommand(wxWindow* window, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
    ProcessPendingEvents();
}

std::string HomeFile(const std::string& name) { return std::string(std::getenv("HOME")) + "/" + name; }

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool WaitUntil(const std::function<bool()>& done, int limitMs)
{
    for (int waited = 0; !done() && waited < limitMs; waited += 10)
    {
        ProcessPendingEvents();
        if (!done())
            wxMilliSleep(10);
    }
    return done();
}

void DestroyNow(wxWindow* window)
{
    window->Destroy();
    wxTheApp->ProcessIdle();
    ProcessPendingEvents();
}

void StoreSetting(const wxString& name, const wxString& value) { OpenSettings()->Write(name, value); }

void RemoveSetting(const wxString& name) { OpenSettings()->DeleteEntry(name); }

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
    UseListHeaderRenderer();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

ProgressPaints::ProgressPaints(OnPaint handler) : onPaint(std::move(handler)) { wxEvtHandler::AddFilter(this); }

ProgressPaints::~ProgressPaints() { wxEvtHandler::RemoveFilter(this); }

int ProgressPaints::FilterEvent(wxEvent& event)
{
    auto* dialog = dynamic_cast<BatchProgressDialog*>(event.GetEventObject());
    if (event.GetEventType() != wxEVT_PAINT || !dialog || !dialog->IsShown())
        return Event_Skip;
    onPaint(*dialog, wxStaticCast(dialog->FindWindow(BatchProgressDialog::ID_MESSAGE), wxStaticText)->GetLabel());
    dialog->Refresh();
    return Event_Skip;
}

bool QueueCancelClick(BatchProgressDialog& dialog)
{
    const wxRect cancel = dialog.FindWindow(BatchProgressDialog::ID_CANCEL)->GetScreenRect();
    return QueueClick(cancel.GetPosition() + cancel.GetSize() / 2);
}
