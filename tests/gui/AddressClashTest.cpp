// Devices that share an IP address, as the main window marks them after Search and Add IP.
// Simulated converters in a private network and on this namespace's loopback.
#include <wx/combobox.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "Device.h"
#include "GuiTestSupport.h"
#include "IpConnectDialog.h"
#include "MainFrame.h"
#include "NetLab.h"

namespace {

// Three converters still at their factory address, one already moved.
const std::vector<std::string> kDevices = {
    "--device", "101:name=North,model=VS-100,ip=192.168.1.254,mac=00-1A-2B-00-00-01",
    "--device", "202:name=South,model=VS-200,ip=192.168.1.254,mac=00-1A-2B-00-00-02",
    "--device", "303:name=East,model=VS-300,ip=192.168.1.254,mac=00-1A-2B-00-00-03",
    "--device", "404:name=West,model=VS-100,ip=192.168.1.25,mac=00-1A-2B-00-00-04"};

const wxColour kAmber(255, 236, 179);

// How a row is marked: its background and its icon.
struct Mark
{
    wxColour background;
    int image;
    bool operator==(const Mark& other) const { return background == other.background && image == other.image; }
    // GoogleTest finds this by its name and argument type, so a failed comparison of marks prints
    // colour and icon instead of raw bytes.
    friend void PrintTo(const Mark& mark, std::ostream* out)
    {
        *out << (mark.background.IsOk() ? mark.background.GetAsString(wxC2S_CSS_SYNTAX) : "no colour") << " image "
             << mark.image;
    }
};

const Mark kShared{kAmber, 0};
// No colour and no icon, which is what the list reports for a row that was never marked. A row
// painted white would not compare equal.
const Mark kPlain{wxNullColour, -1};

class AddressClashTest : public testing::Test
{
protected:
    void SetUp() override { frame = OpenMainFrame("en_us"); }
    void TearDown() override { DestroyNow(frame); }

    // Runs the command's handler to its end before returning; the tests read the list and the
    // status bar straight afterwards.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        ProcessPendingEvents();
    }

    // How each device's row is marked, by device ID.
    std::map<DeviceId, Mark> Marks() const
    {
        wxListCtrl* list = frame->GetDeviceList();
        std::map<DeviceId, Mark> marks;
        for (long row = 0; row < list->GetItemCount(); ++row)
        {
            wxListItem item;
            item.SetId(row);
            item.SetMask(wxLIST_MASK_IMAGE);
            list->GetItem(item);
            const DeviceId id = frame->GetDevices().DeviceAt(list->GetItemData(row)).GetId();
            marks[id] = {list->GetItemBackgroundColour(row), item.GetImage()};
        }
        return marks;
    }

    void SelectDevice(DeviceId id)
    {
        wxListCtrl* list = frame->GetDeviceList();
        for (long row = 0; row < list->GetItemCount(); ++row)
        {
            if (frame->GetDevices().DeviceAt(list->GetItemData(row)).GetId() == id)
                list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                   wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        }
        ProcessPendingEvents();
    }

    // The tooltip shown with the pointer over the device's row, moved there for real.
    std::string TooltipOver(DeviceId id)
    {
        wxListCtrl* list = frame->GetDeviceList();
        wxRect rect;
        for (long row = 0; row < list->GetItemCount(); ++row)
        {
            if (frame->GetDevices().DeviceAt(list->GetItemData(row)).GetId() == id)
                list->GetItemRect(row, rect);
        }
        frame->Raise();
        wxUIActionSimulator pointer;
        pointer.MouseMove(list->ClientToScreen(wxPoint(rect.x + rect.width / 4, rect.y + rect.height / 2)));
        ProcessPendingEvents();
        return reinterpret_cast<wxWindow*>(list->m_mainWin)->GetToolTipText().utf8_string();
    }

    std::string NoteStatus() const
    {
        return frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR).utf8_string();
    }

    // Lives until the fixture is destroyed, which is after TearDown, so the simulators are still
    // there while the main window closes.
    NetLab lab;
    MainFrame* frame = nullptr;
};

}  // namespace

TEST_F(AddressClashTest, SearchMarksTheRowsOfEveryDeviceAtASharedAddress)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, kDevices), nullptr);
    Command(MainFrame::ID_SEARCH);
    const std::map<DeviceId, Mark> expected = {{101, kShared}, {202, kShared}, {303, kShared}, {404, kPlain}};
    EXPECT_EQ(Marks(), expected);
    // Image 0 of those rows is the theme's warning icon, looked up once a row needed it.
    const wxImageList* images = frame->GetDeviceList()->GetImageList(wxIMAGE_LIST_SMALL);
    ASSERT_EQ(images->GetImageCount(), 1);
    EXPECT_TRUE(images->GetBitmap(0).IsOk());
    EXPECT_EQ(NoteStatus(), "3 devices share 192.168.1.254");
    EXPECT_NE(frame->GetLogText()->GetValue().Find("* 3 devices share 192.168.1.254\n"), wxNOT_FOUND);

    // A selected row names the others at its address; an unmarked one brings the count back.
    SelectDevice(202);
    EXPECT_EQ(NoteStatus(), "192.168.1.254 is also held by: North (00-1A-2B-00-00-01), East (00-1A-2B-00-00-03)");
    SelectDevice(404);
    EXPECT_EQ(NoteStatus(), "3 devices share 192.168.1.254");
    // The pointer over a marked row shows its note; over an unmarked one, none.
    EXPECT_EQ(TooltipOver(101), "192.168.1.254 is also held by: South (00-1A-2B-00-00-02), East (00-1A-2B-00-00-03)");
    EXPECT_EQ(TooltipOver(404), "");
    EXPECT_EQ(TooltipOver(303), "192.168.1.254 is also held by: North (00-1A-2B-00-00-01), South (00-1A-2B-00-00-02)");

    // The marks move with their rows.
    for (int column : {1, 2, 3})
    {
        frame->SortRows(column, false);
        EXPECT_EQ(Marks(), expected) << "sorted by column " << column;
    }
    SelectDevice(303);
    EXPECT_EQ(NoteStatus(), "192.168.1.254 is also held by: North (00-1A-2B-00-00-01), South (00-1A-2B-00-00-02)");

    Command(MainFrame::ID_CLEAR_LIST);
    EXPECT_EQ(frame->GetDeviceList()->GetItemCount(), 0);
    EXPECT_EQ(NoteStatus(), "");
}

