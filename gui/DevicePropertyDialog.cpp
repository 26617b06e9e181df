#include "DevicePropertyDialog.h"

#include <optional>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/listbook.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>

#include "Assignment.h"
#include "BatchProgressDialog.h"
#include "BuiltinImages.h"
#include "BusyDialog.h"
#include "DevicePages.h"
#include "DialogCreation.h"
#include "Language.h"
#include "Log.h"
#include "OperationLog.h"
#include "Operations.h"
#include "PasswordPrompt.h"
#include "Profile.h"
#include "ServerInfoDialog.h"
#include "WindowFiles.h"
#include "WriteReportText.h"

wxIMPLEMENT_DYNAMIC_CLASS(DevicePropertyDialog, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(DevicePropertyDialog, wxDialog)
    EVT_CHECKBOX(ID_AUTO_REFRESH, DevicePropertyDialog::OnAutoRefreshClicked)
    EVT_BUTTON(ID_REFRESH, DevicePropertyDialog::OnRefreshClicked)
    EVT_COMMAND(ID_SERVER_LIST, wxEVT_LIST_ITEM_ACTIVATED, DevicePropertyDialog::OnEditServer)
    EVT_BUTTON(ID_ADD_SERVER, DevicePropertyDialog::OnAddServerClicked)
    EVT_BUTTON(ID_EDIT_SERVER, DevicePropertyDialog::OnEditServer)
    EVT_BUTTON(ID_REMOVE_SERVER, DevicePropertyDialog::OnRemoveServerClicked)
    EVT_BUTTON(ID_CLEAR_SERVERS, DevicePropertyDialog::OnClearServersClicked)
    EVT_BUTTON(ID_FACTORY_DEFAULT, DevicePropertyDialog::OnFactoryDefaultClicked)
    EVT_BUTTON(ID_RESET_DEVICE, DevicePropertyDialog::OnResetDeviceClicked)
    EVT_BUTTON(ID_OK, DevicePropertyDialog::OnCommitClicked)
    EVT_BUTTON(ID_CANCEL, DevicePropertyDialog::OnCancelClicked)
    EVT_BUTTON(ID_SAVE_PROFILE, DevicePropertyDialog::OnSaveProfileClicked)
    EVT_BUTTON(ID_LOAD_PROFILE, DevicePropertyDialog::OnLoadProfileClicked)
    EVT_TIMER(ID_STATUS_TIMER, DevicePropertyDialog::OnStatusTimer)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

void ShowMessage(const wxString& key) { wxMessageBox(Translate(key), "Message", wxOK | wxCENTRE); }

// Marks a command that talks to the device, so that the status timer, which keeps ticking
// inside the command's prompts and message boxes, does not interleave a refresh with it.
// Every window stays painted while the device works; none takes input.
class DeviceCommandScope
{
public:
    explicit DeviceCommandScope(bool& running)
        : flag(running), outer(running), painting([] { LetEventsIn(wxEVT_CATEGORY_UI); })
    {
        flag = true;
    }
    ~DeviceCommandScope() { flag = outer; }
    DeviceCommandScope(const DeviceCommandScope&) = delete;
    DeviceCommandScope& operator=(const DeviceCommandScope&) = delete;

private:
    bool& flag;
    bool outer;
    ScopedWaitHandler painting;
};

// A read that has taken this long shows its progress.
constexpr long kProgressDelayMs = 300;

// The topmost selected row, or -1 after saying that nothing is selected.
long FirstSelectedRow(const wxListCtrl* list)
{
    const long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0)
        LogMessage("Nothing selected.", false);
    return row;
}

}  // namespace

DevicePropertyDialog::DevicePropertyDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                           const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

DevicePropertyDialog::~DevicePropertyDialog()
{
    if (statusTimer)
        statusTimer->Stop();
}

