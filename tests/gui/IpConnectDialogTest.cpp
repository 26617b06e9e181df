#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "Device.h"
#include "GuiTestSupport.h"
#include "IpConnectDialog.h"
#include "Language.h"
#include "MainFrame.h"
#include "Settings.h"

namespace {

class IpConnectDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OpenSettings()->DeleteGroup("AddIP");  // nothing used before
        frame = OpenMainFrame("en_us");
        dialog = new IpConnectDialog(frame, MainFrame::ID_IP_CONNECT_DIALOG, "Add IP", wxDefaultPosition,
                                     wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
        dialog->Show();
        ProcessPendingEvents();
    }
    void TearDown() override
    {
        DestroyNow(dialog);
        DestroyNow(frame);
    }

    wxComboBox* Kind() const { return wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_ADDRESS_KIND), wxComboBox); }
    wxTextCtrl* Host() const { return wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_HOST_TEXT), wxTextCtrl); }
    wxTextCtrl* Port() const { return wxStaticCast(dialog->FindWindow(IpConnectDialog::ID_PORT_TEXT), wxTextCtrl); }

    MainFrame* frame = nullptr;
    IpConnectDialog* dialog = nullptr;
};

}  // namespace

TEST_F(IpConnectDialogTest, OpensWithIpAddressAndTheDefaultPort)
{
    EXPECT_EQ(Kind()->GetSelection(), 0);
    EXPECT_EQ(Kind()->GetString(0), "IP Address");
    EXPECT_EQ(Kind()->GetString(1), "Host Name");
    EXPECT_EQ(Host()->GetValue(), "");
    EXPECT_EQ(Port()->GetValue(), "1982");
    // Enter in a text field presses OK.
    auto* defaultButton = wxDynamicCast(dialog->GetDefaultItem(), wxButton);
    ASSERT_NE(defaultButton, nullptr);
    EXPECT_EQ(defaultButton->GetId(), IpConnectDialog::ID_OK_BUTTON);
}

TEST_F(IpConnectDialogTest, RefusesWhatCannotBeConnectedTo)
{
    enum Field
    {
        HOST,
        PORT,
        NONE,
    };
    struct Case
    {
        int kind;
        const char* host;
        const char* port;
        const char* message;
        Field focused;
        const char* logged;  // the log line written before the box, if any
    };
    const Case cases[] = {
        {0, "", "1982", "Please enter the ip address or host name.", HOST, nullptr},
        {1, "", "1982", "Please enter the ip address or host name.", HOST, nullptr},
        {0, "192.168.1.300", "1982", "IP address format error!", HOST, nullptr},
        {0, "192.168.1.", "1982", "IP address format error!", HOST, nullptr},
        {0, "0.1.2.3", "1982", "IP address format error!", HOST,
         "[ERROR] The first byte of IP address should not be 0."},
        {1, "no-such-host.invalid", "1982", "Can not resolve host name!", NONE, nullptr},
        {0, "203.0.113.7", "0", "Port should be between 1-65535", PORT, nullptr},
        {0, "203.0.113.7", "65536", "Port should be between 1-65535", PORT, nullptr},
        {0, "203.0.113.7", "-1", "Port number format error!", PORT, nullptr},
        {0, "203.0.113.7", " 80", "Port number format error!", PORT, nullptr},
        {0, "203.0.113.7", "+80", "Port number format error!", PORT, nullptr},
        // What the classic conversion reads as another address is refused.
        {0, "10.020.1.8", "1982", "IP address format error!", HOST, nullptr},
        {0, "1.2.3", "1982", "IP address format error!", HOST, nullptr},
        {0, "0x7f.1", "1982", "IP address format error!", HOST, nullptr},
        {1, "10.020.1.8", "1982", "Can not resolve host name!", NONE, nullptr},
        {1, "127.1", "1982", "Can not resolve host name!", NONE, nullptr},
        {1, "256.0.0.1", "1982", "Can not resolve host name!", NONE, nullptr},
        {0, "::1", "1982", "The converters speak IPv4 only: an IPv6 address cannot be used.", HOST, nullptr},
        {1, "[::1]", "1982", "The converters speak IPv4 only: an IPv6 address cannot be used.", HOST, nullptr},
        {0, "203.0.113.7", "abc", "Port number format error!", PORT, nullptr},
        {0, "203.0.113.7", "", "Port number format error!", PORT, nullptr},
        {0, "203.0.113.7", "19 82", "Port number format error!", PORT, nullptr},
        {0, "203.0.113.7", "99999999999999999999", "Port number format error!", PORT, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.host) + " / " + c.port);
        frame->GetLogText()->Clear();
        Kind()->SetSelection(c.kind);
        Host()->ChangeValue(c.host);
        Port()->ChangeValue(c.port);
        Host()->SetSelection(0, 0);
        Port()->SetSelection(0, 0);
        frame->SetFocus();
        bool accepted = true;
        wxTEST_DIALOG(accepted = dialog->ValidateInput(), ExpectMessage(c.message));
        EXPECT_FALSE(accepted);
        // What the user typed stays as it was.
        EXPECT_EQ(Host()->GetValue(), c.host);
        EXPECT_EQ(Port()->GetValue(), c.port);
        if (c.focused != NONE)
        {
            wxTextCtrl* field = c.focused == HOST ? Host() : Port();
            long from = -1;
            long to = -1;
            field->GetSelection(&from, &to);
            EXPECT_EQ(from, 0);
            EXPECT_EQ(to, static_cast<long>(field->GetLastPosition()));
            EXPECT_EQ(wxWindow::FindFocus(), field);
        }
        const std::vector<wxString> log = SplitLines(frame->GetLogText()->GetValue());
        if (c.logged)
        {
            EXPECT_EQ(log, std::vector<wxString>{c.logged});
        }
        else
        {
            EXPECT_TRUE(log.empty());
        }
    }
}

