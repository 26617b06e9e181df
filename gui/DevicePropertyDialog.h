#pragma once

#include <array>
#include <memory>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/timer.h>

#include "DeviceSettings.h"
#include "Operations.h"
#include "Workflow.h"

class wxListbook;
class wxStaticText;
class wxListEvent;
class wxWindow;
class StatusPage;
class NetworkPage;
class SerialPage;
class SocketsBook;
class DevicePage;
class SettingsPage;

// Shows and edits the settings of one converter on five pages, and writes them back on OK.
// The settings themselves are read, checked and written by the settings core; the pages
// only move them between the core's value and their controls (InitValues, SaveValues).
class DevicePropertyDialog : public wxDialog
{
public:
    enum
    {
        ID_LISTEN_PORT = 10000,
        ID_DEVICE_NAME = 10001,
        ID_EDIT_SERVER = 10006,
        ID_BAUD_RATE = 10018,
        ID_DATA_BITS = 10019,
        ID_STOP_BITS = 10020,
        ID_PARITY = 10021,
        ID_MAC_ADDRESS = 10022,
        ID_DHCP = 10023,
        ID_IP_ADDRESS = 10024,
        ID_NET_MASK = 10025,
        ID_GATEWAY = 10026,
        ID_DNS = 10027,
        ID_STATUS_PAGE = 10032,
        ID_CONNECTION_LIST = 10033,
        ID_REFRESH = 10034,
        ID_AUTO_REFRESH = 10035,
        ID_SPLIT_INTERVAL = 10036,
        ID_SPLIT_LENGTH = 10037,
        ID_UDP_LOCAL_PORT = 10048,
        ID_UDP_REMOTE_IP = 10049,
        ID_UDP_REMOTE_PORT = 10050,
        ID_MULTICAST_LOCAL_PORT = 10051,
        ID_MULTICAST_IP = 10052,
        ID_MULTICAST_REMOTE_PORT = 10053,
        ID_PASSWORD_STATUS = 10057,
        ID_MODIFY_PASSWORD = 10058,
        ID_NEW_PASSWORD = 10059,
        ID_CONFIRM_PASSWORD = 10060,
        ID_FLOW_CONTROL = 10068,
        ID_PAGE_BOOK = 10085,
        ID_NETWORK_PAGE = 10086,
        ID_SERIAL_PAGE = 10087,
        ID_OK = 10088,
        ID_CANCEL = 10089,
        ID_TCP_AUTO = 10090,
        ID_DEVICE_PAGE = 10091,
        ID_TCP_SERVER = 10092,
        ID_SOCKETS_BOOK = 10093,
        ID_TCP_PAGE = 10094,
        ID_TCP_CLIENT = 10095,
        ID_SERVER_LIST = 10096,
        ID_UDP_PAGE = 10097,
        ID_MULTICAST_PAGE = 10098,
        ID_ADD_SERVER = 10099,
        ID_REMOVE_SERVER = 10100,
        ID_CLEAR_SERVERS = 10101,
        ID_FACTORY_DEFAULT = 10102,
        ID_RESET_DEVICE = 10103,
        ID_SAVE_PROFILE = 10104,
        ID_LOAD_PROFILE = 10105,
        ID_PROFILE_NOTE = 10106,
        ID_SERVER_DIALOG = 10010,
        ID_STATUS_TIMER = 20000,
    };

    // The list-book pages, in order.
    enum Page
    {
        PAGE_STATUS,
        PAGE_NETWORK,
        PAGE_SERIAL,
        PAGE_SOCKETS,
        PAGE_DEVICE,
        PAGE_COUNT
    };

    // What ShowModal returns. Only END_COMMITTED says the edited settings are on the device;
    // after a reset or a factory default its values are whatever it has after its restart. A
    // commit that fails keeps the dialog open.
    enum EndCode
    {
        END_COMMITTED = 0,
        END_CANCELLED = -1,
        END_COMMAND_FAILED = -3,  // a reset or factory default the device did not carry out
        END_RESET = 1,
        END_FACTORY_DEFAULT = 2,
    };

    static constexpr int AutoRefreshIntervalMs = 1000;

