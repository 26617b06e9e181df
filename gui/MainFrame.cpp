#include "MainFrame.h"

#include <algorithm>
#include <map>
#include <wx/arrstr.h>
#include <wx/artprov.h>
#include <wx/aui/auibar.h>
#include <wx/clipbrd.h>
#include <wx/crt.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "AboutDialog.h"
#include "Accessibility.h"
#include "AssignAddressDialog.h"
#include "BatchProgressDialog.h"
#include "BatchResultDialog.h"
#include "BuiltinImages.h"
#include "BusyDialog.h"
#include "Device.h"
#include "DevicePropertyDialog.h"
#include "IpConnectDialog.h"
#include "Language.h"
#include "LinkTestDialog.h"
#include "Log.h"
#include "OperationLog.h"
#include "Operations.h"
#include "PasswordPrompt.h"
#include "Profile.h"
#include "ProfilePreviewDialog.h"
#include "SerialTerminalDialog.h"
#include "Settings.h"
#include "ThemeColours.h"
#include "UpdateDialog.h"
#include "WindowFiles.h"
#include "Workflow.h"

wxIMPLEMENT_CLASS(MainFrame, wxFrame);

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_MENU(ID_SEARCH, MainFrame::OnSearchCommand)
    EVT_MENU(wxID_EXIT, MainFrame::OnExitCommand)
    EVT_MENU_RANGE(ID_LANGUAGE_ENGLISH, ID_LANGUAGE_TRADITIONAL_CHINESE, MainFrame::OnLanguageCommand)
    EVT_MENU(wxID_HELP, MainFrame::OnHelpCommand)
    EVT_MENU(ID_SHOW_LOG, MainFrame::OnShowLogCommand)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAboutCommand)
    EVT_MENU(ID_SETUP, MainFrame::OpenDeviceSetup)
    EVT_MENU(ID_ADD_IP, MainFrame::OnAddIpCommand)
    EVT_MENU(ID_CLEAR_LIST, MainFrame::OnClearListCommand)
    EVT_MENU(ID_SAVE_LIST, MainFrame::OnSaveListCommand)
    EVT_MENU(ID_SAVE_LOG, MainFrame::OnSaveLogCommand)
    EVT_MENU(ID_FIRMWARE_UPDATE, MainFrame::OnFirmwareUpdateCommand)
    EVT_MENU(ID_ASSIGN_ADDRESSES, MainFrame::OnAssignAddressesCommand)
    EVT_MENU(ID_APPLY_PROFILE, MainFrame::OnApplyProfileCommand)
    EVT_MENU(ID_SERIAL_TERMINAL, MainFrame::OnDataCommand)
    EVT_MENU(ID_LINK_TEST, MainFrame::OnDataCommand)
    EVT_COMMAND(ID_DEVICE_LIST, wxEVT_LIST_ITEM_ACTIVATED, MainFrame::OpenDeviceSetup)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// The newest main window takes the program's log lines until it closes.
MainFrame* logFrame = nullptr;

// Rows whose device shares its IP address: amber, unlike the grey of an edited row.
const wxColour kClashColour(255, 236, 179);
constexpr int kClashImage = 0;
// Rows whose device was written from this window.
const wxColour kCommittedColour(192, 192, 192);

void ForwardToLogFrame(const wxString& text, bool isError)
{
    if (logFrame)
        logFrame->LogMessage(text, isError);
}

}  // namespace

MainFrame::MainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style)
{
    Create(parent, id, title, pos, size, style);
}

MainFrame::~MainFrame()
{
    // The device list goes with the frame's children, after this object is no longer a
    // MainFrame: its order is saved here, while both are whole.
    SaveColumnOrder();
    SavePlacement();
    // Its rows lose the focus as it goes, when there is no frame left to describe them.
    deviceList->Unbind(wxEVT_LIST_ITEM_FOCUSED, &MainFrame::DescribeFocusedRow, this);
    auiManager.UnInit();
    if (logFrame == this)
        logFrame = nullptr;
}

void MainFrame::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
{
    wxFrame::Create(parent, id, title, pos, size, style, "frame");
    BuildControls();
    logFrame = this;
    SetLogSink(ForwardToLogFrame);
    SetIcon(GetBuiltinIcon("icons/main16.png"));
    Centre(wxBOTH);
    RestorePlacement();
}

wxBitmapBundle MainFrame::GetBuiltinBitmap(const wxString& name)
{
    return LoadBuiltinBundle(
        name, {"icons/Search16.png", "icons/Setup16.png", "icons/AddIP16.png", "icons/ClearList16.png",
               "icons/update16.png", "icons/Help16.png", "icons/Search32.png", "icons/Setup32.png", "icons/AddIP32.png",
               "icons/ClearList32.png", "icons/Help32.png", "icons/AssignIP16.png", "icons/AssignIP32.png"});
}

wxIcon MainFrame::GetBuiltinIcon(const wxString& name) { return LoadBuiltinIcon(name, {"icons/main16.png"}); }

