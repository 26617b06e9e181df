#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>
#include <wx/aui/aui.h>
#include <wx/datetime.h>
#include <wx/frame.h>

#include "DeviceListModel.h"
#include "Operations.h"
#include "Workflow.h"

struct BatchResult;
class BatchProgressDialog;
struct WriteReport;
class wxAuiToolBar;
class wxListCtrl;
class wxListEvent;
class wxPanel;
class wxStatusBar;
class wxTextCtrl;

class MainFrame : public wxFrame
{
public:
    enum
    {
        ID_MAINFRAME = 10000,
        ID_SEARCH = 10002,
        ID_SHOW_LOG = 10003,
        ID_LOG_PANEL = 10004,
        ID_LOG_TEXT = 10005,
        ID_DEVICE_LIST = 10007,
        ID_SETUP = 10008,
        ID_STATUS_BAR = 10012,
        ID_TOOLBAR = 10015,
        ID_DEVICE_LIST_PANEL = 10016,
        ID_BUSY_DIALOG = 10031,
        ID_ABOUT_DIALOG = 10038,
        ID_LANGUAGE_ENGLISH = 10053,
        ID_LANGUAGE_SIMPLIFIED_CHINESE = 10054,
        ID_LANGUAGE_TRADITIONAL_CHINESE = 10055,
        ID_CLEAR_LIST = 10056,
        ID_UPDATE_DIALOG = 10069,
        ID_ADD_IP = 10070,
        ID_IP_CONNECT_DIALOG = 10073,
        ID_FIRMWARE_UPDATE = 10077,
        ID_DEVICE_DIALOG = 10084,
        // Many devices at once.
        ID_ASSIGN_ADDRESSES = 10120,
        ID_APPLY_PROFILE = 10121,
        ID_ASSIGN_DIALOG = 10122,
        ID_PROFILE_PREVIEW_DIALOG = 10123,
        ID_BATCH_PROGRESS_DIALOG = 10124,
        ID_BATCH_RESULT_DIALOG = 10125,
        ID_SAVE_LIST = 10126,
        ID_SAVE_LOG = 10127,
        // The selected device's serial line.
        ID_SERIAL_TERMINAL = 10130,
        ID_LINK_TEST = 10131,
    };

    // The status bar's fields: what the list shows, and the newest error line or note on the
    // last command.
    enum
    {
        STATUS_LIST,
        STATUS_ERROR,
        STATUS_FIELD_COUNT
    };

    MainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);
    ~MainFrame() override;

    void LogMessage(const wxString& text, bool isError);

    static wxBitmapBundle GetBuiltinBitmap(const wxString& name);
    static wxIcon GetBuiltinIcon(const wxString& name);

    // The device list and the devices behind its rows, for the commands and their tests.
    wxListCtrl* GetDeviceList() const { return deviceList; }
    // The log pane's text, made on the first call.
    wxTextCtrl* GetLogText();
    wxAuiManager& GetAuiManager() { return auiManager; }
    bool IsTcpMode() const { return tcpMode; }
    // Display position k of the device list shows column GetColumnOrder()[k]
    // (0 model, 1 name, 2 IP, 3 MAC).
    const std::array<int, 4>& GetColumnOrder() const { return columnOrder; }
    // The listed devices; each row's item data is its device's index there.
    const DeviceListModel& GetDevices() const { return deviceModel; }
    // The row that shows the device of `id` (the first, where IDs are shared), or -1.
    long DeviceRow(DeviceId id) const;

    void SearchDevices();
    void ClearDevices();
    void SaveLanguage(int language);

    // Model, name, IP and MAC of each selected row, tab-separated, one line per row (TabSeparatedText).
    wxString SelectedRowsText() const;
    // Sorts the rows by a column (0 model, 1 name, 2 IP, 3 MAC), as a click on its heading does.
    void SortRows(int column, bool ascending);
    // The selected rows, top to bottom.
    std::vector<long> SelectedRows() const;

    // Where the list's context menu opens, in the list's coordinates: at `screenPoint`, or
    // for the keyboard (wxDefaultPosition) under the focused selected row, else the first
    // selected, else the list's corner.
    wxPoint ContextMenuPlace(const wxPoint& screenPoint) const;

    // Opens the first of `places` that exists with the desktop's opener; says where it
    // looked when none does. Help Content passes UserGuidePlaces().
    void OpenUserGuide(const std::vector<wxString>& places);

