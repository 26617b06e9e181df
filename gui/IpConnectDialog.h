#pragma once

#include <cstdint>
#include <wx/dialog.h>

class wxComboBox;
class wxTextCtrl;

// Asks for the target of a TCP connection: an IPv4 address or a host name, and a port.
// Ends with 0 only when both were checked and the address resolved.
class IpConnectDialog : public wxDialog
{
public:
    enum
    {
        ID_HOST_TEXT = 10079,
        ID_PORT_TEXT = 10080,
        ID_OK_BUTTON = 10081,
        ID_CANCEL_BUTTON = 10082,
        ID_ADDRESS_KIND = 10083,
    };

    IpConnectDialog() = default;
    IpConnectDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                    long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);

    // Checks the texts and resolves the address; shows what is wrong and returns false,
    // or fills the address and port and returns true. OK ends the dialog on true.
    bool ValidateInput();

    // Valid after the dialog ended with 0.
    const uint8_t* GetAddress() const { return address; }
    long GetPort() const { return port; }

private:
    void BuildControls();
    void OnOkClicked(wxCommandEvent& event);
    void OnCancelClicked(wxCommandEvent& event);
    void RejectInput(const wxString& message, wxTextCtrl* field);
    bool LookUpHostName(const wxString& host, uint8_t resolved[4]);

    wxComboBox* addressKind = nullptr;
    wxTextCtrl* hostText = nullptr;
    wxTextCtrl* portText = nullptr;
    uint8_t address[4] = {};
    long port = 0;

    wxDECLARE_DYNAMIC_CLASS(IpConnectDialog);
    wxDECLARE_EVENT_TABLE();
};
