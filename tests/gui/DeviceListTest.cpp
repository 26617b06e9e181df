// Working with the list of found devices: sorting by a heading, copying rows, and what
// the status bar says about the list. Simulated converters in a private network.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "Device.h"
#include "DevicePropertyDialog.h"
#include "GuiTestSupport.h"
#include "IpConnectDialog.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "ScreenCapture.h"
#include "Settings.h"

namespace {

// Each column orders these three differently, and neither plain text order nor letter
// case gives the right order of the names or the addresses.
const std::vector<std::string> kDevices = {
    "--device", "101:name=Bravo,model=VS-300,ip=192.168.1.100,mac=00-1A-2B-00-00-02",
    "--device", "202:name=alpha,model=VS-100,ip=192.168.1.9,mac=00-1A-2B-00-00-03",
    "--device", "303:name=charlie,model=VS-200,ip=192.168.1.20,mac=00-1A-2B-00-00-01"};

class DeviceListTest : public testing::Test
{
protected:
    void TearDown() override
    {
        if (frame)
            DestroyNow(frame);
    }

    // Opens the main window with this stored column order and searches.
    void OpenAndSearch(const std::vector<unsigned char>& columnOrder)
    {
        wxMemoryBuffer order;
        order.AppendData(columnOrder.data(), columnOrder.size());
        OpenSettings()->Write("ColumnIndex", order);
        frame = OpenMainFrame("en_us");
        const NetLab::Network* network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        ASSERT_NE(lab.StartSimulator(network, kDevices), nullptr);
        Command(MainFrame::ID_SEARCH);
        ASSERT_EQ(frame->GetDeviceList()->GetItemCount(), 3);
    }

    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        ProcessPendingEvents();
    }

    // A real click on the heading at this display position, long enough after the last
    // one not to make a double click.
    void ClickHeading(int position)
    {
        wxMilliSleep(600);
        wxListCtrl* list = frame->GetDeviceList();
        int x = 0;
        for (int i = 0; i < position; ++i)
            x += list->GetColumnWidth(i);
        frame->Raise();
        ProcessPendingEvents();
        wxUIActionSimulator mouse;
        mouse.MouseMove(list->ClientToScreen(wxPoint(x + 20, 6)));
        ProcessPendingEvents();
        mouse.MouseClick();
        for (int i = 0; i < 10; ++i)
        {
            wxMilliSleep(10);
            ProcessPendingEvents();
        }
    }

    // The device ID behind each row, top first, and whether each row's cells are its
    // device's own (the simulator gives every device its own texts).
    std::vector<DeviceId> RowIds() const
    {
        wxListCtrl* list = frame->GetDeviceList();
        std::vector<DeviceId> ids;
        for (long row = 0; row < list->GetItemCount(); ++row)
            ids.push_back(frame->GetDevices().DeviceAt(list->GetItemData(row)).GetId());
        return ids;
    }
    void ExpectRowsKeepTheirDevices() const
    {
        const std::map<DeviceId, wxString> ipOf = {{101, "192.168.1.100"}, {202, "192.168.1.9"}, {303, "192.168.1.20"}};
        wxListCtrl* list = frame->GetDeviceList();
        int ipPosition = 0;
        while (frame->GetColumnOrder()[ipPosition] != 2)
            ++ipPosition;
        const std::vector<DeviceId> ids = RowIds();
        for (long row = 0; row < list->GetItemCount(); ++row)
            EXPECT_EQ(list->GetItemText(row, ipPosition), ipOf.at(ids[row])) << "row " << row;
    }

    void Select(long row)
    {
        frame->GetDeviceList()->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        ProcessPendingEvents();
    }

    static wxString Clipboard()
    {
        wxClipboardLocker clipboard;
        if (!clipboard)
            return "(no clipboard)";
        wxTextDataObject text;
        return wxTheClipboard->GetData(text) ? text.GetText() : "(no text)";
    }
    static void SetClipboard(const wxString& text)
    {
        wxClipboardLocker clipboard;
        wxTheClipboard->SetData(new wxTextDataObject(text));
    }

    wxString Status() const { return frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_LIST); }

    NetLab lab;
    MainFrame* frame = nullptr;
};

}  // namespace

