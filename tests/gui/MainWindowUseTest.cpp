// The main window as a technician uses it: the log in view, the window's size kept and
// bounded, the running language marked, the status bar telling about the list.
#include <wx/aui/auibar.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "GuiTestSupport.h"
#include "Language.h"
#include "Log.h"
#include "MainFrame.h"
#include "Settings.h"

namespace {

class MainWindowTest : public testing::Test
{
protected:
    void SetUp() override { OpenSettings()->DeleteGroup("MainWindow"); }
    void TearDown() override
    {
        if (frame)
            DestroyNow(frame);
    }
    void Open(const char* language = "en_us") { frame = OpenMainFrame(language); }
    void Reopen(const char* language = "en_us")
    {
        DestroyNow(frame);
        Open(language);
    }

    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        ProcessPendingEvents();
    }

    wxAuiPaneInfo& LogPane() { return frame->GetAuiManager().GetPane("ID_LOGPANEL"); }

    // Whether the line `line` of the log (0 the first) is inside the visible part.
    bool LineInView(long line) const
    {
        wxTextCtrl* log = frame->GetLogText();
        const wxPoint at = log->PositionToCoords(log->XYToPosition(0, line));
        return at.y >= 0 && at.y + log->GetCharHeight() <= log->GetClientSize().y;
    }
    // The newest line: the text ends with a line feed, so the last "line" is empty.
    long NewestLine() const { return frame->GetLogText()->GetNumberOfLines() - 2; }

    // Lets the layout settle as the event loop would in the time a user takes to look.
    static void Settle()
    {
        for (int i = 0; i < 10; ++i)
        {
            ProcessPendingEvents();
            wxMilliSleep(10);
        }
    }

    MainFrame* frame = nullptr;
};

void LogLines(const char* prefix, int count)
{
    for (int i = 0; i < count; ++i)
        LogMessage(wxString::Format("%s %d", prefix, i), i % 7 == 0);
}

}  // namespace

TEST_F(MainWindowTest, LogPaneShowsTheNewestLineWheneverItIsShown)
{
    Open();
    LogLines("before", 200);
    Command(MainFrame::ID_SHOW_LOG);
    Settle();
    EXPECT_TRUE(LineInView(NewestLine()));
    EXPECT_FALSE(LineInView(0)) << "the log should be longer than the pane";

    // Shown, it follows new lines.
    LogLines("while shown", 30);
    Settle();
    EXPECT_TRUE(LineInView(NewestLine()));

    // Closed, resized and opened again after more lines.
    LogPane().Hide();
    frame->GetAuiManager().Update();
    LogLines("while hidden", 100);
    frame->SetSize(900, 700);
    LogPane().BestSize(350, 320);
    Settle();
    Command(MainFrame::ID_SHOW_LOG);
    Settle();
    EXPECT_TRUE(LineInView(NewestLine()));

    // Made lower by dragging its sash, it keeps the newest line too.
    const int heightBefore = frame->GetLogText()->GetClientSize().y;
    // The sash lies above the pane's caption.
    wxAuiDockArt* art = frame->GetAuiManager().GetArtProvider();
    const int sashY =
        LogPane().rect.y - art->GetMetric(wxAUI_DOCKART_CAPTION_SIZE) - art->GetMetric(wxAUI_DOCKART_SASH_SIZE) / 2 - 1;
    const wxRect pane = LogPane().rect;
    wxUIActionSimulator mouse;
    frame->Raise();
    Settle();
    mouse.MouseMove(frame->ClientToScreen(wxPoint(pane.x + pane.width / 2, sashY)));
    Settle();
    mouse.MouseDown();
    Settle();
    mouse.MouseMove(frame->ClientToScreen(wxPoint(pane.x + pane.width / 2, sashY + 100)));
    Settle();
    mouse.MouseUp();
    Settle();
    ASSERT_LT(frame->GetLogText()->GetClientSize().y, heightBefore - 50) << "the sash did not move";
    EXPECT_TRUE(LineInView(NewestLine()));
}

