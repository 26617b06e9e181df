#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/aui/auibar.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "GuiTestSupport.h"
#include "Language.h"
#include "Log.h"
#include "MainFrame.h"
#include "OperationLog.h"
#include "Settings.h"
#include "VelmoraGUIApp.h"

namespace {

wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

class MainFrameTest : public testing::Test
{
protected:
    void Open(const char* language = "en_us") { frame = OpenMainFrame(language); }
    void TearDown() override
    {
        if (frame)
            DestroyNow(frame);
    }

    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        ProcessPendingEvents();
    }

    std::vector<wxString> Log() const { return SplitLines(frame->GetLogText()->GetValue()); }
    wxAuiPaneInfo& LogPane() { return frame->GetAuiManager().GetPane("ID_LOGPANEL"); }

    std::vector<wxString> Headings() const
    {
        std::vector<wxString> headings;
        for (int i = 0; i < frame->GetDeviceList()->GetColumnCount(); ++i)
        {
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT);
            frame->GetDeviceList()->GetColumn(i, column);
            headings.push_back(column.GetText());
        }
        return headings;
    }

    MainFrame* frame = nullptr;
};

void StoreColumnOrder(const std::vector<unsigned char>& bytes)
{
    wxMemoryBuffer buffer;
    if (!bytes.empty())
        buffer.AppendData(bytes.data(), bytes.size());
    OpenSettings()->Write("ColumnIndex", buffer);
}

std::vector<int> StoredColumnOrder()
{
    wxMemoryBuffer stored;
    if (!OpenSettings()->Read("ColumnIndex", &stored))
        return {};
    const auto* bytes = static_cast<const unsigned char*>(stored.GetData());
    return std::vector<int>(bytes, bytes + stored.GetDataLen());
}

// Records the toolkit's own log lines, which would otherwise open a window of their own.
class LogRecorder : public wxLog
{
public:
    LogRecorder() : previous(wxLog::SetActiveTarget(this)) {}
    ~LogRecorder() override { wxLog::SetActiveTarget(previous); }

    std::vector<std::string> lines;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { lines.push_back(text.utf8_string()); }

private:
    wxLog* previous;
};

}  // namespace

TEST_F(MainFrameTest, OpensCentredWithTitleIconAndEmptyList)
{
    OpenSettings()->DeleteGroup("MainWindow");  // a first start
    Open();
    EXPECT_EQ(frame->GetId(), MainFrame::ID_MAINFRAME);
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetTitle(), "VelmoraGUI");
    EXPECT_EQ(frame->GetSize(), wxSize(600, 420));
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetSize(), wxSize(16, 16));
    const wxRect screen = wxGetClientDisplayRect();
    const wxRect rect = frame->GetScreenRect();
    EXPECT_NEAR(rect.x + rect.width / 2, screen.x + screen.width / 2, 2);
    EXPECT_NEAR(rect.y + rect.height / 2, screen.y + screen.height / 2, 30);  // the title bar, if any
    EXPECT_EQ(frame->GetDeviceList()->GetItemCount(), 0);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), MainFrame::STATUS_FIELD_COUNT);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_LIST), "");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR), "");
    // Several rows can be chosen at once, for the commands that write many devices.
    EXPECT_FALSE(frame->GetDeviceList()->HasFlag(wxLC_SINGLE_SEL));
}