TEST_F(DeviceListTest, HeadingsSortTheRowsAndEachRowKeepsItsDevice)
{
    OpenAndSearch({0, 1, 2, 3});
    EXPECT_EQ(RowIds(), (std::vector<DeviceId>{303, 202, 101})) << "the last found on top";
    const struct
    {
        int position;
        std::vector<DeviceId> ascending;
    } cases[] = {
        {0, {202, 303, 101}},  // model
        {1, {202, 101, 303}},  // name, whatever the letter case
        {2, {202, 303, 101}},  // address, by its numbers
        {3, {303, 101, 202}},  // MAC
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.position);
        ClickHeading(c.position);
        EXPECT_EQ(RowIds(), c.ascending);
        ExpectRowsKeepTheirDevices();
        ClickHeading(c.position);  // a second click turns the order round
        EXPECT_EQ(RowIds(), std::vector<DeviceId>(c.ascending.rbegin(), c.ascending.rend()));
        ExpectRowsKeepTheirDevices();
    }

    // Setup on a sorted row opens that row's device.
    ClickHeading(1);
    Select(0);
    EXPECT_EQ(RowIds().front(), 202u);
    wxString openedName;
    wxTEST_DIALOG(Command(MainFrame::ID_SETUP), ExpectDialog<DevicePropertyDialog>([&](DevicePropertyDialog* dialog) {
                      openedName = dialog->GetEditedName();
                      return -1;
                  }));
    EXPECT_EQ(openedName, "alpha");

    // A new search lists in the order found again.
    Command(MainFrame::ID_SEARCH);
    EXPECT_EQ(RowIds(), (std::vector<DeviceId>{303, 202, 101}));
}

TEST_F(DeviceListTest, HeadingsSortByTheirOwnColumnInAStoredOrder)
{
    // MAC, IP, name, model from left to right.
    OpenAndSearch({3, 2, 1, 0});
    ClickHeading(0);
    EXPECT_EQ(RowIds(), (std::vector<DeviceId>{303, 101, 202}));
    ClickHeading(1);
    EXPECT_EQ(RowIds(), (std::vector<DeviceId>{202, 303, 101}));
    ExpectRowsKeepTheirDevices();
}

TEST_F(DeviceListTest, CopiesTheSelectedRowAsModelNameIpMac)
{
    // The columns shown in another order: the copy keeps its own.
    OpenAndSearch({2, 3, 0, 1});
    const wxString southRow = "VS-100\talpha\t192.168.1.9\t00-1A-2B-00-00-03";

    SetClipboard("before");
    Command(wxID_COPY);
    EXPECT_EQ(Clipboard(), "before") << "nothing selected, nothing copied";

    // The context menu's item.
    long row = frame->GetDeviceList()->FindItem(-1, "192.168.1.9");
    ASSERT_GE(row, 0);
    Select(row);
    Command(wxID_COPY);
    EXPECT_EQ(Clipboard(), southRow);

    // Ctrl+C in the list, as the window system hands the key over.
    SetClipboard("before");
    frame->GetDeviceList()->SetFocus();
    ProcessPendingEvents();
    wxKeyEvent ctrlC(wxEVT_CHAR_HOOK);
    ctrlC.m_keyCode = 'C';
    ctrlC.m_controlDown = true;
    wxWindow* focus = wxWindow::FindFocus();
    ASSERT_TRUE(focus == frame->GetDeviceList() || (focus && focus->GetParent() == frame->GetDeviceList()));
    ctrlC.SetEventObject(focus);
    focus->ProcessWindowEvent(ctrlC);
    EXPECT_EQ(Clipboard(), southRow);

    // Ctrl+C in the log copies from the log, not the list.
    SetClipboard("before");
    frame->GetLogText()->SetFocus();
    ProcessPendingEvents();
    ctrlC.SetEventObject(frame->GetLogText());
    frame->GetLogText()->ProcessWindowEvent(ctrlC);
    EXPECT_EQ(Clipboard(), "before");
}

