#include "DevicePages.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DevicePropertyDialog.h"
#include "Language.h"
#include "ThemeColours.h"

namespace {

using Ids = DevicePropertyDialog;

// wxTAB_TRAVERSAL lets the Tab key move between the controls inside a page.
constexpr long kPanelStyle = wxTAB_TRAVERSAL | wxNO_BORDER;
constexpr int kFieldFlags = wxGROW | wxALIGN_CENTER_VERTICAL | wxALL;
constexpr int kValueFlags = wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL;
// The width of a Status page value, in digits: enough for every value but a device's name
// and model, which may be of any length.
constexpr int kStatusValueDigits = 20;
// The limit counts the closing ellipsis, so a text that had to be cut is also exactly this long.
constexpr size_t kShortDeviceTextLength = 48;
constexpr int kNoteWidth = 300;  // pixels

// The three fixed placements of the pages' grids.
void AddLabel(wxWindow* parent, wxSizer* sizer, const char* key, const wxSize& size = wxDefaultSize)
{
    // `parent` and `sizer` are separate arguments because a label inside a box is a child of the
    // static box window, while its position comes from the row or grid within that box.
    sizer->Add(new wxStaticText(parent, wxID_STATIC, Translate(key), wxDefaultPosition, size, 0, "staticText"), 0,
               wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

void AddField(wxSizer* sizer, wxWindow* field, int proportion = 0) { sizer->Add(field, proportion, kFieldFlags, 5); }

void AddValue(wxSizer* sizer, wxWindow* value) { sizer->Add(value, 0, kValueFlags, 5); }

// Controls placed in the returned sizer take its GetStaticBox() as parent, not the page. The box
// window and its contents would otherwise be overlapping siblings, which can paint or take clicks
// wrongly on some platforms.
wxStaticBoxSizer* MakeBox(wxWindow* parent, const char* title, int orientation)
{
    return new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, Translate(title)), orientation);
}

// Zero rows means that the grid derives them from the number of items, two to a row. Items
// therefore go in strictly as left cell, right cell; leaving one out shifts everything after it by
// a cell.
wxFlexGridSizer* MakeGrid() { return new wxFlexGridSizer(0, 2, 0, 0); }

// A line under a group of controls that says what the controls cannot: hidden while empty.
wxStaticText* AddNote(wxWindow* parent, wxSizer* sizer)
{
    auto* note = new wxStaticText(parent, wxID_STATIC, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "note");
    note->SetForegroundColour(ReadableOn(wxColour(160, 0, 0), parent->GetBackgroundColour()));
    sizer->Add(note, 0, wxGROW | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    note->Hide();
    return note;
}

// Sets, changes or, with an empty text, hides a note made by AddNote.
void ShowNote(wxStaticText* note, const wxString& text)
{
    // SayWhenFull calls this at every text change, mostly with nothing to clear. For an empty text
    // and a hidden, empty note both comparisons hold (the labels are equal, and false == false),
    // so typing touches no window. IsShown looks at the note's own flag and not at its ancestors,
    // so the test also works while the page itself is not visible.
    if (note->GetLabel() == text && note->IsShown() == !text.empty())
        return;
    note->SetLabel(text);
    // Wrapped, so that a long text (a Chinese one above all) never widens the dialog.
    note->Wrap(kNoteWidth);
    note->Show(!text.empty());
    note->GetParent()->Layout();
}

// A field that stops at its length says so the moment a person types one character more.
void SayWhenFull(wxTextCtrl* field, wxStaticText* note, const char* message)
{
    // The event comes only from a field with a SetMaxLength limit, so the caller sets one. The
    // handler keeps the `message` pointer and translates it when it fires; the key must outlive
    // the field, as the string literals passed here do.
    field->Bind(wxEVT_TEXT_MAXLEN, [note, message](wxCommandEvent&) { ShowNote(note, Translate(message)); });
    // A change that does go through means that the field is no longer refusing input, so the
    // message is withdrawn. Skip passes the event on; without it, handlers further up, such as the
    // dialog's, would not see the edit.
    field->Bind(wxEVT_TEXT, [note](wxCommandEvent& event) {
        ShowNote(note, wxEmptyString);
        event.Skip();
    });
}

wxTextCtrl* MakeText(wxWindow* parent, wxWindowID id, const wxSize& size = wxDefaultSize, long style = 0)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size, style, wxDefaultValidator, "text");
}