void MainFrame::BuildControls()
{
    auiManager.SetManagedWindow(this);
    BuildMenuBar();
    BuildToolBar();

    deviceListPanel = new wxPanel(this, ID_DEVICE_LIST_PANEL, wxDefaultPosition, wxSize(-1, 120),
                                  wxBORDER_THEME | wxTAB_TRAVERSAL, "panel");
    auiManager.AddPane(deviceListPanel, wxAuiPaneInfo()
                                            .Name(wxEmptyString)
                                            .Caption(Translate("Device List"))
                                            .BestSize(400, 320)
                                            .MinSize(-1, 50)
                                            .Row(1)
                                            .Position(1)
                                            .Centre()
                                            .Dockable(false)
                                            .CaptionVisible(false)
                                            .CloseButton(false)
                                            .DestroyOnClose(false)
                                            .Resizable(false)
                                            .Floatable(false)
                                            .Movable(false)
                                            .PaneBorder(false));
    auto* listSizer = new wxBoxSizer(wxHORIZONTAL);
    deviceListPanel->SetSizer(listSizer);
    deviceList = new wxListCtrl(deviceListPanel, ID_DEVICE_LIST, wxDefaultPosition, wxSize(100, 120),
                                wxLC_REPORT | wxBORDER_NONE, wxDefaultValidator, "listCtrl");
    listSizer->Add(deviceList, 1, wxEXPAND, 5);
    const wxSize imageSize(16, 16);
    auto* images = new wxImageList(imageSize.x, imageSize.y);
    images->Add(wxArtProvider::GetBitmap(wxART_WARNING, wxART_LIST, imageSize));
    deviceList->AssignImageList(images, wxIMAGE_LIST_SMALL);
    // The list draws its rows itself: a screen reader learns of the row under the focus from
    // the list's description.
    SetAccessibleName(deviceList, Translate("Device list"));
    deviceList->Bind(wxEVT_LIST_ITEM_FOCUSED, &MainFrame::DescribeFocusedRow, this);
    auiManager.GetPane(wxEmptyString).BestSize(listSizer->Fit(deviceListPanel)).MinSize(listSizer->GetMinSize());

    logPanel =
        new wxPanel(this, ID_LOG_PANEL, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel");
    auiManager.AddPane(logPanel, wxAuiPaneInfo()
                                     .Name("ID_LOGPANEL")
                                     .Caption(Translate("Log"))
                                     .BestSize(350, 200)
                                     .Bottom()
                                     .LeftDockable(false)
                                     .RightDockable(false)
                                     .TopDockable(false)
                                     .Resizable(true)
                                     .DestroyOnClose(false)
                                     .Hide());
    auto* logSizer = new wxBoxSizer(wxVERTICAL);
    logPanel->SetSizer(logSizer);
    logText = new wxTextCtrl(logPanel, ID_LOG_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    logSizer->Add(logText, 1, wxEXPAND | wxALL, 0);
    SetAccessibleName(logText, Translate("Log"));

    // A long note is cut short with "...", and whole in the field's tooltip.
    statusBar = new wxStatusBar(this, ID_STATUS_BAR,
                                wxST_SIZEGRIP | wxBORDER_NONE | wxSTB_ELLIPSIZE_END | wxSTB_SHOW_TIPS, "statusBar");
    // What the list shows, and beside it the newest error line until the next command: with
    // the log pane hidden, a failure must still show.
    const int statusWidths[STATUS_FIELD_COUNT] = {-2, -3};
    statusBar->SetFieldsCount(STATUS_FIELD_COUNT, statusWidths);
    SetStatusBar(statusBar);

    auiManager.Update();

    RestoreColumnOrder();
    BuildDeviceListColumns();
    SetMinimumSize();

    // Bound at run time so that they run before the handlers of the event table.
    Bind(wxEVT_MENU, &MainFrame::OnAnyCommand, this);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &MainFrame::OnAnyCommand, this, ID_DEVICE_LIST);
    Bind(wxEVT_MENU, &MainFrame::OnCopyCommand, this, wxID_COPY);
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnCharHook, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        RememberNormalPlacement();
        event.Skip();
    });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        RememberNormalPlacement();
        event.Skip();
    });
    deviceList->Bind(wxEVT_LIST_COL_CLICK, &MainFrame::OnColumnClick, this);
    // A marked row's note shows as a tooltip over it, and in the status bar once selected.
    // The list has no tooltip per row: the window that draws its rows (the list's public
    // implementation member) gets the note of the row under the pointer.
    deviceList->Bind(wxEVT_LIST_ITEM_SELECTED, &MainFrame::OnRowSelected, this);
    reinterpret_cast<wxWindow*>(deviceList->m_mainWin)->Bind(wxEVT_MOTION, &MainFrame::OnRowsMotion, this);
    deviceList->Bind(wxEVT_CONTEXT_MENU, &MainFrame::OnListContextMenu, this);
    deviceList->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        CallAfter(&MainFrame::StretchColumns);
    });
    // A pane that gets its size after it was shown scrolls back to old lines: keep the
    // newest one in view whenever the log's size changes.
    logText->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        ScrollLogSoon();
        event.Skip();
    });

    StartDeviceAccess();
    tcpMode = false;
}

void MainFrame::BuildDeviceListColumns()
{
    // The GTK list cannot reorder its columns itself, so the stored order decides where
    // each column is inserted and every row is written through it.
    const struct
    {
        const char* heading;
        int width;
    } columns[] = {{"Model", 120}, {"Name", 120}, {"IP", 150}, {"Mac", 180}};
    int total = 0;
    for (int position = 0; position < 4; ++position)
    {
        const auto& column = columns[columnOrder[position]];
        deviceList->InsertColumn(position, Translate(column.heading), wxLIST_FORMAT_LEFT);
        deviceList->SetColumnWidth(position, FromDIP(column.width));
        total += FromDIP(column.width);
    }
    // The window opens wide enough for every column, a scroll bar and the border.
    const int wanted = total + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) + FromDIP(12);
    if (GetClientSize().x < wanted)
        SetClientSize(wanted, GetClientSize().y);
}

void MainFrame::StretchColumns()
{
    const int width = deviceList->GetClientSize().x;
    int total = 0;
    for (int position = 0; position < 4; ++position)
        total += deviceList->GetColumnWidth(position);
    if (width <= 0 || total <= 0 || width == total)
        return;
    int given = 0;
    for (int position = 0; position < 3; ++position)
    {
        const int share = std::max(FromDIP(40), deviceList->GetColumnWidth(position) * width / total);
        deviceList->SetColumnWidth(position, share);
        given += share;
    }
    deviceList->SetColumnWidth(3, std::max(FromDIP(40), width - given));
}

void MainFrame::AddDeviceRow(size_t deviceIndex, const std::array<wxString, 4>& cells)
{
    const long row = deviceList->InsertItem(0, cells[columnOrder[0]]);
    deviceList->SetItemData(row, static_cast<long>(deviceIndex));
    for (int position = 1; position < 4; ++position)
        deviceList->SetItem(row, position, cells[columnOrder[position]]);
}

void MainFrame::BuildMenuBar()
{
    struct Item
    {
        int id;
        const char* label;  // nullptr: separator
        const char* picture;
        const char* accelerator = nullptr;  // the key that gives the command from anywhere
    };
    auto buildMenu = [](std::initializer_list<Item> items) {
        auto* menu = new wxMenu;
        for (const Item& item : items)
        {
            if (!item.label)
            {
                menu->AppendSeparator();
                continue;
            }
            const wxString label = Translate(item.label) + (item.accelerator ? "\t" + wxString(item.accelerator) : "");
            auto* menuItem = new wxMenuItem(menu, item.id, label, wxEmptyString, wxITEM_NORMAL);
            if (item.picture)
                menuItem->SetBitmap(GetBuiltinBitmap(item.picture));
            menu->Append(menuItem);
        }
        return menu;
    };

    auto* menuBar = new wxMenuBar;
    menuBar->Append(buildMenu({{ID_SEARCH, "&Search", "icons/Search16.png", "F5"},
                               {ID_SETUP, "Set&up", "icons/Setup16.png"},
                               {ID_ASSIGN_ADDRESSES, "Assign &IP Addresses...", "icons/AssignIP16.png"},
                               {ID_APPLY_PROFILE, "Apply &Profile...", nullptr},
                               {ID_ADD_IP, "&Add IP", "icons/AddIP16.png"},
                               {ID_CLEAR_LIST, "&Clear List", "icons/ClearList16.png"},
                               {0, nullptr, nullptr},
                               {ID_SAVE_LIST, "Save &List...", nullptr},
                               {ID_SAVE_LOG, "Save Lo&g...", nullptr},
                               {0, nullptr, nullptr},
                               {wxID_EXIT, "E&xit", nullptr}}),
                    Translate("&Setup"));
    menuBar->Append(buildMenu({{ID_FIRMWARE_UPDATE, "&Firmware update", "icons/update16.png"},
                               {ID_SERIAL_TERMINAL, "Serial &Terminal...", nullptr},
                               {ID_LINK_TEST, "&Link Test...", nullptr}}),
                    Translate("&Tools"));

    // The Chinese labels read the same in every language, so they bypass Translate.
    // Radio items, so that the menu shows the running language (and later the one chosen
    // for the next start).
    auto* languageMenu = new wxMenu;
    languageMenu->AppendRadioItem(ID_LANGUAGE_ENGLISH, Translate("&English"));
    languageMenu->AppendRadioItem(ID_LANGUAGE_SIMPLIFIED_CHINESE, wxString::FromUTF8("简体中文(&S)"));
    languageMenu->AppendRadioItem(ID_LANGUAGE_TRADITIONAL_CHINESE, wxString::FromUTF8("繁体中文(&T)"));
    savedLanguage = CurrentLanguage();
    languageMenu->Check(ID_LANGUAGE_ENGLISH + savedLanguage, true);
    menuBar->Append(languageMenu, Translate("&Language"));

    menuBar->Append(buildMenu({{wxID_HELP, "Help &Content", "icons/Help16.png"},
                               {ID_SHOW_LOG, "&Log", nullptr},
                               {wxID_ABOUT, "&About", nullptr}}),
                    Translate("&Help"));
    SetMenuBar(menuBar);
}

