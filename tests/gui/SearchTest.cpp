// Search and Add IP from the main window, against simulated converters in private
// networks (the whole test process runs in a network namespace of its own).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/eventfilter.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "BatchProgressDialog.h"
#include "BusyDialog.h"
#include "Device.h"
#include "GuiTestSupport.h"
#include "IpConnectDialog.h"
#include "Log.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "ScreenCapture.h"
#include "Settings.h"
#include "VelmoraLib.h"

namespace {

constexpr int kBasePort = 4200;

// Records the busy and progress dialogs shown while a command runs.
class BusyDialogWatch : public wxEventFilter
{
public:
    BusyDialogWatch() { wxEvtHandler::AddFilter(this); }
    ~BusyDialogWatch() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override
    {
        // Only show events: other events may come from windows half built or half destroyed.
        if (event.GetEventType() != wxEVT_SHOW || !static_cast<wxShowEvent&>(event).IsShown())
            return Event_Skip;
        if (auto* busy = dynamic_cast<BusyDialog*>(event.GetEventObject()))
            shown.push_back(busy->GetTitle() + ": " + busy->GetMessageText()->GetLabel());
        else if (auto* progress = dynamic_cast<BatchProgressDialog*>(event.GetEventObject()))
            shown.push_back(progress->GetTitle() + ": progress");
        return Event_Skip;
    }

    std::vector<wxString> shown;
};

bool AnyBusyDialogLeft()
{
    for (wxWindow* window : wxTopLevelWindows)
    {
        if (dynamic_cast<BusyDialog*>(window) && !window->IsBeingDeleted())
            return true;
    }
    return false;
}

// From now on the process may open only `spare` descriptors more than it has open: a scan
// of a block then makes its attempts in waves of about that many, each waiting out its 1 s.
// The hard limit goes down too, as a scan raises the soft one to it; without the right to
// raise it again it stays so.
bool SpareDescriptorsForGood(rlim_t spare)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    rlim_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open += entry.is_symlink() ? 1 : 0;
    limit.rlim_cur = limit.rlim_max = std::min(limit.rlim_max, open + spare);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class SearchTest : public testing::Test
{
protected:
    void SetUp() override { frame = OpenMainFrame("en_us"); }
    void TearDown() override
    {
        // A test may have closed the main window: it goes at the next idle time.
        if (!FrameClosed())
            DestroyNow(frame);
        wxTheApp->ProcessIdle();
    }

    // Gone, or about to go at the next idle time.
    bool FrameClosed() const { return !wxTopLevelWindows.Find(frame) || frame->IsBeingDeleted(); }
    // Clicks the main window's close box, as the window manager does.
    void ClickCloseBox() const { gtk_window_close(GTK_WINDOW(frame->GetHandle())); }

    // A network 203.0.113.0/24 with simulated converters behind it.
    void StartDevices(const std::vector<std::string>& arguments)
    {
        const NetLab::Network* network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        ASSERT_NE(lab.StartSimulator(network, arguments), nullptr);
    }

    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        ProcessPendingEvents();
    }

    // One device listening on TCP port 1982 at each 203.0.113.HOST, its ID the HOST.
    void StartDevicesAt(const std::vector<int>& hosts)
    {
        const NetLab::Network* network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        for (int host : hosts)
        {
            const std::string address = "203.0.113." + std::to_string(host);
            ASSERT_TRUE(NetLab::AddPeerAddress(*network, address));
            ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--no-udp", "--tcp-bind", address, "--tcp-port", "1982",
                                                   "--device", std::to_string(host)}),
                      nullptr);
        }
    }

    // Add IP, answering the address dialog with this address, block, range (or host name)
    // and port.
    void AddIp(const wxString& host, const wxString& port)
    {
        auto fill = [&](IpConnectDialog* dialog) {
            const bool isName = host.find_first_not_of("0123456789./-") != wxString::npos;
            wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_ADDRESS_KIND), wxComboBox)->SetSelection(isName);
            wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_HOST_TEXT), wxTextCtrl)->ChangeValue(host);
            wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_PORT_TEXT), wxTextCtrl)->ChangeValue(port);
            return dialog->ValidateInput() ? 0 : -1;
        };
        wxTEST_DIALOG(Command(MainFrame::ID_ADD_IP), ExpectDialog<IpConnectDialog>(fill));
    }

    std::vector<wxString> TakeLog()
    {
        std::vector<wxString> lines = SplitLines(frame->GetLogText()->GetValue());
        frame->GetLogText()->Clear();
        return lines;
    }

    // Each row's cells, top row first, and the ID of the device behind its item data.
    struct Row
    {
        wxString model, name, ip, mac;
        DeviceId id;
        bool operator==(const Row& other) const
        {
            return model == other.model && name == other.name && ip == other.ip && mac == other.mac && id == other.id;
        }
    };
    std::vector<Row> Rows() const
    {
        wxListCtrl* list = frame->GetDeviceList();
        std::vector<Row> rows;
        for (long i = 0; i < list->GetItemCount(); ++i)
        {
            wxString cells[4];
            for (int position = 0; position < 4; ++position)
                cells[frame->GetColumnOrder()[position]] = list->GetItemText(i, position);
            const auto index = static_cast<size_t>(list->GetItemData(i));
            const DeviceId id = index < frame->GetDevices().Count() ? frame->GetDevices().DeviceAt(index).GetId() : 0;
            rows.push_back({cells[0], cells[1], cells[2], cells[3], id});
        }
        return rows;
    }

    wxString Status() const { return frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_LIST); }
    wxString ErrorStatus() const { return frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR); }

    NetLab lab;
    MainFrame* frame = nullptr;
};

