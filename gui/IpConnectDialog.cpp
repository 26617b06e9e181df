#include "IpConnectDialog.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/socket.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogCreation.h"
#include "Device.h"
#include "Language.h"

wxIMPLEMENT_DYNAMIC_CLASS(IpConnectDialog, wxDialog);

wxBEGIN_EVENT_TABLE(IpConnectDialog, wxDialog)
    EVT_BUTTON(ID_OK_BUTTON, IpConnectDialog::OnOkClicked)
    EVT_BUTTON(ID_CANCEL_BUTTON, IpConnectDialog::OnCancelClicked)
wxEND_EVENT_TABLE()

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
    fields->Add(new wxStaticText(this, wxID_STATIC, Translate("Port"), wxDefaultPosition, wxDefaultSize, 0,
                                 "staticText"),
                0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    portText = new wxTextCtrl(this, ID_PORT_TEXT, Translate("1982"), wxDefaultPosition, wxSize(50, -1), 0,
                              wxDefaultValidator, "text");
    fields->Add(portText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    inner->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"),
               0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    inner->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 0);
    auto* okButton = new wxButton(this, ID_OK_BUTTON, Translate("OK"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    okButton->SetDefault();
    buttons->Add(okButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_CANCEL_BUTTON, Translate("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button"),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    addressKind->SetSelection(0);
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
    if (ValidateInput())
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
    if (addressKind->GetSelection() == 0)
    {
        if (!ParseIpAddress(host, address))
        {
            RejectInput("IP address format error!", hostText);
            return false;
        }
    }
    else
    {
        wxIPV4address resolved;
        if (!resolved.Hostname(host))
        {
            RejectInput("Can not resolve host name!", nullptr);
            return false;
        }
        // A name that resolves to an address starting with 0 is as unusable as the
        // typed address would be; say so rather than connect to nothing.
        if (!ParseIpAddress(resolved.IPAddress(), address))
        {
            RejectInput("IP address format error!", hostText);
            return false;
        }
    }
    long value = 0;
    if (!portText->GetValue().ToLong(&value, 10))
    {
        RejectInput("Port number format error!", portText);
        return false;
    }
    if (value < 1 || value > 65535)
    {
        RejectInput("Port should be between 1-65535", portText);
        return false;
    }
    port = value;
    return true;
}

void IpConnectDialog::OnCancelClicked(wxCommandEvent&)
{
    EndModal(-1);
}
