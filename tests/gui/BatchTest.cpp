// Many converters at once from the main window: Assign IP Addresses and Apply Profile on
// the selected rows, their progress and their results. Simulated converters in a private
// network, found by a search; the simulator's request log shows what reached each one.
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <gtk/gtk.h>

#include "AssignAddressDialog.h"
#include "BatchProgressDialog.h"
#include "BatchResultDialog.h"
#include "Device.h"
#include "DevicePropertyDialog.h"
#include "GuiTestSupport.h"
#include "Language.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "ProfilePreviewDialog.h"

namespace {

struct Request
{
    DeviceId id;
    int op;
    int attribute;
    std::string hex;
};

// One row of a result or preview list, its cells joined by " | ".
std::vector<std::string> ListRows(wxListCtrl* list)
{
    std::vector<std::string> rows;
    for (long row = 0; row < list->GetItemCount(); ++row)
    {
        std::string text;
        for (int column = 0; column < list->GetColumnCount(); ++column)
            text += (column ? " | " : "") + list->GetItemText(row, column).utf8_string();
        rows.push_back(text);
    }
    return rows;
}

// Whether a label's text, in its lines as shown, fits inside it.
bool ShowsWhole(wxWindow* label)
{
    wxClientDC dc(label);
    dc.SetFont(label->GetFont());
    const wxSize text = dc.GetMultiLineTextExtent(label->GetLabel());
    return text.x <= label->GetSize().x && text.y <= label->GetSize().y;
}

// Every text a dialog shows in its labels, one line each, in the order they were made.
std::string LabelsOf(wxWindow* window)
{
    std::string text;
    for (wxWindow* child : window->GetChildren())
    {
        std::string inner;
        if (auto* label = dynamic_cast<wxStaticText*>(child))
            inner = label->GetLabel().utf8_string();
        else
            inner = LabelsOf(child);
        if (!inner.empty())
            text += (text.empty() ? "" : "\n") + inner;
    }
    return text;
}

std::string Hex(const char* dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", a, b, c, d);
    return text;
}

class BatchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = OpenMainFrame("en_us");
        requestLog = testing::TempDir() + "velmora-batch-requests-" + std::to_string(getpid());
        profileFile = testing::TempDir() + "velmora-batch-site-" + std::to_string(getpid()) + ".json";
    }
    void TearDown() override
    {
        // A test may have closed the main window: it goes at the next idle time.
        if (frame && wxTopLevelWindows.Find(frame) && !frame->IsBeingDeleted())
            DestroyNow(frame);
        wxTheApp->ProcessIdle();
        std::remove(requestLog.c_str());
        std::remove(profileFile.c_str());
    }

    // Starts the converters (velmora-sim --device texts) in a private network, searches and
    // sorts the list by name, so that the rows' order is the names' order.
    void StartAndSearch(const std::vector<std::string>& devices, const std::vector<std::string>& faults = {})
    {
        const NetLab::Network* network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        std::vector<std::string> arguments = {"--quiet", "--request-log", requestLog};
        for (const std::string& device : devices)
            arguments.insert(arguments.end(), {"--device", device});
        for (const std::string& fault : faults)
            arguments.insert(arguments.end(), {"--fault", fault});
        sim = lab.StartSimulator(network, arguments);
        ASSERT_NE(sim, nullptr);
        Command(MainFrame::ID_SEARCH);
        ASSERT_EQ(frame->GetDeviceList()->GetItemCount(), static_cast<int>(devices.size()));
        frame->SortRows(1, true);
    }

    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        ProcessPendingEvents();
    }

    DeviceId RowId(long row) const
    {
        return frame->GetDevices().DeviceAt(frame->GetDeviceList()->GetItemData(row)).GetId();
    }

    void Select(const std::set<DeviceId>& ids)
    {
        wxListCtrl* list = frame->GetDeviceList();
        for (long row = 0; row < list->GetItemCount(); ++row)
            list->SetItemState(row, ids.count(RowId(row)) ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        ProcessPendingEvents();
    }

    // What the row of a device shows in its IP column, and its marks.
    std::string IpCell(DeviceId id) const
    {
        const auto& order = frame->GetColumnOrder();
        const long position = std::find(order.begin(), order.end(), 2) - order.begin();
        return frame->GetDeviceList()->GetItemText(frame->DeviceRow(id), position).utf8_string();
    }
    wxColour Background(DeviceId id) const
    {
        return frame->GetDeviceList()->GetItemBackgroundColour(frame->DeviceRow(id));
    }

    // Every request received so far, in order; `resets` resets (which have no answer) are
    // waited for first.
    std::vector<Request> Requests(size_t resets = 0) const
    {
        std::vector<Request> requests;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;)
        {
            requests.clear();
            std::ifstream log(requestLog);
            size_t seenResets = 0;
            for (std::string line; std::getline(log, line);)
            {
                Request request{};
                char hex[4000] = "";
                if (std::sscanf(line.c_str(), "id=%u op=%d attr=%d hex=%3999s", &request.id, &request.op,
                                &request.attribute, hex) < 3)
                    continue;
                request.hex = hex;
                seenResets += request.op == 3 && request.attribute == 1;
                requests.push_back(request);
            }
            if (seenResets >= resets || std::chrono::steady_clock::now() > deadline)
                return requests;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The writes (operation 3) of each device, "ATTR=HEX", in the order they arrived, and
    // the order in which the devices were first written.
    static std::map<DeviceId, std::vector<std::string>> WritesOf(const std::vector<Request>& requests,
                                                                 std::vector<DeviceId>* order = nullptr)
    {
        std::map<DeviceId, std::vector<std::string>> writes;
        for (const Request& request : requests)
        {
            if (request.op != 3)
                continue;
            if (order && !writes.count(request.id))
                order->push_back(request.id);
            writes[request.id].push_back(std::to_string(request.attribute) + "=" + request.hex);
        }
        return writes;
    }
    // Only the writes of these attributes.
    static std::vector<std::string> Only(const std::vector<std::string>& writes, const std::set<int>& attributes)
    {
        std::vector<std::string> kept;
        for (const std::string& write : writes)
            if (attributes.count(std::stoi(write)))
                kept.push_back(write);
        return kept;
    }

    // Fills the assignment dialog as typed (each change updates the preview).
    static void Type(AssignAddressDialog* dialog, int id, const wxString& text)
    {
        wxStaticCast(dialog->FindWindow(id), wxTextCtrl)->SetValue(text);
    }

    // Accepts the assignment dialog with only the first address typed; `requestsAtOk` is how
    // many requests the devices had received then (the dialog reads their own gateways).
    ExpectDialog<AssignAddressDialog> AssignFrom(const char* first, size_t* requestsAtOk = nullptr)
    {
        return ExpectDialog<AssignAddressDialog>([this, first, requestsAtOk](AssignAddressDialog* dialog) {
            Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, first);
            if (requestsAtOk)
                *requestsAtOk = Requests().size();
            return wxID_OK;
        });
    }

    static auto ReadResults(std::vector<std::string>& rows, wxString& summary)
    {
        return ExpectDialog<BatchResultDialog>([&rows, &summary](BatchResultDialog* dialog) {
            rows = ListRows(dialog->GetResultList());
            summary = dialog->GetSummary();
            return wxID_OK;
        });
    }

    NetLab lab;
    NetLab::Simulator* sim = nullptr;
    MainFrame* frame = nullptr;
    std::string requestLog;
    std::string profileFile;
};

const wxColour kGrey(192, 192, 192);
const wxColour kAmber(255, 236, 179);

