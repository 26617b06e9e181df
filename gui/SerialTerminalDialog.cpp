/*
 * Runs a modal terminal over one data link, driven by a 10 ms timer. OpenPath plans the path and
 * starts a thread that opens the link; OnTimer joins that thread once openDone is set, then on
 * each tick reads, sends and refreshes the view. Received bytes go whole into captured for saving,
 * and as text into pendingView, from which UpdateView feeds the text control. Sending only appends
 * to toLink, which Transmit drains as the link takes bytes. While the opening thread is joinable
 * the link belongs to it, so the window's code must not touch link before the join.
 */
#include "SerialTerminalDialog.h"

#include <chrono>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DataDialogs.h"
#include "Device.h"
#include "DialogCreation.h"
#include "Language.h"
#include "Log.h"

namespace {

constexpr int kTickMs = 10;
// The size of one read: 16 full chunks make up the 1 MiB that a tick may take.
constexpr size_t kReadChunk = 1 << 16;
// Per tick at most, so that a flood still leaves the window time to draw.
constexpr size_t kReadPerTick = 1 << 20;
// The view keeps the newest part of what arrived; the capture keeps all of it. A text
// control takes long to lay out much text, so it gets new text ten times a second at most.
constexpr size_t kMaxShownCharacters = 64 * 1024;
// A trim leaves 32768 characters, so as many again fit before the next one; a value close to the
// maximum would trim at almost every update.
constexpr size_t kKeptWhenTrimmed = 32 * 1024;
constexpr auto kViewInterval = std::chrono::milliseconds(100);
constexpr const char* kPlaceKey = "SerialTerminal";

// Both arrays share one order: OnSend uses the index of the chosen name to pick the bytes, so an
// entry added to one needs its partner at the same place in the other.
const char* const kLineEnds[] = {"CR", "LF", "CR LF", "None"};
const char* const kLineEndBytes[] = {"\r", "\n", "\r\n", ""};

// "01 02 ff", "0102FF": the bytes; false for anything else.
bool ParseHexBytes(const wxString& text, std::vector<uint8_t>& bytes)
{
    wxString digits;
    // Separators go before the digits are paired, so where they stand does not matter: "0 1"
    // becomes "01" and gives the one byte 0x01.
    for (wxUniChar c : text)
        if (c != ' ' && c != ',' && c != '\t')
            digits += c;
    if (digits.empty() || digits.length() % 2 != 0)
        return false;
    for (size_t at = 0; at < digits.length(); at += 2)
    {
        unsigned long value = 0;
        const wxString pair = digits.Mid(at, 2);
        // ToULong alone would accept a sign, as in "+5", so both characters must also be
        // hexadecimal digits.
        if (!pair.ToULong(&value, 16) || !isxdigit(static_cast<int>(pair[0].GetValue())) ||
            !isxdigit(static_cast<int>(pair[1].GetValue())))
            return false;
        // When a later pair fails, the bytes before it are already in the vector, so a caller must
        // drop it on false, as OnSend does.
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(SerialTerminalDialog, wxDialog)
    EVT_TIMER(wxID_ANY, SerialTerminalDialog::OnTimer)
    EVT_BUTTON(ID_OPEN_BUTTON, SerialTerminalDialog::OnOpen)
    EVT_BUTTON(ID_DISCONNECT_BUTTON, SerialTerminalDialog::OnDisconnect)
    EVT_BUTTON(ID_SEND_BUTTON, SerialTerminalDialog::OnSend)
    EVT_TEXT_ENTER(ID_SEND_TEXT, SerialTerminalDialog::OnSend)
    EVT_BUTTON(ID_SEND_FILE_BUTTON, SerialTerminalDialog::OnSendFile)
    EVT_BUTTON(ID_SAVE_BUTTON, SerialTerminalDialog::OnSave)
    EVT_BUTTON(ID_CLEAR_BUTTON, SerialTerminalDialog::OnClear)
    EVT_BUTTON(ID_CLOSE_BUTTON, SerialTerminalDialog::OnClose)
    EVT_UPDATE_UI(ID_OPEN_BUTTON, SerialTerminalDialog::OnUpdateOpen)
    EVT_UPDATE_UI(ID_MODE_CHOICE, SerialTerminalDialog::OnUpdateOpen)
    EVT_UPDATE_UI(ID_PEER_TEXT, SerialTerminalDialog::OnUpdateOpen)
    EVT_UPDATE_UI(ID_LOCAL_PORT_TEXT, SerialTerminalDialog::OnUpdateOpen)
    EVT_UPDATE_UI(ID_DISCONNECT_BUTTON, SerialTerminalDialog::OnUpdateConnected)
    EVT_UPDATE_UI(ID_SEND_BUTTON, SerialTerminalDialog::OnUpdateConnected)
    EVT_UPDATE_UI(ID_SEND_FILE_BUTTON, SerialTerminalDialog::OnUpdateConnected)
wxEND_EVENT_TABLE()
// clang-format on

SerialTerminalDialog::SerialTerminalDialog(wxWindow* parent, const wxString& deviceName,
                                           const DeviceSettings& deviceSettings)
    : settings(deviceSettings), timer(this)
{
    CreateDialogWindow(*this, parent, ID_SERIAL_TERMINAL_DIALOG,
                       wxString::Format(Translate("Serial Terminal - %s"), deviceName), wxDefaultPosition,
                       wxDefaultSize, wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL,
                       [this] { BuildControls(); });
    PressOnEscape(*this, ID_CLOSE_BUTTON);
    RestoreDialogPlace(*this, kPlaceKey);
    // Started only after BuildControls has run, because OnTimer writes to the controls without
    // checking them for null.
    timer.Start(kTickMs);
    // Deferred to the event loop, so that the constructor returns and the window can appear before
    // the path is opened.
    CallAfter([this] { OpenPath(); });
}

// The opening thread uses link, plan and openOutcome, so it must be joined before these members
// are destroyed; destroying a std::thread that is still joinable would also end the program.
SerialTerminalDialog::~SerialTerminalDialog()
{
    timer.Stop();
    StopOpening();
    StoreDialogPlace(*this, kPlaceKey);
}

void SerialTerminalDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    wxSizer* pathRow =
        &pathControls.Build(this, *column, ID_PATH_TEXT, ID_MODE_CHOICE, ID_PEER_TEXT, ID_LOCAL_PORT_TEXT);
    pathRow->Add(new wxButton(this, ID_OPEN_BUTTON, Translate("Open")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    pathRow->Add(new wxButton(this, ID_DISCONNECT_BUTTON, Translate("Disconnect")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                 3);

    // Read-only holds for the user alone; UpdateView still changes the text. Without wrapping, a
    // long line scrolls sideways.
    receivedText = new wxTextCtrl(this, ID_RECEIVED_TEXT, wxEmptyString, wxDefaultPosition, wxSize(640, 300),
                                  wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    receivedText->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    column->Add(receivedText, 1, wxGROW | wxALL, 5);

    auto* viewRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(viewRow, 0, wxGROW | wxLEFT | wxRIGHT, 5);
    hexCheck = new wxCheckBox(this, ID_HEX_CHECK, Translate("Hex"));
    viewRow->Add(hexCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    timeCheck = new wxCheckBox(this, ID_TIME_CHECK, Translate("Time stamps"));
    viewRow->Add(timeCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    viewRow->AddStretchSpacer();
    viewRow->Add(new wxButton(this, ID_CLEAR_BUTTON, Translate("Clear")), 0, wxALL, 3);
    viewRow->Add(new wxButton(this, ID_SAVE_BUTTON, Translate("Save Capture...")), 0, wxALL, 3);

    auto* sendRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(sendRow, 0, wxGROW | wxLEFT | wxRIGHT, 5);
    // Without wxTE_PROCESS_ENTER the control sends no EVT_TEXT_ENTER, and Enter would not reach
    // OnSend.
    sendText =
        new wxTextCtrl(this, ID_SEND_TEXT, wxEmptyString, wxDefaultPosition, wxSize(250, -1), wxTE_PROCESS_ENTER);
    sendRow->Add(sendText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    lineEndChoice = new wxChoice(this, ID_LINE_END_CHOICE);
    for (const char* end : kLineEnds)
        lineEndChoice->Append(Translate(end));
    // Index 2 is "CR LF" in kLineEnds; reordering that array changes the default.
    lineEndChoice->SetSelection(2);
    sendRow->Add(lineEndChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    sendHexCheck = new wxCheckBox(this, ID_SEND_HEX_CHECK, Translate("Hex bytes"));
    sendRow->Add(sendHexCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    sendRow->Add(new wxButton(this, ID_SEND_BUTTON, Translate("Send")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    sendRow->Add(new wxButton(this, ID_SEND_FILE_BUTTON, Translate("Send File...")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                 3);

    auto* bottomRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(bottomRow, 0, wxGROW | wxALL, 5);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    bottomRow->Add(texts, 1, wxALIGN_CENTER_VERTICAL);
    countersText = new wxStaticText(this, ID_COUNTERS_TEXT, wxEmptyString);
    texts->Add(countersText, 0, wxALL, 3);
    statusText = new wxStaticText(this, ID_STATUS_TEXT, wxEmptyString);
    texts->Add(statusText, 0, wxALL, 3);
    bottomRow->Add(new wxButton(this, ID_CLOSE_BUTTON, Translate("Close")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
}

wxString SerialTerminalDialog::StatusText() const { return statusText->GetLabel(); }

void SerialTerminalDialog::SetStatus(const wxString& text)
{
    statusText->SetLabel(text);
    Layout();
}

void SerialTerminalDialog::OpenPath()
{
    // Assigning to opener while it is joinable would end the program, and plan must not change
    // while the thread reads it.
    if (opener.joinable() || link.IsOpen())
        return;
    DataOverride chosen;
    wxString problem;
    if (!pathControls.Read(chosen, problem))
    {
        SetStatus(problem);
        return;
    }
    plan = PlanDataPath(settings, chosen, velmoralib::LocalIpv4Addresses());
    // Shown before the plan is checked, so that a plan with a problem is described too.
    pathControls.description->SetLabel(DescribeDataPlan(plan) + ", " + LineFormatText(plan.line));
    if (!plan.Ok())
    {
        SetStatus(DataPlanProblem(plan));
        return;
    }
    SetStatus(Translate("Connecting, please wait..."));
    // Both flags still hold the values of an earlier attempt. A stale openDone would make OnTimer
    // join at once and block the window until the opening ends; a stale stopOpening would tell the
    // new attempt to stop.
    openDone = false;
    stopOpening = false;
    // The wait for a connection (or for the device) is the one wait: it has its own thread.
    opener = std::thread([this] {
        // The outcome is stored before openDone is set, so whoever sees the flag finds the outcome
        // complete.
        openOutcome = link.Open(plan.endpoint, kDataOpenWaitMs, &stopOpening);
        openDone = true;
    });
}

void SerialTerminalDialog::StopOpening()
{
    // The flag has to be set before the join, or the join could last as long as the wait given to
    // Open. The outcome is not reported: once joined, opener no longer passes the test in OnTimer.
    stopOpening = true;
    if (opener.joinable())
        opener.join();
}

void SerialTerminalDialog::Disconnect(const wxString& why)
{
    link.Close();
    SetStatus(why);
    ::LogMessage(why, false);
}

void SerialTerminalDialog::OnTimer(wxTimerEvent&)
{
    // With openDone set the thread has nothing left to do, so this join does not hold up the
    // window. From here on IsConnected can be true, and the same tick already reads and sends.
    if (opener.joinable() && openDone)
    {
        opener.join();
        if (openOutcome.Ok())
            SetStatus(openOutcome.accepted ? wxString::Format(Translate("The device connected from %s:%u."),
                                                              velmoralib::Ipv4Text(openOutcome.peerAddress),
                                                              static_cast<unsigned>(openOutcome.peerPort))
                                           : Translate("Connected."));
        else
        {
            // OnUpdateOpen keeps Open disabled while the link is open, so it is closed here to
            // allow another try.
            link.Close();
            SetStatus(DataOutcomeText(openOutcome, plan.endpoint));
        }
    }
    if (IsConnected())
    {
        Receive();
        // Receive may just have closed the link through Disconnect, so it is asked again before
        // sending.
        if (link.IsOpen())
            Transmit();
    }
    // Runs without a connection too, so that text still pending when the link closed reaches the
    // view.
    UpdateView();
    countersText->SetLabel(wxString::Format(Translate("Sent: %llu bytes, received: %llu bytes"),
                                            static_cast<unsigned long long>(sent),
                                            static_cast<unsigned long long>(captured.size())));
}

void SerialTerminalDialog::Receive()
{
    std::vector<uint8_t> buffer(kReadChunk);
    for (size_t taken = 0; taken < kReadPerTick;)
    {
        size_t done = 0;
        const velmoralib::DataOutcome outcome = link.Receive(buffer.data(), buffer.size(), done);
        // Bytes are kept before the outcome is looked at, so data delivered together with an error
        // or the end of the connection is not lost.
        if (done > 0)
        {
            captured.insert(captured.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
            ShowBytes(buffer.data(), done);
            taken += done;
        }
        if (!outcome.Ok())
        {
            Disconnect(DataOutcomeText(outcome, plan.endpoint));
            return;
        }
        // No error and no bytes means that nothing more is waiting; the next tick tries again.
        if (done == 0)
            return;
    }
}

void SerialTerminalDialog::Transmit()
{
    if (toLink.empty())
        return;
    size_t done = 0;
    const velmoralib::DataOutcome outcome = link.Send(toLink.data(), toLink.size(), done);
    // The link may take only part of the queue: with 1000 bytes waiting and 300 taken, 700 stay at
    // the front for the next tick. This happens before the error check, so the counter includes
    // what went out with a failing call.
    toLink.erase(toLink.begin(), toLink.begin() + static_cast<std::ptrdiff_t>(done));
    sent += done;
    if (!outcome.Ok())
        Disconnect(DataOutcomeText(outcome, plan.endpoint));
}

// Turns one chunk into view text by the boxes as they are ticked now; text already shown is not
// converted again. The bytes 48 69 0d 0a become "Hi" and a line break as text, or "48 69 0d 0a "
// in hexadecimal, where 0a breaks no line.
void SerialTerminalDialog::ShowBytes(const uint8_t* data, size_t size)
{
    wxString text;
    if (timeCheck->GetValue())
    {
        // A time stamp belongs to a chunk, not to a line of the data, so it starts a new line even
        // in the middle of one.
        if (!startOfLine)
            text += '\n';
        text += wxDateTime::UNow().Format("[%H:%M:%S.%l] ");
    }
    for (size_t at = 0; at < size; ++at)
    {
        const uint8_t byte = data[at];
        if (hexCheck->GetValue())
            text += wxString::Format("%02x ", byte);
        else if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte != 0x7f))
            text += wxUniChar(static_cast<unsigned>(byte));  // Latin-1: every byte shows as one character
        else if (byte != '\r')
            text += '.';
    }
    startOfLine = !text.empty() && text.Last() == '\n';
    pendingView += text;
}

void SerialTerminalDialog::UpdateView()
{
    const auto now = std::chrono::steady_clock::now();
    // Text held back here stays in pendingView and goes out with a later tick in one piece.
    if (pendingView.empty() || now - lastViewUpdate < kViewInterval)
        return;
    lastViewUpdate = now;
    const size_t shown = static_cast<size_t>(receivedText->GetLastPosition());
    // The new text alone fills what a trim would keep, so the old text is replaced instead of
    // appended to and cut.
    if (pendingView.length() >= kKeptWhenTrimmed)
        receivedText->ChangeValue(pendingView.Right(kKeptWhenTrimmed));
    else
    {
        // With 60000 characters shown and 10000 pending, 70000 - 32768 = 37232 are removed,
        // leaving 22768 + 10000 = 32768. As pending is below 32768 here, the count removed is
        // always less than what is shown.
        if (shown + pendingView.length() > kMaxShownCharacters)
            receivedText->Remove(0, static_cast<long>(shown + pendingView.length() - kKeptWhenTrimmed));
        receivedText->AppendText(pendingView);
    }
    receivedText->ShowPosition(receivedText->GetLastPosition());
    pendingView.clear();
}

void SerialTerminalDialog::QueueBytes(const std::vector<uint8_t>& bytes)
{
    // Goes behind what is still waiting, so lines and files leave in the order they were queued.
    toLink.insert(toLink.end(), bytes.begin(), bytes.end());
}

bool SerialTerminalDialog::QueueFile(const wxString& path)
{
    wxFFile file(path, "rb");
    // A length of -1 stands for a file that did not open, so one test covers that and a failing
    // Length; a short read counts as a failure too, and nothing is queued.
    wxFileOffset length = file.IsOpened() ? file.Length() : -1;
    std::vector<uint8_t> bytes(length > 0 ? static_cast<size_t>(length) : 0);
    if (length < 0 || file.Read(bytes.data(), bytes.size()) != bytes.size())
    {
        SetStatus(wxString::Format(Translate("Cannot read %s."), path));
        return false;
    }
    QueueBytes(bytes);
    return true;
}

void SerialTerminalDialog::OnOpen(wxCommandEvent&) { OpenPath(); }

void SerialTerminalDialog::OnDisconnect(wxCommandEvent&) { Disconnect(Translate("Disconnected.")); }

void SerialTerminalDialog::OnSend(wxCommandEvent&)
{
    // Enter in the text field gets here even while the Send button is disabled.
    if (!IsConnected())
        return;
    std::vector<uint8_t> bytes;
    if (sendHexCheck->GetValue())
    {
        if (!ParseHexBytes(sendText->GetValue(), bytes))
        {
            SetStatus(Translate("Enter bytes as pairs of hexadecimal digits, such as 01 02 ff."));
            return;
        }
    }
    else
    {
        const std::string text = sendText->GetValue().utf8_string();
        bytes.assign(text.begin(), text.end());
        // GetSelection gives -1 when nothing is chosen, which becomes index 0, CR. With CR LF,
        // "AT" is queued as 41 54 0d 0a; hexadecimal input gets no line end.
        const char* end = kLineEndBytes[std::max(0, lineEndChoice->GetSelection())];
        bytes.insert(bytes.end(), end, end + strlen(end));
    }
    QueueBytes(bytes);
}

void SerialTerminalDialog::OnSendFile(wxCommandEvent&)
{
    wxFileDialog chooser(this, Translate("Send File..."), wxEmptyString, wxEmptyString, "*",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() == wxID_OK)
        QueueFile(chooser.GetPath());
}

void SerialTerminalDialog::OnSave(wxCommandEvent&)
{
    wxFileDialog chooser(this, Translate("Save Capture..."), wxEmptyString, "capture.bin", "*",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() != wxID_OK)
        return;
    wxFFile file(chooser.GetPath(), "wb");
    // Close is part of the test because buffered data may reach the disk only then, and a full
    // disk would show up there.
    const bool written =
        file.IsOpened() && file.Write(captured.data(), captured.size()) == captured.size() && file.Close();
    SetStatus(written ? wxString::Format(Translate("Saved %llu bytes to %s."),
                                         static_cast<unsigned long long>(captured.size()), chooser.GetPath())
                      : wxString::Format(Translate("Cannot write %s."), chooser.GetPath()));
}

void SerialTerminalDialog::OnClear(wxCommandEvent&)
{
    // Only the view is emptied: captured and both counters stay, so Save Capture still writes
    // everything received.
    receivedText->Clear();
    pendingView.clear();
    startOfLine = true;
}

void SerialTerminalDialog::OnClose(wxCommandEvent&) { EndModal(wxID_CLOSE); }

// Serves the path fields as well as the Open button, so the choices cannot be edited while a
// connection is being opened or is open.
void SerialTerminalDialog::OnUpdateOpen(wxUpdateUIEvent& event) { event.Enable(!opener.joinable() && !link.IsOpen()); }

void SerialTerminalDialog::OnUpdateConnected(wxUpdateUIEvent& event) { event.Enable(IsConnected()); }

void ShowSerialTerminal(wxWindow* parent, Device& device)
{
    DeviceSettings settings;
    // Without the settings there is no path to plan, so no terminal is shown.
    if (!ReadDataPathSettings(device, settings))
        return;
    SerialTerminalDialog dialog(parent, device.GetSerialNumber(), settings);
    dialog.ShowModal();
}