TEST_F(MainFrameTest, MenusHoldTheirItemsAndPictures)
{
    struct Item
    {
        int menu;
        int id;
        const char* label;  // as shown in English
        bool picture;
        wxItemKind kind = wxITEM_NORMAL;
    };
    const Item items[] = {
        {0, MainFrame::ID_SEARCH, "&Search\tF5", true},
        {0, MainFrame::ID_SETUP, "Set&up", true},
        {0, MainFrame::ID_ASSIGN_ADDRESSES, "Assign &IP Addresses...", true},
        {0, MainFrame::ID_APPLY_PROFILE, "Apply &Profile...", false},
        {0, MainFrame::ID_ADD_IP, "&Add IP", true},
        {0, MainFrame::ID_CLEAR_LIST, "&Clear List", true},
        {0, MainFrame::ID_SAVE_LIST, "Save &List...", false},
        {0, MainFrame::ID_SAVE_LOG, "Save Lo&g...", false},
        {0, wxID_EXIT, "E&xit", false},
        {1, MainFrame::ID_FIRMWARE_UPDATE, "&Firmware update", true},
        {2, MainFrame::ID_LANGUAGE_ENGLISH, "&English", false, wxITEM_RADIO},
        {2, MainFrame::ID_LANGUAGE_SIMPLIFIED_CHINESE, "简体中文(&S)", false, wxITEM_RADIO},
        {2, MainFrame::ID_LANGUAGE_TRADITIONAL_CHINESE, "繁体中文(&T)", false, wxITEM_RADIO},
        {3, wxID_HELP, "Help &Content", true},
        {3, MainFrame::ID_SHOW_LOG, "&Log", false},
        {3, wxID_ABOUT, "&About", false},
    };
    Open();
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    const char* titles[] = {"&Setup", "&Tools", "&Language", "&Help"};
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ(bar->GetMenuLabel(m), titles[m]);
    for (const Item& item : items)
    {
        SCOPED_TRACE(item.label);
        wxMenu* owner = nullptr;
        wxMenuItem* menuItem = bar->FindItem(item.id, &owner);
        ASSERT_NE(menuItem, nullptr);
        EXPECT_EQ(owner, bar->GetMenu(item.menu));
        EXPECT_EQ(menuItem->GetItemLabel(), U(item.label));
        EXPECT_EQ(menuItem->GetKind(), item.kind);
        EXPECT_EQ(menuItem->GetBitmap().IsOk(), item.picture);
        if (item.picture)
        {
            EXPECT_EQ(menuItem->GetBitmap().GetSize(), wxSize(16, 16));
        }
    }
    EXPECT_TRUE(bar->GetMenu(0)->FindItemByPosition(6)->IsSeparator());
}

TEST_F(MainFrameTest, ToolbarShowsTextBesideEachPicture)
{
    Open();
    auto* toolBar = wxDynamicCast(frame->FindWindow(MainFrame::ID_TOOLBAR), wxAuiToolBar);
    ASSERT_NE(toolBar, nullptr);
    EXPECT_TRUE(toolBar->HasFlag(wxAUI_TB_TEXT));
    EXPECT_TRUE(toolBar->HasFlag(wxAUI_TB_HORZ_LAYOUT));
    const struct
    {
        int id;
        const char* label;
    } tools[] = {{MainFrame::ID_SEARCH, "Search"},
                 {MainFrame::ID_SETUP, "Setup"},
                 {MainFrame::ID_ASSIGN_ADDRESSES, "Assign IP"},
                 {MainFrame::ID_ADD_IP, "Add IP"},
                 {MainFrame::ID_CLEAR_LIST, "Clear List"},
                 {wxID_ANY, nullptr},
                 {wxID_HELP, "Help"}};
    ASSERT_EQ(static_cast<size_t>(toolBar->GetToolCount()), std::size(tools));
    for (size_t i = 0; i < std::size(tools); ++i)
    {
        wxAuiToolBarItem* tool = toolBar->FindToolByIndex(static_cast<int>(i));
        if (!tools[i].label)
        {
            EXPECT_EQ(tool->GetKind(), wxITEM_SEPARATOR);
            continue;
        }
        EXPECT_EQ(tool->GetId(), tools[i].id);
        EXPECT_EQ(tool->GetLabel(), tools[i].label);
        EXPECT_EQ(tool->GetBitmapFor(toolBar).GetSize(), wxSize(32, 32));
        // The label sits to the right of the picture, not cut.
        const wxRect rect = toolBar->GetToolRect(tools[i].id);
        EXPECT_GT(rect.width, 32 + toolBar->GetTextExtent(tools[i].label).x);
    }
    const wxAuiPaneInfo& pane = frame->GetAuiManager().GetPane("auiToolBar");
    ASSERT_TRUE(pane.IsOk());
    EXPECT_TRUE(pane.IsToolbar());
    EXPECT_EQ(pane.dock_direction, wxAUI_DOCK_TOP);
    EXPECT_EQ(pane.dock_layer, 10);
}

TEST_F(MainFrameTest, DeviceListHasFourColumnsThatFillItsWidth)
{
    Open();
    wxListCtrl* list = frame->GetDeviceList();
    ASSERT_EQ(list->GetColumnCount(), 4);
    const struct
    {
        const char* heading;
        int width;
    } columns[] = {{"Model", 120}, {"Name", 120}, {"IP", 150}, {"Mac", 180}};
    // The columns share the list's width in their proportions, at the size the window opens
    // with (every column whole) and once it is made wider.
    for (int wider : {0, 300})
    {
        SCOPED_TRACE(wider);
        if (wider)
            frame->SetSize(frame->GetSize() + wxSize(wider, 0));
        WaitUntil([&] {
            int total = 0;
            for (int i = 0; i < 4; ++i)
                total += list->GetColumnWidth(i);
            return total == list->GetClientSize().x;
        });
        int total = 0;
        for (int i = 0; i < 4; ++i)
        {
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(i, column);
            EXPECT_EQ(column.GetText(), columns[i].heading);
            EXPECT_GE(list->GetColumnWidth(i), columns[i].width);
            total += list->GetColumnWidth(i);
        }
        EXPECT_EQ(total, list->GetClientSize().x);
        EXPECT_NEAR(list->GetColumnWidth(3) * 120.0 / list->GetColumnWidth(0), 180.0, 180.0 * 0.04);
    }
}