TEST_F(IpConnectDialogTest, AcceptsAddressesAndNamesThatResolve)
{
    struct Case
    {
        int kind;
        const char* host;
        const char* port;
        uint8_t address[4];
        long expectedPort;
    };
    const Case cases[] = {
        {0, "203.0.113.7", "1982", {203, 0, 113, 7}, 1982},
        {0, "255.255.255.255", "65535", {255, 255, 255, 255}, 65535},
        {0, "10.20.1.8", "01982", {10, 20, 1, 8}, 1982},
        {1, "localhost", "1983", {127, 0, 0, 1}, 1983},
        {1, "198.51.100.9", "80", {198, 51, 100, 9}, 80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        Kind()->SetSelection(c.kind);
        Host()->ChangeValue(c.host);
        Port()->ChangeValue(c.port);
        ASSERT_TRUE(dialog->ValidateInput());
        EXPECT_EQ(std::vector<uint8_t>(dialog->GetAddress(), dialog->GetAddress() + 4),
                  std::vector<uint8_t>(c.address, c.address + 4));
        EXPECT_EQ(dialog->GetPort(), c.expectedPort);
    }
}

TEST_F(IpConnectDialogTest, TakesBlocksAndRangesAsIpAddresses)
{
    struct Case
    {
        const char* host;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"203.0.113.32/27", "203.0.113.33", "203.0.113.62"},
        {"203.0.113.10-203.0.113.60", "203.0.113.10", "203.0.113.60"},
        {"203.0.113.7", "203.0.113.7", "203.0.113.7"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        Kind()->SetSelection(0);
        Host()->ChangeValue(c.host);
        Port()->ChangeValue("1983");
        ASSERT_TRUE(dialog->ValidateInput());
        EXPECT_EQ(AddressText(dialog->GetTarget().first), c.first);
        EXPECT_EQ(AddressText(dialog->GetTarget().last), c.last);
        EXPECT_EQ(dialog->GetTarget().port, 1983);
    }
    // Texts a block or range may not be: the address format message, as for an address.
    for (const char* refused : {"203.0.113.5/24", "203.0.113.0/15", "203.0.113.60-203.0.113.10", "203.0.113.1-60"})
    {
        SCOPED_TRACE(refused);
        Host()->ChangeValue(refused);
        bool accepted = true;
        wxTEST_DIALOG(accepted = dialog->ValidateInput(), ExpectMessage("IP address format error!"));
        EXPECT_FALSE(accepted);
        EXPECT_EQ(wxWindow::FindFocus(), Host());
    }
    // As a host name, a block is no name.
    Kind()->SetSelection(1);
    Host()->ChangeValue("203.0.113.32/27");
    wxTEST_DIALOG(dialog->ValidateInput(), ExpectMessage("Can not resolve host name!"));
}

TEST_F(IpConnectDialogTest, AScanOfMoreThan4096AddressesIsConfirmedFirst)
{
    const wxString question = "65534 addresses will be tried, which may take up to 256 seconds. Go on?";
    // Declined: the dialog stays, with the text to correct.
    Kind()->SetSelection(0);
    Host()->ChangeValue("10.9.0.0/16");
    wxCommandEvent ok(wxEVT_BUTTON, IpConnectDialog::ID_OK_BUTTON);
    wxTEST_DIALOG(dialog->ProcessWindowEvent(ok), ExpectDialog<wxMessageDialog>([&](wxMessageDialog* box) {
                      EXPECT_EQ(box->GetMessage(), question);
                      EXPECT_EQ(box->GetCaption(), "Confirm");
                      const long style = box->GetMessageDialogStyle();
                      EXPECT_TRUE((style & wxYES_NO) == wxYES_NO && (style & wxNO_DEFAULT)) << "Yes, No; No by default";
                      return wxID_NO;
                  }));
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(wxWindow::FindFocus(), Host());
    ConnectionTarget stored;
    EXPECT_FALSE(LoadConnectionTarget(stored)) << "nothing accepted, nothing kept";

    // Up to 4096 addresses nobody is asked; beyond, a yes ends the dialog.
    for (const auto& [host, asked] : {std::pair<const char*, bool>{"10.9.0.1-10.9.16.0", false},
                                      std::pair<const char*, bool>{"10.9.0.1-10.9.16.1", true}})
    {
        SCOPED_TRACE(host);
        IpConnectDialog modal(frame, MainFrame::ID_IP_CONNECT_DIALOG, "Add IP", wxDefaultPosition, wxSize(400, 300),
                              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
        int ended = -2;
        EXPECT_TRUE(DriveModal<IpConnectDialog>(
            [&] { ended = modal.ShowModal(); },
            [&](IpConnectDialog* shown) {
                wxStaticCast(shown->FindWindow(IpConnectDialog::ID_HOST_TEXT), wxTextCtrl)->ChangeValue(host);
                wxCommandEvent press(wxEVT_BUTTON, IpConnectDialog::ID_OK_BUTTON);
                if (asked)
                {
                    wxTEST_DIALOG(shown->ProcessWindowEvent(press),
                                  ExpectMessage("4097 addresses will be tried, which may take up to 17 seconds. Go on?",
                                                "Confirm", wxID_YES));
                    return;
                }
                // Any message box here is a failure, answered at once.
                GtestModalHook noneExpected(__FILE__, __LINE__, __WXFUNCTION__);
                shown->ProcessWindowEvent(press);
                noneExpected.CheckUnmetExpectations();
            }));
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(modal.GetTarget().AddressCount(), asked ? 4097u : 4096u);
    }
}