    DevicePropertyDialog() = default;
    DevicePropertyDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style);
    ~DevicePropertyDialog() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);

    static wxIcon GetBuiltinIcon(const wxString& name);

    // Binds the device and fills every page from it; false (logged) when a read failed,
    // and then the dialog is not to be shown. A read that takes more than a moment shows its
    // progress over `GetParent()`, with a Cancel that gives it up (WasLoadStopped).
    bool LoadDeviceSettings(Device& device);
    bool WasLoadStopped() const { return readStopped; }
    // The devices of the main window's list: a commit refuses a new address one of them holds.
    void SetListedDevices(std::vector<DeviceIdentity> devices) { listedDevices = std::move(devices); }
    bool RefreshStatusPage();
    void FillChoiceLists();

    wxString GetEditedName() const;
    // The report of the last press on OK that reached the device; none before.
    const WriteReport* GetLastWrite() const { return lastWrite ? &*lastWrite : nullptr; }

    wxListbook* GetPageBook() const { return pageBook; }
    wxTimer& GetStatusTimer() { return *statusTimer; }

    void OnAutoRefreshClicked(wxCommandEvent& event);
    void OnRefreshClicked(wxCommandEvent& event);
    void OnEditServer(wxCommandEvent& event);
    void OnAddServerClicked(wxCommandEvent& event);
    void OnRemoveServerClicked(wxCommandEvent& event);
    void OnClearServersClicked(wxCommandEvent& event);
    void OnFactoryDefaultClicked(wxCommandEvent& event);
    void OnResetDeviceClicked(wxCommandEvent& event);
    void OnCommitClicked(wxCommandEvent& event);
    void OnCancelClicked(wxCommandEvent& event);
    // The edited values, once they pass the checks, as a profile file of velmora's.
    void OnSaveProfileClicked(wxCommandEvent& event);
    // A profile's values merged into the controls as velmora's apply merges them; sent on OK.
    void OnLoadProfileClicked(wxCommandEvent& event);
    void OnStatusTimer(wxTimerEvent& event);

private:
    void BuildControls();
    // What the pages show now, over the values they were last filled from.
    DeviceSettings GetEditedSettings() const;
    void InsertListColumns();
    // The pages in list-book order, each filled from or stored into the settings in turn.
    std::array<SettingsPage*, PAGE_COUNT> SettingsPages() const;
    void ShowSettings(const DeviceSettings& settings);
    // Fills every page with what the device holds, as the settings a commit compares with.
    void ShowLoadedSettings(const DeviceSettings& settings);
    void RejectField(const SettingsProblem& problem);
    // Shows the field's page, selects the field and says `text` (translated).
    void RejectField(SettingsField field, const wxString& text);
    wxWindow* FieldOf(SettingsField field) const;
    // Asks for the password and `question`, then restarts the device (after a factory default
    // if asked); once the user has confirmed, ends the dialog with END_RESET or
    // END_FACTORY_DEFAULT, or END_COMMAND_FAILED when the device refused the command.
    void RunRestart(const char* question, bool factoryDefault);
    // Asks `question` about this device, named by its model, name, ID and IP; No is the default.
    bool ConfirmCommand(const char* question);
    // Opens the server dialog preset with `server`; true with the accepted texts in it.
    bool RunServerDialog(ServerText& server);

    Device* device = nullptr;
    DeviceSettings loaded;
    std::optional<WriteReport> lastWrite;
    std::vector<DeviceIdentity> listedDevices;
    // What the pages were last filled from: the device's values, or those merged with a
    // profile. A page stores only what was edited since, over these.
    DeviceSettings shown;
    wxString model;  // as the Status page read it
    std::unique_ptr<wxTimer> statusTimer;
    // Set while a command that talks to the device (commit, factory default, reset) runs.
    bool deviceCommandRunning = false;
    // Set while the Status page is read: the dialog takes input meanwhile, Cancel, Escape and
    // closing give the read up, and any other button waits until it has been given up.
    bool statusReading = false;
    bool readStopped = false;  // the person gave up the read under way
    void OnCommandDuringRead(wxCommandEvent& event);

    wxListbook* pageBook = nullptr;
    StatusPage* statusPage = nullptr;
    NetworkPage* networkPage = nullptr;
    SerialPage* serialPage = nullptr;
    SocketsBook* socketsBook = nullptr;
    DevicePage* devicePage = nullptr;
    wxStaticText* profileNote = nullptr;  // what the last profile loaded changed

    wxDECLARE_DYNAMIC_CLASS(DevicePropertyDialog);
    wxDECLARE_EVENT_TABLE();
};