// Two new converters at their factory address and three at addresses of their own get
// consecutive addresses from 192.168.1.50. A sixth, not chosen, holds 192.168.1.52: no one
// gets it. Each device gets DHCP off and the four addresses, then a reset, one device after
// the other in the list's order.
TEST_F(BatchTest, AssignGivesConsecutiveAddressesInListOrderAndSkipsAHeldOne)
{
    StartAndSearch({"105:name=E-five,ip=192.168.1.12,mac=02-00-00-00-00-05",
                    "101:name=A-one,ip=192.168.1.254,mac=02-00-00-00-00-01,dhcp=1",
                    "102:name=B-two,ip=192.168.1.254,mac=02-00-00-00-00-02",
                    "103:name=C-three,ip=192.168.1.10,mac=02-00-00-00-00-03",
                    "104:name=D-four,ip=192.168.1.11,mac=02-00-00-00-00-04",
                    "106:name=F-six,ip=192.168.1.52,mac=02-00-00-00-00-06"});
    EXPECT_EQ(Background(101), kAmber);
    EXPECT_EQ(Background(102), kAmber);
    Select({101, 102, 103, 104, 105});
    const size_t requestsBefore = Requests().size();

    std::vector<std::string> preview, refusedPreview, results;
    wxString refusal, summary;
    bool okWhenRefused = true;
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES),
                  ExpectDialog<AssignAddressDialog>([&](AssignAddressDialog* dialog) {
                      // Five devices from .252 would need .252 to .256 (less .255): refused.
                      Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "192.168.1.252");
                      refusal = dialog->GetReason();
                      refusedPreview = ListRows(dialog->GetPlanList());
                      okWhenRefused = dialog->FindWindow(AssignAddressDialog::ID_OK)->IsEnabled();
                      Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "192.168.1.50");
                      Type(dialog, AssignAddressDialog::ID_GATEWAY, "192.168.1.1");
                      Type(dialog, AssignAddressDialog::ID_DNS, "192.168.1.2");
                      preview = ListRows(dialog->GetPlanList());
                      EXPECT_EQ(dialog->GetReason(), "");
                      EXPECT_TRUE(dialog->FindWindow(AssignAddressDialog::ID_OK)->IsEnabled());
                      return wxID_OK;
                  }),
                  ReadResults(results, summary));

    EXPECT_FALSE(refusal.empty());
    EXPECT_FALSE(okWhenRefused);
    ASSERT_EQ(refusedPreview.size(), 5u);
    EXPECT_EQ(refusedPreview[0], "VS-100 | A-one | 00101 | 02-00-00-00-00-01 | 192.168.1.254 | ")
        << "no new address while refused";
    EXPECT_EQ(preview, (std::vector<std::string>{
                           "VS-100 | A-one | 00101 | 02-00-00-00-00-01 | 192.168.1.254 | 192.168.1.50",
                           "VS-100 | B-two | 00102 | 02-00-00-00-00-02 | 192.168.1.254 | 192.168.1.51",
                           "VS-100 | C-three | 00103 | 02-00-00-00-00-03 | 192.168.1.10 | 192.168.1.53",
                           "VS-100 | D-four | 00104 | 02-00-00-00-00-04 | 192.168.1.11 | 192.168.1.54",
                           "VS-100 | E-five | 00105 | 02-00-00-00-00-05 | 192.168.1.12 | 192.168.1.55",
                       }));
    EXPECT_EQ(
        summary,
        "5 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the restart: 5 verified, 0 wrong or missing, 0 unchecked");
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].substr(0, results[0].find(" | ", results[0].find(" | ") + 3)),
              "A-one (02-00-00-00-00-01) | written");
    EXPECT_EQ(results[1].substr(results[1].rfind(" | ")), " | 192.168.1.51") << "the new address, a column of its own";

    // The writes, device by device in the list's order, none to the sixth.
    const std::vector<Request> all = Requests(5);
    std::vector<DeviceId> order;
    const auto writes = WritesOf({all.begin() + static_cast<long>(requestsBefore), all.end()}, &order);
    EXPECT_EQ(order, (std::vector<DeviceId>{101, 102, 103, 104, 105}));
    EXPECT_EQ(writes.count(106), 0u);
    const char* expectedAddress[] = {"192.168.1.50", "192.168.1.51", "192.168.1.53", "192.168.1.54", "192.168.1.55"};
    for (DeviceId id = 101; id <= 105; ++id)
    {
        SCOPED_TRACE(id);
        ASSERT_TRUE(writes.count(id));
        // Only what changes: the one with DHCP on gets it off and every address; the others
        // keep their mask and gateway, which the request repeats.
        const std::vector<std::string> expected =
            id == 101
                ? std::vector<std::string>{"11=00",
                                           "12=" + Hex(expectedAddress[0]),
                                           "13=ffffff00",
                                           "14=" + Hex("192.168.1.1"),
                                           "15=" + Hex("192.168.1.2"),
                                           "1="}
                : std::vector<std::string>{"12=" + Hex(expectedAddress[id - 101]), "15=" + Hex("192.168.1.2"), "1="};
        EXPECT_EQ(writes.at(id), expected);
        EXPECT_EQ(writes.at(id).back(), "1=") << "the reset comes last";
        EXPECT_EQ(IpCell(id), expectedAddress[id - 101]);
        EXPECT_EQ(Background(id), kGrey) << "written, and no longer sharing an address";
    }
    // The devices were written one after the other: each one's writes end before the next begins.
    DeviceId previous = 0;
    std::set<DeviceId> finished;
    for (const Request& request : std::vector<Request>(all.begin() + static_cast<long>(requestsBefore), all.end()))
    {
        if (request.op != 3)
            continue;
        EXPECT_EQ(finished.count(request.id), 0u) << "device " << request.id << " written again after another";
        if (previous && request.id != previous)
            finished.insert(previous);
        previous = request.id;
    }
    EXPECT_EQ(IpCell(106), "192.168.1.52");
    EXPECT_EQ(Background(106), wxNullColour);
    EXPECT_EQ(
        frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR),
        "5 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the restart: 5 verified, 0 wrong or missing, 0 unchecked");
    // The log has one line per device.
    EXPECT_NE(frame->GetLogText()->GetValue().Find(
                  "* B-two (02-00-00-00-00-02): written; Written: ip, dns; Unconfirmed: -; Not written: -"),
              wxNOT_FOUND);
}

// Sorted by address, two rows written, then sorted by address again: each row shows its own
// device throughout, the written ones grey at their new addresses and sorted by them, the
// selection stays on the same devices, and the device left alone at a shared address loses
// its mark.
TEST_F(BatchTest, AssignAfterSortingShowsEachResultOnItsOwnRowAndKeepsTheSelection)
{
    StartAndSearch({"201:name=C,ip=192.168.1.9,mac=02-00-00-00-02-01",
                    "202:name=A,ip=192.168.1.20,mac=02-00-00-00-02-02",
                    "203:name=B,ip=192.168.1.20,mac=02-00-00-00-02-03"});
    frame->SortRows(2, false);
    auto rowIds = [this] {
        std::vector<DeviceId> ids;
        for (long row = 0; row < frame->GetDeviceList()->GetItemCount(); ++row)
            ids.push_back(RowId(row));
        return ids;
    };
    auto selectedIds = [this] {
        std::vector<DeviceId> ids;
        for (long row : frame->SelectedRows())
            ids.push_back(RowId(row));
        return ids;
    };
    ASSERT_EQ(rowIds(), (std::vector<DeviceId>{203, 202, 201}));
    EXPECT_EQ(Background(203), kAmber);
    Select({202, 201});

    std::vector<std::string> results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES), AssignFrom("192.168.1.5"), ReadResults(results, summary));
    EXPECT_EQ(summary, "2 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the restart: "
                       "2 verified, 0 wrong or missing, 0 unchecked");
    EXPECT_EQ(rowIds(), (std::vector<DeviceId>{203, 202, 201})) << "a write moves no row";
    EXPECT_EQ(selectedIds(), (std::vector<DeviceId>{202, 201}));
    const std::map<DeviceId, std::string> ipOf = {{201, "192.168.1.6"}, {202, "192.168.1.5"}, {203, "192.168.1.20"}};
    for (const auto& [id, ip] : ipOf)
        EXPECT_EQ(IpCell(id), ip) << id;
    EXPECT_EQ(Background(201), kGrey);
    EXPECT_EQ(Background(202), kGrey);
    EXPECT_EQ(Background(203), frame->GetDeviceList()->GetBackgroundColour()) << "alone at its address now";

    // By the addresses the devices hold now, not those the search read. Setup still opens
    // the device last clicked.
    wxListCtrl* list = frame->GetDeviceList();
    list->SetItemState(frame->DeviceRow(201), wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    frame->SortRows(2, true);
    EXPECT_EQ(rowIds(), (std::vector<DeviceId>{202, 201, 203}));
    EXPECT_EQ(selectedIds(), (std::vector<DeviceId>{202, 201}));
    const long focused = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    ASSERT_GE(focused, 0) << "the focus went with the sort";
    EXPECT_EQ(RowId(focused), 201u);
    for (const auto& [id, ip] : ipOf)
        EXPECT_EQ(IpCell(id), ip) << id;
    EXPECT_EQ(Background(202), kGrey);
    EXPECT_EQ(Background(201), kGrey);
    EXPECT_EQ(frame->SelectedRowsText(),
              "VS-100\tA\t192.168.1.5\t02-00-00-00-02-02\nVS-100\tC\t192.168.1.6\t02-00-00-00-02-01");
}