// A device's name may hold anything, a tab or a line break too: in the copy each stays inside
// its cell, as a spreadsheet reads pasted cells (Python's csv module in its Excel dialect for
// tabs stands in for one). A name a spreadsheet would run as a formula is copied as text.
TEST_F(DeviceListTest, CopiesTheNamesWithTabsAndLineBreaksInsideTheirCells)
{
    const std::vector<std::string> names = {"Pump\troom 2", "line\nbreak", "say \"hi\"", "\tlead", "=1+2", "Store"};
    const std::vector<std::string> pasted = {"Pump\troom 2", "line\nbreak", "say \"hi\"", "'\tlead", "'=1+2", "Store"};
    std::vector<std::string> arguments;
    for (size_t i = 0; i < names.size(); ++i)
    {
        std::string hex;
        for (unsigned char c : names[i])
            hex += wxString::Format("%02x", c).utf8_string();
        const std::string id = std::to_string(101 + i);
        arguments.insert(arguments.end(), {"--device", id + ":model=VS-100,ip=203.0.113." + std::to_string(20 + i),
                                           "--fault", "raw:" + id + ":6:" + hex + "00"});
    }
    frame = OpenMainFrame("en_us");
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, arguments), nullptr);
    Command(MainFrame::ID_SEARCH);
    ASSERT_EQ(frame->GetDeviceList()->GetItemCount(), static_cast<int>(names.size()));
    for (long row = 0; row < frame->GetDeviceList()->GetItemCount(); ++row)
        Select(row);
    Command(wxID_COPY);

    const std::string path = HomeFile("pasted.txt");
    std::ofstream(path, std::ios::binary) << Clipboard().utf8_string();
    const std::string command =
        "/usr/bin/python3 -c 'import csv, io, json, sys\n"
        "text = open(sys.argv[1], encoding=\"utf-8\", newline=\"\").read()\n"
        "print(json.dumps(list(csv.reader(io.StringIO(text), \"excel-tab\", strict=True))))' '" +
        path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << "the csv module refused the copy";
    const nlohmann::json rows = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << out;
    ASSERT_EQ(rows.size(), names.size()) << "one row per device: " << rows.dump();
    std::set<std::string> addresses;
    for (const nlohmann::json& row : rows)
    {
        ASSERT_EQ(row.size(), 4u) << "model, name, IP, MAC: " << row.dump();
        const std::string ip = row[2];
        ASSERT_EQ(ip.rfind("203.0.113.", 0), 0u) << row.dump();
        const size_t device = std::stoul(ip.substr(10)) - 20;
        ASSERT_LT(device, names.size()) << ip;
        EXPECT_EQ(row[0], "VS-100");
        EXPECT_EQ(row[1], pasted[device]) << ip;
        addresses.insert(ip);
    }
    EXPECT_EQ(addresses.size(), names.size()) << "every device copied once";
}

// The list's context menu as the person sees it: the commands on the selection, enabled only
// when rows are selected. It is closed again by a real click beside it.
TEST_F(DeviceListTest, CopiesTheSelectionFromAContextMenuThatEnablesItsCommandsWithRows)
{
    OpenAndSearch({0, 1, 2, 3});
    wxListCtrl* list = frame->GetDeviceList();
    frame->Raise();
    wxUIActionSimulator pointer;
    pointer.MouseMove(list->GetScreenRect().GetPosition() + list->GetSize() / 2);
    ProcessPendingEvents();
    std::vector<std::string> items;
    auto record = [&](wxMenuEvent& event) {
        items.clear();
        for (const wxMenuItem* item : event.GetMenu()->GetMenuItems())
        {
            if (!item->IsSeparator())
                items.push_back(item->GetItemLabelText().utf8_string() + (item->IsEnabled() ? "" : " (disabled)"));
        }
        QueueClick(frame->GetScreenRect().GetPosition() + wxPoint(5, 5));
    };
    frame->Bind(wxEVT_MENU_OPEN, record);
    auto openMenu = [&] {
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, list->GetId(), wxGetMousePosition());
        event.SetEventObject(list);
        list->ProcessWindowEvent(event);
        ProcessPendingEvents();
    };
    openMenu();
    EXPECT_EQ(items, (std::vector<std::string>{"Copy (disabled)", "Assign IP Addresses... (disabled)",
                                               "Apply Profile... (disabled)", "Serial Terminal... (disabled)",
                                               "Link Test... (disabled)"}));
    Select(0);
    openMenu();
    EXPECT_EQ(items, (std::vector<std::string>{"Copy", "Assign IP Addresses...", "Apply Profile...",
                                               "Serial Terminal...", "Link Test..."}));
}

