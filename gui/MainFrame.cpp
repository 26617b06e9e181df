#include "MainFrame.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <wx/arrstr.h>
#include <wx/artprov.h>
#include <wx/aui/auibar.h>
#include <wx/clipbrd.h>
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

// The theme's warning icon, which marks such rows, is looked up when a row first needs it:
// the icon theme takes two megabytes that a list without clashes would keep for nothing.
int ClashImage(wxListCtrl* list)
{
    wxImageList* images = list->GetImageList(wxIMAGE_LIST_SMALL);
    if (images->GetImageCount() == 0)
        images->Add(wxArtProvider::GetBitmap(wxART_WARNING, wxART_LIST, images->GetSize()));
    return 0;
}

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
    deviceList->AssignImageList(new wxImageList(16, 16), wxIMAGE_LIST_SMALL);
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
    logPanel->SetSizer(new wxBoxSizer(wxVERTICAL));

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
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnCloseWindow, this);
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

void MainFrame::ListDevices()
{
    deviceList->DeleteAllItems();
    for (size_t index : deviceModel.UnsortedOrder())
    {
        const long row = deviceList->InsertItem(deviceList->GetItemCount(), wxEmptyString);
        deviceList->SetItemData(row, static_cast<long>(index));
        ShowRow(row);
    }
}

void MainFrame::ShowRow(long row)
{
    const size_t index = RowDevice(row);
    const auto cells = deviceModel.Cells(index);
    for (int position = 0; position < DeviceListModel::kColumnCount; ++position)
        deviceList->SetItem(row, position, cells[columnOrder[position]]);
    const ListedDevice& device = deviceModel.At(index);
    const bool clash = !device.clashNote.empty();
    deviceList->SetItemImage(row, clash || device.identifyFailure ? ClashImage(deviceList) : -1);
    if (clash || device.written)
    {
        const wxColour& background = clash ? kClashColour : kCommittedColour;
        deviceList->SetItemBackgroundColour(row, background);
        deviceList->SetItemTextColour(row, TextOn(background));
    }
    // A row's colour cannot be taken back, only replaced: a row marked before gets the
    // list's own colours.
    else if (deviceList->GetItemBackgroundColour(row).IsOk())
    {
        deviceList->SetItemBackgroundColour(row, deviceList->GetBackgroundColour());
        deviceList->SetItemTextColour(row, deviceList->GetForegroundColour());
    }
}

void MainFrame::ShowRows()
{
    for (long row = 0; row < deviceList->GetItemCount(); ++row)
        ShowRow(row);
}

size_t MainFrame::RowDevice(long row) const { return static_cast<size_t>(deviceList->GetItemData(row)); }

long MainFrame::DeviceRow(DeviceId id) const
{
    for (long row = 0; row < deviceList->GetItemCount(); ++row)
        if (deviceModel.DeviceAt(RowDevice(row)).GetId() == id)
            return row;
    return -1;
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
    RunMenuItemActionsAfterTheirCall();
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
    ExposeToolsToScreenReaders(toolBar);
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

wxTextCtrl* MainFrame::GetLogText()
{
    // The text view is made when the log is first shown or read: GTK's text view takes half a
    // megabyte that a session which never opens the log would keep for nothing. Until then
    // the lines are in logEntries alone.
    if (!logText)
    {
        wxString lines;
        for (const auto& entry : logEntries)
            lines += entry.second + "\n";
        logText = new wxTextCtrl(logPanel, ID_LOG_TEXT, lines, wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
        logPanel->GetSizer()->Add(logText, 1, wxEXPAND | wxALL, 0);
        logPanel->Layout();
        SetAccessibleName(logText, Translate("Log"));
        // A pane that gets its size after it was shown scrolls back to old lines: keep the
        // newest one in view whenever the log's size changes.
        logText->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            ScrollLogSoon();
            event.Skip();
        });
        ScrollLogSoon();
    }
    return logText;
}

void MainFrame::LogMessage(const wxString& text, bool isError)
{
    const wxString line = (isError ? "[ERROR] " : "* ") + text;
    logEntries.emplace_back(wxDateTime::UNow(), line);
    if (logText)
    {
        logText->AppendText(line + "\n");
        ScrollLogSoon();
    }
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
    if (logText)
        logText->ShowPosition(logText->GetLastPosition());
}

