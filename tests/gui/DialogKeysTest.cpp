// Escape and Enter in the main window's dialogs, pressed as real keys while each dialog
// runs its own modal loop, and the address that Add IP remembers.
#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <unistd.h>
#include <wx/combobox.h>
#include <wx/eventfilter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "AboutDialog.h"
#include "BusyDialog.h"
#include "GuiTestSupport.h"
#include "HostLookup.h"
#include "IpConnectDialog.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "Settings.h"
#include "UpdateDialog.h"

namespace {

class DialogKeysTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OpenSettings()->DeleteGroup("AddIP");
        frame = OpenMainFrame("en_us");
    }
    void TearDown() override { DestroyNow(frame); }

    std::function<void()> Command(int id)
    {
        return [this, id] {
            wxCommandEvent event(wxEVT_MENU, id);
            event.SetEventObject(frame);
            frame->ProcessWindowEvent(event);
        };
    }

    static void Press(wxDialog* dialog, int key) { PressKey(dialog, key); }

    // What Enter in a text field does: it presses the default button.
    static void PressDefaultButton(wxDialog* dialog)
    {
        wxWindow* button = dialog->GetDefaultItem();
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }

    std::vector<wxString> TakeLog()
    {
        std::vector<wxString> lines = SplitLines(frame->GetLogText()->GetValue());
        frame->GetLogText()->Clear();
        return lines;
    }

    wxString Status() const { return frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_LIST); }
    wxString ErrorStatus() const { return frame->GetStatusBar()->GetStatusText(MainFrame::STATUS_ERROR); }

    static wxComboBox* Kind(wxDialog* dialog)
    {
        return wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_ADDRESS_KIND), wxComboBox);
    }
    static wxTextCtrl* Host(wxDialog* dialog)
    {
        return wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_HOST_TEXT), wxTextCtrl);
    }
    static wxTextCtrl* Port(wxDialog* dialog)
    {
        return wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_PORT_TEXT), wxTextCtrl);
    }

    MainFrame* frame = nullptr;
};

// A loopback port where nothing listens in this test's own namespace: refused at once.
int ClosedLoopbackPort() { return 4299; }

}  // namespace

TEST_F(DialogKeysTest, EscapeCancelsAddIp)
{
    EXPECT_TRUE(DriveModal<IpConnectDialog>(Command(MainFrame::ID_ADD_IP), [](IpConnectDialog* dialog) {
        Host(dialog)->ChangeValue("203.0.113.9");  // OK would try to connect
        Press(dialog, WXK_ESCAPE);
    }));
    EXPECT_EQ(TakeLog(), std::vector<wxString>{"* Canceled connection."}) << "cancelled, nothing is switched";
    EXPECT_FALSE(frame->IsTcpMode());
}

TEST_F(DialogKeysTest, EnterConnectsAndTheNextAddIpOffersTheSameTarget)
{
    const wxString port = wxString::Format("%d", ClosedLoopbackPort());
    EXPECT_TRUE(DriveModal<IpConnectDialog>(Command(MainFrame::ID_ADD_IP), [&](IpConnectDialog* dialog) {
        Kind(dialog)->SetSelection(0);
        Host(dialog)->ChangeValue("127.0.0.1");
        Port(dialog)->ChangeValue(port);
        PressDefaultButton(dialog);
    }));
    // Nothing listens there: the failure shows in the status bar with the log pane hidden.
    // No connection was made: back to broadcast, the list as it was.
    EXPECT_EQ(TakeLog(), (std::vector<wxString>{"* Switching to VELMORALIB_TCP_MODE", "[ERROR] Connection error! (Connection refused)",
                                                "* Switching to VELMORALIB_UDP_MODE"}));
    EXPECT_FALSE(frame->IsTcpMode());
    EXPECT_EQ(ErrorStatus(), "[ERROR] Connection error! (Connection refused)");
    EXPECT_EQ(Status(), "");

    // The next command clears the error line.
    wxCommandEvent clear(wxEVT_MENU, MainFrame::ID_CLEAR_LIST);
    frame->ProcessWindowEvent(clear);
    EXPECT_EQ(ErrorStatus(), "");

    // The target comes back, in this run and in the next.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        wxString offeredHost, offeredPort;
        int offeredKind = -1;
        EXPECT_TRUE(DriveModal<IpConnectDialog>(Command(MainFrame::ID_ADD_IP), [&](IpConnectDialog* dialog) {
            offeredKind = Kind(dialog)->GetSelection();
            offeredHost = Host(dialog)->GetValue();
            offeredPort = Port(dialog)->GetValue();
            Press(dialog, WXK_ESCAPE);
        }));
        EXPECT_EQ(offeredKind, 0);
        EXPECT_EQ(offeredHost, "127.0.0.1");
        EXPECT_EQ(offeredPort, port);
        DestroyNow(frame);
        frame = OpenMainFrame("en_us");
    }
}

TEST_F(DialogKeysTest, RemembersAHostNameWithItsKind)
{
    EXPECT_TRUE(DriveModal<IpConnectDialog>(Command(MainFrame::ID_ADD_IP), [&](IpConnectDialog* dialog) {
        Kind(dialog)->SetSelection(1);
        Host(dialog)->ChangeValue("localhost");
        Port(dialog)->ChangeValue(wxString::Format("%d", ClosedLoopbackPort()));
        PressDefaultButton(dialog);
    }));
    ConnectionTarget stored;
    ASSERT_TRUE(LoadConnectionTarget(stored));
    EXPECT_EQ(stored.addressKind, 1);
    EXPECT_EQ(stored.host, "localhost");
    EXPECT_EQ(stored.port, wxString::Format("%d", ClosedLoopbackPort()));

    // A refused input is not remembered.
    EXPECT_TRUE(DriveModal<IpConnectDialog>(Command(MainFrame::ID_ADD_IP), [&](IpConnectDialog* dialog) {
        Kind(dialog)->SetSelection(0);
        Host(dialog)->ChangeValue("192.168.1.300");
        wxTEST_DIALOG(dialog->ValidateInput(), ExpectMessage("IP address format error!"));
        Press(dialog, WXK_ESCAPE);
    }));
    ASSERT_TRUE(LoadConnectionTarget(stored));
    EXPECT_EQ(stored.host, "localhost");
}