// With the gateway left empty each device keeps its own: a first address in a network that
// gateway is not in is refused while typing, naming the device and its gateway, with OK
// disabled, and nothing is written. Each device is asked for its gateway once.
TEST_F(BatchTest, AssignRefusesKeepingAGatewayOutsideTheNewNetwork)
{
    StartAndSearch({"301:name=A,ip=192.168.1.254", "302:name=B,ip=192.168.1.254,gateway=10.0.0.1"});
    Select({301, 302});
    const size_t requestsBefore = Requests().size();
    struct Seen
    {
        wxString reason;
        std::vector<std::string> rows;
        bool ok = true;
        bool reasonWhole = false;  // the line holds all of its text
    };
    Seen newNetwork, secondOutside, gatewayTyped;
    wxString hint;
    const auto see = [](AssignAddressDialog* dialog) {
        return Seen{dialog->GetReason(), ListRows(dialog->GetPlanList()),
                    dialog->FindWindow(AssignAddressDialog::ID_OK)->IsEnabled(),
                    ShowsWhole(dialog->FindWindow(AssignAddressDialog::ID_REASON))};
    };
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES),
                  ExpectDialog<AssignAddressDialog>([&](AssignAddressDialog* dialog) {
                      hint = dialog->FindWindow(AssignAddressDialog::ID_KEEPS_OWN_HINT)->GetLabel();
                      Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "10.0.0.10");
                      newNetwork = see(dialog);
                      // 301 keeps 192.168.1.1 there; 302's 10.0.0.1 is outside.
                      Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "192.168.1.100");
                      secondOutside = see(dialog);
                      Type(dialog, AssignAddressDialog::ID_GATEWAY, "192.168.1.1");
                      gatewayTyped = see(dialog);
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(hint, "An empty gateway or DNS keeps each device's own.");
    EXPECT_EQ(newNetwork.reason, "Device 00301 would keep its own gateway 192.168.1.1, which is outside the new "
                                 "network 10.0.0.0/24: enter a gateway in that network.");
    EXPECT_FALSE(newNetwork.ok);
    EXPECT_TRUE(newNetwork.reasonWhole) << "the reason is cut off";
    EXPECT_EQ(newNetwork.rows, (std::vector<std::string>{"VS-100 | A | 00301 | 02-56-4D-00-01-2D | 192.168.1.254 | ",
                                                         "VS-100 | B | 00302 | 02-56-4D-00-01-2E | 192.168.1.254 | "}))
        << "no new address while refused";
    EXPECT_EQ(secondOutside.reason, "Device 00302 would keep its own gateway 10.0.0.1, which is outside the new "
                                    "network 192.168.1.0/24: enter a gateway in that network.");
    EXPECT_FALSE(secondOutside.ok);
    EXPECT_EQ(gatewayTyped.reason, "");
    EXPECT_TRUE(gatewayTyped.ok);
    ASSERT_EQ(gatewayTyped.rows.size(), 2u);
    EXPECT_EQ(gatewayTyped.rows[1], "VS-100 | B | 00302 | 02-56-4D-00-01-2E | 192.168.1.254 | 192.168.1.101");

    const std::vector<Request> all = Requests();
    std::map<DeviceId, int> gatewayReads;
    for (auto it = all.begin() + static_cast<long>(requestsBefore); it != all.end(); ++it)
    {
        EXPECT_NE(it->op, 3) << "a write reached device " << it->id;
        gatewayReads[it->id] += it->op == 2 && it->attribute == 14;
    }
    EXPECT_EQ(gatewayReads, (std::map<DeviceId, int>{{301, 1}, {302, 1}}));

    // Said in the window's language, numbers and all.
    StoreSetting("Language", "zh_tw");
    LoadLanguage();
    auto* dialog = new AssignAddressDialog(frame, wxID_ANY, "Assign", {{301, "VS-100", "A", "192.168.1.254", ""}},
                                           {{301, "VS-100", "A", "192.168.1.254", ""}});
    Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "10.0.0.10");
    EXPECT_TRUE(ShowsWhole(dialog->FindWindow(AssignAddressDialog::ID_REASON))) << "the reason is cut off";
    EXPECT_EQ(dialog->GetReason().utf8_string(),
              "設備 00301 將保留其自身的網關 192.168.1.1，該網關不在新網絡 10.0.0.0/24 中：請輸入該網絡中的網關。");
    EXPECT_EQ(dialog->FindWindow(AssignAddressDialog::ID_KEEPS_OWN_HINT)->GetLabel().utf8_string(),
              "網關或 DNS 留空時，每台設備保留其自身的設置。");
    dialog->Destroy();
}

// A device whose own gateway does not answer: the dialog says so, naming it and why, with OK
// disabled and no new addresses; it is asked once, not at each keystroke (each time would
// cost a time-out). A gateway typed needs no read, and OK is enabled again.
TEST_F(BatchTest, AssignSaysAGatewayThatCannotBeRead)
{
    StartAndSearch({"301:name=A,ip=192.168.1.254", "302:name=B,ip=192.168.1.254"}, {"silent:302:14"});
    Select({301, 302});
    const size_t requestsBefore = Requests().size();
    wxString unread, unreadAgain;
    bool okWhenUnread = true, reasonWhole = false, okWithGateway = false;
    std::vector<std::string> rowsWhenUnread, rowsWithGateway;
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES),
                  ExpectDialog<AssignAddressDialog>([&](AssignAddressDialog* dialog) {
                      Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "192.168.1.100");
                      unread = dialog->GetReason();
                      okWhenUnread = dialog->FindWindow(AssignAddressDialog::ID_OK)->IsEnabled();
                      reasonWhole = ShowsWhole(dialog->FindWindow(AssignAddressDialog::ID_REASON));
                      rowsWhenUnread = ListRows(dialog->GetPlanList());
                      Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "192.168.1.110");
                      unreadAgain = dialog->GetReason();
                      Type(dialog, AssignAddressDialog::ID_GATEWAY, "192.168.1.1");
                      okWithGateway = dialog->FindWindow(AssignAddressDialog::ID_OK)->IsEnabled();
                      rowsWithGateway = ListRows(dialog->GetPlanList());
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(unread, "The gateway of device 00302 could not be read (Command Timeout, device offline?): the plan "
                      "might hand out that address. Enter a gateway, or try again.");
    EXPECT_FALSE(okWhenUnread);
    EXPECT_TRUE(reasonWhole) << "the reason is cut off";
    EXPECT_EQ(rowsWhenUnread, (std::vector<std::string>{"VS-100 | A | 00301 | 02-56-4D-00-01-2D | 192.168.1.254 | ",
                                                        "VS-100 | B | 00302 | 02-56-4D-00-01-2E | 192.168.1.254 | "}));
    EXPECT_EQ(unreadAgain, unread);
    EXPECT_TRUE(okWithGateway);
    ASSERT_EQ(rowsWithGateway.size(), 2u);
    EXPECT_EQ(rowsWithGateway[1], "VS-100 | B | 00302 | 02-56-4D-00-01-2E | 192.168.1.254 | 192.168.1.111");

    const std::vector<Request> all = Requests();
    int gatewayReads = 0;
    for (auto it = all.begin() + static_cast<long>(requestsBefore); it != all.end(); ++it)
    {
        EXPECT_NE(it->op, 3) << "a write reached device " << it->id;
        gatewayReads += it->id == 302 && it->op == 2 && it->attribute == 14;
    }
    // One read, its request sent again twice as every unanswered one is; not once per keystroke.
    EXPECT_EQ(gatewayReads, 3);
}