void MainFrame::OnShowLogCommand(wxCommandEvent&)
{
    GetLogText();
    auiManager.GetPane(logPanel).Show();
    auiManager.Update();
    ScrollLogToEnd();
    ScrollLogSoon();
}

void MainFrame::OnAnyCommand(wxCommandEvent& event)
{
    // The window's contents are disabled during a batch or a scan; no key may start a second
    // command.
    if (runningBatch || runningScan)
        return;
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
        const auto shown = deviceModel.Cells(RowDevice(row));
        std::vector<wxString> cells;
        for (int column : columnOrder)
            cells.push_back(shown[column]);
        cells.push_back(deviceModel.DeviceAt(RowDevice(row)).GetSerialNumber());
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
    finding = true;
    SearchDevices();
    finding = false;
    CloseIfAsked();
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
        ScopedWaitHandler stopOnClose([this] {
            BusyDialog::KeepPainted();
            if (closeAfterBatch)
                AbandonDeviceCall();
        });
        found = FindDevices();
        if (found.result.Ok() && !closeAfterBatch)
            identities = IdentifyDevices(found.ids);
    }
    // The window is closing: a list half read would go with it.
    if (closeAfterBatch)
        return;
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
    // A device that answered the search but not its identity reads is listed all the same.
    deviceModel.Fill(found.ids, identities, found.sharedIds);
    ListDevices();
    const int listed = static_cast<int>(found.ids.size());
    SetListStatus(wxString::Format(Translate(listed == 1 ? "%i device found" : "%i devices found"), listed));
    for (const wxString& line : deviceModel.SharedAddressLines())
        ::LogMessage(line, false);
    if (!deviceModel.ClashSummary().empty())
        ShowClashText(deviceModel.ClashSummary());
}

std::vector<DeviceIdentity> MainFrame::ListedDevices() const
{
    std::vector<DeviceIdentity> listed;
    for (long row = 0; row < deviceList->GetItemCount(); ++row)
        listed.push_back(deviceModel.Shown(RowDevice(row)));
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
    if (deviceModel.ClashSummary().empty())
        return;
    const wxString& note = deviceModel.At(static_cast<size_t>(event.GetData())).clashNote;
    ShowClashText(!note.empty() ? note : deviceModel.ClashSummary());
}

void MainFrame::OnRowsMotion(wxMouseEvent& event)
{
    event.Skip();
    int flags = 0;
    const long row = deviceList->HitTest(event.GetPosition(), flags);
    wxString tip;
    if (row >= 0)
    {
        const ListedDevice& device = deviceModel.At(RowDevice(row));
        // The grey of a written row says nothing to someone who cannot tell it from white.
        tip = !device.clashNote.empty() ? device.clashNote
              : device.written          ? Translate("Settings were written to this device from this window.")
                                        : wxString();
    }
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
    const auto shown = deviceModel.Cells(RowDevice(event.GetIndex()));
    wxString cells;
    for (int position = 0; position < DeviceListModel::kColumnCount; ++position)
        cells += (position ? ", " : "") + shown[columnOrder[position]];
    SetAccessibleDescription(deviceList, cells);
}