// The list starts without items and the user cannot type into it, so until FillChoice has run
// there is nothing to select.
wxComboBox* MakeChoice(wxWindow* parent, wxWindowID id, const wxSize& size = wxDefaultSize)
{
    return new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, size, 0, nullptr, wxCB_READONLY,
                          wxDefaultValidator, "comboBox");
}

wxButton* MakeButton(wxWindow* parent, wxWindowID id, const char* label)
{
    return new wxButton(parent, id, Translate(label), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                        "button");
}

// Enables a control of `page` while `enabled` holds, as idle time asks: the address fields
// while DHCP is off, for one.
template <typename Enabled>
void EnableWhile(wxWindow* page, wxWindow* window, Enabled enabled)
{
    page->Bind(
        wxEVT_UPDATE_UI, [enabled](wxUpdateUIEvent& event) { event.Enable(enabled()); }, window->GetId());
}

// A device value outside a choice's list selects nothing rather than a neighbouring item
// (the window's log has said so).
void ShowChoice(wxComboBox* choice, int value)
{
    choice->SetSelection(IsChoiceIndex(value, choice->GetCount()) ? value : wxNOT_FOUND);
}

// A choice left without selection keeps the value read from the device, which the commit
// then leaves alone.
int CollectChoice(const wxComboBox* choice, int loaded)
{
    // Together with ShowChoice this makes an unknown value survive a round trip: a 9 read for a
    // list of 4 items selects nothing, and here wxNOT_FOUND gives the 9 back. As soon as the user
    // picks an item, its index replaces the 9.
    const int selection = choice->GetSelection();
    return selection == wxNOT_FOUND ? loaded : selection;
}

}  // namespace

wxString OneLineDeviceText(const wxString& text)
{
    wxString shown;
    shown.reserve(text.length());
    for (const wxUniChar c : text)
    {
        const wxUint32 code = c.GetValue();
        // Covers the control codes below the space, DEL with the block up to 0x9f, and Unicode's
        // own line and paragraph separators (0x2028 and 0x2029), which would also break the line.
        const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029;
        shown += control ? wxUniChar('?') : c;
    }
    return shown;
}

// Cleans before it measures, so the result is both short and on one line.
wxString ShortDeviceText(const wxString& text)
{
    const wxString shown = OneLineDeviceText(text);
    if (shown.length() <= kShortDeviceTextLength)
        return shown;
    // One place is given up for the ellipsis: a text of 49 characters keeps its first 47 and ends
    // up 48 long, while one of 48 is returned whole above.
    return shown.Left(kShortDeviceTextLength - 1) + wxString::FromUTF8("\u2026");
}

// `items` must hold at least `count` strings. The position of an item is the value that ShowChoice
// and CollectChoice exchange with the settings, so the order of the array carries meaning and the
// wording does not.
void FillChoice(wxComboBox* choice, const char* const* items, size_t count, bool translate)
{
    // Clearing drops the selection too, so a refill after InitValues needs the value to be shown
    // again.
    choice->Clear();
    for (size_t i = 0; i < count; ++i)
        choice->Append(translate ? Translate(items[i]) : wxString(items[i]));
}