// A listed device that could not be identified may hold any address: the plan is refused
// by its name, with OK disabled, though it is not among the chosen ones.
TEST_F(BatchTest, AssignSaysADeviceWhoseAddressIsNotKnown)
{
    StartAndSearch({"301:name=A,ip=192.168.1.254", "302:name=B,ip=192.168.1.254", "303:name=C,ip=192.168.1.100"},
                   {"silent:303:12"});
    Select({301, 302});
    const size_t requestsBefore = Requests().size();
    wxString reason;
    bool ok = true;
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES),
                  ExpectDialog<AssignAddressDialog>([&](AssignAddressDialog* dialog) {
                      Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "192.168.1.100");
                      Type(dialog, AssignAddressDialog::ID_GATEWAY, "192.168.1.1");
                      reason = dialog->GetReason();
                      ok = dialog->FindWindow(AssignAddressDialog::ID_OK)->IsEnabled();
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(reason, "The IP address of device 00303 is not known (it could not be read): the plan might hand it "
                      "out. Search again.");
    EXPECT_FALSE(ok);
    const std::vector<Request> all = Requests();
    for (auto it = all.begin() + static_cast<long>(requestsBefore); it != all.end(); ++it)
        EXPECT_NE(it->op, 3) << "a write reached device " << it->id;
}

// Escape on the progress dialog, as the first device is under way, cancels the batch: that
// device is finished, the rest are not attempted and nothing reaches them.
TEST_F(BatchTest, CancelStopsBeforeTheNextDevice)
{
    StartAndSearch({"201:name=A,ip=192.168.1.254", "202:name=B,ip=192.168.1.254", "203:name=C,ip=192.168.1.254"});
    Select({201, 202, 203});
    size_t requestsBefore = 0;
    // Queued now, seen by the progress dialog when it next lets events in: after the first device.
    bool pressed = false;
    wxTheApp->CallAfter([&pressed] {
        for (wxWindow* window : wxTopLevelWindows)
        {
            if (auto* progress = dynamic_cast<BatchProgressDialog*>(window); progress && progress->IsShown())
            {
                PressKey(progress, WXK_ESCAPE);
                pressed = progress->IsCancelled();
            }
        }
    });
    std::vector<std::string> results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES), AssignFrom("192.168.1.100", &requestsBefore),
                  ReadResults(results, summary));
    EXPECT_TRUE(pressed);
    EXPECT_EQ(
        summary,
        "1 written, 0 partly written, 0 unchanged, 0 not written, 2 not attempted; after the restart: 0 verified, 0 wrong or missing, 1 unchecked");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1], "B (02-56-4D-00-00-CA) | not attempted |  |  |  |  |  | 192.168.1.101")
        << "the address it was to get, in a column of its own";
    const std::vector<Request> all = Requests(1);
    std::vector<DeviceId> order;
    WritesOf({all.begin() + static_cast<long>(requestsBefore), all.end()}, &order);
    EXPECT_EQ(order, std::vector<DeviceId>{201});
    for (DeviceId id : {202, 203})
    {
        for (auto it = all.begin() + static_cast<long>(requestsBefore); it != all.end(); ++it)
            EXPECT_NE(it->id, id) << "a request reached device " << id;
    }
    EXPECT_EQ(IpCell(201), "192.168.1.100");
    EXPECT_EQ(IpCell(202), "192.168.1.254");
    // The two left at the factory address still share it.
    EXPECT_EQ(Background(202), kAmber);
    EXPECT_EQ(Background(203), kAmber);
    EXPECT_EQ(Background(201), kGrey);
}

// A slow device does not freeze the progress dialog: it repaints while the device works,
// and a click on Cancel is taken at once, so the person sees it stopping while that device
// is finished; the next one is not attempted.
TEST_F(BatchTest, CancelClickedWhileADeviceWorksShowsAtOnce)
{
    // Every answer of the first device comes 150 ms late.
    StartAndSearch({"211:name=A,ip=192.168.1.254", "212:name=B,ip=192.168.1.254"}, {"delay:211:150"});
    Select({211, 212});
    size_t requestsBefore = 0;
    auto firstDeviceReset = [this] {
        for (const Request& request : Requests())
            if (request.id == 211 && request.op == 3 && request.attribute == 1)
                return true;
        return false;
    };
    // Once the dialog has repainted five times during the first device, Cancel is clicked.
    int paintsDuringFirst = 0;
    bool clicked = false;
    bool stoppingShown = false;
    bool stoppingBeforeReset = false;
    ProgressPaints watch([&](BatchProgressDialog& dialog, const wxString& message) {
        if (message.StartsWith("Device 1 of ") && ++paintsDuringFirst == 5)
            clicked = QueueCancelClick(dialog);
        else if (message == "Stopping after the device under way..." && !stoppingShown)
        {
            stoppingShown = true;
            stoppingBeforeReset = !firstDeviceReset();
        }
    });
    std::vector<std::string> results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES), AssignFrom("192.168.1.100", &requestsBefore),
                  ReadResults(results, summary));
    EXPECT_GE(paintsDuringFirst, 5) << "the dialog was not repainted while the device worked";
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(stoppingShown) << "the click on Cancel was not seen";
    EXPECT_TRUE(stoppingBeforeReset) << "the click was seen only once the device was done";
    EXPECT_EQ(
        summary,
        "1 written, 0 partly written, 0 unchanged, 0 not written, 1 not attempted; after the restart: 0 verified, 0 wrong or missing, 1 unchecked");
    EXPECT_EQ(IpCell(211), "192.168.1.100");
    const std::vector<Request> all = Requests(1);
    for (auto it = all.begin() + static_cast<long>(requestsBefore); it != all.end(); ++it)
        EXPECT_NE(it->id, 212u) << "a request reached the device not attempted";
}