void MainFrame::ClearDevices()
{
    // The rows go first: while they are there, their devices must be.
    deviceList->DeleteAllItems();
    deviceModel.Clear();
    SetAccessibleDescription(deviceList, wxEmptyString);
    shownClashText.clear();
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
    finding = true;
    const TcpReach reach = target.IsSingleHost() ? ConnectHost(target) : ScanAddresses(target);
    if (reach.answered > 0 && !closeAfterBatch)
        SearchDevices();
    finding = false;
    if (reach.answered > 0 || closeAfterBatch)
    {
        CloseIfAsked();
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
    // Its progress only lets the close box give the attempt up.
    const TcpReach reach = ConnectTcpTargets({target}, kHostConnectTimeoutMs, kRangeConnectTimeoutMs,
                                             [this](uint64_t, uint64_t) { return !closeAfterBatch; });
    LogUnreached(reach);
    return reach;
}

// A block can take minutes: its progress is shown, and Cancel keeps the devices found so far.
TcpReach MainFrame::ScanAddresses(const TcpTarget& target)
{
    BatchProgressDialog progress(this, ID_BATCH_PROGRESS_DIALOG, Translate("Add IP"));
    progress.SetStoppingText(Translate("Stopping..."));
    runningScan = &progress;
    progress.Begin(this);
    const TcpReach reach = ConnectTcpTargets(
        {target}, kHostConnectTimeoutMs, kRangeConnectTimeoutMs, [&progress](uint64_t tried, uint64_t count) {
            return progress.Advance(
                wxString::Format(Translate("%s of %s addresses tried"), std::to_string(tried), std::to_string(count)),
                static_cast<int>(tried), static_cast<int>(count));
        });
    progress.End();
    runningScan = nullptr;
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
    const size_t index = RowDevice(row);
    if (index >= deviceModel.Count())
    {
        ::LogMessage("Index error, it should not happen!", true);
        return;
    }
    DevicePropertyDialog dialog(this, ID_DEVICE_DIALOG, Translate("Device Info"), wxDefaultPosition, wxSize(400, 300),
                                wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog.SetListedDevices(ListedDevices());
    if (!dialog.LoadDeviceSettings(deviceModel.DeviceAt(index)))
    {
        if (dialog.WasLoadStopped())
            ShowNote(Translate("Stopped."));
        else
            ::LogMessage("Get device data error.", true);
        return;
    }
    // The device restarts after a reset or a factory default: what it has then, only a
    // search can tell, and the row keeps what the last one found.
    const wxString serial = deviceModel.DeviceAt(index).GetSerialNumber();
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
        deviceModel.RecordWrite(*report);
        RefreshSharedAddresses();
    }
}

namespace {

// Rows by the place of their devices in the model's order, given as each index's rank.
int wxCALLBACK CompareRows(wxIntPtr first, wxIntPtr second, wxIntPtr data)
{
    const auto& rank = *reinterpret_cast<const std::vector<size_t>*>(data);
    const size_t firstRank = rank.at(static_cast<size_t>(first)), secondRank = rank.at(static_cast<size_t>(second));
    return firstRank < secondRank ? -1 : (firstRank > secondRank ? 1 : 0);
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
    // The rows move with their item data, so each still opens its own device. The list
    // forgets its selection and focus as it sorts: they go back to the same devices.
    int position = 0;
    while (columnOrder[position] != column)
        ++position;
    std::set<size_t> selected;
    for (long row : SelectedRows())
        selected.insert(RowDevice(row));
    const long focusedRow = deviceList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    const bool anyFocused = focusedRow >= 0;
    const size_t focused = anyFocused ? RowDevice(focusedRow) : 0;
    const std::vector<size_t> order = deviceModel.SortedOrder(column, ascending);
    std::vector<size_t> rank(order.size());
    for (size_t place = 0; place < order.size(); ++place)
        rank[order[place]] = place;
    deviceList->SortItems(CompareRows, reinterpret_cast<wxIntPtr>(&rank));
    for (long row = 0; row < deviceList->GetItemCount(); ++row)
    {
        const long state = (selected.count(RowDevice(row)) ? wxLIST_STATE_SELECTED : 0) |
                           (anyFocused && focused == RowDevice(row) ? wxLIST_STATE_FOCUSED : 0);
        if (state)
            deviceList->SetItemState(row, state, state);
    }
    deviceList->ShowSortIndicator(position, ascending);
    sortColumn = column;
    sortAscending = ascending;
}

wxString MainFrame::SelectedRowsText() const
{
    std::vector<std::vector<wxString>> rows;
    for (long row : SelectedRows())
    {
        const auto cells = deviceModel.Cells(RowDevice(row));
        rows.emplace_back(cells.begin(), cells.end());
    }
    return TabSeparatedText(rows);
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
    if (row < 0)
    {
        ::LogMessage("Nothing selected.", false);
        return;
    }
    Device& device = deviceModel.DeviceAt(RowDevice(row));
    if (event.GetId() == ID_LINK_TEST)
        ShowLinkTest(this, device);
    else
        ShowSerialTerminal(this, device);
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

void MainFrame::RefreshSharedAddresses()
{
    const wxString before = deviceModel.ClashSummary();
    // The old text goes from the status bar unless a newer line replaced it.
    if (!shownClashText.empty() && statusBar->GetStatusText(STATUS_ERROR) == shownClashText)
        statusBar->SetStatusText(wxEmptyString, STATUS_ERROR);
    shownClashText.clear();
    deviceModel.MarkClashes();
    ShowRows();
    const wxString& summary = deviceModel.ClashSummary();
    if (!summary.empty())
        ShowClashText(summary);
    if (summary != before)
        ::LogMessage(summary.empty() ? Translate("No two listed devices share an IP address now.") : summary, false);
}

void MainFrame::ShowWriteReports(const wxString& title, const std::vector<WriteReport>& reports,
                                 const std::function<wxString(DeviceId)>& label,
                                 const std::function<wxString(DeviceId)>& newAddress)
{
    std::vector<BatchResult> results;
    for (const WriteReport& report : reports)
    {
        deviceModel.RecordWrite(report);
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
    for (long row : rows)
        chosen.push_back(deviceModel.Shown(RowDevice(row)));
    AssignAddressDialog dialog(this, ID_ASSIGN_DIALOG, Translate("Assign IP Addresses"), chosen, ListedDevices());
    if (dialog.ShowModal() != wxID_OK)
        return;
    const AddressRequest request = dialog.GetRequest();
    const std::vector<PlannedAddress>& planned = dialog.GetPlan().devices;
    std::map<DeviceId, wxString> labels;
    for (const PlannedAddress& device : planned)
        labels[device.device.id] = DeviceLabel(device.device);
    std::vector<std::pair<DeviceId, wxString>> batch;
    for (const PlannedAddress& device : planned)
        batch.emplace_back(device.device.id, labels.at(device.device.id));
    BatchPassword password(this, batch);
    const auto label = [&labels](DeviceId id) { return labels.at(id); };
    const std::vector<WriteReport> reports = RunBatchCommand(
        Translate("Assigning IP addresses"), label, [&](const WriteOptions& options, const BatchProgress& progress) {
            return AssignAddresses(planned, request, password, options, progress);
        });
    std::map<DeviceId, wxString> newAddresses;
    for (const PlannedAddress& device : planned)
        newAddresses[device.device.id] = device.to;
    ShowWriteReports(Translate("Assign IP Addresses"), reports, label,
                     [&newAddresses](DeviceId id) { return newAddresses.at(id); });
    CloseIfAsked();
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

    std::vector<DeviceId> ids;
    std::map<DeviceId, wxString> labels;
    for (long row : rows)
    {
        const DeviceIdentity identity = deviceModel.Shown(RowDevice(row));
        ids.push_back(identity.id);
        labels[identity.id] = DeviceLabel(identity);
    }
    const wxString fileName = wxFileName(path).GetFullName();
    std::optional<std::vector<WriteReport>> reports = PreviewAndApply(fileName, *values, ids, labels);
    if (!reports)
        return;
    // A device changed since its preview was not written: read again, it can be previewed
    // and written again, as often as the person likes.
    for (;;)
    {
        std::vector<DeviceId> changed;
        wxString lines;
        for (const WriteReport& report : *reports)
        {
            if (report.error.code != ResultCode::Changed)
                continue;
            changed.push_back(report.id);
            lines += "\n" + labels.at(report.id) + ": " + JoinKeys(report.changedMeanwhile);
        }
        if (changed.empty() || closeAfterBatch ||
            wxMessageBox(Translate("These devices changed since the preview, and nothing was written to them:") +
                             lines + "\n\n" + Translate("Read them again and show the preview again?"),
                         Translate("Apply Profile"), wxYES_NO | wxICON_WARNING, this) != wxYES)
            break;
        const std::optional<std::vector<WriteReport>> again = PreviewAndApply(fileName, *values, changed, labels);
        if (!again)
            break;
        for (const WriteReport& report : *again)
            *std::find_if(reports->begin(), reports->end(),
                          [&report](const WriteReport& earlier) { return earlier.id == report.id; }) = report;
    }
    ShowWriteReports(Translate("Apply Profile"), *reports, [&labels](DeviceId id) { return labels.at(id); });
    CloseIfAsked();
}

std::optional<std::vector<WriteReport>> MainFrame::PreviewAndApply(const wxString& fileName, const KeyValues& values,
                                                                   const std::vector<DeviceId>& ids,
                                                                   const std::map<DeviceId, wxString>& labels)
{
    std::vector<ProfilePreview> previews;
    std::vector<wxString> devices;
    // The password prompt names the protected devices that it is for.
    std::vector<std::pair<DeviceId, wxString>> protectedDevices;
    {
        BusyDialog busy(this, Translate("Reading the devices, please wait..."), ID_BUSY_DIALOG,
                        Translate("Busy Dialog"), wxDefaultPosition, wxSize(400, 300),
                        wxBORDER_STATIC | wxTAB_TRAVERSAL);
        for (DeviceId id : ids)
        {
            previews.push_back(PreviewProfile(deviceModel.DeviceAt(*deviceModel.IndexOf(id)), values, std::nullopt));
            devices.push_back(labels.at(id));
            if (previews.back().loaded.passwordEnabled == 1)
                protectedDevices.emplace_back(id, labels.at(id));
        }
    }
    ProfilePreviewDialog dialog(this, ID_PROFILE_PREVIEW_DIALOG, Translate("Apply Profile"), fileName, previews,
                                devices);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    // Switched off by a profile saved from an unprotected device, a protected one is open
    // to anybody: asked once more, No the default.
    if (dialog.ProtectionSwitchedOff() > 0 &&
        wxMessageBox(wxString::Format(Translate("The profile switches password protection off on %i of the devices. "
                                                "Write it all the same?"),
                                      dialog.ProtectionSwitchedOff()),
                     Translate("Apply Profile"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) != wxYES)
    {
        ::LogMessage("Nothing was written.", false);
        return std::nullopt;
    }
    BatchPassword password(this, protectedDevices);
    return RunBatchCommand(
        Translate("Applying the profile"), [&labels](DeviceId id) { return labels.at(id); },
        [&](const WriteOptions& options, const BatchProgress& progress) {
            return WriteProfiles(previews, std::nullopt, password, options, progress);
        });
}

std::vector<WriteReport> MainFrame::RunBatchCommand(
    const wxString& title, const std::function<wxString(DeviceId)>& label,
    const std::function<std::vector<WriteReport>(const WriteOptions&, const BatchProgress&)>& batch)
{
    BatchProgressDialog progress(this, ID_BATCH_PROGRESS_DIALOG, title);
    WriteOptions options;
    options.verifyTimeoutMs = kDefaultVerifyTimeoutMs;
    options.keepVerifying = progress.RestartProgress();
    runningBatch = &progress;
    progress.Begin(this);
    std::vector<WriteReport> reports = batch(options, progress.DeviceProgress(label));
    progress.End();
    runningBatch = nullptr;
    // The close box was clicked as the last device came back: nothing is left to stop, and
    // the window closes after the report, as it would have without a batch.
    if (progress.HasPendingQuestion())
        closeAfterBatch = true;
    return reports;
}

void MainFrame::OnCloseWindow(wxCloseEvent& event)
{
    // Looking for devices writes nothing: stopping loses only what was not found yet, and
    // nobody is asked. The search or scan under way further up the stack closes the window
    // once it has returned.
    if (finding && !runningBatch)
    {
        closeAfterBatch = true;
        if (runningScan)
            runningScan->Stop(Translate("Stopping..."));
        if (event.CanVeto())
            event.Veto();
        return;
    }
    if (!runningBatch)
    {
        event.Skip();
        return;
    }
    // The batch's own code is under way further up the stack: the window goes only once it
    // has returned.
    if (!event.CanVeto())
    {
        closeAfterBatch = true;
        runningBatch->Stop(Translate("Stopping..."));
        return;
    }
    event.Veto();
    if (closeAfterBatch)
        return;
    // While the devices restart, the question waits for the end of a round of the wait, which
    // does not count the time it is open.
    if (runningBatch->IsWaitingForRestarts())
        runningBatch->AskBeforeNextRound([this] { AskToStopBatch(); });
    else
        AskToStopBatch();
}

void MainFrame::AskToStopBatch()
{
    const bool waiting = runningBatch->IsWaitingForRestarts();
    if (wxMessageBox(waiting ? Translate("The devices written are being waited for after their restart. Stop "
                                         "waiting and close the window?\n\nThe devices not back yet are not "
                                         "verified.")
                             : Translate("Devices are being written. Stop after the device under way and close the "
                                         "window?\n\nThe device under way is finished; the others are not "
                                         "written."),
                     Translate("Confirm"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) != wxYES)
        return;
    closeAfterBatch = true;
    // The batch may have ended while the question was open.
    if (runningBatch)
        runningBatch->Stop(waiting ? Translate("Stopping...") : Translate("Closing after the device under way..."));
}

void MainFrame::CloseIfAsked()
{
    if (!closeAfterBatch)
        return;
    closeAfterBatch = false;
    Close(true);
}