TEST_F(MainFrameTest, ChineseLabelsComeFromTheTables)
{
    Open("zh_cn");
    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_EQ(bar->GetMenuLabel(0), U("设置(&S)"));
    EXPECT_EQ(bar->GetMenuLabel(1), U("工具(&T)"));
    EXPECT_EQ(bar->FindItem(MainFrame::ID_SEARCH)->GetItemLabel(), U("搜索(&S)\tF5"));
    // Every item of the menus that hold commands has its mnemonic.
    for (int menu : {0, 1, 3})
        for (const wxMenuItem* item : bar->GetMenu(menu)->GetMenuItems())
            EXPECT_TRUE(item->IsSeparator() || item->GetItemLabel().Contains("(&")) << item->GetItemLabel();
    // The language items read the same in every language.
    EXPECT_EQ(bar->FindItem(MainFrame::ID_LANGUAGE_ENGLISH)->GetItemLabel(), "&English");
    EXPECT_EQ(bar->FindItem(MainFrame::ID_LANGUAGE_SIMPLIFIED_CHINESE)->GetItemLabel(), U("简体中文(&S)"));
    EXPECT_EQ(bar->FindItem(MainFrame::ID_LANGUAGE_TRADITIONAL_CHINESE)->GetItemLabel(), U("繁体中文(&T)"));
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    frame->GetDeviceList()->GetColumn(2, column);
    EXPECT_EQ(column.GetText(), U("IP地址"));
    auto* toolBar = wxDynamicCast(frame->FindWindow(MainFrame::ID_TOOLBAR), wxAuiToolBar);
    EXPECT_EQ(toolBar->FindTool(MainFrame::ID_SEARCH)->GetLabel(), U("搜索设备"));
}

TEST_F(MainFrameTest, LogLinesCarryTheirPrefix)
{
    Open();
    LogMessage("Nothing selected.", false);
    LogMessage("Get device data error.", true);
    LogMessage("", false);
    LogMessage("first\nsecond", true);
    EXPECT_EQ(frame->GetLogText()->GetValue(),
              "* Nothing selected.\n[ERROR] Get device data error.\n* \n[ERROR] first\nsecond\n");
    // The text was made from the lines so far; those after it are added to it, once.
    LogMessage("afterwards", false);
    EXPECT_TRUE(frame->GetLogText()->GetValue().EndsWith("second\n* afterwards\n"));
}

// A failure is said in the window's language, its numbers filled into the translated
// format, its cause behind it; a call the person stopped is no failure, and a result that
// says nothing is never taken for success.
TEST_F(MainFrameTest, FailuresAreSaidInTheWindowsLanguage)
{
    Open("zh_cn");
    Result leaves{ResultCode::Invalid,
                  "The addresses from %s leave the network %s/%d: only %lu of the %lu devices fit."};
    leaves.arguments = {"10.0.0.250", "10.0.0.0", "24", "5", "9"};
    LogFailure(leaves);
    LogFailure({ResultCode::Connection, "Connection error!", "Connection refused"});
    LogFailure({ResultCode::Interrupted, "Stopped."});
    LogFailure({});
    EXPECT_EQ(frame->GetLogText()->GetValue(),
              U("[ERROR] 从 10.0.0.250 起的地址超出网络 10.0.0.0/24：只能容纳 5 台设备（共 9 台）。\n"
                "[ERROR] 连接错误！ (Connection refused)\n"
                "[ERROR] 未知错误！\n"));
}