const std::vector<std::string> kThreeDevices = {
    "--device", "101:name=North,model=VS-100,ip=192.168.1.11,mac=00-1A-2B-00-00-01",
    "--device", "202:name=South,model=VS-200,ip=192.168.1.12,mac=00-1A-2B-00-00-02",
    "--device", "303:name=East,model=VS-300,ip=192.168.1.13,mac=00-1A-2B-00-00-03"};

}  // namespace

TEST_F(SearchTest, ListsEveryDeviceLastFoundOnTop)
{
    StartDevices(kThreeDevices);
    BusyDialogWatch watch;
    Command(MainFrame::ID_SEARCH);
    EXPECT_EQ(watch.shown, std::vector<wxString>{"Busy Dialog: Searching, please wait..."});
    EXPECT_FALSE(AnyBusyDialogLeft());
    EXPECT_EQ(TakeLog(), (std::vector<wxString>{"* Start serach...", "* Device found, ID: 101",
                                                "* Device found, ID: 202", "* Device found, ID: 303"}));
    EXPECT_EQ(Rows(), (std::vector<Row>{{"VS-300", "East", "192.168.1.13", "00-1A-2B-00-00-03", 303},
                                        {"VS-200", "South", "192.168.1.12", "00-1A-2B-00-00-02", 202},
                                        {"VS-100", "North", "192.168.1.11", "00-1A-2B-00-00-01", 101}}));
    EXPECT_EQ(Status(), "3 devices found");
    EXPECT_FALSE(frame->IsTcpMode());

    // A second search in broadcast mode says nothing about modes and rebuilds the list.
    Command(MainFrame::ID_SEARCH);
    EXPECT_EQ(TakeLog().front(), "* Start serach...");
    EXPECT_EQ(Rows().size(), 3u);

    // Clear List empties the list only.
    Command(MainFrame::ID_CLEAR_LIST);
    EXPECT_EQ(frame->GetDeviceList()->GetItemCount(), 0);
    EXPECT_EQ(frame->GetDevices().Count(), 0u);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(SearchTest, RowsFollowAStoredColumnOrder)
{
    DestroyNow(frame);
    wxMemoryBuffer order;
    const unsigned char bytes[] = {3, 0, 1, 2};
    order.AppendData(bytes, 4);
    OpenSettings()->Write("ColumnIndex", order);
    frame = OpenMainFrame("en_us");
    StartDevices({kThreeDevices[0], kThreeDevices[1]});
    Command(MainFrame::ID_SEARCH);
    EXPECT_EQ(frame->GetDeviceList()->GetItemText(0, 0), "00-1A-2B-00-00-01");
    EXPECT_EQ(frame->GetDeviceList()->GetItemText(0, 2), "North");
    EXPECT_EQ(Rows(), (std::vector<Row>{{"VS-100", "North", "192.168.1.11", "00-1A-2B-00-00-01", 101}}));
}

TEST_F(SearchTest, DeviceThatFailsIsLoggedAndListedAsNotIdentified)
{
    std::vector<std::string> arguments = kThreeDevices;
    arguments.insert(arguments.end(), {"--fault", "silent:202:6"});
    StartDevices(arguments);
    Command(MainFrame::ID_SEARCH);
    const std::vector<wxString> log = TakeLog();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[4], "[ERROR] Command Timeout, device offline?");
    EXPECT_EQ(log[5], "[ERROR] Failed to get device information, ID: 00202");
    // Listed all the same, marked, with the reason, and counted.
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"not identified", "Command Timeout, device offline?", "", "", 202}));
    EXPECT_EQ(frame->GetDeviceList()->GetItemText(0, 0), "not identified");
    wxListItem marked;
    marked.SetId(0);
    marked.SetMask(wxLIST_MASK_IMAGE);
    ASSERT_TRUE(frame->GetDeviceList()->GetItem(marked));
    EXPECT_EQ(marked.GetImage(), 0) << "the warning icon";
    EXPECT_EQ(rows[1].id, 303u);
    EXPECT_EQ(rows[2].id, 101u);
    EXPECT_EQ(rows[2].name, "North") << "the row's item data still leads to its own device";
    EXPECT_EQ(frame->GetDevices().Count(), 3u);
    EXPECT_EQ(Status(), "3 devices found");
    // The failure stays in view beside the count until the next command.
    EXPECT_EQ(ErrorStatus(), "[ERROR] Failed to get device information, ID: 00202");
}

