/*
 * Carries what dialogs working on a device's data path have in common. The settings are read from
 * the device first; a plan worked out from them, together with any choice made by hand in
 * PathControls, is then described here in translated words, as is the reason a plan cannot be used
 * or a connection did not come about. The functions keep no state of their own between calls. The
 * place of a dialog is kept in the program's settings, under four values that storing and
 * restoring share.
 */
#include "DataDialogs.h"

#include <cstring>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Device.h"
#include "DevicePages.h"
#include "Language.h"
#include "Log.h"
#include "OperationLog.h"
#include "Settings.h"

using velmoralib::DataRoute;
using velmoralib::DataStatus;

namespace {

// The working mode as the configuration dialog names it.
wxString WorkingModeText(std::optional<WorkingMode> mode)
{
    return mode ? Translate(WorkingModeLabel(*mode)) : wxString();
}

wxString Endpoint(uint32_t address, uint16_t port)
{
    return wxString::Format("%s:%u", velmoralib::Ipv4Text(address), static_cast<unsigned>(port));
}

}  // namespace

// A read can fail in two ways: by a result other than Ok, which LogRead receives like any other,
// or by a thrown DeviceFailure, which is logged here and goes no further. Other exceptions pass
// through to the caller.
bool ReadDataPathSettings(Device& device, DeviceSettings& settings)
{
    try
    {
        const ReadResult read = ReadDeviceSettings(device, settings);
        LogRead(read, settings);
        return read == ReadResult::Ok;
    }
    catch (const DeviceFailure& failure)
    {
        LogFailure(failure.result);
        LogMessage("Get device parameter error.", true);
        return false;
    }
}

wxString DescribeDataPlan(const DataPlan& plan)
{
    const velmoralib::DataEndpoint& endpoint = plan.endpoint;
    const wxString mode = WorkingModeText(plan.mode);
    // The entry index counts from 0 and the text from 1, so index 0 reads "server entry 1"; a
    // negative index means that no entry led to the port. Only the two routes that wait for the
    // device use this text.
    const wxString entry = plan.serverEntry >= 0
                               ? wxString::Format(Translate("server entry %d names this PC"), plan.serverEntry + 1)
                               : Translate("port chosen by hand");
    switch (endpoint.route)
    {
    case DataRoute::TcpConnect:
        return wxString::Format(Translate("%s: connecting to %s"), mode,
                                Endpoint(endpoint.deviceAddress, endpoint.devicePort));
    case DataRoute::TcpListen:
        return wxString::Format(Translate("%s: waiting on port %u for the device to connect (%s)"), mode,
                                static_cast<unsigned>(endpoint.localPort), entry);
    case DataRoute::TcpEither:
        return wxString::Format(Translate("%s: connecting to %s, else waiting on port %u (%s)"), mode,
                                Endpoint(endpoint.deviceAddress, endpoint.devicePort),
                                static_cast<unsigned>(endpoint.localPort), entry);
    case DataRoute::Udp:
        return wxString::Format(Translate("%s: datagrams between port %u of this PC and %s"), mode,
                                static_cast<unsigned>(endpoint.localPort),
                                Endpoint(endpoint.deviceAddress, endpoint.devicePort));
    case DataRoute::Multicast:
        // The two ports can differ: bytes go out to the group on the device's port and come in on
        // the local one.
        return wxString::Format(Translate("%s: group %s, sending to port %u, receiving on port %u"), mode,
                                velmoralib::Ipv4Text(endpoint.group), static_cast<unsigned>(endpoint.devicePort),
                                static_cast<unsigned>(endpoint.localPort));
    }
    // Reached only by a route value without a case above; the mode alone is then the description.
    return mode;
}

// An empty text stands for a plan without a problem. `elsewhere` is read for UdpElsewhere alone,
// the case whose message names that address.
wxString DataPlanProblem(const DataPlan& plan)
{
    switch (plan.code)
    {
    case DataPlanCode::Ok: return wxEmptyString;
    case DataPlanCode::NoServerForThisPc:
        return Translate("The device connects to the entries of its server list, and none names an address of this "
                         "PC. Enter a local port to wait on.");
    case DataPlanCode::UdpElsewhere:
        return wxString::Format(
            Translate("The device sends its serial bytes to %s, not to this PC. Enter a local port to receive on."),
            velmoralib::Ipv4Text(plan.elsewhere));
    case DataPlanCode::UnknownMode: return Translate("Working mode error, should not happen!");
    case DataPlanCode::BadAddress: return Translate("The device's address or ports cannot be read from its settings.");
    }
    return wxEmptyString;
}

wxString DataOutcomeText(const velmoralib::DataOutcome& outcome, const velmoralib::DataEndpoint& endpoint)
{
    switch (outcome.status)
    {
    case DataStatus::Ok: return Translate("Connected.");
    case DataStatus::Timeout:
        // Only on the TcpConnect route is this PC the sole side that connects; the other routes
        // get the text about the device. The seconds come from the constant, 10000 ms giving 10,
        // and not from a measured time, so whoever opens the connection must wait for that same
        // constant.
        return wxString::Format(endpoint.route == DataRoute::TcpConnect
                                    ? Translate("No connection within %d seconds.")
                                    : Translate("The device did not connect within %d seconds."),
                                kDataOpenWaitMs / 1000);
    case DataStatus::Stopped: return Translate("Stopped.");
    case DataStatus::Refused:
        return wxString::Format(Translate("%s refused the connection (nothing listens there)."),
                                Endpoint(endpoint.deviceAddress, endpoint.devicePort));
    case DataStatus::AddressInUse:
        return wxString::Format(Translate("Port %u of this PC is taken by another program."),
                                static_cast<unsigned>(endpoint.localPort));
    case DataStatus::Closed: return Translate("The connection was closed by the other side.");
    case DataStatus::Failed:
        // `error` is taken as an errno value, the kind of number strerror puts into words.
        return wxString::Format(Translate("Connection error: %s"), wxString::FromUTF8(std::strerror(outcome.error)));
    }
    return Translate("Connection error!");
}