// A device that fails half-way is reported as partly written, with what was and was not
// written, and its row shows the address it now holds; the others are written. The password
// is asked once for the batch and given to every protected device; the one it does not fit
// is "Password error!" once its second try is cancelled, and the protected one after it is
// not attempted.
TEST_F(BatchTest, AFailingDeviceIsReportedAndTheOthersWritten)
{
    StartAndSearch({"301:name=A,ip=192.168.1.254", "302:name=B,ip=192.168.1.254,dhcp=1", "303:name=C,password=dummy1",
                    "304:name=D,password=dummy2,ip=192.168.1.254", "305:name=E,password=dummy1"},
                   {"status:302:set-13:2"});
    Select({301, 302, 303, 304, 305});
    const size_t requestsBefore = Requests().size();
    std::vector<std::string> results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES), AssignFrom("192.168.1.100"), AnswerPassword("dummy1"),
                  AnswerPassword(nullptr), ReadResults(results, summary));
    EXPECT_EQ(summary, "2 written, 1 partly written, 0 unchanged, 1 not written, 1 not attempted; after the restart: 2 "
                       "verified, 0 wrong or missing, 0 unchecked");
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[1], "B (02-56-4D-00-01-2E) | partly written | Command Execute Failed! The device was not reset. "
                          "| dhcp, ip | netmask, gateway, dns | - |  | 192.168.1.101");
    EXPECT_EQ(results[3], "D (02-56-4D-00-01-30) | not written | Password error! | - | ip | - |  | 192.168.1.103");
    EXPECT_EQ(results[4].rfind("E (02-56-4D-00-01-31) | not attempted | No password was given. | ", 0), 0u)
        << results[4];
    for (size_t k : {0, 2})
        EXPECT_NE(results[k].find(" | written | "), std::string::npos) << results[k];

    const std::vector<Request> all = Requests(2);
    const auto writes = WritesOf(all);
    EXPECT_EQ(writes.at(302).back(), "13=ffffff00") << "nothing after the failed write, no reset";
    EXPECT_EQ(writes.count(304), 0u);
    for (auto it = all.begin() + static_cast<long>(requestsBefore); it != all.end(); ++it)
        EXPECT_TRUE(it->id != 305 || it->op == 2) << "only read, never unlocked or written: op " << it->op;
    EXPECT_EQ(IpCell(302), "192.168.1.101") << "the row shows the address the device now holds";
    EXPECT_EQ(IpCell(303), "192.168.1.102");
    EXPECT_EQ(IpCell(305), "192.168.1.14");
    EXPECT_EQ(Background(302), kGrey);
    EXPECT_NE(frame->GetLogText()->GetValue().Find("[ERROR] D (02-56-4D-00-01-30): not written: Password error!"),
              wxNOT_FOUND);
    EXPECT_NE(frame->GetLogText()->GetValue().Find("[ERROR] B (02-56-4D-00-01-2E): partly written: "), wxNOT_FOUND);

    // Each device's steps are in the log once each: none lost on the way from the device
    // layer, none said twice. D's password was refused before anything was written, and E
    // was not attempted.
    const wxString log = frame->GetLogText()->GetValue();
    const auto count = [&log](const wxString& line) {
        int found = 0;
        for (size_t at = log.find(line); at != wxString::npos; at = log.find(line, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("* Password verified successfully!\n"), 1);
    EXPECT_EQ(count("* Validation has been completed, committing changes...\n"), 3);
    EXPECT_EQ(count("* Settings committed successfully!\n"), 2);
    EXPECT_EQ(count("* Resetting device...\n"), 2);
    EXPECT_EQ(count("[ERROR] Command Execute Failed!\n"), 1);
    EXPECT_EQ(count("[ERROR] Command Execute Failed!\n[ERROR] Set device parameter error.\n[ERROR] Written: dhcp, ip; "
                    "unconfirmed: -; not written: netmask, gateway, dns; the device was not reset.\n"),
              1)
        << log;
}

// After the writes, every device reset is waited for and read back, all at once, under a
// progress that counts the devices still awaited and whose Cancel stops the wait. One device
// acknowledged its address and did not keep it: named with what it holds, and its row shows
// that. One comes back late and is verified; one is still restarting when Cancel is pressed.
TEST_F(BatchTest, VerifiesEveryDeviceAfterItsRestart)
{
    StartAndSearch({"801:name=A,ip=192.168.1.254", "802:name=B,ip=192.168.1.254", "803:name=C,ip=192.168.1.254",
                    "804:name=D,ip=192.168.1.254"},
                   {"not-kept:802:12", "reboot:803:1500", "reboot:804:20000"});
    Select({801, 802, 803, 804});
    std::set<std::string> messages;
    bool clicked = false;
    ProgressPaints watch([&](BatchProgressDialog& dialog, const wxString& message) {
        messages.insert(message.utf8_string());
        if (message == "Waiting for 1 of 4 devices to come back after their restart..." && !clicked)
            clicked = QueueCancelClick(dialog);
    });
    std::vector<std::string> results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES), AssignFrom("192.168.1.100"), ReadResults(results, summary));
    EXPECT_TRUE(messages.count("Waiting for 4 of 4 devices to come back after their restart..."));
    EXPECT_TRUE(messages.count("Waiting for 2 of 4 devices to come back after their restart..."))
        << "the devices back are not counted";
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(messages.count("Stopping...")) << "the click on Cancel was not seen";
    EXPECT_EQ(summary, "4 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the restart: 2 "
                       "verified, 1 wrong or missing, 1 unchecked");
    ASSERT_EQ(results.size(), 4u);
    const auto afterRestart = [](const std::string& row) {
        const size_t last = row.rfind(" | ");
        return row.substr(row.rfind(" | ", last - 1) + 3, last - row.rfind(" | ", last - 1) - 3);
    };
    EXPECT_EQ(afterRestart(results[0]), "verified by broadcast");
    EXPECT_EQ(afterRestart(results[1]), "not as written: ip is 192.168.1.254, not 192.168.1.101");
    EXPECT_EQ(afterRestart(results[2]), "verified by broadcast") << "back after 1.5 s";
    EXPECT_EQ(afterRestart(results[3]), "not verified: stopped");
    EXPECT_EQ(IpCell(801), "192.168.1.100");
    EXPECT_EQ(IpCell(802), "192.168.1.254") << "the row shows what the device holds";
    EXPECT_NE(frame->GetLogText()->GetValue().Find(
                  "B (02-56-4D-00-03-22): written; Written: ip; Unconfirmed: -; Not written: -; After the restart: not "
                  "as written: ip is 192.168.1.254, not 192.168.1.101"),
              wxNOT_FOUND);
    // What the late devices did while awaited, once each, however many rounds they were asked in.
    const std::string log = frame->GetLogText()->GetValue().utf8_string();
    const auto count = [&log](const std::string& line) {
        size_t found = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("00803: no answer since its reset; waiting for it"), 1u) << log;
    EXPECT_EQ(count("00803: answering again after 1."), 1u) << log;
    EXPECT_EQ(count("00804: no answer since its reset; waiting for it"), 1u) << log;
    EXPECT_EQ(count("00804: answering again"), 0u) << log;
    EXPECT_EQ(count("00801: no answer since its reset"), count("00801: answering again after")) << log;
}

// The main window's close box during a batch asks. No goes on with every device; Yes stops
// as Cancel does: the device under way gets all its writes and its reset, the others nothing,
// or, once every device is written, the wait for their restarts stops; the report so far is
// shown, and then the window closes.
class BatchCloseTest : public BatchTest
{
protected:
    struct Closed
    {
        std::vector<std::string> results;
        wxString summary;
        std::vector<Request> requests;  // those after the assignment dialog
    };
    // Assigns addresses to three devices and clicks the close box while the first one works
    // (every answer of it comes late), or `whileWaiting` when only the first is still
    // restarting; the question gets `answer`.
    Closed CloseDuringAssignment(int answer, bool whileWaiting = false)
    {
        Closed closed;
        StartAndSearch({"901:name=A,ip=192.168.1.254", "902:name=B,ip=192.168.1.254", "903:name=C,ip=192.168.1.254"},
                       {whileWaiting ? "reboot:901:20000" : "delay:901:150"});
        Select({901, 902, 903});
        size_t requestsBefore = 0;
        bool closeClicked = false;
        const auto firstUnderWay = [&] {
            const std::vector<Request> all = Requests();
            return std::any_of(all.begin() + static_cast<long>(std::min(requestsBefore, all.size())), all.end(),
                               [](const Request& request) { return request.id == 901; });
        };
        ProgressPaints watch([&](BatchProgressDialog&, const wxString& message) {
            const bool now = whileWaiting ? message == "Waiting for 1 of 3 devices to come back after their restart..."
                                          : message.StartsWith("Device 1 of 3") && firstUnderWay();
            if (now && !closeClicked)
            {
                // As the window manager's close box does.
                gtk_window_close(GTK_WINDOW(frame->GetHandle()));
                closeClicked = true;
            }
        });
        const wxString question =
            whileWaiting ? "The devices written are being waited for after their restart. Stop waiting and close the "
                           "window?\n\nThe devices not back yet are not verified."
                         : "Devices are being written. Stop after the device under way and close the window?\n\nThe "
                           "device under way is finished; the others are not written.";
        wxTEST_DIALOG(Command(MainFrame::ID_ASSIGN_ADDRESSES), AssignFrom("192.168.1.100", &requestsBefore),
                      ExpectMessage(question, "Confirm", answer), ReadResults(closed.results, closed.summary));
        EXPECT_TRUE(closeClicked);
        const std::vector<Request> all = Requests(answer == wxID_YES && !whileWaiting ? 1 : 3);
        closed.requests.assign(all.begin() + static_cast<long>(std::min(requestsBefore, all.size())), all.end());
        return closed;
    }
    // Gone, or about to go at the next idle time.
    bool FrameClosed() const { return !wxTopLevelWindows.Find(frame) || frame->IsBeingDeleted(); }
};

TEST_F(BatchCloseTest, ClosingTheWindowDuringABatchAndSayingNoGoesOn)
{
    const Closed closed = CloseDuringAssignment(wxID_NO);
    EXPECT_EQ(closed.summary, "3 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the "
                              "restart: 3 verified, 0 wrong or missing, 0 unchecked");
    const auto writes = WritesOf(closed.requests);
    for (DeviceId id : {901, 902, 903})
    {
        ASSERT_TRUE(writes.count(id)) << id;
        EXPECT_EQ(writes.at(id).back(), "1=") << id;
    }
    EXPECT_FALSE(FrameClosed());
}