TEST_F(SearchTest, NothingAnswering)
{
    StartDevices({"--device", "7", "--fault", "silent:7:all"});
    Command(MainFrame::ID_SEARCH);
    EXPECT_EQ(TakeLog(), (std::vector<wxString>{"* Start serach...", "* No device found!"}));
    EXPECT_EQ(Status(), "No device found!");
    EXPECT_EQ(frame->GetDeviceList()->GetItemCount(), 0);
}

TEST_F(SearchTest, MoreDevicesThanTheProtocolCarriesAreReported)
{
    StartDevices({"--devices", "515", "--first-id", "1000"});
    Command(MainFrame::ID_SEARCH);
    const std::vector<wxString> log = TakeLog();
    const wxString overflow = "[ERROR] 4 more devices answered than can be listed; they were left out.";
    EXPECT_NE(std::find(log.begin(), log.end(), overflow), log.end());
    EXPECT_EQ(frame->GetDevices().Count(), static_cast<size_t>(VELMORALIB_MAX_SEARCH_IDS));
    EXPECT_EQ(Status(), wxString::Format("%i devices found", VELMORALIB_MAX_SEARCH_IDS));
    EXPECT_EQ(ErrorStatus(), overflow);
    Command(MainFrame::ID_SHOW_LOG);
    EXPECT_EQ(ErrorStatus(), "") << "the next command clears the error line";
}