TEST_F(MainWindowTest, ErrorLineShowsInTheStatusBarUntilTheNextCommand)
{
    Open();
    LogMessage("Nothing selected.", false);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR), "") << "only errors";
    LogMessage("Get device data error.", true);
    LogMessage("first\nsecond", true);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR), "[ERROR] first second")
        << "the newest, on one line";
    // Any command, from the menu, the toolbar or a row of the list, clears it.
    Command(MainFrame::ID_SHOW_LOG);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR), "");
    LogMessage("Index error, it should not happen!", true);
    wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, MainFrame::ID_DEVICE_LIST);
    activated.SetEventObject(frame->GetDeviceList());
    frame->GetDeviceList()->ProcessWindowEvent(activated);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR), "");
}

TEST_F(MainWindowTest, LanguageMenuMarksTheRunningLanguage)
{
    const struct
    {
        const char* stored;  // nullptr: none
        int marked;
    } cases[] = {{"en_us", MainFrame::ID_LANGUAGE_ENGLISH},
                 {"zh_cn", MainFrame::ID_LANGUAGE_SIMPLIFIED_CHINESE},
                 {"zh_tw", MainFrame::ID_LANGUAGE_TRADITIONAL_CHINESE},
                 {nullptr, MainFrame::ID_LANGUAGE_SIMPLIFIED_CHINESE},
                 {"EN_US", MainFrame::ID_LANGUAGE_SIMPLIFIED_CHINESE}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        Open(c.stored);
        for (int id = MainFrame::ID_LANGUAGE_ENGLISH; id <= MainFrame::ID_LANGUAGE_TRADITIONAL_CHINESE; ++id)
            EXPECT_EQ(frame->GetMenuBar()->IsChecked(id), id == c.marked) << id;
        DestroyNow(frame);
        frame = nullptr;
    }
}

TEST_F(MainWindowTest, NeverSmallerThanTheToolbarAndAFewRows)
{
    for (const char* language : {"en_us", "zh_cn"})
    {
        SCOPED_TRACE(language);
        Open(language);
        wxListCtrl* list = frame->GetDeviceList();
        for (int i = 0; i < 6; ++i)
            list->InsertItem(i, wxString::Format("row %d", i));
        frame->SetSize(120, 90);
        Settle();
        auto* toolBar = wxDynamicCast(frame->FindWindow(MainFrame::ID_TOOLBAR), wxAuiToolBar);
        ASSERT_NE(toolBar, nullptr);
        const wxRect lastTool = toolBar->GetToolRect(wxID_HELP);
        EXPECT_FALSE(lastTool.IsEmpty());
        EXPECT_LE(lastTool.GetRight(), toolBar->GetClientSize().x) << "the Help tool is cut off";
        EXPECT_LE(toolBar->GetScreenRect().GetRight(), frame->GetScreenRect().GetRight());
        // Three whole rows under the headings.
        wxRect third;
        ASSERT_TRUE(list->GetItemRect(2, third));
        EXPECT_LE(third.GetBottom(), list->GetClientSize().y);
        DestroyNow(frame);
        frame = nullptr;
    }
}

TEST_F(MainWindowTest, SizeAndPlaceAreKeptBetweenRuns)
{
    Open();
    const wxRect screen = wxDisplay(0u).GetClientArea();
    const wxRect placed(screen.x + 40, screen.y + 50, 720, 510);
    frame->SetSize(placed);
    Settle();
    Reopen();
    EXPECT_EQ(frame->GetScreenRect().GetSize(), placed.GetSize());
    EXPECT_NEAR(frame->GetScreenRect().x, placed.x, 2);
    EXPECT_NEAR(frame->GetScreenRect().y, placed.y, 2);

    // A place no screen shows any more, or a damaged size: the first-start size, centred.
    const struct
    {
        long x, y, width, height;
    } unusable[] = {{screen.GetRight() + 500, 10, 700, 500}, {40, 50, 0, 500}, {40, 50, 700, -3}};
    for (const auto& u : unusable)
    {
        SCOPED_TRACE(u.x);
        DestroyNow(frame);
        auto settings = OpenSettings();
        settings->Write("MainWindow/X", u.x);
        settings->Write("MainWindow/Y", u.y);
        settings->Write("MainWindow/Width", u.width);
        settings->Write("MainWindow/Height", u.height);
        settings.reset();
        Open();
        EXPECT_EQ(frame->GetSize(), wxSize(600, 420));
        const wxRect rect = frame->GetScreenRect();
        EXPECT_NEAR(rect.x + rect.width / 2, screen.x + screen.width / 2, 2);
    }
}