TEST_F(DialogKeysTest, HostNameLookupRunsUnderTheBusyDialog)
{
    // Records what busy dialogs showed while they were up.
    class Watch : public wxEventFilter
    {
    public:
        Watch() { wxEvtHandler::AddFilter(this); }
        ~Watch() override { wxEvtHandler::RemoveFilter(this); }
        int FilterEvent(wxEvent& event) override
        {
            if (event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown())
            {
                if (auto* busy = dynamic_cast<BusyDialog*>(event.GetEventObject()))
                    shown.push_back(busy->GetMessageText()->GetLabel());
            }
            return Event_Skip;
        }
        std::vector<wxString> shown;
    } watch;

    auto* dialog = new IpConnectDialog(frame, MainFrame::ID_IP_CONNECT_DIALOG, "Add IP", wxDefaultPosition,
                                       wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog->Show();
    Kind(dialog)->SetSelection(1);
    Port(dialog)->ChangeValue("1982");

    // This namespace has no route to any name server, so the name fails without traffic.
    Host(dialog)->ChangeValue("no-such-host.invalid");
    bool accepted = true;
    wxTEST_DIALOG(accepted = dialog->ValidateInput(), ExpectMessage("Can not resolve host name!"));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(watch.shown, std::vector<wxString>{"Connecting, please wait..."});

    Host(dialog)->ChangeValue("localhost");
    ASSERT_TRUE(dialog->ValidateInput());
    EXPECT_EQ(std::vector<uint8_t>(dialog->GetAddress(), dialog->GetAddress() + 4),
              (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(watch.shown.size(), 2u);
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_TRUE(!dynamic_cast<BusyDialog*>(window) || window->IsBeingDeleted()) << "a busy dialog left";
    DestroyNow(dialog);
}

TEST_F(DialogKeysTest, HostNameLookupGivesUpWhenNoNameServerAnswers)
{
    // A name server of the test's own (with-name-server.sh), routed into a private network
    // whose far end drops the query: the lookup waits for an answer that never comes.
    const char* nameServer = std::getenv("VELMORA_TEST_NAME_SERVER");
    if (!nameServer)
        GTEST_SKIP() << "runs only under tests/support/with-name-server.sh";
    NetLab lab;
    const NetLab::Network* network = lab.AddNetwork("198.51.100");
    ASSERT_NE(network, nullptr);
    ASSERT_EQ(system(("ip route add " + std::string(nameServer) + "/32 via " + network->peerAddress + " dev " +
                      network->localInterface)
                         .c_str()),
              0);
    setenv("RES_OPTIONS", "timeout:30 attempts:1", 1);  // far beyond the dialog's own limit
    const unsigned long long sentBefore = NetLab::TxPackets(network->localInterface);

    auto* dialog = new IpConnectDialog(frame, MainFrame::ID_IP_CONNECT_DIALOG, "Add IP", wxDefaultPosition,
                                       wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog->Show();
    Kind(dialog)->SetSelection(1);
    Host(dialog)->ChangeValue("unanswered.invalid");
    bool accepted = true;
    const auto start = std::chrono::steady_clock::now();
    wxTEST_DIALOG(accepted = dialog->ValidateInput(), ExpectMessage("Can not resolve host name!"));
    const auto waited = std::chrono::steady_clock::now() - start;
    unsetenv("RES_OPTIONS");
    EXPECT_FALSE(accepted);
    EXPECT_GT(NetLab::TxPackets(network->localInterface), sentBefore) << "the query was not even sent";
    // Given up at the dialog's limit, not at the resolver's 30 s.
    EXPECT_GE(waited, kHostLookupLimit - std::chrono::milliseconds(100));
    EXPECT_LT(waited, kHostLookupLimit * 3);
    DestroyNow(dialog);
}

TEST_F(DialogKeysTest, EscapeClosesAbout)
{
    EXPECT_TRUE(DriveModal<AboutDialog>(Command(wxID_ABOUT), [](AboutDialog* dialog) { Press(dialog, WXK_ESCAPE); }));
}

TEST_F(DialogKeysTest, EscapeClosesFirmwareUpdateAsFinishDoes)
{
    // Escape asks the dialog to close, as Finish and the close box do.
    // One port to list, so that the dialog opens without its "no port" message.
    int device = -1, port = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&device, &port, name, nullptr, nullptr), 0);
    const std::string directory = std::string(getenv("HOME")) + "/ports";
    mkdir(directory.c_str(), 0700);
    const std::string link = directory + "/ttyV0";
    unlink(link.c_str());
    ASSERT_EQ(symlink(name, link.c_str()), 0);
    setenv("VELMORA_SERIAL_PORTS", (directory + "/tty*").c_str(), 1);

    int closedWith = 0;
    EXPECT_TRUE(DriveModal<UpdateDialog>(Command(MainFrame::ID_FIRMWARE_UPDATE), [&](UpdateDialog* dialog) {
        dialog->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
            closedWith = event.CanVeto() ? 1 : 2;  // Finish asks, it does not force
            event.Skip();
        });
        Press(dialog, WXK_ESCAPE);
    }));
    EXPECT_EQ(closedWith, 1);
    unsetenv("VELMORA_SERIAL_PORTS");
    close(port);
    close(device);
}