TEST_F(DeviceListTest, StatusBarDescribesWhatTheListShows)
{
    OpenAndSearch({0, 1, 2, 3});
    EXPECT_EQ(Status(), "3 devices found");
    Command(MainFrame::ID_CLEAR_LIST);
    EXPECT_EQ(Status(), "");

    Command(MainFrame::ID_SEARCH);
    EXPECT_EQ(Status(), "3 devices found");
    // Add IP keeps the list until it has made a connection: cancelled, it keeps it all.
    wxString statusWhileAsking;
    wxTEST_DIALOG(Command(MainFrame::ID_ADD_IP), ExpectDialog<IpConnectDialog>([&](IpConnectDialog*) {
                      statusWhileAsking = Status();
                      return -1;
                  }));
    EXPECT_EQ(frame->GetDeviceList()->GetItemCount(), 3);
    EXPECT_EQ(statusWhileAsking, "3 devices found");
    EXPECT_EQ(Status(), "3 devices found");
}

// Ctrl+A, Shift+F10 and the Menu key, as the window system hands them to the focused list;
// the context menu they open is closed again by a real click beside it.
TEST_F(DeviceListTest, KeysSelectEveryRowAndOpenTheMenuAtTheSelectedRow)
{
    OpenAndSearch({0, 1, 2, 3});
    wxListCtrl* list = frame->GetDeviceList();
    frame->Raise();
    list->SetFocus();
    ProcessPendingEvents();
    auto press = [&](int key, int modifiers) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.m_controlDown = modifiers & wxMOD_CONTROL;
        event.m_shiftDown = modifiers & wxMOD_SHIFT;
        event.SetEventObject(list);
        list->ProcessWindowEvent(event);
        ProcessPendingEvents();
    };
    press('A', wxMOD_CONTROL);
    EXPECT_EQ(list->GetSelectedItemCount(), 3);

    // The pointer is far from the rows: the menu opens under the selected row all the same.
    wxUIActionSimulator().MouseMove(frame->GetScreenRect().GetBottomRight() - wxPoint(5, 5));
    Select(2);
    int opened = 0;
    frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent&) {
        ++opened;
        QueueClick(frame->GetScreenRect().GetPosition() + wxPoint(5, 5));
    });
    for (const auto& [key, modifiers] : {std::pair<int, int>{WXK_F10, wxMOD_SHIFT}, {WXK_MENU, wxMOD_NONE}})
        press(key, modifiers);
    EXPECT_EQ(opened, 2);
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(2, row));
    const wxRect rowOnScreen(list->ClientToScreen(row.GetPosition()), row.GetSize());
    const wxPoint place = list->ClientToScreen(frame->ContextMenuPlace(wxDefaultPosition));
    EXPECT_TRUE(rowOnScreen.Inflate(0, 2).Contains(place)) << place.x << "," << place.y;
    // With the pointer, at the pointer.
    const wxPoint pointer = list->GetScreenRect().GetPosition() + wxPoint(30, 40);
    EXPECT_EQ(list->ClientToScreen(frame->ContextMenuPlace(pointer)), pointer);
}

TEST_F(DeviceListTest, LongNoteIsCutShortInTheStatusBarWithItsTextWhole)
{
    OpenAndSearch({0, 1, 2, 3});
    const wxString note(wxString('x', 400) + " end");
    frame->LogMessage(note, true);
    wxStatusBar* bar = frame->GetStatusBar();
    bar->Refresh();
    bar->Update();
    ProcessPendingEvents();
    EXPECT_TRUE(bar->GetField(MainFrame::STATUS_ERROR).IsEllipsized());
    EXPECT_EQ(bar->GetStatusText(MainFrame::STATUS_ERROR), "[ERROR] " + note) << "the whole text, for its tooltip";
}