StatusPage::StatusPage(wxWindow* parent)
    : wxPanel(parent, Ids::ID_STATUS_PAGE, wxDefaultPosition, wxDefaultSize, kPanelStyle)
{
    auto* box = MakeBox(this, "Device Info", wxVERTICAL);
    SetSizer(box);
    wxWindow* inside = box->GetStaticBox();

    auto* grid = MakeGrid();
    grid->AddGrowableCol(1);
    box->Add(grid, 0, wxGROW | wxALL, 0);
    const char* const labels[StatusValueCount] = {"Name",
                                                  "Model",
                                                  "Serial Number",
                                                  "Firmware Version",
                                                  "Power Up Time",
                                                  "Serial Bytes Sent",
                                                  "Serial Bytes Received"};
    for (int i = 0; i < StatusValueCount; ++i)
    {
        AddLabel(inside, grid, labels[i], i == 0 ? wxSize(100, -1) : wxDefaultSize);
        // A fixed width, whatever the device reports; a longer text ends in an ellipsis.
        values[i] = new wxStaticText(inside, wxID_STATIC, "Static text", wxDefaultPosition, wxDefaultSize,
                                     wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END, "staticText");
        values[i]->SetMinSize(wxSize(values[i]->GetTextExtent(wxString('0', kStatusValueDigits)).x, -1));
        values[i]->SetForegroundColour(ReadableOn(wxColour(0, 0, 255), inside->GetBackgroundColour()));
        grid->Add(values[i], 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }

    box->Add(new wxStaticLine(inside, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
             wxGROW | wxTOP | wxBOTTOM, 5);
    box->Add(new wxStaticText(inside, wxID_STATIC, Translate("Current Connections"), wxDefaultPosition, wxDefaultSize,
                              0, "staticText"),
             0, wxRIGHT | wxTOP | wxBOTTOM, 5);
    connectionList = new wxListCtrl(inside, Ids::ID_CONNECTION_LIST, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT,
                                    wxDefaultValidator, "listCtrl");
    box->Add(connectionList, 1, wxGROW | wxBOTTOM, 5);

    auto* refreshRow = new wxBoxSizer(wxHORIZONTAL);
    box->Add(refreshRow, 0, wxGROW | wxALL, 0);
    autoRefresh = new wxCheckBox(inside, Ids::ID_AUTO_REFRESH, Translate("Auto refresh"), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, "checkBox");
    refreshRow->Add(autoRefresh, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    refreshRow->Add(MakeButton(inside, Ids::ID_REFRESH, "Refresh"), 1, wxALIGN_CENTER_VERTICAL | wxALL, 0);
}

// Can be called repeatedly while a status is still being read: it updates what has arrived and
// leaves the rest as it was shown before.
void StatusPage::ShowStatus(const DeviceStatus& status)
{
    // With valuesRead at 3 the first three values are refreshed and the other four keep their
    // text. The second bound protects both arrays against a larger count.
    for (int i = 0; i < status.valuesRead && i < StatusValueCount; ++i)
    {
        const wxString& text = status.values[i];
        const wxString shown = OneLineDeviceText(text);
        // SetLabelText shows an ampersand literally, where SetLabel would take it for a mnemonic
        // mark: a device named "A&B" appears as such.
        values[i]->SetLabelText(shown);
        // The tooltip is dropped only when the label shows the text exactly: no character replaced
        // and none cut off. Otherwise the tooltip gets the original text. Without the UnsetToolTip
        // call, a short value would keep the tooltip of a longer one before it.
        if (shown == text && values[i]->GetTextExtent(shown).x <= values[i]->GetMinSize().x)
            values[i]->UnsetToolTip();
        else
            values[i]->SetToolTip(text);
    }
    if (status.valuesRead < StatusValueCount)
        return;  // the old connections stay until the list is read again
    connectionList->DeleteAllItems();
    // The rows are already gone here, so a complete set of values whose connection list could not
    // be read shows an empty list rather than outdated connections.
    if (!status.connectionsRead)
        return;
    const ConnectionTexts& connections = status.connections;
    // The two lists are paired by index, and a surplus entry in the longer one is ignored.
    for (size_t i = 0; i < connections.addresses.size() && i < connections.ports.size(); ++i)
    {
        // Inserting at row 0 pushes the earlier rows down: connections A, B, C end up as C, B, A.
        // The new row is therefore always row 0, which is where the port goes next.
        connectionList->InsertItem(0, connections.addresses[i]);
        connectionList->SetItem(0, 1, connections.ports[i]);
    }
}

NetworkPage::NetworkPage(wxWindow* parent)
    : wxPanel(parent, Ids::ID_NETWORK_PAGE, wxDefaultPosition, wxDefaultSize, kPanelStyle)
{
    auto* box = MakeBox(this, "Nerwork", wxVERTICAL);
    SetSizer(box);
    wxWindow* inside = box->GetStaticBox();
    auto* grid = MakeGrid();
    box->Add(grid, 0, wxALL, 5);

    AddLabel(inside, grid, "Mac Address");
    AddField(grid, macAddress = MakeText(inside, Ids::ID_MAC_ADDRESS, wxSize(150, -1)));
    AddLabel(inside, grid, "DHCP");
    AddField(grid, dhcp = MakeChoice(inside, Ids::ID_DHCP));
    AddLabel(inside, grid, "IP Address");
    AddField(grid, ipAddress = MakeText(inside, Ids::ID_IP_ADDRESS));
    AddLabel(inside, grid, "Net Mask");
    AddField(grid, netMask = MakeText(inside, Ids::ID_NET_MASK));
    AddLabel(inside, grid, "Gate Way");
    AddField(grid, gateway = MakeText(inside, Ids::ID_GATEWAY));
    AddLabel(inside, grid, "DNS");
    AddField(grid, dns = MakeText(inside, Ids::ID_DNS));
    // DHCP gives the device its addresses.
    for (wxWindow* field : {ipAddress, netMask, gateway, dns})
        EnableWhile(this, field, [this] { return dhcp->GetSelection() == 0; });
}

// ChangeValue, unlike SetValue, sends no wxEVT_TEXT, so filling the page does not look like typing
// to a handler of that event.
void NetworkPage::InitValues(const DeviceSettings& settings)
{
    macAddress->ChangeValue(settings.macAddress);
    ShowChoice(dhcp, settings.dhcp);
    ipAddress->ChangeValue(settings.ipAddress);
    netMask->ChangeValue(settings.netMask);
    gateway->ChangeValue(settings.gateway);
    dns->ChangeValue(settings.dns);
}

// The texts are stored exactly as typed, with no check of their form. `settings` is read as well
// as written: its old dhcp value is the fallback for an empty selection.
void NetworkPage::SaveValues(DeviceSettings& settings) const
{
    settings.macAddress = macAddress->GetValue();
    settings.dhcp = CollectChoice(dhcp, settings.dhcp);
    settings.ipAddress = ipAddress->GetValue();
    settings.netMask = netMask->GetValue();
    settings.gateway = gateway->GetValue();
    settings.dns = dns->GetValue();
}

SerialPage::SerialPage(wxWindow* parent)
    : wxPanel(parent, Ids::ID_SERIAL_PAGE, wxDefaultPosition, wxDefaultSize, kPanelStyle)
{
    auto* box = MakeBox(this, "Serial", wxVERTICAL);
    SetSizer(box);
    wxWindow* inside = box->GetStaticBox();
    auto* grid = MakeGrid();
    box->Add(grid, 1, wxGROW | wxALL, 5);

    AddLabel(inside, grid, "Baudrate");
    AddField(grid, baudRate = MakeChoice(inside, Ids::ID_BAUD_RATE, wxSize(100, -1)), 1);
    AddLabel(inside, grid, "Data bits");
    AddField(grid, dataBits = MakeChoice(inside, Ids::ID_DATA_BITS), 1);
    AddLabel(inside, grid, "Stop bits");
    AddField(grid, stopBits = MakeChoice(inside, Ids::ID_STOP_BITS), 1);
    AddLabel(inside, grid, "Parity");
    AddField(grid, parity = MakeChoice(inside, Ids::ID_PARITY), 1);
    AddLabel(inside, grid, "Flow control");
    AddField(grid, flowControl = MakeChoice(inside, Ids::ID_FLOW_CONTROL));
}

// The settings hold positions in the lists, not the quantities themselves: a baudRate of 3 selects
// the fourth item, whatever rate that item names.
void SerialPage::InitValues(const DeviceSettings& settings)
{
    ShowChoice(baudRate, settings.baudRate);
    ShowChoice(dataBits, settings.dataBits);
    ShowChoice(stopBits, settings.stopBits);
    ShowChoice(parity, settings.parity);
    ShowChoice(flowControl, settings.flowControl);
}

// Each field passes its own loaded value as fallback, so `settings` must arrive filled; a
// default-constructed one would lose the values that the lists cannot show.
void SerialPage::SaveValues(DeviceSettings& settings) const
{
    settings.baudRate = CollectChoice(baudRate, settings.baudRate);
    settings.dataBits = CollectChoice(dataBits, settings.dataBits);
    settings.stopBits = CollectChoice(stopBits, settings.stopBits);
    settings.parity = CollectChoice(parity, settings.parity);
    settings.flowControl = CollectChoice(flowControl, settings.flowControl);
}

// The order of the AddPage calls is part of the data: InitValues and SaveValues cast between
// SocketPage and the page's position, with TCP at 0, UDP at 1 and multicast at 2. Moving a page
// means changing the enum with it.
SocketsBook::SocketsBook(wxWindow* parent) : wxChoicebook(parent, Ids::ID_SOCKETS_BOOK)
{
    AddPage(BuildTcpPage(), Translate("TCP Mode"), false);
    // Addresses of the members, so that one builder can create the fields of both the UDP and the
    // multicast page and store each in its own member.
    wxTextCtrl** udpFields[3] = {&udpLocalPort, &udpRemoteIp, &udpRemotePort};
    AddPage(BuildUdpPage(Ids::ID_UDP_PAGE, "UDP Mode", "Remote IP",
                         {Ids::ID_UDP_LOCAL_PORT, Ids::ID_UDP_REMOTE_IP, Ids::ID_UDP_REMOTE_PORT}, udpFields),
            Translate("UDP Mode"), false);
    wxTextCtrl** multicastFields[3] = {&multicastLocalPort, &multicastIp, &multicastRemotePort};
    AddPage(BuildUdpPage(Ids::ID_MULTICAST_PAGE, "UDP Mode(Multicast)", "Multicast IP",
                         {Ids::ID_MULTICAST_LOCAL_PORT, Ids::ID_MULTICAST_IP, Ids::ID_MULTICAST_REMOTE_PORT},
                         multicastFields),
            Translate("UDP Mode(Multicast)"), false);
}

wxPanel* SocketsBook::BuildTcpPage()
{
    auto* panel = new wxPanel(this, Ids::ID_TCP_PAGE, wxDefaultPosition, wxDefaultSize, kPanelStyle);
    auto* column = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(column);

    auto* modeBox = MakeBox(panel, "Mode", wxHORIZONTAL);
    column->Add(modeBox, 0, wxGROW | wxALL, 5);
    wxWindow* modeInside = modeBox->GetStaticBox();
    auto makeRadio = [&](wxWindowID id, const char* label, long style) {
        auto* radio = new wxRadioButton(modeInside, id, Translate(label), wxDefaultPosition, wxDefaultSize, style,
                                        wxDefaultValidator, "radioButton");
        modeBox->Add(radio, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return radio;
    };
    tcpAuto = makeRadio(Ids::ID_TCP_AUTO, "TCP Auto", wxRB_GROUP);
    tcpServer = makeRadio(Ids::ID_TCP_SERVER, "TCP Server", 0);
    tcpClient = makeRadio(Ids::ID_TCP_CLIENT, "TCP Client", 0);

    auto* serverBox = MakeBox(panel, "TCP Server", wxHORIZONTAL);
    column->Add(serverBox, 0, wxGROW | wxALL, 5);
    AddLabel(serverBox->GetStaticBox(), serverBox, "Listen Port");
    listenPort = MakeText(serverBox->GetStaticBox(), Ids::ID_LISTEN_PORT);
    serverBox->Add(listenPort, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* clientBox = MakeBox(panel, "TCP Client", wxVERTICAL);
    column->Add(clientBox, 1, wxGROW | wxALL, 5);
    wxWindow* clientInside = clientBox->GetStaticBox();
    clientBox->Add(new wxStaticText(clientInside, wxID_STATIC, Translate("Server List"), wxDefaultPosition,
                                    wxDefaultSize, 0, "staticText"),
                   0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    serverList = new wxListCtrl(clientInside, Ids::ID_SERVER_LIST, wxDefaultPosition, wxSize(330, 150), wxLC_REPORT,
                                wxDefaultValidator, "listCtrl");
    clientBox->Add(serverList, 1, wxGROW | wxALL, 0);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    clientBox->Add(buttons, 0, wxGROW | wxALL, 0);
    const struct
    {
        wxWindowID id;
        const char* label;
        int flags;
    } buttonRow[] = {{Ids::ID_ADD_SERVER, "Add", wxALIGN_CENTER_VERTICAL | wxRIGHT | wxTOP | wxBOTTOM},
                     {Ids::ID_EDIT_SERVER, "Edit", wxALIGN_CENTER_VERTICAL | wxALL},
                     {Ids::ID_REMOVE_SERVER, "Remove", wxALIGN_CENTER_VERTICAL | wxALL},
                     {Ids::ID_CLEAR_SERVERS, "Clear", wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM}};
    for (size_t i = 0; i < serverButtons.size(); ++i)
    {
        serverButtons[i] = MakeButton(clientInside, buttonRow[i].id, buttonRow[i].label);
        buttons->Add(serverButtons[i], 1, buttonRow[i].flags, 5);
    }
    // A server listens, a client connects to its servers; auto does both.
    EnableWhile(this, listenPort, [this] { return !tcpClient->GetValue(); });
    for (wxWindow* control :
         {static_cast<wxWindow*>(serverList), serverButtons[0], serverButtons[1], serverButtons[2], serverButtons[3]})
        EnableWhile(this, control, [this] { return !tcpServer->GetValue(); });
    return panel;
}

// `ids` and `fields` run in parallel: local port, address, remote port. The reference type makes
// the compiler insist on exactly three ids, whereas `fields` decays to a pointer and its length is
// up to the caller.
wxPanel* SocketsBook::BuildUdpPage(int panelId, const char* title, const char* addressLabel, const int (&ids)[3],
                                   wxTextCtrl** fields[3])
{
    auto* panel = new wxPanel(this, panelId, wxDefaultPosition, wxDefaultSize, kPanelStyle);
    auto* box = MakeBox(panel, title, wxHORIZONTAL);
    panel->SetSizer(box);
    wxWindow* inside = box->GetStaticBox();
    auto* grid = MakeGrid();
    box->Add(grid, 0, wxALL, 5);

    AddLabel(inside, grid, "Local Port");
    // Writes through the pointer into the member that the constructor named, so the page's field
    // is reachable from SocketsBook afterwards.
    AddField(grid, *fields[0] = MakeText(inside, ids[0], wxSize(50, -1)));
    AddLabel(inside, grid, addressLabel);
    *fields[1] = MakeText(inside, ids[1], wxSize(150, -1));
    grid->Add(*fields[1], 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    AddLabel(inside, grid, "Remote Port");
    AddField(grid, *fields[2] = MakeText(inside, ids[2], wxSize(50, -1)));
    return panel;
}

namespace {

// Where the Sockets page shows each working mode: its page, the radio button checked on the
// TCP page (a UDP mode leaves auto checked, for a switch back to TCP), and its label there.
struct ModePlace
{
    WorkingMode mode;
    int page;
    wxRadioButton* SocketsBook::*radio;
    const char* label;
};

constexpr int kTcpPage = 0;

const ModePlace kModePlaces[] = {
    {WorkingMode::TcpServer, kTcpPage, &SocketsBook::tcpServer, "TCP Server"},
    {WorkingMode::TcpClient, kTcpPage, &SocketsBook::tcpClient, "TCP Client"},
    {WorkingMode::TcpAuto, kTcpPage, &SocketsBook::tcpAuto, "TCP Auto"},
    {WorkingMode::Udp, 1, &SocketsBook::tcpAuto, "UDP Mode"},
    {WorkingMode::Multicast, 2, &SocketsBook::tcpAuto, "UDP Mode(Multicast)"},
};

}  // namespace

const char* WorkingModeLabel(WorkingMode mode)
{
    for (const ModePlace& place : kModePlaces)
        if (place.mode == mode)
            return place.label;
    return WorkingModeName(mode);
}

void SocketsBook::InitValues(const DeviceSettings& settings)
{
    // Without a mode (a device read only in part) the TCP page shows, no button checked anew.
    int page = kTcpPage;
    for (const ModePlace& place : kModePlaces)
    {
        if (place.mode != settings.mode)
            continue;
        page = place.page;
        (this->*place.radio)->SetValue(true);
    }
    SetSelection(static_cast<size_t>(page));
    listenPort->ChangeValue(settings.listenPort);
    for (const ServerText& server : settings.servers)
    {
        const long row = serverList->InsertItem(serverList->GetItemCount(), server.host);
        serverList->SetItem(row, 1, server.port);
    }
    udpLocalPort->ChangeValue(settings.udp.localPort);
    udpRemoteIp->ChangeValue(settings.udp.address);
    udpRemotePort->ChangeValue(settings.udp.remotePort);
    multicastLocalPort->ChangeValue(settings.multicast.localPort);
    multicastIp->ChangeValue(settings.multicast.address);
    multicastRemotePort->ChangeValue(settings.multicast.remotePort);
}

void SocketsBook::SaveValues(DeviceSettings& settings) const
{
    // On the TCP page without a button checked, no mode is written.
    settings.mode.reset();
    for (const ModePlace& place : kModePlaces)
    {
        if (place.page == GetSelection() && (place.page != kTcpPage || (this->*place.radio)->GetValue()))
        {
            settings.mode = place.mode;
            break;
        }
    }
    settings.listenPort = listenPort->GetValue();
    settings.servers.clear();
    for (long row = 0; row < serverList->GetItemCount(); ++row)
        settings.servers.push_back({serverList->GetItemText(row, 0), serverList->GetItemText(row, 1)});
    settings.udp.localPort = udpLocalPort->GetValue();
    settings.udp.address = udpRemoteIp->GetValue();
    settings.udp.remotePort = udpRemotePort->GetValue();
    settings.udp.which = 0;
    settings.multicast.localPort = multicastLocalPort->GetValue();
    settings.multicast.address = multicastIp->GetValue();
    settings.multicast.remotePort = multicastRemotePort->GetValue();
    settings.multicast.which = 1;
}

DevicePage::DevicePage(wxWindow* parent)
    : wxPanel(parent, Ids::ID_DEVICE_PAGE, wxDefaultPosition, wxDefaultSize, kPanelStyle)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* deviceBox = MakeBox(this, "Device", wxVERTICAL);
    column->Add(deviceBox, 0, wxGROW | wxALL, 5);
    auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
    deviceBox->Add(nameRow, 0, wxGROW | wxALL, 5);
    AddLabel(deviceBox->GetStaticBox(), nameRow, "Name");
    name = MakeText(deviceBox->GetStaticBox(), Ids::ID_DEVICE_NAME);
    name->SetMaxLength(kMaxNameLength);
    nameRow->Add(name, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    nameNote = AddNote(deviceBox->GetStaticBox(), deviceBox);
    SayWhenFull(name, nameNote, "The name may have at most 15 characters, without control characters.");

    auto* passwordBox = MakeBox(this, "Password", wxVERTICAL);
    column->Add(passwordBox, 0, wxGROW | wxALL, 5);
    wxWindow* passwordInside = passwordBox->GetStaticBox();
    auto* passwordGrid = MakeGrid();
    passwordBox->Add(passwordGrid, 0, wxGROW | wxALL, 5);
    constexpr int kRightFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
    passwordGrid->Add(new wxStaticText(passwordInside, wxID_STATIC, Translate("Status"), wxDefaultPosition,
                                       wxDefaultSize, 0, "staticText"),
                      0, kRightFlags, 5);
    AddField(passwordGrid, passwordStatus = MakeChoice(passwordInside, Ids::ID_PASSWORD_STATUS));
    modifyPassword = new wxCheckBox(passwordInside, Ids::ID_MODIFY_PASSWORD, Translate("Modify"), wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, "checkBox");
    passwordGrid->Add(modifyPassword, 0, kRightFlags, 5);
    AddField(passwordGrid, newPassword = MakeText(passwordInside, Ids::ID_NEW_PASSWORD, wxDefaultSize, wxTE_PASSWORD));
    passwordGrid->Add(5, 5, 0, kFieldFlags, 5);
    AddField(passwordGrid,
             confirmPassword = MakeText(passwordInside, Ids::ID_CONFIRM_PASSWORD, wxDefaultSize, wxTE_PASSWORD));
    passwordNote = AddNote(passwordInside, passwordBox);
    for (wxTextCtrl* field : {newPassword, confirmPassword})
    {
        field->SetMaxLength(kMaxPasswordLength);
        SayWhenFull(field, passwordNote, "Password length should between 1-12 characters!");
    }

    auto* splitBox = MakeBox(this, "Frame Split", wxVERTICAL);
    column->Add(splitBox, 0, wxGROW | wxALL, 5);
    wxWindow* splitInside = splitBox->GetStaticBox();
    auto* splitGrid = MakeGrid();
    splitBox->Add(splitGrid, 0, wxGROW | wxALL, 5);
    AddLabel(splitInside, splitGrid, "Max Interval (ms)");
    splitInterval = new wxSpinCtrl(splitInside, Ids::ID_SPLIT_INTERVAL, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 0, 65535, 0);
    AddValue(splitGrid, splitInterval);
    AddLabel(splitInside, splitGrid, "Max Length (bytes)");
    splitLength = new wxSpinCtrl(splitInside, Ids::ID_SPLIT_LENGTH, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxSP_ARROW_KEYS, 1, 1024, 1);
    AddValue(splitGrid, splitLength);
    splitNote = AddNote(splitInside, splitBox);

    auto* toolsBox = MakeBox(this, "Tools", wxHORIZONTAL);
    column->Add(toolsBox, 0, wxGROW | wxALL, 5);
    toolsBox->Add(MakeButton(toolsBox->GetStaticBox(), Ids::ID_FACTORY_DEFAULT, "Factory Default"), 1, wxALL, 5);
    toolsBox->Add(MakeButton(toolsBox->GetStaticBox(), Ids::ID_RESET_DEVICE, "Reset Device"), 1, wxALL, 5);

    // A new password is typed only for a device protected by one.
    EnableWhile(this, modifyPassword, [this] { return passwordStatus->GetSelection() != 0; });
    for (wxWindow* field : {newPassword, confirmPassword})
        EnableWhile(this, field, [this] { return passwordStatus->GetSelection() != 0 && modifyPassword->GetValue(); });
}

void DevicePage::InitValues(const DeviceSettings& settings)
{
    // The field refuses a longer text outright, and would come back empty: a longer name the
    // device reports is shown whole (and written back as it is unless the user edits it).
    name->SetMaxLength(std::max(kMaxNameLength, settings.name.length()));
    name->ChangeValue(settings.name);
    // ChangeValue sends no text event, so the handlers of SayWhenFull do not run here and messages
    // from earlier typing have to be cleared by hand.
    ShowNote(nameNote, wxEmptyString);
    ShowNote(passwordNote, wxEmptyString);
    ShowChoice(passwordStatus, settings.passwordEnabled);
    // The password box edits a new password only; nothing of the old one is shown.
    modifyPassword->SetValue(false);
    newPassword->ChangeValue(wxEmptyString);
    confirmPassword->ChangeValue(wxEmptyString);
    splitInterval->SetValue(settings.frameSplitInterval);
    splitLength->SetValue(settings.frameSplitLength);
    // The control stops at its range; a device value outside it is kept unless changed.
    shownSplitLength = splitLength->GetValue();
    // For a device length of 2000 the control stops at 1024. The two differ, so the note gives the
    // 2000, and SaveValues leaves it in place as long as the control still reads 1024. A length of
    // 512 is shown as it is and the note stays hidden.
    ShowNote(splitNote, shownSplitLength == settings.frameSplitLength
                            ? wxString()
                            : wxString::Format(Translate("The device holds a max length of %d, which this control "
                                                         "cannot show; it is kept unless you change it."),
                                               settings.frameSplitLength));
}

// Both password entries are stored whether or not "Modify" is checked, and they are not compared
// here; modifyPassword goes along with them so that the receiver can tell whether a change is
// wanted.
void DevicePage::SaveValues(DeviceSettings& settings) const
{
    settings.name = name->GetValue();
    settings.passwordEnabled = CollectChoice(passwordStatus, settings.passwordEnabled);
    settings.modifyPassword = modifyPassword->GetValue();
    settings.newPassword = newPassword->GetValue();
    settings.confirmPassword = confirmPassword->GetValue();
    settings.frameSplitInterval = splitInterval->GetValue();
    // Compares with what the control showed, not with the device's value, because the two differ
    // for a length out of range. Going away from the shown value and back to it counts as no
    // change.
    if (splitLength->GetValue() != shownSplitLength)
        settings.frameSplitLength = splitLength->GetValue();
}