TEST_F(BatchCloseTest, ClosingTheWindowDuringABatchAndSayingYesStopsAfterTheDeviceUnderWay)
{
    const Closed closed = CloseDuringAssignment(wxID_YES);
    EXPECT_EQ(closed.summary, "1 written, 0 partly written, 0 unchanged, 0 not written, 2 not attempted; after the "
                              "restart: 0 verified, 0 wrong or missing, 1 unchecked");
    ASSERT_EQ(closed.results.size(), 3u);
    EXPECT_NE(closed.results[0].find(" | not verified: stopped | "), std::string::npos) << closed.results[0];
    const auto writes = WritesOf(closed.requests);
    ASSERT_TRUE(writes.count(901));
    EXPECT_EQ(writes.at(901), (std::vector<std::string>{"12=" + Hex("192.168.1.100"), "1="}))
        << "the device under way gets all its writes and its reset";
    for (const Request& request : closed.requests)
        EXPECT_EQ(request.id, 901u) << "a request reached a device not attempted";
    EXPECT_TRUE(FrameClosed()) << "the window did not close after the report";
}

TEST_F(BatchCloseTest, ClosingTheWindowWhileWaitingForRestartsStopsTheWait)
{
    const Closed closed = CloseDuringAssignment(wxID_YES, true);
    EXPECT_EQ(closed.summary, "3 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the "
                              "restart: 2 verified, 0 wrong or missing, 1 unchecked");
    ASSERT_EQ(closed.results.size(), 3u);
    EXPECT_NE(closed.results[0].find(" | not verified: stopped | "), std::string::npos)
        << "still restarting, not waited for up to 30 s: " << closed.results[0];
    EXPECT_TRUE(FrameClosed()) << "the window did not close after the report";
}

// A device changed by someone else between its preview and its write is not written; the
// window offers to read it again, previews it again, and writes it once the person agrees.
TEST_F(BatchTest, ReloadsADeviceChangedSinceItsPreview)
{
    StartAndSearch({"921:name=A,baud=6", "922:name=B,baud=6"});
    std::ofstream(profileFile) << R"({"version": 1, "settings": {"baudrate": "115200"}})";
    Select({921, 922});
    size_t requestsBefore = 0;
    std::vector<std::string> secondPreview, results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile),
                  ExpectDialog<ProfilePreviewDialog>([&](ProfilePreviewDialog*) {
                      requestsBefore = Requests().size();
                      // Another technician sets B to 1200 baud meanwhile.
                      Device(922).SetBaudRate(3);
                      return wxID_OK;
                  }),
                  ExpectMessage("These devices changed since the preview, and nothing was written to them:\n"
                                "B (02-56-4D-00-03-9A): baudrate\n\nRead them again and show the preview again?",
                                "Apply Profile", wxID_YES),
                  ExpectDialog<ProfilePreviewDialog>([&](ProfilePreviewDialog* dialog) {
                      secondPreview = ListRows(dialog->GetChangeList());
                      return wxID_OK;
                  }),
                  ReadResults(results, summary));
    EXPECT_EQ(secondPreview, std::vector<std::string>{"B (02-56-4D-00-03-9A) | Baudrate | 1200 | 115200"})
        << "only the changed device, as it is now";
    EXPECT_EQ(summary, "2 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the restart: 2 "
                       "verified, 0 wrong or missing, 0 unchecked");
    const std::vector<Request> all = Requests(2);
    const auto writes = WritesOf({all.begin() + static_cast<long>(requestsBefore), all.end()});
    ASSERT_TRUE(writes.count(922));
    EXPECT_EQ(writes.at(921), (std::vector<std::string>{"22=0c", "1="}));
    EXPECT_EQ(writes.at(922), (std::vector<std::string>{"22=03", "22=0c", "1="}))
        << "the other technician's write, then ours once, after the second preview";
}

// The batch's password prompt names the protected devices it is for (three, then how many
// more) and says it is used for all of them. One too long is refused before it is sent. A
// device that refuses it is named and another password may be typed, which the devices after
// it get; Cancel leaves the protected devices
// not yet written alone, reported as not attempted.
TEST_F(BatchTest, PasswordPromptNamesItsDevicesAndOffersAnotherTry)
{
    StartAndSearch({"951:name=A,password=dummy1", "952:name=B", "953:name=C,password=dummy2",
                    "954:name=D,password=dummy1", "955:name=E,password=dummy1", "956:name=F,password=dummy1"});
    std::ofstream(profileFile) << R"({"version": 1, "settings": {"parity": "even"}})";
    Select({951, 952, 953, 954, 955, 956});
    size_t requestsBefore = 0;
    std::vector<std::string> prompts;
    const auto answer = [&prompts](const char* text) {
        return ExpectDialog<wxPasswordEntryDialog>([&prompts, text](wxPasswordEntryDialog* prompt) {
            EXPECT_EQ(prompt->GetTitle(), "Enter Password");
            prompts.push_back(LabelsOf(prompt));
            if (!text)
                return wxID_CANCEL;
            prompt->SetValue(text);
            return wxID_OK;
        });
    };
    std::vector<std::string> results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile),
                  ExpectDialog<ProfilePreviewDialog>([&](ProfilePreviewDialog*) {
                      requestsBefore = Requests().size();
                      return wxID_OK;
                  }),
                  answer("toolongpassword1"), answer("dummy9"), answer("dummy1"), answer("dummy2"), answer(nullptr),
                  ReadResults(results, summary));
    const std::string a = "A (02-56-4D-00-03-B7)", c = "C (02-56-4D-00-03-B9)", d = "D (02-56-4D-00-03-BA)",
                      e = "E (02-56-4D-00-03-BB)", f = "F (02-56-4D-00-03-BC)";
    const std::string usedForAll = "\nThe password will be used for each of them that asks for one.";
    EXPECT_EQ(prompts, (std::vector<std::string>{
                           "Password for " + a + ", " + c + ", " + d + " and 2 more:" + usedForAll,
                           "Password length should between 1-12 characters!\nPassword for " + a + ", " + c + ", " + d +
                               " and 2 more:" + usedForAll,
                           a + " did not accept the password: Password error!\nPassword for " + a + ", " + c + ", " +
                               d + " and 2 more:" + usedForAll,
                           c + " did not accept the password: Password error!\nPassword for " + c + ", " + d + ", " +
                               e + " and 1 more:" + usedForAll,
                           d + " did not accept the password: Password error!\nPassword for " + d + ", " + e + ", " +
                               f + ":" + usedForAll,
                       }));
    EXPECT_EQ(summary, "3 written, 0 partly written, 0 unchanged, 1 not written, 2 not attempted; after the restart: 3 "
                       "verified, 0 wrong or missing, 0 unchecked");
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[3].rfind(d + " | not written | Password error! | ", 0), 0u) << results[3];
    for (size_t k : {4, 5})
        EXPECT_EQ(results[k].rfind((k == 4 ? e : f) + " | not attempted | No password was given. | ", 0), 0u)
            << results[k];
    const std::vector<Request> all = Requests(3);
    const auto writes = WritesOf({all.begin() + static_cast<long>(requestsBefore), all.end()});
    for (DeviceId id : {951, 952, 953})
    {
        ASSERT_TRUE(writes.count(id)) << id;
        EXPECT_EQ(writes.at(id), (std::vector<std::string>{"25=01", "1="})) << id;
    }
    EXPECT_EQ(writes.count(954), 0u);
    int verifications = 0;
    for (auto it = all.begin() + static_cast<long>(requestsBefore); it != all.end(); ++it)
    {
        EXPECT_TRUE(it->id != 955 && it->id != 956) << "a request reached device " << it->id;
        verifications += it->op == 1;
    }
    // dummy9 and dummy1 on A, dummy1 and dummy2 on C, dummy2 on D: the one too long never left.
    EXPECT_EQ(verifications, 5);
}

