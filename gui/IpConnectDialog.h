#pragma once

#include <cstdint>
#include <wx/dialog.h>

#include "TcpTargets.h"

class wxComboBox;
class wxTextCtrl;

// Asks for the target of TCP connections: an IPv4 address, a CIDR block or an address
// range, or a host name; and a port. Ends with 0 only when both were checked, the address
// resolved, and a scan of more than kConfirmedTargetAddresses addresses confirmed.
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

    // Valid after the dialog ended with 0. The address is a single host's.
    const uint8_t* GetAddress() const { return address; }
    long GetPort() const { return port; }
    // Every address to try; a single host's resolved.
    const TcpTarget& GetTarget() const { return target; }

private:
    void BuildControls();
    void OnOkClicked(wxCommandEvent& event);
    void OnCancelClicked(wxCommandEvent& event);
    // Refuses the address typed (or resolved), saying first when its first byte is 0.
    void RejectAddress(const wxString& typed);
    void RejectInput(const wxString& message, wxTextCtrl* field);
    bool LookUpHostName(const wxString& host, uint8_t resolved[4]);
    bool ConfirmScan();

    wxComboBox* addressKind = nullptr;
    wxTextCtrl* hostText = nullptr;
    wxTextCtrl* portText = nullptr;
    uint8_t address[4] = {};
    long port = 0;
    TcpTarget target;

    wxDECLARE_DYNAMIC_CLASS(IpConnectDialog);
    wxDECLARE_EVENT_TABLE();
};
