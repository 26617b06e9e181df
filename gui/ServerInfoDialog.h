#pragma once

#include <wx/dialog.h>

class wxTextCtrl;

// Enters one server of a TCP client's list: a URL or IP address, taken as typed, and a port.
// Ends with 0 only when the host is not empty and the port is within 1..65535.
class ServerInfoDialog : public wxDialog
{
public:
    enum
    {
        ID_HOST_TEXT = 10011,
        ID_PORT_TEXT = 10017,
        ID_OK_BUTTON = 10028,
        ID_CANCEL_BUTTON = 10030,
    };

    ServerInfoDialog() = default;
    ServerInfoDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                     long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);

    void SetServer(const wxString& host, const wxString& port);
    const wxString& GetServerHost() const { return serverHost; }
    const wxString& GetServerPort() const { return serverPort; }

    wxTextCtrl* GetHostText() const { return hostText; }
    wxTextCtrl* GetPortText() const { return portText; }

    void OnOkClicked(wxCommandEvent& event);
    void OnCancelClicked(wxCommandEvent& event);

private:
    void BuildControls();

    wxString serverHost;
    wxString serverPort;
    wxTextCtrl* hostText = nullptr;
    wxTextCtrl* portText = nullptr;

    wxDECLARE_DYNAMIC_CLASS(ServerInfoDialog);
    wxDECLARE_EVENT_TABLE();
};