// Apply Profile: the preview lists each device's changes from -> to, the devices that
// already hold the profile write nothing, and the others are written.
TEST_F(BatchTest, ApplyProfilePreviewsTheChangesAndWritesThem)
{
    StartAndSearch({"401:name=A,baud=6", "402:name=B,baud=12", "403:name=C,baud=3"});
    std::ofstream(profileFile) << R"({"version": 1, "settings": {"baudrate": "115200", "parity": "even"}})";
    Select({401, 402, 403});
    const size_t requestsBefore = Requests().size();
    std::vector<std::string> preview, results;
    wxString previewSummary, summary;
    wxTEST_DIALOG(Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile),
                  ExpectDialog<ProfilePreviewDialog>([&](ProfilePreviewDialog* dialog) {
                      preview = ListRows(dialog->GetChangeList());
                      previewSummary = dialog->GetSummary();
                      return wxID_OK;
                  }),
                  ReadResults(results, summary));
    const std::string name = profileFile.substr(profileFile.rfind('/') + 1);
    EXPECT_EQ(previewSummary, name + " changes 3 of 3 devices.");
    EXPECT_EQ(preview, (std::vector<std::string>{
                           "A (02-56-4D-00-01-91) | Baudrate | 9600 | 115200",
                           "A (02-56-4D-00-01-91) | Parity | none | even",
                           "B (02-56-4D-00-01-92) | Parity | none | even",
                           "C (02-56-4D-00-01-93) | Baudrate | 1200 | 115200",
                           "C (02-56-4D-00-01-93) | Parity | none | even",
                       }));
    EXPECT_EQ(
        summary,
        "3 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the restart: 3 verified, 0 wrong or missing, 0 unchecked");
    const std::vector<Request> written = Requests(3);
    const auto writes = WritesOf({written.begin() + static_cast<long>(requestsBefore), written.end()});
    for (DeviceId id : {401, 402, 403})
    {
        SCOPED_TRACE(id);
        ASSERT_TRUE(writes.count(id));
        // B holds the baud rate already: it gets the parity alone.
        EXPECT_EQ(writes.at(id), id == 402 ? (std::vector<std::string>{"25=01", "1="})
                                           : (std::vector<std::string>{"22=0c", "25=01", "1="}));
        EXPECT_EQ(Background(id), kGrey);
    }

    // Applied again, nothing changes and nothing is written.
    const size_t requestsAfter = Requests().size();
    wxTEST_DIALOG(Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile),
                  ExpectDialog<ProfilePreviewDialog>([&](ProfilePreviewDialog* dialog) {
                      preview = ListRows(dialog->GetChangeList());
                      EXPECT_FALSE(dialog->CanWrite());
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(preview[0], "A (02-56-4D-00-01-91) | unchanged |  | ");
    const std::vector<Request> later = Requests();
    EXPECT_TRUE(WritesOf({later.begin() + static_cast<long>(requestsAfter), later.end()}).empty());

    // A profile with an address goes to one device only: refused for three before any is asked.
    std::ofstream(profileFile) << R"({"version": 1, "settings": {"ip": "192.168.1.77"}})";
    wxTEST_DIALOG(
        Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile),
        ExpectMessage(wxString::FromUTF8(profileFile) + "\n\nA profile with an IP address goes to one device only."));
    EXPECT_EQ(Requests().size(), later.size());
}

// A device that cannot be read for the preview is written nothing, and its failure is in
// the log once: not at the preview and again with the results.
TEST_F(BatchTest, ApplyProfileSaysAnUnreadableDeviceOnce)
{
    StartAndSearch({"411:name=A,baud=6", "412:name=B,baud=6"}, {"status:412:23:2"});
    std::ofstream(profileFile) << R"({"version": 1, "settings": {"parity": "even"}})";
    Select({411, 412});
    std::vector<std::string> results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile),
                  ExpectDialog<ProfilePreviewDialog>([](ProfilePreviewDialog*) { return wxID_OK; }),
                  ReadResults(results, summary));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NE(results[0].find(" | written | "), std::string::npos) << results[0];
    EXPECT_NE(results[1].find("Command Execute Failed!"), std::string::npos) << results[1];
    EXPECT_EQ(WritesOf(Requests(3)).count(412), 0u);
    const wxString log = frame->GetLogText()->GetValue();
    const wxString failure = "[ERROR] Command Execute Failed!\n";
    EXPECT_NE(log.find(failure), wxString::npos) << log;
    EXPECT_EQ(log.find(failure), log.rfind(failure)) << log;
}

// A profile saved from an unprotected device carries "Disabled": the preview marks the line
// among the others and, after Write, asks once more; No writes nothing.
TEST_F(BatchTest, ApplyProfileSwitchingProtectionOffIsMarkedAndAskedFor)
{
    StartAndSearch({"701:name=A,password=dummy1", "702:name=B"});
    std::ofstream(profileFile)
        << R"({"version": 1, "settings": {"parity": "even", "password-protection": "Disabled"}})";
    Select({701, 702});
    const std::string name = profileFile.substr(profileFile.rfind('/') + 1);
    const wxString question =
        "The profile switches password protection off on 1 of the devices. Write it all the same?";
    std::vector<std::string> preview;
    std::vector<wxColour> colours;
    wxString previewSummary;
    const auto readPreview = [&](int answer) {
        return ExpectDialog<ProfilePreviewDialog>([&, answer](ProfilePreviewDialog* dialog) {
            wxListCtrl* list = dialog->GetChangeList();
            preview = ListRows(list);
            colours.clear();
            for (long row = 0; row < list->GetItemCount(); ++row)
                colours.push_back(list->GetItemTextColour(row));
            previewSummary = dialog->GetSummary();
            return answer;
        });
    };
    const size_t requestsBefore = Requests().size();
    wxTEST_DIALOG(Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile), readPreview(wxID_OK),
                  ExpectMessage(question, "Apply Profile", wxID_NO));
    EXPECT_EQ(previewSummary,
              name + " changes 2 of 2 devices.\nIt switches password protection off on 1 of them (in red).");
    ASSERT_EQ(preview, (std::vector<std::string>{
                           "A (02-56-4D-00-02-BD) | Parity | none | even",
                           "A (02-56-4D-00-02-BD) | Password: Status | Enabled | Disabled",
                           "B (02-56-4D-00-02-BE) | Parity | none | even",
                       }));
    // Red, as dark as the list's background needs for it to be read.
    const auto red = [](const wxColour& colour) {
        return colour.IsOk() && colour.Red() > 2 * colour.Green() && colour.Red() > 2 * colour.Blue();
    };
    EXPECT_FALSE(red(colours[0]));
    EXPECT_TRUE(red(colours[1]));
    EXPECT_FALSE(red(colours[2]));
    const std::vector<Request> afterNo = Requests();
    EXPECT_TRUE(WritesOf({afterNo.begin() + static_cast<long>(requestsBefore), afterNo.end()}).empty());

    std::vector<std::string> results;
    wxString summary;
    wxTEST_DIALOG(Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile), readPreview(wxID_OK),
                  ExpectMessage(question, "Apply Profile", wxID_YES), AnswerPassword("dummy1"),
                  ReadResults(results, summary));
    EXPECT_EQ(
        summary,
        "2 written, 0 partly written, 0 unchanged, 0 not written, 0 not attempted; after the restart: 2 verified, 0 wrong or missing, 0 unchecked");
    const std::vector<Request> afterYes = Requests();
    const auto writes = WritesOf({afterYes.begin() + static_cast<long>(afterNo.size()), afterYes.end()});
    ASSERT_TRUE(writes.count(701));
    EXPECT_EQ(Only(writes.at(701), {8}), std::vector<std::string>{"8=00"});
}