void MainFrame::BuildToolBar()
{
    toolBar = new wxAuiToolBar(this, ID_TOOLBAR, wxDefaultPosition, wxDefaultSize,
                               wxAUI_TB_TEXT | wxAUI_TB_GRIPPER | wxAUI_TB_HORZ_LAYOUT);
    toolBar->SetToolBitmapSize(wxSize(32, 32));
    const struct
    {
        int id;
        const char* label;  // nullptr: separator
        const char* picture;
    } tools[] = {{ID_SEARCH, "Search", "icons/Search32.png"},
                 {ID_SETUP, "Setup", "icons/Setup32.png"},
                 {ID_ASSIGN_ADDRESSES, "Assign IP", "icons/AssignIP32.png"},
                 {ID_ADD_IP, "Add IP", "icons/AddIP32.png"},
                 {ID_CLEAR_LIST, "Clear List", "icons/ClearList32.png"},
                 {0, nullptr, nullptr},
                 {wxID_HELP, "Help", "icons/Help32.png"}};
    for (const auto& tool : tools)
    {
        if (!tool.label)
            toolBar->AddSeparator();
        else
            toolBar->AddTool(tool.id, Translate(tool.label), GetBuiltinBitmap(tool.picture), wxNullBitmap,
                             wxITEM_NORMAL, wxEmptyString, wxEmptyString, nullptr);
    }
    toolBar->Realize();
    auiManager.AddPane(toolBar, wxAuiPaneInfo()
                                    .ToolbarPane()
                                    .Name("auiToolBar")
                                    .Top()
                                    .Layer(10)
                                    .Gripper(true)
                                    .CaptionVisible(false)
                                    .CloseButton(false)
                                    .DestroyOnClose(false)
                                    .Floatable(false)
                                    .Movable(false)
                                    .Resizable(false)
                                    .LeftDockable(false)
                                    .RightDockable(false));
}

void MainFrame::LogMessage(const wxString& text, bool isError)
{
    const wxString line = (isError ? "[ERROR] " : "* ") + text;
    logText->AppendText(line + "\n");
    logEntries.emplace_back(wxDateTime::UNow(), line);
    ScrollLogSoon();
    if (isError)
    {
        wxString oneLine = line;
        oneLine.Replace("\n", " ");
        statusBar->SetStatusText(oneLine, STATUS_ERROR);
    }
}

void MainFrame::ScrollLogSoon()
{
    // GTK does not scroll a hidden, busy or not yet laid out text view reliably: bring the
    // newest line into view once the event loop runs again.
    if (!logScrollPending)
    {
        logScrollPending = true;
        CallAfter(&MainFrame::ScrollLogToEnd);
    }
}

void MainFrame::ScrollLogToEnd()
{
    logScrollPending = false;
    logText->ShowPosition(logText->GetLastPosition());
}

void MainFrame::OnShowLogCommand(wxCommandEvent&)
{
    auiManager.GetPane(logPanel).Show();
    auiManager.Update();
    ScrollLogToEnd();
    ScrollLogSoon();
}

void MainFrame::OnAnyCommand(wxCommandEvent& event)
{
    BeginCommand();
    event.Skip();
}

void MainFrame::BeginCommand() { statusBar->SetStatusText(wxEmptyString, STATUS_ERROR); }

void MainFrame::SetListStatus(const wxString& text) { statusBar->SetStatusText(text, STATUS_LIST); }

void MainFrame::ShowNote(const wxString& text)
{
    LogMessage(text, false);
    statusBar->SetStatusText(text, STATUS_ERROR);
}

void MainFrame::OnLanguageCommand(wxCommandEvent& event) { SaveLanguage(event.GetId() - ID_LANGUAGE_ENGLISH); }

void MainFrame::SaveLanguage(int language)
{
    if (!StoreLanguageSetting(language))
    {
        // The menu goes back to the language that the next start still has.
        GetMenuBar()->Check(ID_LANGUAGE_ENGLISH + savedLanguage, true);
        wxMessageBox(wxString::Format(Translate("The language could not be saved in %s."), SettingsFilePath()),
                     "Message", wxOK | wxCENTRE | wxICON_ERROR);
        return;
    }
    savedLanguage = language;
    wxMessageBox(Translate("Settings will take effect after the next start."), "Message", wxOK | wxCENTRE);
}