bool DevicePropertyDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                  const wxSize& size, long style)
{
    CreateDialogWindow(*this, parent, id, caption, pos, size, style, [this] { BuildControls(); });
    // Escape does what Cancel does, and so does the title-bar close: both write nothing.
    SetEscapeId(ID_CANCEL);
    // Ahead of the event table, so that a command given during a read waits for it.
    Bind(wxEVT_BUTTON, &DevicePropertyDialog::OnCommandDuringRead, this);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &DevicePropertyDialog::OnCommandDuringRead, this);
    statusTimer = std::make_unique<wxTimer>(this, ID_STATUS_TIMER);
    FillChoiceLists();
    InsertListColumns();
    return true;
}

wxIcon DevicePropertyDialog::GetBuiltinIcon(const wxString& name)
{
    return LoadBuiltinIcon(name, {"icons/_status.png", "icons/_network.png", "icons/_serial.png", "icons/_Socket.png",
                                  "icons/_device.png"});
}

void DevicePropertyDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    pageBook = new wxListbook(this, ID_PAGE_BOOK);
    auto* images = new wxImageList(32, 32, true, 5);
    for (const char* icon :
         {"icons/_status.png", "icons/_network.png", "icons/_serial.png", "icons/_Socket.png", "icons/_device.png"})
        images->Add(GetBuiltinIcon(icon));
    pageBook->AssignImageList(images);

    statusPage = new StatusPage(pageBook);
    networkPage = new NetworkPage(pageBook);
    serialPage = new SerialPage(pageBook);
    socketsBook = new SocketsBook(pageBook);
    devicePage = new DevicePage(pageBook);
    const struct
    {
        wxWindow* page;
        const char* title;
    } pages[PAGE_COUNT] = {{statusPage, "Status"},
                           {networkPage, "Network"},
                           {serialPage, "Serial"},
                           {socketsBook, "Sockets"},
                           {devicePage, "Device"}};
    for (int i = 0; i < PAGE_COUNT; ++i)
        pageBook->AddPage(pages[i].page, Translate(pages[i].title), false, i);
    column->Add(pageBook, 1, wxGROW | wxALL, 5);

    // Under the pages once a profile is loaded: what it changed. A long file name is cut
    // short there, and is whole in the tooltip and the log.
    profileNote =
        new wxStaticText(this, ID_PROFILE_NOTE, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
    profileNote->SetMinSize(wxSize(FromDIP(40), -1));
    profileNote->Hide();
    column->Add(profileNote, 0, wxGROW | wxLEFT | wxRIGHT | wxTOP, 10);

    // The profile buttons on the left, apart from OK and Cancel.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttons, 0, wxGROW | wxALL, 5);
    auto addButton = [this, buttons](int id, const char* label) {
        buttons->Add(
            new wxButton(this, id, Translate(label), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"),
            0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    addButton(ID_LOAD_PROFILE, "Load Profile...");
    addButton(ID_SAVE_PROFILE, "Save Profile...");
    buttons->AddStretchSpacer();
    addButton(ID_OK, "OK");
    addButton(ID_CANCEL, "Cancel");
    // OK writes and resets the device: Enter in a field goes to the next one instead.
    EnterMovesToNextField(*this);
}

void DevicePropertyDialog::FillChoiceLists()
{
    FillChoice(devicePage->passwordStatus, kDisabledEnabledItems, true);
    FillChoice(networkPage->dhcp, kDisabledEnabledItems, true);
    FillChoice(serialPage->baudRate, kBaudRateItems, false);
    FillChoice(serialPage->dataBits, kDataBitsItems, false);
    FillChoice(serialPage->stopBits, kStopBitsItems, false);
    FillChoice(serialPage->parity, kParityItems, true);
    FillChoice(serialPage->flowControl, kFlowControlItems, true);
}

void DevicePropertyDialog::InsertListColumns()
{
    for (wxListCtrl* list : {socketsBook->serverList, statusPage->connectionList})
    {
        const char* firstHeading = list == socketsBook->serverList ? "URL or IP address" : "IP Address";
        list->InsertColumn(0, Translate(firstHeading), wxLIST_FORMAT_LEFT, 260);
        list->InsertColumn(1, Translate("Port"), wxLIST_FORMAT_LEFT, 60);
    }
}

bool DevicePropertyDialog::LoadDeviceSettings(Device& boundDevice)
{
    device = &boundDevice;
    readStopped = false;
    LogMessage("Getting device parameters.", false);
    // The dialog is not shown yet: a slow device gets a progress dialog of its own, whose
    // Cancel gives the read up.
    std::unique_ptr<BatchProgressDialog> progress;
    std::unique_ptr<wxWindowDisabler> others;
    const wxStopWatch started;
    const wxString reading = wxString::Format(Translate("Reading device %s..."), device->GetSerialNumber());
    ScopedWaitHandler waiting([&] {
        if (!progress && started.Time() < kProgressDelayMs)
        {
            LetEventsIn(wxEVT_CATEGORY_UI);
            return;
        }
        if (!progress)
        {
            progress = std::make_unique<BatchProgressDialog>(GetParent(), wxID_ANY, Translate("Device Info"));
            progress->SetStoppingText(Translate("Stopping..."));
            others = std::make_unique<wxWindowDisabler>(progress.get());
            ShowPainted(*progress);
        }
        if (!progress->Advance(reading, 0, 1))
        {
            readStopped = true;
            AbandonDeviceCall();
        }
    });
    DeviceSettings settings;
    bool complete = RefreshStatusPage();
    if (complete)
    {
        try
        {
            const ReadResult read = ReadDeviceSettings(boundDevice, settings);
            LogRead(read, settings);
            complete = read == ReadResult::Ok;
        }
        catch (const DeviceFailure& failure)
        {
            complete = false;
            LogFailure(failure.result);
            if (!readStopped)
                LogMessage("Get device parameter error.", true);
        }
    }
    others.reset();
    progress.reset();
    // What was read stays shown even after a failure, as each value lands as it is read.
    if (!complete)
    {
        ShowSettings(settings);
        return false;
    }
    ShowLoadedSettings(settings);
    LogMessage("Done.", false);
    return true;
}

void DevicePropertyDialog::ShowLoadedSettings(const DeviceSettings& settings)
{
    ShowSettings(settings);
    loaded = settings;
    shown = settings;
    LogMessage("Updating controls...", false);
}

std::array<SettingsPage*, DevicePropertyDialog::PAGE_COUNT> DevicePropertyDialog::SettingsPages() const
{
    return {statusPage, networkPage, serialPage, socketsBook, devicePage};
}

void DevicePropertyDialog::ShowSettings(const DeviceSettings& settings)
{
    for (SettingsPage* page : SettingsPages())
        page->InitValues(settings);
    // The controls' states follow the values at once, not at the next idle time.
    UpdateWindowUI(wxUPDATE_UI_RECURSE);
}

bool DevicePropertyDialog::RefreshStatusPage()
{
    DeviceStatus status;
    bool complete = false;
    {
        // Once the dialog is up it takes input meanwhile, and Cancel gives the read up; while
        // it loads, the load's own progress does.
        std::optional<ScopedWaitHandler> waiting;
        if (IsModal())
        {
            readStopped = false;
            statusReading = true;
            waiting.emplace([this] {
                LetEventsIn(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
                if (readStopped)
                    AbandonDeviceCall();
            });
        }
        try
        {
            ReadDeviceStatus(*device, status);
            complete = true;
        }
        catch (const DeviceFailure& failure)
        {
            LogFailure(failure.result);
        }
        statusReading = false;
    }
    if (readStopped)
        return false;
    statusPage->ShowStatus(status);
    if (status.valuesRead > StatusModel)
        model = status.values[StatusModel];
    if (!complete)
        LogMessage("Refresh status page error.", true);
    return complete;
}

DeviceSettings DevicePropertyDialog::GetEditedSettings() const
{
    DeviceSettings settings = shown;
    for (const SettingsPage* page : SettingsPages())
        page->SaveValues(settings);
    return settings;
}

wxString DevicePropertyDialog::GetEditedName() const { return devicePage->name->GetValue(); }

void DevicePropertyDialog::OnCancelClicked(wxCommandEvent&)
{
    // A read under way is given up, not waited for.
    if (statusReading)
        readStopped = true;
    // Values loaded from a profile may be an hour's planning: not thrown away unasked.
    if (profileNote->IsShown() && !SettingChanges(loaded, GetEditedSettings(), false).empty() &&
        wxMessageBox(Translate("Discard the values loaded from the profile? Nothing of them has been written."),
                     Translate("Confirm"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) != wxYES)
        return;
    if (IsModal())
        EndModal(END_CANCELLED);
}

void DevicePropertyDialog::OnCommandDuringRead(wxCommandEvent& event)
{
    // Cancel acts at once, unless it must ask first (a profile was loaded).
    if (!statusReading || (event.GetId() == ID_CANCEL && !profileNote->IsShown()))
    {
        event.Skip();
        return;
    }
    // The library takes one call at a time: the read is given up, and the button acts once
    // it has returned.
    readStopped = true;
    std::shared_ptr<wxEvent> pressed(event.Clone());
    CallAfter([this, pressed] { ProcessWindowEvent(*pressed); });
}

void DevicePropertyDialog::OnRefreshClicked(wxCommandEvent&) { RefreshStatusPage(); }

void DevicePropertyDialog::OnAutoRefreshClicked(wxCommandEvent& event)
{
    if (event.IsChecked())
        statusTimer->Start(AutoRefreshIntervalMs, wxTIMER_CONTINUOUS);
    else
        statusTimer->Stop();
}

void DevicePropertyDialog::OnStatusTimer(wxTimerEvent&)
{
    // A tick that arrives inside a prompt of a running command waits for the next one.
    if (deviceCommandRunning || statusReading)
        return;
    // A refresh given up for a button goes on at the next tick.
    if (RefreshStatusPage() || readStopped)
        return;
    statusTimer->Stop();
    statusPage->autoRefresh->SetValue(false);
}

wxWindow* DevicePropertyDialog::FieldOf(SettingsField field) const
{
    switch (field)
    {
    case SettingsField::MacAddress: return networkPage->macAddress;
    case SettingsField::IpAddress: return networkPage->ipAddress;
    case SettingsField::NetMask: return networkPage->netMask;
    case SettingsField::Gateway: return networkPage->gateway;
    case SettingsField::Dns: return networkPage->dns;
    case SettingsField::UdpRemoteIp: return socketsBook->udpRemoteIp;
    case SettingsField::UdpLocalPort: return socketsBook->udpLocalPort;
    case SettingsField::UdpRemotePort: return socketsBook->udpRemotePort;
    case SettingsField::MulticastIp: return socketsBook->multicastIp;
    case SettingsField::MulticastLocalPort: return socketsBook->multicastLocalPort;
    case SettingsField::MulticastRemotePort: return socketsBook->multicastRemotePort;
    case SettingsField::ListenPort: return socketsBook->listenPort;
    case SettingsField::NewPassword: return devicePage->newPassword;
    case SettingsField::Name: return devicePage->name;
    case SettingsField::ServerList: return socketsBook->serverList;
    case SettingsField::FrameSplitInterval: return devicePage->splitInterval;
    case SettingsField::FrameSplitLength: return devicePage->splitLength;
    }
    return nullptr;
}

void DevicePropertyDialog::RejectField(const SettingsProblem& problem)
{
    // An address refused for its first byte says why in the log, as Add IP does.
    if (const auto* text = dynamic_cast<const wxTextCtrl*>(FieldOf(problem.field));
        text && FirstByteZero(text->GetValue()))
        LogMessage(kFirstByteZero, true);
    RejectField(problem.field, Translate(problem.message));
}

void DevicePropertyDialog::RejectField(SettingsField field, const wxString& text)
{
    wxWindow* control = FieldOf(field);
    // The field's page is the list-book page it sits on.
    wxWindow* page = control;
    while (page->GetParent() != pageBook)
        page = page->GetParent();
    pageBook->SetSelection(static_cast<size_t>(pageBook->FindPage(page)));
    control->SetFocus();
    if (auto* textField = dynamic_cast<wxTextCtrl*>(control))
        textField->SelectAll();
    else if (auto* spin = dynamic_cast<wxSpinCtrl*>(control))
        spin->SetSelection(-1, -1);
    wxMessageBox(text, "Message", wxOK | wxCENTRE);
}

void DevicePropertyDialog::OnCommitClicked(wxCommandEvent&)
{
    LogMessage("Validating changes...", false);
    const DeviceSettings edited = GetEditedSettings();
    if (const std::optional<SettingsProblem> problem = ValidateSettings(edited, &loaded))
    {
        RejectField(*problem);
        return;
    }
    // A device may keep an address it shares, but is never moved onto another's.
    const bool newAddress = edited.dhcp == 0 && (loaded.dhcp != 0 || edited.ipAddress != loaded.ipAddress);
    if (const DeviceIdentity* holder =
            newAddress ? FindAddressHolder(edited.ipAddress, device->GetId(), listedDevices) : nullptr)
    {
        RejectField(SettingsField::IpAddress, wxString::Format(Translate(kAddressHeldMessage), edited.ipAddress,
                                                               Device(holder->id).GetSerialNumber()));
        return;
    }
    DevicePasswordPrompt passwords(this);
    WriteOptions options;
    options.confirmLoss = [this](DeviceId, const std::vector<ValueLoss>& losses) {
        wxString text;
        for (const ValueLoss& loss : losses)
            text += (loss.key == "name" ? Translate("The device's name goes on after a NUL character, which this "
                                                    "dialog does not show. Writing the name loses that part.")
                                        : wxString::Format(Translate("The device holds %s servers; this dialog shows "
                                                                     "the first %s. Writing the server list loses "
                                                                     "the other %s."),
                                                           std::to_string(loss.held), std::to_string(loss.kept),
                                                           std::to_string(loss.held - loss.kept))) +
                    "\n\n";
        return wxMessageBox(text + Translate("Write anyway?"), Translate("Confirm"),
                            wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) == wxYES;
    };
    // Once reset, the device is waited for and read back, with a progress whose Cancel stops the wait.
    BatchProgressDialog waiting(this, wxID_ANY, Translate("Device Info"));
    options.verifyTimeoutMs = kDefaultVerifyTimeoutMs;
    options.keepVerifying = waiting.RestartProgress();
    {
        DeviceCommandScope scope(deviceCommandRunning);
        lastWrite = CommitDevice(*device, loaded, edited, edited.passwordEnabled == 1 && edited.modifyPassword,
                                 passwords, options);
        waiting.End();
    }
    LogWrite(*lastWrite);
    const WriteReport& report = *lastWrite;
    if (report.error.code == ResultCode::Changed)
    {
        // What the device holds now was read just before: the dialog can show it at once.
        if (wxMessageBox(ResultText(report.error) + "\n\n" + Translate("Reload the settings from the device?"),
                         Translate("Confirm"), wxYES_NO | wxICON_WARNING, this) == wxYES &&
            report.holds)
            ShowLoadedSettings(*report.holds);
        return;
    }
    // A password refused or not given, a loss declined: the prompts have said so.
    if (report.passwordRefused || report.error.code == ResultCode::Declined)
        return;
    const bool done = report.outcome == WriteOutcome::Written || report.outcome == WriteOutcome::Unchanged;
    const bool holdsOther = report.verified && !*report.verified;
    wxMessageBox(DescribeWrite(report), "Message",
                 wxOK | wxCENTRE | (done && report.error.Ok() && !holdsOther ? 0 : wxICON_ERROR));
    // After a failure the person's edits stay, so that OK can be pressed again.
    if (done)
        EndModal(END_COMMITTED);
}

bool DevicePropertyDialog::ConfirmCommand(const char* question)
{
    const wxString identity =
        wxString::Format(Translate("Model: %s\nName: %s\nID: %s\nIP: %s"), ShortDeviceText(model),
                         ShortDeviceText(loaded.name), device->GetSerialNumber(), loaded.ipAddress);
    return wxMessageBox(Translate(question) + "\n\n" + identity, Translate("Confirm"),
                        wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) == wxYES;
}

void DevicePropertyDialog::RunRestart(const char* question, bool factoryDefault)
{
    WriteReport report;
    {
        DeviceCommandScope scope(deviceCommandRunning);
        DevicePasswordPrompt passwords(this);
        report = RestartUnlocked(*device, factoryDefault, passwords, [&] { return ConfirmCommand(question); });
    }
    LogWrite(report);
    // Nothing was sent: the dialog stays.
    if (report.outcome != WriteOutcome::Written && report.outcome != WriteOutcome::Failed)
    {
        if (!report.passwordRefused && report.error.code != ResultCode::Declined)
            LogMessage("Failed to verify password.", true);
        return;
    }
    // Closed whatever the device answered: it may be restarting already.
    EndModal(report.reset ? (factoryDefault ? END_FACTORY_DEFAULT : END_RESET) : END_COMMAND_FAILED);
}

void DevicePropertyDialog::OnFactoryDefaultClicked(wxCommandEvent&)
{
    RunRestart("Reset all settings to factory default?", true);
}

void DevicePropertyDialog::OnResetDeviceClicked(wxCommandEvent&)
{
    RunRestart("Are you sure to reset current device?", false);
}

bool DevicePropertyDialog::RunServerDialog(ServerText& server)
{
    ServerInfoDialog dialog(this, ID_SERVER_DIALOG, Translate("Server Information"), wxDefaultPosition,
                            wxSize(400, 300),
                            wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    dialog.SetServer(server.host, server.port);
    if (dialog.ShowModal() != 0)
        return false;
    server = {dialog.GetServerHost(), dialog.GetServerPort()};
    return true;
}

void DevicePropertyDialog::OnAddServerClicked(wxCommandEvent&)
{
    wxListCtrl* list = socketsBook->serverList;
    const long count = list->GetItemCount();
    if (count >= MaxServers)
    {
        ShowMessage("Server list is full!");
        return;
    }
    ServerText server;
    if (!RunServerDialog(server))
        return;
    const long row = list->InsertItem(count, server.host);
    list->SetItem(row, 1, server.port);
}

void DevicePropertyDialog::OnEditServer(wxCommandEvent&)
{
    wxListCtrl* list = socketsBook->serverList;
    const long row = FirstSelectedRow(list);
    if (row < 0)
        return;
    ServerText server{list->GetItemText(row, 0), list->GetItemText(row, 1)};
    if (!RunServerDialog(server))
        return;
    list->SetItem(row, 0, server.host);
    list->SetItem(row, 1, server.port);
}

void DevicePropertyDialog::OnRemoveServerClicked(wxCommandEvent&)
{
    wxListCtrl* list = socketsBook->serverList;
    const long row = FirstSelectedRow(list);
    if (row < 0)
        return;
    if (list->DeleteItem(row))
        LogMessage("Item deleted.", false);
    else
        LogMessage("Delete Item failed.", true);
}

void DevicePropertyDialog::OnClearServersClicked(wxCommandEvent&) { socketsBook->serverList->DeleteAllItems(); }

void DevicePropertyDialog::OnSaveProfileClicked(wxCommandEvent&)
{
    const DeviceSettings edited = GetEditedSettings();
    if (const std::optional<SettingsProblem> problem = ValidateSettings(edited, &loaded))
    {
        RejectField(*problem);
        return;
    }
    // Cancel (and Escape) saves nothing; No is the default, as for velmora's export.
    const int answer =
        wxMessageBox(Translate("Include the network addresses (DHCP, IP address, net mask, gateway, "
                               "DNS) in the profile?\nA profile with an IP address is for one device "
                               "only."),
                     Translate("Save Profile"), wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_QUESTION, this);
    if (answer == wxCANCEL)
        return;
    // Applied elsewhere, a profile from an unprotected device would switch protection off:
    // only when asked for, No the default.
    const int protection = wxMessageBox(
        wxString::Format(Translate("Include password protection (now %s) in the profile?\nApplied, the profile sets it "
                                   "so on every device it goes to."),
                         Translate(kDisabledEnabledItems[edited.passwordEnabled == 1 ? 1 : 0])),
        Translate("Save Profile"), wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_QUESTION, this);
    if (protection == wxCANCEL)
        return;
    const wxString path = AskFilePath(this, true, "Profile", Translate("Save Profile"),
                                      DeviceFileName(edited.name, device->GetSerialNumber(), "profile", "json"),
                                      Translate("Profiles"), "json");
    if (path.empty())
        return;
    const std::string text = MakeProfile(edited, answer == wxYES, protection == wxYES)
                                 .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n";
    wxString problem;
    if (!WriteFileBytes(path, text, problem))
    {
        wxMessageBox(wxString::Format(Translate("%s could not be written: %s"), path, problem), "Message",
                     wxOK | wxCENTRE | wxICON_ERROR, this);
        return;
    }
    LogMessage(wxString::Format(Translate("Profile saved to %s."), path), false);
}

void DevicePropertyDialog::OnLoadProfileClicked(wxCommandEvent&)
{
    const wxString path =
        AskFilePath(this, false, "Profile", Translate("Load Profile"), wxEmptyString, Translate("Profiles"), "json");
    if (path.empty())
        return;
    // The reasons are velmora's own, so that both tools refuse a file in the same words.
    auto refuse = [this, &path](const std::string& reason) {
        wxMessageBox(wxString::Format(Translate("The profile %s cannot be used: %s"), wxFileName(path).GetFullName(),
                                      wxString::FromUTF8(reason)),
                     "Message", wxOK | wxCENTRE | wxICON_ERROR, this);
    };
    const auto profile = ReadProfileFile(std::string(path.fn_str()));
    if (const auto* problem = std::get_if<std::string>(&profile))
    {
        refuse(*problem);
        return;
    }
    const KeyValues& values = std::get<KeyValues>(profile);
    // A profile carries no password: one being typed counts as velmora's --new-password-file.
    const DeviceSettings edited = GetEditedSettings();
    const std::optional<wxString> newPassword =
        edited.modifyPassword ? std::optional<wxString>(edited.newPassword) : std::nullopt;
    if (const std::optional<ValueProblem> problem = PrecheckValues(values, newPassword))
    {
        refuse(problem->Message());
        return;
    }
    DeviceSettings merged = edited;
    if (const std::optional<std::string> refusal = MergeValues(merged, values, newPassword))
    {
        refuse(*refusal);
        return;
    }
    // The second field stays as typed, for OK to compare.
    merged.confirmPassword = edited.confirmPassword;
    const size_t changed = SettingChanges(edited, merged, false).size();
    ShowSettings(merged);
    shown = merged;
    const wxString note = wxString::Format(Translate("Settings changed by %s: %i; nothing is written before OK."),
                                           wxFileName(path).GetFullName(), static_cast<int>(changed));
    profileNote->SetLabel(note);
    profileNote->SetToolTip(note);
    profileNote->Show();
    // The note takes a line of its own: the dialog grows by it rather than squeezing the pages.
    const wxSize fitting = GetSizer()->ComputeFittingWindowSize(this);
    SetMinSize(fitting);
    wxSize size = GetSize();
    size.IncTo(fitting);
    SetSize(size);
    Layout();
    LogMessage(note, false);
}