// What a write could not read back, and what a device did while awaited after its restart,
// in the window's language: each note once, the time with its tenth of a second.
TEST_F(MainFrameTest, WritesAndRestartsAreLoggedInTheWindowsLanguage)
{
    Open("zh_cn");
    WriteReport report;
    report.id = 42;
    CommitReport commit;
    commit.result = {ResultCode::Timeout, "Command Timeout, device offline?"};
    commit.unconfirmed = {"name"};
    report.commit = commit;
    report.readBack = {ResultCode::Connection, "Connection error!", "Connection reset by peer"};
    VerifyOutcome outcome;
    outcome.id = 42;
    outcome.state = VerifyState::NotBack;
    outcome.notes = {{VerifyNoteKind::Silent, 150},
                     {VerifyNoteKind::NotConnected, 400, {ResultCode::Connection, "Connection error!", "refused"}},
                     {VerifyNoteKind::Back, 1250},
                     {VerifyNoteKind::ReadBackFailed, 1400, {ResultCode::Timeout, "Command Timeout, device offline?"}}};
    report.verification = outcome;
    LogWrite(report);
    const wxString log = frame->GetLogText()->GetValue();
    EXPECT_NE(log.Find(U("[ERROR] 连接错误！ (Connection reset by peer)\n"
                         "[ERROR] 未获应答的写入内容无法回读：不知道设备是否已保存。\n")),
              wxNOT_FOUND)
        << log.utf8_string();
    EXPECT_TRUE(log.EndsWith(U("* 00042：复位后尚无响应；正在等待\n"
                               "* 00042：暂时无法重新连接：连接错误！ (refused)\n"
                               "* 00042：1.2 秒后恢复响应\n"
                               "* 00042：已响应，但回读写入的内容失败：命令超时，设备可能已经掉线。\n")))
        << log.utf8_string();
}

TEST_F(MainFrameTest, LogPaneIsHiddenUntilTheLogCommand)
{
    Open();
    ASSERT_TRUE(LogPane().IsOk());
    EXPECT_FALSE(LogPane().IsShown());
    EXPECT_EQ(LogPane().caption, "Log");
    LogMessage("written while hidden", false);

    Command(MainFrame::ID_SHOW_LOG);
    EXPECT_TRUE(LogPane().IsShown());
    EXPECT_EQ(LogPane().dock_direction, wxAUI_DOCK_BOTTOM);
    EXPECT_TRUE(frame->GetLogText()->IsShownOnScreen());

    // Closing the pane only hides it; its lines are still there when it comes back.
    LogPane().Hide();
    frame->GetAuiManager().Update();
    EXPECT_FALSE(frame->GetLogText()->IsShownOnScreen());
    Command(MainFrame::ID_SHOW_LOG);
    EXPECT_TRUE(LogPane().IsShown());
    EXPECT_EQ(Log(), std::vector<wxString>{"* written while hidden"});
}

TEST_F(MainFrameTest, MenuItemToolbarToolAndEnterReachTheSameHandler)
{
    Open();
    const std::vector<wxString> setupLines = {"* Initializing device setup...", "* Nothing selected."};

    Command(MainFrame::ID_SETUP);
    EXPECT_EQ(Log(), setupLines);

    // A real click on the toolbar's Setup tool.
    frame->GetLogText()->Clear();
    auto* toolBar = wxDynamicCast(frame->FindWindow(MainFrame::ID_TOOLBAR), wxAuiToolBar);
    frame->Raise();
    ProcessPendingEvents();
    const wxRect tool = toolBar->GetToolRect(MainFrame::ID_SETUP);
    wxUIActionSimulator mouse;
    mouse.MouseMove(toolBar->ClientToScreen(tool.GetPosition() + wxPoint(tool.width / 2, tool.height / 2)));
    ProcessPendingEvents();
    mouse.MouseClick();
    for (int i = 0; i < 20 && Log().empty(); ++i)
    {
        wxMilliSleep(20);
        ProcessPendingEvents();
    }
    EXPECT_EQ(Log(), setupLines);

    // Activating a row (double click or Enter) opens the selected device the same way.
    frame->GetLogText()->Clear();
    wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, MainFrame::ID_DEVICE_LIST);
    activated.SetEventObject(frame->GetDeviceList());
    frame->GetDeviceList()->ProcessWindowEvent(activated);
    EXPECT_EQ(Log(), setupLines);
}