void MainFrame::OnAboutCommand(wxCommandEvent&)
{
    AboutDialog dialog(this, ID_ABOUT_DIALOG, Translate("About"), wxDefaultPosition, wxSize(400, 300),
                       wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog.ShowModal();
}

void MainFrame::OnFirmwareUpdateCommand(wxCommandEvent&)
{
    UpdateDialog dialog(this, ID_UPDATE_DIALOG, Translate("Firmware Update"), wxDefaultPosition, wxSize(400, 300),
                        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog.ShowModal();
}

void MainFrame::OnExitCommand(wxCommandEvent&) { Close(true); }

void MainFrame::OnHelpCommand(wxCommandEvent&) { OpenUserGuide(UserGuidePlaces()); }

void MainFrame::OpenUserGuide(const std::vector<wxString>& places)
{
    const auto guide =
        std::find_if(places.begin(), places.end(), [](const wxString& place) { return wxFileExists(place); });
    if (guide == places.end())
    {
        wxString looked;
        for (const wxString& place : places)
            looked += "\n" + place;
        wxMessageBox(Translate("The user guide was not found. It was looked for in:") + looked, "Message",
                     wxOK | wxCENTRE | wxICON_ERROR, this);
        return;
    }
    // The opener runs on its own; whether a browser then shows the page is the desktop's part.
    if (!wxLaunchDefaultApplication(*guide))
    {
        wxMessageBox(wxString::Format(
                         Translate("The user guide %s could not be opened: no program to open it was found."), *guide),
                     "Message", wxOK | wxCENTRE | wxICON_ERROR, this);
        return;
    }
    ::LogMessage(wxString::Format(Translate("Opening the user guide %s."), *guide), false);
}

void MainFrame::SaveFile(const wxString& purpose, const wxString& title, const wxString& fileName, const wxString& kind,
                         const wxString& extension, const std::string& bytes, const char* what, int count)
{
    const wxString path = AskFilePath(this, true, purpose, title, fileName, kind, extension);
    if (path.empty())
        return;
    wxString problem;
    if (!WriteFileBytes(path, bytes, problem))
    {
        const wxString message = wxString::Format(Translate("%s could not be written: %s"), path, problem);
        ::LogMessage(message, true);
        wxMessageBox(message, "Message", wxOK | wxCENTRE | wxICON_ERROR, this);
        return;
    }
    ShowNote(wxString::Format(Translate(what), count, path));
}

void MainFrame::OnSaveListCommand(wxCommandEvent&)
{
    // As the person sees the list: the columns in their order and language, the rows as sorted.
    std::vector<std::vector<wxString>> rows(1);
    for (int position = 0; position < deviceList->GetColumnCount(); ++position)
    {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        deviceList->GetColumn(position, heading);
        rows[0].push_back(heading.GetText());
    }
    rows[0].push_back(Translate("Device ID"));
    for (long row = 0; row < deviceList->GetItemCount(); ++row)
    {
        std::vector<wxString> cells;
        for (int position = 0; position < deviceList->GetColumnCount(); ++position)
            cells.push_back(deviceList->GetItemText(row, position));
        const auto index = static_cast<size_t>(deviceList->GetItemData(row));
        cells.push_back(index < deviceTable.size() ? deviceTable[index]->GetSerialNumber() : wxString());
        rows.push_back(cells);
    }
    SaveFile("List", Translate("Save List"), "devices.csv", Translate("CSV files"), "csv", CsvDocument(rows),
             "Saved %i devices to %s.", static_cast<int>(rows.size() - 1));
}

void MainFrame::OnSaveLogCommand(wxCommandEvent&)
{
    std::string text;
    int lines = 0;
    for (const auto& [time, entry] : logEntries)
    {
        // A message of several lines gives each of them its time.
        const std::string stamp = LocalTimeText(time).utf8_string() + " ";
        for (const wxString& line : wxSplit(entry, '\n', '\0'))
        {
            text += stamp + line.utf8_string() + "\n";
            ++lines;
        }
    }
    SaveFile("Log", Translate("Save Log"), "velmora-log.txt", Translate("Text files"), "txt", text,
             "Saved %i log lines to %s.", lines);
}

void MainFrame::RestoreColumnOrder()
{
    wxMemoryBuffer stored;
    if (!OpenSettings()->Read("ColumnIndex", &stored))
        return;
    // Anything but a permutation of the four columns is ignored: the list keeps its order.
    if (stored.GetDataLen() != 4)
        return;
    const auto* bytes = static_cast<const unsigned char*>(stored.GetData());
    std::array<int, 4> order{};
    bool seen[4] = {};
    for (int k = 0; k < 4; ++k)
    {
        if (bytes[k] > 3 || seen[bytes[k]])
            return;
        seen[bytes[k]] = true;
        order[k] = bytes[k];
    }
    columnOrder = order;
}

void MainFrame::SaveColumnOrder()
{
    unsigned char bytes[4];
    for (int k = 0; k < 4; ++k)
        bytes[k] = static_cast<unsigned char>(columnOrder[k]);
    wxMemoryBuffer value;
    value.AppendData(bytes, sizeof bytes);
    OpenSettings()->Write("ColumnIndex", value);
}

void MainFrame::OnSearchCommand(wxCommandEvent&)
{
    if (tcpMode)
    {
        ::LogMessage("Switching to VELMORALIB_UDP_MODE", false);
        tcpMode = false;
        UseBroadcast();
    }
    SearchDevices();
}

void MainFrame::SearchDevices()
{
    SetListStatus(wxEmptyString);
    ClearDevices();
    ::LogMessage("Start serach...", false);

    FoundDevices found;
    Identities identities;
    {
        // The identity reads too: a slow device must not leave the windows unpainted.
        BusyDialog busy(this, Translate("Searching, please wait..."), ID_BUSY_DIALOG, Translate("Busy Dialog"),
                        wxDefaultPosition, wxSize(400, 300), wxBORDER_STATIC | wxTAB_TRAVERSAL);
        found = FindDevices();
        if (found.result.Ok())
            identities = IdentifyDevices(found.ids);
    }
    LogSearch(found);
    LogIdentifyFailures(identities);
    if (found.result.code == ResultCode::Timeout)
    {
        ::LogMessage(Translate("No device found!"), false);
        SetListStatus(Translate("No device found!"));
        return;
    }
    if (!found.result.Ok())
        return;
    deviceTable.reserve(found.ids.size());
    for (DeviceId id : found.ids)
        deviceTable.push_back(std::make_unique<Device>(id));

    std::vector<size_t> deviceIndexes;
    for (const DeviceIdentity& identity : identities.listed)
    {
        const auto index =
            static_cast<size_t>(std::find(found.ids.begin(), found.ids.end(), identity.id) - found.ids.begin());
        deviceIndexes.push_back(index);
        AddDeviceRow(index, {identity.model, identity.name, identity.ipAddress, identity.macAddress});
    }
    // A device that answered the search but not its identity reads is there all the same.
    for (const IdentifyFailure& failure : identities.failed)
    {
        const auto index =
            static_cast<size_t>(std::find(found.ids.begin(), found.ids.end(), failure.id) - found.ids.begin());
        AddDeviceRow(index,
                     {Translate("not identified"), Translate(failure.result.message), wxEmptyString, wxEmptyString});
        deviceList->SetItemImage(deviceList->FindItem(-1, static_cast<wxUIntPtr>(index)), kClashImage);
    }
    const int listed = static_cast<int>(found.ids.size());
    SetListStatus(wxString::Format(Translate(listed == 1 ? "%i device found" : "%i devices found"), listed));
    MarkSharedAddresses(identities.listed, deviceIndexes);
    sharedIds = found.sharedIds;
    MarkSharedIds();
}

namespace {

// How the status bar names a device: its name and its MAC address, which its label shows.
wxString DeviceLabel(const DeviceIdentity& identity)
{
    return identity.name.empty() ? identity.macAddress : identity.name + " (" + identity.macAddress + ")";
}

}  // namespace

void MainFrame::MarkSharedAddresses(const std::vector<DeviceIdentity>& listed, const std::vector<size_t>& deviceIndexes,
                                    bool quiet)
{
    for (const SharedAddress& shared : FindSharedAddresses(listed))
    {
        const wxString line = wxString::Format(Translate("%i devices share %s"),
                                               static_cast<int>(shared.holders.size()), shared.ipAddress);
        if (!quiet)
            ::LogMessage(line, false);
        clashSummary += (clashSummary.empty() ? "" : "; ") + line;
        for (size_t holder : shared.holders)
        {
            wxString others;
            for (size_t other : shared.holders)
            {
                if (other != holder)
                    others += (others.empty() ? "" : ", ") + DeviceLabel(listed[other]);
            }
            MarkClash(deviceIndexes[holder],
                      wxString::Format(Translate("%s is also held by: %s"), shared.ipAddress, others));
        }
    }
    if (!clashSummary.empty())
        ShowClashText(clashSummary);
}

void MainFrame::MarkSharedIds()
{
    for (const SharedId& shared : sharedIds)
    {
        const auto device =
            std::find_if(deviceTable.begin(), deviceTable.end(),
                         [&](const std::unique_ptr<Device>& held) { return held->GetId() == shared.id; });
        const wxString line =
            wxString::Format(Translate("%i devices answer as ID %s"), shared.devices, (*device)->GetSerialNumber());
        clashSummary += (clashSummary.empty() ? "" : "; ") + line;
        MarkClash(static_cast<size_t>(device - deviceTable.begin()), Translate(kSharedIdRefusal));
    }
    if (!sharedIds.empty())
        ShowClashText(clashSummary);
}

void MainFrame::MarkClash(size_t deviceIndex, const wxString& note)
{
    const auto index = static_cast<wxIntPtr>(deviceIndex);
    clashNotes[index] = note;
    const long row = deviceList->FindItem(-1, static_cast<wxUIntPtr>(index));
    // A device whose identity could not be read has no row.
    if (row < 0)
        return;
    deviceList->SetItemImage(row, kClashImage);
    deviceList->SetItemBackgroundColour(row, kClashColour);
    deviceList->SetItemTextColour(row, TextOn(kClashColour));
}

std::vector<DeviceIdentity> MainFrame::ListedDevices() const
{
    std::vector<DeviceIdentity> listed;
    for (long row = 0; row < deviceList->GetItemCount(); ++row)
        listed.push_back(RowIdentity(row));
    return listed;
}

void MainFrame::ShowClashText(const wxString& text)
{
    const wxString shown = statusBar->GetStatusText(STATUS_ERROR);
    shownClashText = shown.empty() || shown == shownClashText ? text : shown + "  " + text;
    statusBar->SetStatusText(shownClashText, STATUS_ERROR);
}

void MainFrame::OnRowSelected(wxListEvent& event)
{
    event.Skip();
    if (clashSummary.empty())
        return;
    const auto note = clashNotes.find(static_cast<wxIntPtr>(event.GetData()));
    ShowClashText(note != clashNotes.end() ? note->second : clashSummary);
}

void MainFrame::OnRowsMotion(wxMouseEvent& event)
{
    event.Skip();
    int flags = 0;
    const long row = deviceList->HitTest(event.GetPosition(), flags);
    const auto index = row < 0 ? wxIntPtr(-1) : static_cast<wxIntPtr>(deviceList->GetItemData(row));
    const auto note = clashNotes.find(index);
    // The grey of a written row says nothing to someone who cannot tell it from white.
    const wxString tip = note != clashNotes.end() ? note->second
                         : committedDevices.count(index)
                             ? Translate("Settings were written to this device from this window.")
                             : wxString();
    auto* rows = static_cast<wxWindow*>(event.GetEventObject());
    if (rows->GetToolTipText() == tip)
        return;
    if (tip.empty())
        rows->UnsetToolTip();
    else
        rows->SetToolTip(tip);
}

void MainFrame::DescribeFocusedRow(wxListEvent& event)
{
    event.Skip();
    if (event.GetIndex() < 0 || event.GetIndex() >= deviceList->GetItemCount())
        return;
    wxString cells;
    for (int column = 0; column < deviceList->GetColumnCount(); ++column)
        cells += (column ? ", " : "") + deviceList->GetItemText(event.GetIndex(), column);
    SetAccessibleDescription(deviceList, cells);
}

void MainFrame::ClearDevices()
{
    deviceTable.clear();
    deviceList->DeleteAllItems();
    clashNotes.clear();
    clashSummary.clear();
    shownClashText.clear();
    sharedIds.clear();
    committedDevices.clear();
    // An empty list says nothing; a count or "none found" would describe an earlier one.
    SetListStatus(wxEmptyString);
    sortColumn = -1;
    deviceList->RemoveSortIndicator();
}

void MainFrame::OnAddIpCommand(wxCommandEvent&)
{
    IpConnectDialog dialog(this, ID_IP_CONNECT_DIALOG, Translate("Add IP"), wxDefaultPosition, wxSize(400, 300),
                           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    if (dialog.ShowModal() != 0)
    {
        ::LogMessage("Canceled connection.", false);
        return;
    }
    // The list, its marks and its written rows stay until a connection is made: a cancelled
    // or failed Add IP loses nothing, and its devices stay reachable by broadcast.
    const bool fromBroadcast = !tcpMode;
    if (fromBroadcast)
    {
        ::LogMessage("Switching to VELMORALIB_TCP_MODE", false);
        tcpMode = true;
        UseTcp();
    }
    const TcpTarget& target = dialog.GetTarget();
    const TcpReach reach = target.IsSingleHost() ? ConnectHost(target) : ScanAddresses(target);
    if (reach.answered > 0)
    {
        SearchDevices();
        return;
    }
    if (fromBroadcast)
    {
        ::LogMessage("Switching to VELMORALIB_UDP_MODE", false);
        tcpMode = false;
        UseBroadcast();
    }
}

TcpReach MainFrame::ConnectHost(const TcpTarget& target)
{
    BusyDialog busy(this, Translate("Connecting, please wait..."), ID_BUSY_DIALOG, Translate("Busy Dialog"),
                    wxDefaultPosition, wxSize(400, 300), wxBORDER_STATIC | wxTAB_TRAVERSAL);
    const TcpReach reach = ConnectTcpTargets({target}, kHostConnectTimeoutMs, kRangeConnectTimeoutMs);
    LogUnreached(reach);
    return reach;
}

// A block can take minutes: its progress is shown, and Cancel keeps the devices found so far.
TcpReach MainFrame::ScanAddresses(const TcpTarget& target)
{
    BatchProgressDialog progress(this, ID_BATCH_PROGRESS_DIALOG, Translate("Add IP"));
    progress.SetStoppingText(Translate("Stopping..."));
    progress.Begin();
    const TcpReach reach = ConnectTcpTargets(
        {target}, kHostConnectTimeoutMs, kRangeConnectTimeoutMs, [&progress](uint64_t tried, uint64_t count) {
            return progress.Advance(
                wxString::Format(Translate("%s of %s addresses tried"), std::to_string(tried), std::to_string(count)),
                static_cast<int>(tried), static_cast<int>(count));
        });
    progress.End();
    LogUnreached(reach);
    ::LogMessage(wxString::Format(Translate("%s addresses tried: %s answered, %s silent"), std::to_string(reach.tried),
                                  std::to_string(reach.answered), std::to_string(reach.silent)),
                 false);
    if (reach.stopped)
        ::LogMessage(wxString::Format(Translate("Stopped: %s addresses were not tried."),
                                      std::to_string(target.AddressCount() - reach.tried)),
                     false);
    return reach;
}

void MainFrame::OnClearListCommand(wxCommandEvent&) { ClearDevices(); }

void MainFrame::OpenDeviceSetup(wxCommandEvent& event)
{
    ::LogMessage("Initializing device setup...", false);
    // A double click opens the row clicked, whatever else is selected.
    const auto* activated = dynamic_cast<const wxListEvent*>(&event);
    const long row = activated ? activated->GetIndex() : SetupRow();
    if (row < 0)
    {
        ::LogMessage("Nothing selected.", false);
        return;
    }
    const auto index = static_cast<size_t>(deviceList->GetItemData(row));
    if (index >= deviceTable.size())
    {
        ::LogMessage("Index error, it should not happen!", true);
        return;
    }
    DevicePropertyDialog dialog(this, ID_DEVICE_DIALOG, Translate("Device Info"), wxDefaultPosition, wxSize(400, 300),
                                wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog.SetListedDevices(ListedDevices());
    if (!dialog.LoadDeviceSettings(*deviceTable[index]))
    {
        if (dialog.WasLoadStopped())
            ShowNote(Translate("Stopped."));
        else
            ::LogMessage("Get device data error.", true);
        return;
    }
    // The device restarts after a reset or a factory default: what it has then, only a
    // search can tell, and the row keeps what the last one found.
    const wxString serial = deviceTable[index]->GetSerialNumber();
    const int ended = dialog.ShowModal();
    if (ended == DevicePropertyDialog::END_RESET)
        ShowNote(wxString::Format(Translate("Device %s was reset; search again to see its current values."), serial));
    else if (ended == DevicePropertyDialog::END_FACTORY_DEFAULT)
        ShowNote(wxString::Format(
            Translate("Device %s was returned to its factory settings; search again to see its current values."),
            serial));
    // What the device held after the last write, read back: also when a failed write was
    // left with Cancel.
    else if (const WriteReport* report = dialog.GetLastWrite(); report && report->holds)
    {
        ShowDeviceHolds(index, *report->holds, !report->written.empty() || !report->unconfirmed.empty());
        RefreshSharedAddresses();
    }
}

namespace {

// Sort keys of the rows, by item data. Addresses compare by their numbers, texts
// without regard to letter case.
struct RowSortKeys
{
    std::map<wxIntPtr, wxString> keys;
    bool ascending = true;
};

wxString SortKey(int column, const wxString& cell)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (column == 2 && wxSscanf(cell, "%u.%u.%u.%u", &a, &b, &c, &d) == 4)
        return wxString::Format("%03u.%03u.%03u.%03u", a, b, c, d);
    return cell.Lower();
}

int wxCALLBACK CompareRows(wxIntPtr first, wxIntPtr second, wxIntPtr data)
{
    const auto& sort = *reinterpret_cast<const RowSortKeys*>(data);
    int order = sort.keys.at(first).compare(sort.keys.at(second));
    if (order == 0)  // equal keys keep the order of the search result
        order = first < second ? -1 : (first > second ? 1 : 0);
    return sort.ascending ? order : -order;
}

}  // namespace

void MainFrame::OnColumnClick(wxListEvent& event)
{
    const int position = event.GetColumn();
    if (position < 0 || position >= 4)
        return;
    const int column = columnOrder[position];
    SortRows(column, column == sortColumn ? !sortAscending : true);
}

void MainFrame::SortRows(int column, bool ascending)
{
    // The rows move, their item data with them, so each still opens its own device.
    int position = 0;
    while (columnOrder[position] != column)
        ++position;
    RowSortKeys sort;
    sort.ascending = ascending;
    for (long row = 0; row < deviceList->GetItemCount(); ++row)
        sort.keys[deviceList->GetItemData(row)] = SortKey(column, deviceList->GetItemText(row, position));
    deviceList->SortItems(CompareRows, reinterpret_cast<wxIntPtr>(&sort));
    deviceList->ShowSortIndicator(position, ascending);
    sortColumn = column;
    sortAscending = ascending;
}

wxString MainFrame::SelectedRowsText() const
{
    wxString text;
    for (long row : SelectedRows())
    {
        wxString cells[4];
        for (int position = 0; position < 4; ++position)
            cells[columnOrder[position]] = deviceList->GetItemText(row, position);
        if (!text.empty())
            text += "\n";
        text += cells[0] + "\t" + cells[1] + "\t" + cells[2] + "\t" + cells[3];
    }
    return text;
}

void MainFrame::OnCopyCommand(wxCommandEvent&)
{
    const wxString text = SelectedRowsText();
    if (text.empty())
        return;
    wxClipboardLocker clipboard;
    if (!clipboard)
        return;
    wxTheClipboard->SetData(new wxTextDataObject(text));
}

void MainFrame::OnDataCommand(wxCommandEvent& event)
{
    const long row = SetupRow();
    const size_t index = row < 0 ? deviceTable.size() : static_cast<size_t>(deviceList->GetItemData(row));
    if (index >= deviceTable.size())
    {
        ::LogMessage("Nothing selected.", false);
        return;
    }
    if (event.GetId() == ID_LINK_TEST)
        ShowLinkTest(this, *deviceTable[index]);
    else
        ShowSerialTerminal(this, *deviceTable[index]);
}

wxPoint MainFrame::ContextMenuPlace(const wxPoint& screenPoint) const
{
    if (screenPoint != wxDefaultPosition)
        return deviceList->ScreenToClient(screenPoint);
    const long row = SetupRow();
    wxRect rect;
    if (row < 0 || !deviceList->GetItemRect(row, rect))
        return wxPoint(0, 0);
    return wxPoint(rect.x + FromDIP(20), rect.GetBottom());
}

void MainFrame::OnListContextMenu(wxContextMenuEvent& event)
{
    wxMenu menu;
    menu.Append(wxID_COPY, Translate("Copy"));
    menu.AppendSeparator();
    menu.Append(ID_ASSIGN_ADDRESSES, Translate("Assign &IP Addresses..."));
    menu.Append(ID_APPLY_PROFILE, Translate("Apply &Profile..."));
    const bool anySelected = deviceList->GetSelectedItemCount() > 0;
    for (int id :
         {static_cast<int>(wxID_COPY), static_cast<int>(ID_ASSIGN_ADDRESSES), static_cast<int>(ID_APPLY_PROFILE)})
        menu.Enable(id, anySelected);
    menu.AppendSeparator();
    for (const auto& [id, label] :
         {std::pair<int, const char*>{ID_SERIAL_TERMINAL, "Serial &Terminal..."}, {ID_LINK_TEST, "&Link Test..."}})
        menu.Enable(menu.Append(id, Translate(label))->GetId(), anySelected);
    // From the keyboard it opens under the selected row; from the pointer, at the pointer.
    if (event.GetPosition() == wxDefaultPosition)
        PopupMenu(&menu, ScreenToClient(deviceList->ClientToScreen(ContextMenuPlace(wxDefaultPosition))));
    else
        PopupMenu(&menu);
}

void MainFrame::OnCharHook(wxKeyEvent& event)
{
    // Ctrl+C on the list copies its rows; everywhere else (the log) it keeps its own meaning.
    const wxWindow* focus = FindFocus();
    const bool inList = focus && (focus == deviceList || focus->GetParent() == deviceList);
    if (inList && event.GetModifiers() == wxMOD_CONTROL && (event.GetKeyCode() == 'C' || event.GetKeyCode() == 'c'))
    {
        wxCommandEvent copy(wxEVT_MENU, wxID_COPY);
        copy.SetEventObject(this);
        ProcessWindowEvent(copy);
        return;
    }
    if (inList && event.GetModifiers() == wxMOD_CONTROL && (event.GetKeyCode() == 'A' || event.GetKeyCode() == 'a'))
    {
        for (long row = 0; row < deviceList->GetItemCount(); ++row)
            deviceList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        return;
    }
    // The keyboard's ways to the context menu, which opens at the selected row.
    const bool menuKey = (event.GetKeyCode() == WXK_MENU && !event.HasAnyModifiers()) ||
                         (event.GetKeyCode() == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT);
    if (inList && menuKey)
    {
        wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, deviceList->GetId(), wxDefaultPosition);
        menu.SetEventObject(deviceList);
        deviceList->ProcessWindowEvent(menu);
        return;
    }
    event.Skip();
}

void MainFrame::SetMinimumSize()
{
    // Smaller than the whole toolbar above a few rows of the list, the window is of no use.
    const int rowHeight = deviceList->GetCharHeight() + 8;
    const int listHeight = 2 * rowHeight + 4 * rowHeight;  // the headings, then four rows
    const wxSize toolbarSize = toolBar->GetBestSize();
    SetMinClientSize(wxSize(toolbarSize.x + 8, toolbarSize.y + listHeight));
}

void MainFrame::RememberNormalPlacement()
{
    if (!IsMaximized() && !IsIconized() && !IsFullScreen())
        normalRect = GetRect();
}

namespace {

// Wayland lets no program place its windows or learn where they are: there only the size
// is restored and kept, and the place remembered under X stays for the next X session.
bool PlacesItsWindows() { return wxGetDisplayInfo().type != wxDisplayWayland; }

}  // namespace

void MainFrame::RestorePlacement()
{
    normalRect = GetRect();
    WindowPlacement placement;
    if (!LoadWindowPlacement(placement))
        return;
    const wxRect rect(placement.x, placement.y, placement.width, placement.height);
    if (!PlacesItsWindows())
        SetSize(rect.GetSize());
    // A screen that has gone since would leave the window out of sight: then it stays centred.
    else if (wxDisplay::GetFromPoint(rect.GetTopLeft() + wxPoint(rect.width / 2, 10)) == wxNOT_FOUND)
        return;
    else
        SetSize(rect);
    normalRect = GetRect();
    if (placement.maximized)
        Maximize(true);
}

void MainFrame::SavePlacement()
{
    RememberNormalPlacement();
    WindowPlacement placement{normalRect.x, normalRect.y, normalRect.width, normalRect.height, IsMaximized()};
    WindowPlacement before;
    if (!PlacesItsWindows() && LoadWindowPlacement(before))
    {
        placement.x = before.x;
        placement.y = before.y;
    }
    StoreWindowPlacement(placement);
}

// Many devices at once: Assign IP Addresses and Apply Profile on the selected rows.

std::vector<long> MainFrame::SelectedRows() const
{
    std::vector<long> rows;
    for (long row = deviceList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
         row = deviceList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    return rows;
}

long MainFrame::SetupRow() const
{
    const long focused = deviceList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (focused >= 0 && deviceList->GetItemState(focused, wxLIST_STATE_SELECTED))
        return focused;
    return deviceList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

DeviceIdentity MainFrame::RowIdentity(long row) const
{
    wxString cells[4];
    for (int position = 0; position < 4; ++position)
        cells[columnOrder[position]] = deviceList->GetItemText(row, position);
    return {deviceTable.at(deviceList->GetItemData(row))->GetId(), cells[0], cells[1], cells[2], cells[3]};
}

void MainFrame::ShowDeviceHolds(size_t deviceIndex, const DeviceSettings& holds, bool written)
{
    const auto index = static_cast<wxIntPtr>(deviceIndex);
    const long row = deviceList->FindItem(-1, static_cast<wxUIntPtr>(index));
    if (row < 0)
        return;
    if (written)
        committedDevices.insert(index);
    // Cells are written by display position; columns 1 to 3 are name, IP and MAC.
    const wxString cells[4] = {wxEmptyString, holds.name, holds.ipAddress, holds.macAddress};
    for (int column = 1; column < 4; ++column)
    {
        const auto position = std::find(columnOrder.begin(), columnOrder.end(), column) - columnOrder.begin();
        deviceList->SetItem(row, static_cast<long>(position), cells[column]);
    }
}

void MainFrame::RefreshSharedAddresses()
{
    const wxString before = clashSummary;
    // The old text goes from the status bar unless a newer line replaced it.
    if (!shownClashText.empty() && statusBar->GetStatusText(STATUS_ERROR) == shownClashText)
        statusBar->SetStatusText(wxEmptyString, STATUS_ERROR);
    // A row's colour cannot be taken back, only replaced: the rows marked before get the
    // list's own colour, or the grey of a written row.
    for (const auto& [index, note] : clashNotes)
    {
        const long row = deviceList->FindItem(-1, static_cast<wxUIntPtr>(index));
        deviceList->SetItemImage(row, -1);
        deviceList->SetItemBackgroundColour(row, deviceList->GetBackgroundColour());
        deviceList->SetItemTextColour(row, deviceList->GetForegroundColour());
    }
    for (wxIntPtr index : committedDevices)
    {
        const long row = deviceList->FindItem(-1, static_cast<wxUIntPtr>(index));
        deviceList->SetItemBackgroundColour(row, kCommittedColour);
        deviceList->SetItemTextColour(row, TextOn(kCommittedColour));
    }
    clashNotes.clear();
    clashSummary.clear();
    shownClashText.clear();
    // The devices in the order the search listed them, so that each shared address names
    // its holders as the search did.
    std::map<size_t, long> rowOf;
    for (long row = 0; row < deviceList->GetItemCount(); ++row)
        rowOf[static_cast<size_t>(deviceList->GetItemData(row))] = row;
    std::vector<DeviceIdentity> listed;
    std::vector<size_t> deviceIndexes;
    for (const auto& [index, row] : rowOf)
    {
        listed.push_back(RowIdentity(row));
        deviceIndexes.push_back(index);
    }
    MarkSharedAddresses(listed, deviceIndexes, true);
    // A write changes no device's ID: those marks stand until a new search.
    MarkSharedIds();
    if (clashSummary != before)
        ::LogMessage(clashSummary.empty() ? Translate("No two listed devices share an IP address now.") : clashSummary,
                     false);
}

void MainFrame::ShowWriteReports(const wxString& title, const std::vector<WriteReport>& reports,
                                 const std::function<size_t(DeviceId)>& deviceIndexOf,
                                 const std::function<wxString(DeviceId)>& label,
                                 const std::function<wxString(DeviceId)>& newAddress)
{
    std::vector<BatchResult> results;
    for (const WriteReport& report : reports)
    {
        if (report.holds)
            ShowDeviceHolds(deviceIndexOf(report.id), *report.holds,
                            !report.written.empty() || !report.unconfirmed.empty());
        LogWrite(report);
        results.push_back(ToBatchResult(label(report.id), report));
        if (newAddress)
            results.back().newAddress = newAddress(report.id);
        ::LogMessage(DescribeBatchResult(results.back()), results.back().outcome == BatchOutcome::NotWritten ||
                                                              results.back().outcome == BatchOutcome::PartlyWritten);
    }
    RefreshSharedAddresses();
    ShowBatchResults(title, results);
}

void MainFrame::ShowBatchResults(const wxString& title, const std::vector<BatchResult>& results)
{
    BatchResultDialog dialog(this, ID_BATCH_RESULT_DIALOG, title, results);
    ShowNote(dialog.GetSummary());
    dialog.ShowModal();
}

void MainFrame::OnAssignAddressesCommand(wxCommandEvent&)
{
    const std::vector<long> rows = SelectedRows();
    if (rows.empty())
    {
        ::LogMessage("Nothing selected.", false);
        return;
    }
    std::vector<DeviceIdentity> chosen;
    std::map<DeviceId, size_t> deviceIndexOf;
    for (long row : rows)
    {
        chosen.push_back(RowIdentity(row));
        deviceIndexOf[chosen.back().id] = static_cast<size_t>(deviceList->GetItemData(row));
    }
    AssignAddressDialog dialog(this, ID_ASSIGN_DIALOG, Translate("Assign IP Addresses"), chosen, ListedDevices());
    if (dialog.ShowModal() != wxID_OK)
        return;
    const AddressRequest request = dialog.GetRequest();
    const std::vector<PlannedAddress>& planned = dialog.GetPlan().devices;
    std::map<DeviceId, wxString> labels;
    for (const PlannedAddress& device : planned)
        labels[device.device.id] = DeviceLabel(device.device);
    BatchPassword password(this);
    std::vector<WriteReport> reports;
    {
        BatchProgressDialog progress(this, ID_BATCH_PROGRESS_DIALOG, Translate("Assigning IP addresses"));
        progress.Begin();
        reports = AssignAddresses(planned, request, password, WriteOptions(),
                                  progress.DeviceProgress([&labels](DeviceId id) { return labels.at(id); }));
        progress.End();
    }
    std::map<DeviceId, wxString> newAddresses;
    for (const PlannedAddress& device : planned)
        newAddresses[device.device.id] = device.to;
    ShowWriteReports(
        Translate("Assign IP Addresses"), reports, [&](DeviceId id) { return deviceIndexOf.at(id); },
        [&labels](DeviceId id) { return labels.at(id); }, [&newAddresses](DeviceId id) { return newAddresses.at(id); });
}

void MainFrame::OnApplyProfileCommand(wxCommandEvent&)
{
    const std::vector<long> rows = SelectedRows();
    if (rows.empty())
    {
        ::LogMessage("Nothing selected.", false);
        return;
    }
    wxFileDialog chooser(this, Translate("Apply Profile"), StartFolder("Profile"), wxEmptyString,
                         Translate("Profiles (*.json)|*.json|All files (*)|*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString path = chooser.GetPath();
    StoreLastFolder("Profile", wxFileName(path).GetPath());
    const auto profile = ReadProfileFile(path.utf8_string());
    const auto* values = std::get_if<KeyValues>(&profile);
    std::optional<ValueProblem> problem;
    wxString refusal;
    if (!values)
        refusal = wxString::FromUTF8(std::get<std::string>(profile));
    else if ((problem = PrecheckValues(*values, std::nullopt)))
        refusal = wxString::FromUTF8(problem->Message());
    else if (SetsIpAddress(*values) && rows.size() > 1)
        refusal = Translate("A profile with an IP address goes to one device only.");
    if (!refusal.empty())
    {
        ::LogMessage(path + ": " + refusal, true);
        wxMessageBox(path + "\n\n" + refusal, "Message", wxOK | wxCENTRE | wxICON_ERROR, this);
        return;
    }

    std::vector<ProfilePreview> previews;
    std::vector<wxString> devices;
    std::map<DeviceId, size_t> deviceIndexOf;
    std::map<DeviceId, wxString> labels;
    {
        BusyDialog busy(this, Translate("Reading the devices, please wait..."), ID_BUSY_DIALOG,
                        Translate("Busy Dialog"), wxDefaultPosition, wxSize(400, 300),
                        wxBORDER_STATIC | wxTAB_TRAVERSAL);
        for (long row : rows)
        {
            const auto index = static_cast<size_t>(deviceList->GetItemData(row));
            previews.push_back(PreviewProfile(*deviceTable.at(index), *values, std::nullopt));
            devices.push_back(DeviceLabel(RowIdentity(row)));
            deviceIndexOf[previews.back().id] = index;
            labels[previews.back().id] = devices.back();
        }
    }
    ProfilePreviewDialog dialog(this, ID_PROFILE_PREVIEW_DIALOG, Translate("Apply Profile"),
                                wxFileName(path).GetFullName(), previews, devices);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // Switched off by a profile saved from an unprotected device, a protected one is open
    // to anybody: asked once more, No the default.
    if (dialog.ProtectionSwitchedOff() > 0 &&
        wxMessageBox(wxString::Format(Translate("The profile switches password protection off on %i of the devices. "
                                                "Write it all the same?"),
                                      dialog.ProtectionSwitchedOff()),
                     Translate("Apply Profile"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) != wxYES)
    {
        ::LogMessage("Nothing was written.", false);
        return;
    }

    BatchPassword password(this);
    std::vector<WriteReport> reports;
    {
        BatchProgressDialog progress(this, ID_BATCH_PROGRESS_DIALOG, Translate("Applying the profile"));
        progress.Begin();
        reports = WriteProfiles(previews, std::nullopt, password, WriteOptions(),
                                progress.DeviceProgress([&labels](DeviceId id) { return labels.at(id); }));
        progress.End();
    }
    ShowWriteReports(
        Translate("Apply Profile"), reports, [&](DeviceId id) { return deviceIndexOf.at(id); },
        [&labels](DeviceId id) { return labels.at(id); });
}