TEST_F(SearchTest, AddIpListsEveryConnectedDevice)
{
    // Devices reached over TCP on this namespace's loopback.
    std::vector<std::string> arguments = {"--no-udp", "--tcp-port", std::to_string(kBasePort)};
    arguments.insert(arguments.end(), kThreeDevices.begin(), kThreeDevices.end());
    NetLab::Simulator* sim = lab.StartSimulator(nullptr, arguments);
    ASSERT_NE(sim, nullptr);
    StartDevices(kThreeDevices);
    Command(MainFrame::ID_SEARCH);
    ASSERT_EQ(Rows().size(), 3u);
    TakeLog();

    // From broadcast, an Add IP cancelled or one that reaches nothing keeps the list, and its
    // rows still lead to their devices by broadcast.
    wxTEST_DIALOG(Command(MainFrame::ID_ADD_IP), ExpectDialog<IpConnectDialog>([](IpConnectDialog*) { return -1; }));
    EXPECT_EQ(TakeLog(), std::vector<wxString>{"* Canceled connection."});
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_FALSE(frame->IsTcpMode());
    AddIp("127.0.0.1", wxString::Format("%d", kBasePort + 50));
    EXPECT_EQ(TakeLog(), (std::vector<wxString>{"* Switching to VELMORALIB_TCP_MODE",
                                                "[ERROR] Connection error! (Connection refused)",
                                                "* Switching to VELMORALIB_UDP_MODE"}));
    const std::vector<Row> kept = Rows();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_FALSE(frame->IsTcpMode());
    EXPECT_EQ(Device(kept[0].id).GetName(), kept[0].name);

    // The first Add IP that connects switches modes, and the search lists what it reached.
    BusyDialogWatch watch;
    AddIp("127.0.0.1", wxString::Format("%d", sim->TcpPort(101)));
    EXPECT_EQ(watch.shown, (std::vector<wxString>{"Busy Dialog: Connecting, please wait...",
                                                  "Busy Dialog: Searching, please wait..."}));
    EXPECT_FALSE(AnyBusyDialogLeft());
    EXPECT_TRUE(frame->IsTcpMode());
    EXPECT_EQ(TakeLog(), (std::vector<wxString>{"* Switching to VELMORALIB_TCP_MODE", "* Start serach...",
                                                "* Device found, ID: 101"}));
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Status(), "1 device found");

    AddIp("localhost", wxString::Format("%d", sim->TcpPort(202)));
    std::vector<DeviceId> ids;
    for (const Row& row : Rows())
        ids.push_back(row.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<DeviceId>{101, 202}));
    EXPECT_EQ(TakeLog().front(), "* Start serach...") << "no second switching line";

    // Clear List keeps the connections: the next Add IP lists the earlier devices again.
    Command(MainFrame::ID_CLEAR_LIST);
    AddIp("127.0.0.1", wxString::Format("%d", sim->TcpPort(303)));
    EXPECT_EQ(Rows().size(), 3u);
    TakeLog();

    // Nothing listens there: the error, and the list as it was.
    AddIp("127.0.0.1", wxString::Format("%d", kBasePort + 50));
    EXPECT_EQ(TakeLog(), std::vector<wxString>{"[ERROR] Connection error! (Connection refused)"});
    EXPECT_EQ(Rows().size(), 3u);

    // Cancelling keeps the mode.
    wxTEST_DIALOG(Command(MainFrame::ID_ADD_IP), ExpectDialog<IpConnectDialog>([](IpConnectDialog*) { return -1; }));
    EXPECT_EQ(TakeLog(), std::vector<wxString>{"* Canceled connection."});
    EXPECT_TRUE(frame->IsTcpMode());

    // Search goes back to broadcasts and drops the connections.
    Command(MainFrame::ID_SEARCH);
    const std::vector<wxString> log = TakeLog();
    EXPECT_EQ(log.front(), "* Switching to VELMORALIB_UDP_MODE");
    EXPECT_FALSE(frame->IsTcpMode());
    EXPECT_EQ(VelmoraLib_GetMode(), VELMORALIB_UDP_MODE);
    EXPECT_EQ(Rows().size(), 3u) << "found again by broadcast";
}

TEST(BusyDialog, ShowsTheWholeMessageInDarkBlueOnGrey)
{
    MainFrame* frame = OpenMainFrame("en_us");
    {
        const wxString message = "Searching, please wait... and a much longer message than the placeholder";
        BusyDialog busy(frame, message, MainFrame::ID_BUSY_DIALOG, "Busy Dialog", wxDefaultPosition, wxSize(400, 300),
                        wxBORDER_STATIC | wxTAB_TRAVERSAL);
        EXPECT_TRUE(busy.IsShown());
        EXPECT_FALSE(busy.HasFlag(wxCAPTION));
        EXPECT_EQ(busy.GetBackgroundColour(), wxColour(240, 240, 240));
        EXPECT_EQ(busy.GetMessageText()->GetForegroundColour(), wxColour(0, 0, 160));
        EXPECT_EQ(busy.GetMessageText()->GetLabel(), message);
        // Fitted to its content, not the requested 400 x 300, and never cutting the message.
        EXPECT_NE(busy.GetSize(), wxSize(400, 300));
        EXPECT_GE(busy.GetClientSize().x, busy.GetTextExtent(message).x + 2 * 80);
    }
    DestroyNow(frame);
}