// With several rows selected, Setup opens the one last clicked (the focused one), or the
// first selected when the focus is on a row no longer selected.
TEST_F(BatchTest, SetupOpensTheFocusedRowOfSeveral)
{
    StartAndSearch({"501:name=A", "502:name=B", "503:name=C"});
    Select({501, 502, 503});
    wxListCtrl* list = frame->GetDeviceList();
    list->SetItemState(frame->DeviceRow(502), wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    auto openedName = [this] {
        wxString name;
        wxTEST_DIALOG(Command(MainFrame::ID_SETUP),
                      ExpectDialog<DevicePropertyDialog>([&name](DevicePropertyDialog* dialog) {
                          name = dialog->GetEditedName();
                          return wxID_CANCEL;
                      }));
        return name;
    };
    EXPECT_EQ(openedName(), "B");
    Select({501, 503});
    EXPECT_EQ(openedName(), "A");
}

// Escape closes each of the new dialogs, shown for real; only the results have a default button.
TEST_F(BatchTest, EscapeClosesEveryNewDialog)
{
    const DeviceIdentity device{7, "VS-100", "Bench", "192.168.1.254", "02-00-00-00-00-07"};
    ProfilePreview preview;
    preview.id = 7;
    const struct
    {
        const char* name;
        std::function<wxDialog*()> make;
        int endCode;
    } cases[] = {
        {"assign", [&] { return new AssignAddressDialog(frame, wxID_ANY, "Assign", {device}, {device}); }, wxID_CANCEL},
        {"preview",
         [&] { return new ProfilePreviewDialog(frame, wxID_ANY, "Apply", "site.json", {preview}, {"Bench"}); },
         wxID_CANCEL},
        {"results",
         [&] {
             return new BatchResultDialog(
                 frame, wxID_ANY, "Results",
                 {{"Bench", BatchOutcome::Written, "", {"ip"}, {}, {}, "", "verified by broadcast", true}});
         },
         wxID_OK},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        wxDialog* dialog = c.make();
        // Only the results, which write nothing, close on Enter.
        EXPECT_EQ(dialog->GetDefaultItem() != nullptr, c.endCode == wxID_OK);
        int ended = 0;
        EXPECT_TRUE(DriveModal([&] { ended = dialog->ShowModal(); },
                               [dialog](wxDialog* shown) { return shown == dialog; },
                               [](wxDialog* shown) { PressKey(shown, WXK_ESCAPE); }));
        EXPECT_EQ(ended, c.endCode);
        dialog->Destroy();
    }
}

// Enter as the window system hands it to the control that has the focus.
void PressEnterIn(wxWindow* control)
{
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = WXK_RETURN;
    event.SetEventObject(control);
    control->ProcessWindowEvent(event);
}

// Enter in a field of the assignment dialog, or in the profile preview, writes nothing: the
// dialog stays open, and only its button would write.
TEST_F(BatchTest, EnterInABatchDialogWritesNothing)
{
    StartAndSearch({"601:name=A", "602:name=B,baud=6"});
    std::ofstream(profileFile) << R"({"version": 1, "settings": {"baudrate": "115200"}})";
    Select({601, 602});
    const size_t requestsBefore = Requests().size();
    bool stayedOpen = true;
    EXPECT_TRUE(DriveModal<AssignAddressDialog>(
        [this] { Command(MainFrame::ID_ASSIGN_ADDRESSES); },
        [&](AssignAddressDialog* dialog) {
            EXPECT_EQ(dialog->GetDefaultItem(), nullptr);
            Type(dialog, AssignAddressDialog::ID_FIRST_ADDRESS, "192.168.1.60");
            // In every field, the gateway's too before anything is typed there.
            const int fields[] = {AssignAddressDialog::ID_FIRST_ADDRESS, AssignAddressDialog::ID_NET_MASK,
                                  AssignAddressDialog::ID_GATEWAY, AssignAddressDialog::ID_DNS};
            for (int k = 0; k < 4; ++k)
            {
                PressEnterIn(dialog->FindWindow(fields[k]));
                ProcessPendingEvents();
                stayedOpen = stayedOpen && dialog->IsModal();
                if (k < 3)
                {
                    EXPECT_EQ(wxWindow::FindFocus(), dialog->FindWindow(fields[k + 1])) << "Enter moves on";
                }
            }
            dialog->EndModal(wxID_CANCEL);
        }));
    EXPECT_TRUE(stayedOpen);
    int clicks = 0;
    wxTEST_DIALOG(Command(MainFrame::ID_APPLY_PROFILE), ChooseFile(profileFile),
                  ExpectDialog<ProfilePreviewDialog>([&](ProfilePreviewDialog* preview) {
                      EXPECT_TRUE(preview->CanWrite());
                      EXPECT_EQ(preview->GetDefaultItem(), nullptr) << "Enter would press it";
                      preview->Bind(wxEVT_BUTTON, [&clicks](wxCommandEvent&) { ++clicks; });
                      PressEnterIn(preview->GetChangeList());
                      PressEnterIn(preview);
                      ProcessPendingEvents();
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(clicks, 0);
    const std::vector<Request> requests = Requests();
    EXPECT_TRUE(WritesOf({requests.begin() + static_cast<long>(requestsBefore), requests.end()}).empty());
}

// The refusal of a range that leaves the network carries numbers: the window says it in its
// own language, numbers and all, not in English.
// The preview says each change as the configuration dialog labels it, in its language.
TEST(ProfilePreviewDialogTest, KeysAndValuesAsTheDialogLabelsThem)
{
    MainFrame* frame = OpenMainFrame("zh_cn");
    ProfilePreview preview;
    preview.changes = nlohmann::json::array({
        {{"key", "password-protection"}, {"from", "Disabled"}, {"to", "Enabled"}},
        {{"key", "mode"}, {"from", "tcp-server"}, {"to", "udp"}},
        {{"key", "name"}, {"from", "Disabled"}, {"to", "Enabled"}},
        {{"key", "udp-local-port"}, {"from", "4001"}, {"to", "5001"}},
    });
    auto* dialog = new ProfilePreviewDialog(frame, wxID_ANY, "Apply", "site.json", {preview}, {"Bench"});
    EXPECT_EQ(
        ListRows(dialog->GetChangeList()),
        (std::vector<std::string>{"Bench | 密码: 状态 | 禁用 | 启用", "Bench | 模式 | TCP服务器 | UDP模式",
                                  "Bench | 名称 | Disabled | Enabled", "Bench | UDP模式: 本地端口 | 4001 | 5001"}))
        << "a name is the device's own text, never translated";
    dialog->Destroy();
    DestroyNow(frame);
}

// The result columns show their texts whole, headings too, in Chinese; a text too long for
// any column is cut short there and whole in the row's tooltip.
TEST(BatchResultDialogTest, ColumnsShowTheirTextsWholeOrInTheTooltip)
{
    MainFrame* frame = OpenMainFrame("zh_cn");
    const wxString longReason = wxString::FromUTF8("网关必须在设备所在的网络中") + wxString('x', 300);
    BatchResult failed{"Bench (02-00-00-00-00-07)",
                       BatchOutcome::NotWritten,
                       longReason,
                       {"ip"},
                       {"netmask"},
                       {},
                       "192.168.1.50",
                       {},
                       {}};
    auto* dialog = new BatchResultDialog(frame, wxID_ANY, "Results", {failed});
    wxListCtrl* list = dialog->GetResultList();
    ASSERT_EQ(list->GetColumnCount(), 8);
    for (int column = 0; column < list->GetColumnCount(); ++column)
    {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(column, heading);
        SCOPED_TRACE(heading.GetText().utf8_string());
        const int needed =
            std::max(list->GetTextExtent(heading.GetText()).x, list->GetTextExtent(list->GetItemText(0, column)).x);
        if (column == BatchResultDialog::COLUMN_WHY)
            EXPECT_LT(list->GetColumnWidth(column), needed) << "capped";
        else
            EXPECT_GE(list->GetColumnWidth(column), needed);
    }
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(0, row));
    auto* rows = reinterpret_cast<wxWindow*>(list->m_mainWin);
    wxMouseEvent motion(wxEVT_MOTION);
    // The row's place is the list's; the rows' own window lies below the headings.
    motion.SetPosition(rows->ScreenToClient(list->ClientToScreen(row.GetPosition() + wxPoint(5, row.height / 2))));
    motion.SetEventObject(rows);
    rows->ProcessWindowEvent(motion);
    EXPECT_TRUE(rows->GetToolTipText().Contains(longReason)) << rows->GetToolTipText().utf8_string();
    EXPECT_TRUE(rows->GetToolTipText().Contains("192.168.1.50"));
    dialog->Destroy();
    DestroyNow(frame);
}

TEST(AssignAddressDialogTest, RefusalIsInTheWindowsLanguage)
{
    MainFrame* frame = OpenMainFrame("zh_cn");
    std::vector<DeviceIdentity> chosen;
    for (DeviceId id : {1, 2, 3})
        chosen.push_back({id, "VS-100", "Bench", "192.168.1.254", "02-00-00-00-00-0" + std::to_string(id)});
    auto* dialog = new AssignAddressDialog(frame, wxID_ANY, "Assign", chosen, chosen);
    wxStaticCast(dialog->FindWindow(AssignAddressDialog::ID_FIRST_ADDRESS), wxTextCtrl)->SetValue("192.168.1.252");
    EXPECT_EQ(dialog->GetReason().utf8_string(),
              "从 192.168.1.252 起的地址超出网络 192.168.1.0/24：只能容纳 2 台设备（共 3 台）。");
    dialog->Destroy();
    DestroyNow(frame);
}

}  // namespace