private:
    void Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);
    void BuildControls();
    void BuildMenuBar();
    void BuildToolBar();
    void RestoreColumnOrder();
    void ScrollLogToEnd();
    void ScrollLogSoon();
    void BuildDeviceListColumns();
    void DescribeFocusedRow(wxListEvent& event);
    // One row per device of the model, in its unsorted order.
    void ListDevices();
    // A row shows its device as the model has it: texts, marks and colours.
    void ShowRow(long row);
    void ShowRows();
    // Each listed device as its row shows it (after a commit, its new address), top row first.
    std::vector<DeviceIdentity> ListedDevices() const;
    // Shows a text about shared addresses beside the list's status, unless an error line of
    // this command is there: then after it.
    void ShowClashText(const wxString& text);

    // Many devices at once.
    // The row Setup opens: the focused one when it is selected, else the first selected.
    long SetupRow() const;
    // The device of a row.
    size_t RowDevice(long row) const;
    // Marks the shared addresses again from what the devices hold now, after writes that
    // moved devices; a row committed to keeps its grey where no clash marks it.
    void RefreshSharedAddresses();
    void ShowBatchResults(const wxString& title, const std::vector<BatchResult>& results);
    // Logs and shows the reports of a batch, and the rows show what each device holds now.
    // `newAddress`, for an assignment, names the address each device was to get.
    void ShowWriteReports(const wxString& title, const std::vector<WriteReport>& reports,
                          const std::function<wxString(DeviceId)>& label,
                          const std::function<wxString(DeviceId)>& newAddress = {});
    void OnAssignAddressesCommand(wxCommandEvent& event);
    void OnApplyProfileCommand(wxCommandEvent& event);
    // Reads the devices, previews the profile for them and, once the person agrees, writes it:
    // one report per device, or none when nothing was written.
    std::optional<std::vector<WriteReport>> PreviewAndApply(const wxString& fileName, const KeyValues& values,
                                                            const std::vector<DeviceId>& ids,
                                                            const std::map<DeviceId, wxString>& labels);
    // Runs the writes of a batch under a progress dialog titled `title`; the devices reset are
    // then waited for and read back. Its progress names each device by `label`.
    std::vector<WriteReport>
    RunBatchCommand(const wxString& title, const std::function<wxString(DeviceId)>& label,
                    const std::function<std::vector<WriteReport>(const WriteOptions&, const BatchProgress&)>& batch);
    // The main window's close box during a batch asks, and then stops the batch as Cancel
    // does; the window closes once the batch's report was shown. During a search or an Add
    // IP it stops them without asking, and the window closes.
    void OnCloseWindow(wxCloseEvent& event);
    // Asks whether to stop the batch under way and close; Yes stops it.
    void AskToStopBatch();
    void CloseIfAsked();

    void OnSearchCommand(wxCommandEvent& event);
    void OnExitCommand(wxCommandEvent& event);
    void OnLanguageCommand(wxCommandEvent& event);
    void OnHelpCommand(wxCommandEvent& event);
    void OnShowLogCommand(wxCommandEvent& event);
    void OnAboutCommand(wxCommandEvent& event);
    void OnFirmwareUpdateCommand(wxCommandEvent& event);
    void OpenDeviceSetup(wxCommandEvent& event);
    void OnAddIpCommand(wxCommandEvent& event);
    TcpReach ConnectHost(const TcpTarget& target);
    TcpReach ScanAddresses(const TcpTarget& target);
    void OnClearListCommand(wxCommandEvent& event);
    void OnSaveListCommand(wxCommandEvent& event);
    void OnSaveLogCommand(wxCommandEvent& event);
    // Serial Terminal and Link Test for the selected device.
    void OnDataCommand(wxCommandEvent& event);
    // Writes `bytes` to a file the user picks; says how it went, `what` once written.
    void SaveFile(const wxString& purpose, const wxString& title, const wxString& fileName, const wxString& kind,
                  const wxString& extension, const std::string& bytes, const char* what, int count);
    void SaveColumnOrder();

    void BeginCommand();
    void SetListStatus(const wxString& text);
    // Logs `text` and shows it beside the list's status until the next command.
    void ShowNote(const wxString& text);
    void SetMinimumSize();
    void RestorePlacement();
    void SavePlacement();
    void RememberNormalPlacement();
    void OnAnyCommand(wxCommandEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnRowSelected(wxListEvent& event);
    void OnRowsMotion(wxMouseEvent& event);
    void OnCopyCommand(wxCommandEvent& event);
    void OnListContextMenu(wxContextMenuEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // The columns share the list's width in the proportions they have.
    void StretchColumns();

    DeviceListModel deviceModel;
    // The progress of the batch under way, if any; and whether the window closes after it.
    BatchProgressDialog* runningBatch = nullptr;
    bool closeAfterBatch = false;
    // Whether a search or an Add IP is under way, and the progress of its scan, if any: the
    // close box stops them, and the window closes once they have returned.
    bool finding = false;
    BatchProgressDialog* runningScan = nullptr;
    // Every line of the log pane with the time it was logged, for Save Log.
    std::vector<std::pair<wxDateTime, wxString>> logEntries;
    wxString shownClashText;  // what the status bar shows of the model's clash summary
    bool tcpMode = false;
    int savedLanguage = 0;  // the one the Language menu shows: stored for the next start
    bool logScrollPending = false;
    std::array<int, 4> columnOrder = {0, 1, 2, 3};
    int sortColumn = -1;
    bool sortAscending = true;
    wxRect normalRect;
    wxAuiManager auiManager;
    wxAuiToolBar* toolBar = nullptr;
    wxPanel* deviceListPanel = nullptr;
    wxListCtrl* deviceList = nullptr;
    wxPanel* logPanel = nullptr;
    wxTextCtrl* logText = nullptr;
    wxStatusBar* statusBar = nullptr;

    wxDECLARE_CLASS(MainFrame);
    wxDECLARE_EVENT_TABLE();
};