TEST_F(SearchTest, AddIpScansABlockAndListsEveryDeviceInIt)
{
    // One device on each of these addresses, its ID the last byte: .33 to .62 are in
    // 203.0.113.32/27, .32 and .63 are its network and broadcast addresses, .31 and .64 outside.
    StartDevicesAt({31, 32, 33, 40, 62, 63, 64});
    BusyDialogWatch watch;
    AddIp("203.0.113.32/27", "1982");
    EXPECT_EQ(watch.shown, (std::vector<wxString>{"Add IP: progress", "Busy Dialog: Searching, please wait..."}));
    EXPECT_FALSE(AnyBusyDialogLeft());
    std::set<DeviceId> ids;
    for (const Row& row : Rows())
        ids.insert(row.id);
    EXPECT_EQ(ids, (std::set<DeviceId>{33, 40, 62}));
    EXPECT_EQ(Status(), "3 devices found");
    const std::vector<wxString> log = TakeLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "* Switching to VELMORALIB_TCP_MODE");
    EXPECT_EQ(log[1], "* 30 addresses tried: 3 answered, 27 silent") << "silent addresses are no error";

    // A range keeps both its ends; the devices already connected stay listed.
    AddIp("203.0.113.63-203.0.113.64", "1982");
    ids.clear();
    for (const Row& row : Rows())
        ids.insert(row.id);
    EXPECT_EQ(ids, (std::set<DeviceId>{33, 40, 62, 63, 64}));
    EXPECT_EQ(TakeLog().front(), "* 2 addresses tried: 2 answered, 0 silent");

    // Nothing listens on that port: the count, and the list as it was.
    AddIp("203.0.113.32/30", "1983");
    EXPECT_EQ(TakeLog(), std::vector<wxString>{"* 2 addresses tried: 0 answered, 2 silent"});
    EXPECT_EQ(Rows().size(), 5u);
}

// A scan shows how far it has come, and Cancel ends it at once: the addresses under way
// are given up, and the devices that answered so far are listed. (Run in a process of its
// own: it lowers the process's descriptor limit for good.)
TEST_F(SearchTest, AddIpScanShowsItsProgressAndStopsOnCancel)
{
    StartDevicesAt({33, 40});
    // The other 252 addresses of the block have nobody: their attempts wait out the time-out.
    // Cancel is clicked once the count takes in the two devices and the network's own
    // addresses, which refuse. All at once, every attempt would be over after 1 s, and a click
    // that a loaded machine hands over later would find nothing left to stop; with 64
    // descriptors to spare the attempts go in waves of about that many, and the scan lasts 4 s.
    ASSERT_TRUE(PrepareClicks());
    ASSERT_TRUE(SpareDescriptorsForGood(64));
    wxString counted;
    bool clicked = false;
    ProgressPaints watch([&](BatchProgressDialog& dialog, const wxString& message) {
        long count = 0;
        if (!clicked && message.EndsWith(" addresses tried") && message.BeforeFirst(' ').ToLong(&count) && count >= 4)
        {
            counted = message;
            clicked = QueueCancelClick(dialog);
        }
    });
    AddIp("203.0.113.0/24", "1982");
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(counted.EndsWith(" of 254 addresses tried")) << counted;
    std::set<DeviceId> ids;
    for (const Row& row : Rows())
        ids.insert(row.id);
    EXPECT_EQ(ids, (std::set<DeviceId>{33, 40}));
    const std::vector<wxString> log = TakeLog();
    ASSERT_GE(log.size(), 3u);
    // This network's own addresses refuse at once; the rest had no time to answer, except
    // those whose 1 s ran out before a loaded machine took the click. A scan that goes on
    // after Cancel tries all 254.
    unsigned tried = 0, answered = 0, silent = 0;
    ASSERT_EQ(std::sscanf(log[1].utf8_string().c_str(), "* %u addresses tried: %u answered, %u silent", &tried,
                          &answered, &silent),
              3)
        << log[1];
    EXPECT_EQ(answered, 2u);
    EXPECT_EQ(tried, answered + silent);
    EXPECT_LT(tried, 200u);
    EXPECT_EQ(log[2], wxString::Format("* Stopped: %u addresses were not tried.", 254 - tried));
}

namespace {

// Every log line of the program while it lives, the frame's own log pane going with the
// window once it closes.
class LogLines
{
public:
    LogLines()
    {
        lines.clear();
        SetLogSink([](const wxString& text, bool isError) {
            lines.push_back((isError ? "[ERROR] " : "* ") + text.utf8_string());
        });
    }
    ~LogLines() { SetLogSink(nullptr); }
    static std::vector<std::string> lines;
};
std::vector<std::string> LogLines::lines;

// Calls `onPaint` each time a busy dialog paints, and asks it to paint again.
class BusyPaints : public wxEventFilter
{
public:
    explicit BusyPaints(std::function<void()> handler) : onPaint(std::move(handler)) { wxEvtHandler::AddFilter(this); }
    ~BusyPaints() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        auto* busy = dynamic_cast<BusyDialog*>(event.GetEventObject());
        if (event.GetEventType() != wxEVT_PAINT || !busy)
            return Event_Skip;
        onPaint();
        busy->Refresh();
        return Event_Skip;
    }

private:
    std::function<void()> onPaint;
};

}  // namespace