wxString LineFormatText(const velmoralib::LineFormat& line)
{
    // Any parity shows as P, its absence as N. %g drops trailing zeros, so 1 stop bit prints as
    // "1" and one and a half as "1.5": 9600 baud, 8 data bits, parity and 1.5 stop bits give "9600
    // baud 8P1.5" in the untranslated pattern.
    return wxString::Format(Translate("%u baud %d%s%g"), line.baudRate, line.dataBits, line.parity ? "P" : "N",
                            line.stopBits);
}

void RestoreDialogPlace(wxDialog& dialog, const wxString& key)
{
    const auto settings = OpenSettings();
    long x = 0, y = 0, width = 0, height = 0;
    // All four values are needed; if one is missing, as before the first store, the dialog stays
    // where it is.
    if (!settings->Read(key + "/X", &x) || !settings->Read(key + "/Y", &y) || !settings->Read(key + "/Width", &width) ||
        !settings->Read(key + "/Height", &height))
        return;
    const wxRect place(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height));
    // Tests a point 20 pixels in from the top left corner, so that a corner slightly off the
    // screen still counts as visible. On a single screen starting at 0, a stored x of -10 is
    // tested at 10 and accepted, while -30 is tested at -10 and ignored.
    if (wxDisplay::GetFromPoint(place.GetTopLeft() + wxPoint(20, 20)) == wxNOT_FOUND)
        return;
    const wxSize least = dialog.GetMinSize();
    // A stored size below the present minimum is raised to it, so the minimum must be set before
    // this call. Without a minimum, GetMinSize gives -1 and the stored size stands.
    dialog.SetSize(place.x, place.y, std::max(place.width, least.x), std::max(place.height, least.y));
}

void StoreDialogPlace(const wxDialog& dialog, const wxString& key)
{
    // The key names must match those in RestoreDialogPlace, which gives up when it misses one.
    const auto settings = OpenSettings();
    const wxRect place = dialog.GetRect();
    settings->Write(key + "/X", static_cast<long>(place.x));
    settings->Write(key + "/Y", static_cast<long>(place.y));
    settings->Write(key + "/Width", static_cast<long>(place.width));
    settings->Write(key + "/Height", static_cast<long>(place.height));
}

wxSizer& PathControls::Build(wxWindow* parent, wxSizer& column, int descriptionId, int modeId, int peerId,
                             int localPortId)
{
    // The window owns the controls and `column` owns the row; the members here merely point to
    // them and are valid as long as `parent` lives.
    description = new wxStaticText(parent, descriptionId, wxEmptyString);
    column.Add(description, 0, wxGROW | wxALL, 5);
    auto& row = *new wxBoxSizer(wxHORIZONTAL);
    column.Add(&row, 0, wxGROW | wxLEFT | wxRIGHT, 5);
    const int flags = wxALIGN_CENTER_VERTICAL | wxALL;
    row.Add(new wxStaticText(parent, wxID_STATIC, Translate("Path")), 0, flags, 3);
    mode = new wxChoice(parent, modeId);
    mode->Append(Translate("As the device is set"));
    // The modes follow the first item in the order of kWorkingModes, so item n stands for element
    // n - 1. Read counts on this.
    for (WorkingMode working : kWorkingModes)
        mode->Append(WorkingModeText(working));
    // A wxChoice starts with nothing selected; this makes the device's own setting the default.
    mode->SetSelection(0);
    row.Add(mode, 0, flags, 3);
    row.Add(new wxStaticText(parent, wxID_STATIC, Translate("Peer (IP:port)")), 0, flags, 3);
    peer = new wxTextCtrl(parent, peerId, wxEmptyString, wxDefaultPosition, wxSize(150, -1));
    row.Add(peer, 0, flags, 3);
    row.Add(new wxStaticText(parent, wxID_STATIC, Translate("Local port")), 0, flags, 3);
    localPort = new wxTextCtrl(parent, localPortId, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    row.Add(localPort, 0, flags, 3);
    return row;
}

// Fields are taken over one after the other, so after a false return `chosen` may already hold the
// mode or the peer: use it only after true.
bool PathControls::Read(DataOverride& chosen, wxString& problem) const
{
    // Leaves out the first item as well as wxNOT_FOUND, which is -1; item 1 takes element 0.
    if (mode->GetSelection() > 0)
        chosen.mode = kWorkingModes[mode->GetSelection() - 1];
    uint32_t address = 0;
    uint16_t port = 0;
    if (!peer->GetValue().empty())
    {
        if (!ParseDataPeer(peer->GetValue(), address, port))
        {
            problem = Translate("Enter the peer as IP address:port.");
            return false;
        }
        chosen.peerAddress = address;
        chosen.peerPort = port;
    }
    if (!localPort->GetValue().empty())
    {
        // Reuses `port`, whose value from the peer field has been stored by now.
        if (!ParseDataPort(localPort->GetValue(), port))
        {
            problem = Translate("The port should be between 1 and 65535.");
            return false;
        }
        chosen.localPort = port;
    }
    return true;
}
