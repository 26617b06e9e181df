#pragma once

// A terminal on one converter's serial line: what arrives, as text or hexadecimal with
// optional time stamps; a line, hexadecimal bytes or a file to send; the counters; the
// capture saved to a file. The socket is read and written from a timer without waiting and
// the connection is opened on a thread of its own, so the window never waits for the line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "DataDialogs.h"
#include "DataPath.h"

class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;
class wxUpdateUIEvent;

class SerialTerminalDialog : public wxDialog
{
public:
    enum
    {
        ID_SERIAL_TERMINAL_DIALOG = 10140,
        ID_PATH_TEXT,
        ID_MODE_CHOICE,
        ID_PEER_TEXT,
        ID_LOCAL_PORT_TEXT,
        ID_OPEN_BUTTON,
        ID_DISCONNECT_BUTTON,
        ID_RECEIVED_TEXT,
        ID_HEX_CHECK,
        ID_TIME_CHECK,
        ID_CLEAR_BUTTON,
        ID_SAVE_BUTTON,
        ID_SEND_TEXT,
        ID_LINE_END_CHOICE,
        ID_SEND_HEX_CHECK,
        ID_SEND_BUTTON,
        ID_SEND_FILE_BUTTON,
        ID_COUNTERS_TEXT,
        ID_STATUS_TEXT,
        ID_CLOSE_BUTTON,
    };

    // `settings` as read from the device; the connection is opened once the dialog shows.
    SerialTerminalDialog(wxWindow* parent, const wxString& deviceName, const DeviceSettings& settings);
    ~SerialTerminalDialog() override;

    // Opens the path the device's settings (or the choices made by hand) give.
    void OpenPath();
    // The opening thread is asked first: until it is done, the link is its own.
    bool IsConnected() const { return !opener.joinable() && link.IsOpen(); }
    // Queues bytes to send, as Send and Send File do.
    void QueueBytes(const std::vector<uint8_t>& bytes);
    // False when the file cannot be read (said in the status line).
    bool QueueFile(const wxString& path);
    const std::vector<uint8_t>& Captured() const { return captured; }
    uint64_t BytesSent() const { return sent; }
    size_t BytesWaiting() const { return toLink.size(); }
    wxString StatusText() const;

private:
    void BuildControls();
    void OnTimer(wxTimerEvent& event);
    void OnOpen(wxCommandEvent& event);
    void OnDisconnect(wxCommandEvent& event);
    void OnSend(wxCommandEvent& event);
    void OnSendFile(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnUpdateOpen(wxUpdateUIEvent& event);
    void OnUpdateConnected(wxUpdateUIEvent& event);
    void SetStatus(const wxString& text);
    void ShowBytes(const uint8_t* data, size_t size);
    void UpdateView();
    void Receive();
    void Transmit();
    void Disconnect(const wxString& why);
    void StopOpening();

    DeviceSettings settings;
    DataPlan plan;
    velmoralib::DataLink link;
    std::thread opener;
    std::atomic<bool> openDone{false};
    std::atomic<bool> stopOpening{false};
    velmoralib::DataOutcome openOutcome;
    wxTimer timer;
    std::vector<uint8_t> captured;
    std::vector<uint8_t> toLink;
    uint64_t sent = 0;
    bool startOfLine = true;
    wxString pendingView;  // received, not yet in the view
    std::chrono::steady_clock::time_point lastViewUpdate{};

    PathControls pathControls;
    wxTextCtrl* receivedText = nullptr;
    wxCheckBox* hexCheck = nullptr;
    wxCheckBox* timeCheck = nullptr;
    wxTextCtrl* sendText = nullptr;
    wxChoice* lineEndChoice = nullptr;
    wxCheckBox* sendHexCheck = nullptr;
    wxStaticText* countersText = nullptr;
    wxStaticText* statusText = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Reads the device's settings and shows its terminal.
void ShowSerialTerminal(wxWindow* parent, Device& device);