// The close box while Add IP scans a block stops the scan as Cancel does, and the window
// closes; what answered is not searched for a list that is going away. (A process of its
// own, as the Cancel test above.)
TEST_F(SearchTest, ClosingTheWindowDuringAnAddIpScanStopsItAndCloses)
{
    StartDevicesAt({33, 40});
    // In waves, as for Cancel: a scan that goes on after the close box takes 4 s and tries all.
    ASSERT_TRUE(SpareDescriptorsForGood(64));
    bool clicked = false;
    ProgressPaints watch([&](BatchProgressDialog&, const wxString& message) {
        long count = 0;
        if (!clicked && message.EndsWith(" addresses tried") && message.BeforeFirst(' ').ToLong(&count) && count >= 4)
        {
            ClickCloseBox();
            clicked = true;
        }
    });
    BusyDialogWatch busy;
    LogLines log;
    AddIp("203.0.113.0/24", "1982");
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(FrameClosed()) << "the close box did nothing";
    EXPECT_EQ(busy.shown, std::vector<wxString>{"Add IP: progress"}) << "no search after the scan";
    ASSERT_GE(log.lines.size(), 3u);
    // As after Cancel: the refusals of this network's own addresses, the two devices, and
    // what a loaded machine tried before it took the close box. A scan that goes on tries all.
    unsigned tried = 0, answered = 0, silent = 0;
    ASSERT_EQ(
        std::sscanf(log.lines[1].c_str(), "* %u addresses tried: %u answered, %u silent", &tried, &answered, &silent),
        3)
        << log.lines[1];
    EXPECT_LT(tried, 200u) << "the scan went on after the close box";
    EXPECT_EQ(log.lines[2], "* Stopped: " + std::to_string(254 - tried) + " addresses were not tried.");
}

// The close box while Add IP waits for one host gives the attempt up: it is neither
// reported as failed nor followed by a search, and the window closes.
TEST_F(SearchTest, ClosingTheWindowWhileAddIpConnectsGivesUpAndCloses)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    // Nobody there: the attempt would wait out its 10 s.
    ASSERT_TRUE(NetLab::RouteToNobody(*network, "198.51.100.0/24"));
    bool clicked = false;
    BusyPaints paints([&] {
        if (!clicked)
            ClickCloseBox();
        clicked = true;
    });
    BusyDialogWatch busy;
    LogLines log;
    AddIp("198.51.100.7", "1982");
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(FrameClosed());
    EXPECT_EQ(busy.shown, std::vector<wxString>{"Busy Dialog: Connecting, please wait..."});
    EXPECT_EQ(log.lines, std::vector<std::string>{"* Switching to VELMORALIB_TCP_MODE"})
        << "the attempt was not given up, or was said as a failure";
}

// The close box during a search gives up the reads under way, and the window closes: the
// devices are asked nothing more.
TEST_F(SearchTest, ClosingTheWindowDuringASearchStopsItsReadsAndCloses)
{
    const std::string requestLog = testing::TempDir() + "velmora-search-requests-" + std::to_string(getpid());
    std::vector<std::string> arguments = {"--quiet", "--request-log", requestLog};
    arguments.insert(arguments.end(), kThreeDevices.begin(), kThreeDevices.end());
    // Each device's four identity reads follow one another, 300 ms apart.
    for (const char* fault : {"delay:101:300", "delay:202:300", "delay:303:300"})
        arguments.insert(arguments.end(), {"--fault", fault});
    StartDevices(arguments);
    // The gets (operation 2) each device was asked.
    const auto gets = [&requestLog] {
        std::map<DeviceId, int> counted;
        std::ifstream file(requestLog);
        for (std::string line; std::getline(file, line);)
        {
            unsigned id = 0;
            int op = 0;
            if (std::sscanf(line.c_str(), "id=%u op=%d", &id, &op) == 2 && op == 2)
                ++counted[id];
        }
        return counted;
    };
    bool clicked = false;
    BusyPaints paints([&] {
        if (!clicked && !gets().empty())
        {
            ClickCloseBox();
            clicked = true;
        }
    });
    LogLines log;
    Command(MainFrame::ID_SEARCH);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(FrameClosed());
    for (const auto& [id, count] : gets())
        EXPECT_LT(count, 4) << id << ": read to its end after the close box";
    EXPECT_EQ(log.lines, std::vector<std::string>{"* Start serach..."}) << "nothing listed, nothing said as failed";
    std::remove(requestLog.c_str());
}