TEST_F(MainFrameTest, ChoosingALanguageStoresItForTheNextStart)
{
    struct Case
    {
        const char* running;
        int item;
        const char* stored;
        const char* message;
    };
    const Case cases[] = {
        {"en_us", MainFrame::ID_LANGUAGE_TRADITIONAL_CHINESE, "zh_tw",
         "Settings will take effect after the next start."},
        {"zh_cn", MainFrame::ID_LANGUAGE_ENGLISH, "en_us", "设置将在下一次启动程序时生效."},
        {"zh_cn", MainFrame::ID_LANGUAGE_SIMPLIFIED_CHINESE, "zh_cn", "设置将在下一次启动程序时生效."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Open(c.running);
        const wxString titleBefore = frame->GetMenuBar()->GetMenuLabel(0);
        wxTEST_DIALOG(Command(c.item), ExpectMessage(U(c.message)));
        wxString stored;
        OpenSettings()->Read("Language", &stored);
        EXPECT_EQ(stored, c.stored);
        // Nothing is relabelled in the running program.
        EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0), titleBefore);
        DestroyNow(frame);
        frame = nullptr;

        // The next start is in the chosen language.
        LoadLanguage();
        EXPECT_EQ(kLanguageCodes[CurrentLanguage()], std::string(c.stored));
    }
}

// A settings file that cannot be written is reported as such, not promised for the next
// start, and the menu stays at the language the next start has. The file's path is made a
// directory, which stops root as well as anyone.
TEST_F(MainFrameTest, ALanguageThatCannotBeSavedIsReportedSo)
{
    const struct
    {
        const char* running;
        int item;
        int checked;  // what the menu shows after the failure
        const char* message;
    } cases[] = {
        {"en_us", MainFrame::ID_LANGUAGE_TRADITIONAL_CHINESE, MainFrame::ID_LANGUAGE_ENGLISH,
         "The language could not be saved in %s."},
        {"zh_cn", MainFrame::ID_LANGUAGE_ENGLISH, MainFrame::ID_LANGUAGE_SIMPLIFIED_CHINESE,
         "无法将语言设置保存到 %s。"},
    };
    const std::string path = SettingsFilePath().utf8_string();
    LogRecorder toolkitLog;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.running);
        Open(c.running);
        wxMenuBar* bar = frame->GetMenuBar();
        ASSERT_EQ(std::rename(path.c_str(), (path + ".kept").c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        bar->Check(c.item, true);  // as the click on the radio item does
        wxTEST_DIALOG(Command(c.item), ExpectMessage(wxString::Format(U(c.message), U(path.c_str()))));
        EXPECT_TRUE(bar->IsChecked(c.checked));
        EXPECT_EQ(toolkitLog.lines, std::vector<std::string>{}) << "said once, by the program";

        // Writable again: the same choice is saved.
        ASSERT_EQ(rmdir(path.c_str()), 0);
        ASSERT_EQ(std::rename((path + ".kept").c_str(), path.c_str()), 0);
        bar->Check(c.item, true);
        wxTEST_DIALOG(Command(c.item), ExpectMessage(Translate("Settings will take effect after the next start.")));
        EXPECT_TRUE(bar->IsChecked(c.item));
        DestroyNow(frame);
        frame = nullptr;
    }
}

TEST_F(MainFrameTest, ColumnOrderSurvivesARestart)
{
    RemoveSetting("ColumnIndex");
    Open();
    EXPECT_EQ(Headings(), (std::vector<wxString>{"Model", "Name", "IP", "Mac"}));
    DestroyNow(frame);
    frame = nullptr;
    EXPECT_EQ(StoredColumnOrder(), (std::vector<int>{0, 1, 2, 3}));

    // "IP" moved to the front in an earlier run.
    StoreColumnOrder({2, 0, 1, 3});
    Open();
    EXPECT_EQ(Headings(), (std::vector<wxString>{"IP", "Model", "Name", "Mac"}));
    // The IP column's width went with it (the widths stretch with the window).
    EXPECT_NEAR(frame->GetDeviceList()->GetColumnWidth(0) * 120.0 / frame->GetDeviceList()->GetColumnWidth(1), 150.0,
                150.0 * 0.04);
    DestroyNow(frame);
    frame = nullptr;
    EXPECT_EQ(StoredColumnOrder(), (std::vector<int>{2, 0, 1, 3}));
}

TEST_F(MainFrameTest, DamagedColumnOrderStillGivesFourColumns)
{
    const std::vector<std::vector<unsigned char>> damaged = {{},           {1, 0, 2},    {3, 2, 1, 0, 4},
                                                             {0, 0, 1, 2}, {4, 0, 1, 2}, {255, 255, 255, 255}};
    for (const auto& value : damaged)
    {
        SCOPED_TRACE(value.size());
        StoreColumnOrder(value);
        Open();
        EXPECT_EQ(Headings(), (std::vector<wxString>{"Model", "Name", "IP", "Mac"}));
        DestroyNow(frame);
        frame = nullptr;
    }
}