TEST_F(AddressClashTest, SearchMarksTheRowOfAnIdThatTwoDevicesAnswerAs)
{
    const NetLab::Network* first = lab.AddNetwork("203.0.113");
    const NetLab::Network* second = lab.AddNetwork("198.51.100");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(lab.StartSimulator(first, {"--device", "61:ip=203.0.113.61", "--device", "62:ip=203.0.113.62"}), nullptr);
    ASSERT_NE(lab.StartSimulator(second, {"--device", "61:ip=198.51.100.61"}), nullptr);
    Command(MainFrame::ID_SEARCH);
    EXPECT_EQ(Marks(), (std::map<DeviceId, Mark>{{61, kShared}, {62, kPlain}})) << "one row for the two devices";
    // The ID is padded to five digits: 61 is shown as 00061.
    EXPECT_EQ(NoteStatus(), "2 devices answer as ID 00061");
    EXPECT_NE(frame->GetLogText()->GetValue().Find("2 devices answer as ID 00061\n"), wxNOT_FOUND);
    SelectDevice(61);
    EXPECT_EQ(NoteStatus(), kSharedIdRefusal);
}

// A search with a device that could not be identified, a shared address and a shared ID: the
// status bar keeps the error line and shows every clash after it, and each row has its mark.
TEST_F(AddressClashTest, SearchShowsEveryClashAfterTheErrorLine)
{
    const NetLab::Network* first = lab.AddNetwork("203.0.113");
    const NetLab::Network* second = lab.AddNetwork("198.51.100");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(
        lab.StartSimulator(first, {"--device", "61:ip=203.0.113.61", "--device", "62:ip=192.168.1.254", "--device",
                                   "63:ip=192.168.1.254", "--device", "64", "--fault", "silent:64:6"}),
        nullptr);
    ASSERT_NE(lab.StartSimulator(second, {"--device", "61:ip=198.51.100.61"}), nullptr);
    Command(MainFrame::ID_SEARCH);
    EXPECT_EQ(Marks(),
              (std::map<DeviceId, Mark>{{61, kShared}, {62, kShared}, {63, kShared}, {64, {wxNullColour, 0}}}));
    EXPECT_EQ(NoteStatus(), "[ERROR] Failed to get device information, ID: 00064  "
                            "2 devices share 192.168.1.254; 2 devices answer as ID 00061");
}

TEST_F(AddressClashTest, AddIpMarksConnectedDevicesOnceTheyShareAnAddress)
{
    // The same converters, each on a TCP port of its own on loopback, and by broadcast.
    std::vector<std::string> arguments = {"--no-udp", "--tcp-port", "4300"};
    arguments.insert(arguments.end(), kDevices.begin(), kDevices.end());
    // A null network places this simulator on loopback; the one started below answers the search.
    NetLab::Simulator* sim = lab.StartSimulator(nullptr, arguments);
    ASSERT_NE(sim, nullptr);
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, kDevices), nullptr);
    Command(MainFrame::ID_SEARCH);
    // The search has to fill the list first, or the later check that its rows and marks are gone
    // would prove nothing.
    ASSERT_EQ(frame->GetDeviceList()->GetItemCount(), 4);

    auto addIp = [&](DeviceId id) {
        // Fills in the dialog while it is being shown and validates the input in place of a click
        // on OK; the result, 0 or -1, becomes the dialog's answer.
        auto fill = [&](IpConnectDialog* dialog) {
            wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_ADDRESS_KIND), wxComboBox)->SetSelection(0);
            wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_HOST_TEXT), wxTextCtrl)->ChangeValue("127.0.0.1");
            wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_PORT_TEXT), wxTextCtrl)
                ->ChangeValue(wxString::Format("%d", sim->TcpPort(id)));
            return dialog->ValidateInput() ? 0 : -1;
        };
        wxTEST_DIALOG(Command(MainFrame::ID_ADD_IP), ExpectDialog<IpConnectDialog>(fill));
    };
    // The earlier list and its marks go with the switch to connections by address.
    addIp(101);
    EXPECT_EQ(Marks(), (std::map<DeviceId, Mark>{{101, kPlain}}));
    EXPECT_EQ(NoteStatus(), "");
    SelectDevice(101);
    EXPECT_EQ(NoteStatus(), "") << "nothing left of the earlier notes";
    addIp(404);
    EXPECT_EQ(Marks(), (std::map<DeviceId, Mark>{{101, kPlain}, {404, kPlain}}));
    // 303 reports the same address as 101. The comparison uses the address a device reports, not
    // the one it was reached at: by the latter, 101 and 404 would already have been marked above.
    addIp(303);
    EXPECT_EQ(Marks(), (std::map<DeviceId, Mark>{{101, kShared}, {303, kShared}, {404, kPlain}}));
    // Two and not three, because 202 was never added by address.
    EXPECT_EQ(NoteStatus(), "2 devices share 192.168.1.254");
}
