#include "ServerInfoDialog.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DeviceSettings.h"
#include "DialogCreation.h"
#include "Language.h"

wxIMPLEMENT_DYNAMIC_CLASS(ServerInfoDialog, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(ServerInfoDialog, wxDialog)
    EVT_BUTTON(ID_OK_BUTTON, ServerInfoDialog::OnOkClicked)
    EVT_BUTTON(ID_CANCEL_BUTTON, ServerInfoDialog::OnCancelClicked)
wxEND_EVENT_TABLE()
// clang-format on

ServerInfoDialog::ServerInfoDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

bool ServerInfoDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                              const wxSize& size, long style)
{
    CreateDialogWindow(*this, parent, id, caption, pos, size, style, [this] { BuildControls(); });
    // Escape does what Cancel does: the loop ends with -1 and nothing is kept.
    SetEscapeId(ID_CANCEL_BUTTON);
    return true;
}

void ServerInfoDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    column->Add(grid, 1, wxGROW | wxALL, 2);
    for (const char* label : {"URL or IP address", "Port"})
        grid->Add(
            new wxStaticText(this, wxID_STATIC, Translate(label), wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
            wxALIGN_CENTER_VERTICAL | wxALL, 5);
    constexpr int kFieldFlags = wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL;
    hostText = new wxTextCtrl(this, ID_HOST_TEXT, wxEmptyString, wxDefaultPosition, wxSize(250, -1), 0,
                              wxDefaultValidator, "text");
    hostText->SetMaxLength(126);
    grid->Add(hostText, 0, kFieldFlags, 5);
    portText = new wxTextCtrl(this, ID_PORT_TEXT, wxEmptyString, wxDefaultPosition, wxSize(60, -1), 0,
                              wxDefaultValidator, "text");
    portText->SetMaxLength(5);
    grid->Add(portText, 0, kFieldFlags, 5);

    column->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
                wxGROW | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 0);
    auto* okButton = new wxButton(this, ID_OK_BUTTON, Translate("OK"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    okButton->SetDefault();
    buttons->Add(okButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_CANCEL_BUTTON, Translate("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button"),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

void ServerInfoDialog::SetServer(const wxString& host, const wxString& port)
{
    serverHost = host;
    serverPort = port;
    hostText->ChangeValue(host);
    portText->ChangeValue(port);
}

void ServerInfoDialog::OnOkClicked(wxCommandEvent&)
{
    if (hostText->GetValue().empty())
    {
        wxMessageBox(Translate("Please input URL or IP adress."), "Message", wxOK | wxCENTRE);
        return;
    }
    if (!IsPlainHost(hostText->GetValue()))
    {
        hostText->SetFocus();
        hostText->SelectAll();
        const bool ipv6 = IsIpv6Text(hostText->GetValue());
        wxMessageBox(Translate(ipv6 ? kIpv6Refusal : "IP address format error!"), "Message", wxOK | wxCENTRE);
        return;
    }
    const char* problem = CheckPortText(portText->GetValue());
    if (problem)
    {
        portText->SetFocus();
        portText->SelectAll();
        wxMessageBox(Translate(problem), "Message", wxOK | wxCENTRE);
        return;
    }
    serverHost = hostText->GetValue();
    serverPort = portText->GetValue();
    EndModal(0);
}

void ServerInfoDialog::OnCancelClicked(wxCommandEvent&) { EndModal(-1); }
