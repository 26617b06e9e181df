#include "IpConnectDialog.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "BusyDialog.h"
#include "Device.h"
#include "DialogCreation.h"
#include "HostLookup.h"
#include "Language.h"
#include "Log.h"
#include "MainFrame.h"
#include "Operations.h"
#include "Settings.h"

wxIMPLEMENT_DYNAMIC_CLASS(IpConnectDialog, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(IpConnectDialog, wxDialog)
    EVT_BUTTON(ID_OK_BUTTON, IpConnectDialog::OnOkClicked)
    EVT_BUTTON(ID_CANCEL_BUTTON, IpConnectDialog::OnCancelClicked)
wxEND_EVENT_TABLE()
// clang-format on

IpConnectDialog::IpConnectDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                 const wxSize& size, long style)
{
    Create(parent, id, title, pos, size, style);
}

bool IpConnectDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
{
    CreateDialogWindow(*this, parent, id, title, pos, size, style, [this] { BuildControls(); });
    return true;
}

void IpConnectDialog::BuildControls()
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    SetSizer(outer);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    outer->Add(inner, 0, wxEXPAND | wxALL, 5);

    auto* fields = new wxBoxSizer(wxHORIZONTAL);
    inner->Add(fields, 0, wxEXPAND | wxALL, 0);
    const wxString kinds[] = {Translate("IP Address"), Translate("Host Name")};
    addressKind = new wxComboBox(this, ID_ADDRESS_KIND, wxEmptyString, wxDefaultPosition, wxDefaultSize, 2, kinds,
                                 wxCB_READONLY, wxDefaultValidator, "comboBox");
    fields->Add(addressKind, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    hostText = new wxTextCtrl(this, ID_HOST_TEXT, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0,
                              wxDefaultValidator, "text");
    fields->Add(hostText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    fields->Add(
        new wxStaticText(this, wxID_STATIC, Translate("Port"), wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
        wxALIGN_CENTER_VERTICAL | wxALL, 5);
    portText = new wxTextCtrl(this, ID_PORT_TEXT, Translate("1982"), wxDefaultPosition, wxSize(50, -1), 0,
                              wxDefaultValidator, "text");
    fields->Add(portText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    inner->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
               wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    inner->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 0);
    auto* okButton = new wxButton(this, ID_OK_BUTTON, Translate("OK"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    okButton->SetDefault();
    buttons->Add(okButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_CANCEL_BUTTON, Translate("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button"),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    PressOnEscape(*this, ID_CANCEL_BUTTON);

    addressKind->SetSelection(0);
    // The target used last saves typing it again; a first start shows the defaults.
    ConnectionTarget last;
    if (LoadConnectionTarget(last))
    {
        addressKind->SetSelection(last.addressKind);
        hostText->ChangeValue(last.host);
        portText->ChangeValue(last.port);
    }
}

void IpConnectDialog::RejectAddress(const wxString& typed)
{
    if (FirstByteZero(typed))
        LogMessage(kFirstByteZero, true);
    RejectInput("IP address format error!", hostText);
}

void IpConnectDialog::RejectInput(const wxString& message, wxTextCtrl* field)
{
    wxMessageBox(Translate(message), "Message", wxOK | wxCENTRE);
    if (field)
    {
        field->SetFocus();
        field->SelectAll();
    }
}

void IpConnectDialog::OnOkClicked(wxCommandEvent&)
{
    if (!ValidateInput() || !ConfirmScan())
        return;
    StoreConnectionTarget({addressKind->GetSelection(), hostText->GetValue(), portText->GetValue()});
    EndModal(0);
}

bool IpConnectDialog::ValidateInput()
{
    const wxString host = hostText->GetValue();
    if (host.empty())
    {
        RejectInput("Please enter the ip address or host name.", hostText);
        return false;
    }
    // As an address or as a name: the converters speak IPv4 only.
    if (IsIpv6Text(host))
    {
        RejectInput(kIpv6Refusal, hostText);
        return false;
    }
    TcpTarget typed;
    if (addressKind->GetSelection() == 0)
    {
        const bool taken = ParseTcpAddresses(host.utf8_string(), typed).empty() &&
                           (!typed.IsSingleHost() || ParseIpAddress(host, address));
        if (!taken)
        {
            RejectAddress(host);
            return false;
        }
    }
    else
    {
        uint8_t resolved[4];
        if (!LookUpHostName(host, resolved))
        {
            RejectInput("Can not resolve host name!", nullptr);
            return false;
        }
        // A name that resolves to an address starting with 0 is as unusable as the
        // typed address would be; say so rather than connect to nothing.
        const wxString dotted = wxString::Format("%u.%u.%u.%u", resolved[0], resolved[1], resolved[2], resolved[3]);
        if (!ParseIpAddress(dotted, address))
        {
            RejectAddress(dotted);
            return false;
        }
        typed.host = host.utf8_string();
    }
    if (typed.IsSingleHost())
        typed.first = typed.last = AddressValue(address);
    uint16_t value = 0;
    if (const char* problem = CheckPortText(portText->GetValue(), &value))
    {
        RejectInput(problem, portText);
        return false;
    }
    port = value;
    typed.port = value;
    target = typed;
    return true;
}

bool IpConnectDialog::ConfirmScan()
{
    const uint64_t count = target.AddressCount();
    if (count <= kConfirmedTargetAddresses)
        return true;
    // Every address takes at most one time-out, a bounded number of them at once.
    const uint64_t seconds =
        (count + VELMORALIB_CONNECTS_IN_FLIGHT - 1) / VELMORALIB_CONNECTS_IN_FLIGHT * kRangeConnectTimeoutMs / 1000;
    const wxString question =
        wxString::Format(Translate("%s addresses will be tried, which may take up to %s seconds. Go on?"),
                         std::to_string(count), std::to_string(seconds));
    if (wxMessageBox(question, Translate("Confirm"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE, this) ==
        wxYES)
        return true;
    hostText->SetFocus();
    return false;
}

bool IpConnectDialog::LookUpHostName(const wxString& host, uint8_t resolved[4])
{
    // A name server that does not answer must not freeze the window: the lookup runs on
    // its own thread under the busy dialog and is given up after a while.
    HostLookup lookup(host.utf8_string());
    BusyDialog busy(this, Translate("Connecting, please wait..."), MainFrame::ID_BUSY_DIALOG, Translate("Busy Dialog"),
                    wxDefaultPosition, wxSize(400, 300), wxBORDER_STATIC | wxTAB_TRAVERSAL);
    const auto deadline = std::chrono::steady_clock::now() + kHostLookupLimit;
    while (!lookup.WaitFor(std::chrono::milliseconds(20)))
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        busy.KeepPainted();
    }
    return lookup.Result(resolved);
}

void IpConnectDialog::OnCancelClicked(wxCommandEvent&) { EndModal(-1); }
