#pragma once

// The settings of one converter as the configuration dialog and the command-line tool edit
// them: read from a Device in one fixed order, checked, and written back in one fixed order.
// Needs no window: the dialog moves these values to and from its controls, the command-line
// tool to and from its arguments and profiles.

#include <array>
#include <optional>
#include <string>
#include <vector>
#include <wx/string.h>

#include "Device.h"
#include "WorkingMode.h"

// The choice lists. The index of an item is the value the device stores; the texts marked
// "translated" are English keys passed through Translate when shown.
extern const std::array<const char*, 16> kBaudRateItems;        // "110" .. "921600"
extern const std::array<const char*, 4> kDataBitsItems;         // "5" .. "8"
extern const std::array<const char*, 3> kStopBitsItems;         // "1", "1.5", "2"
extern const std::array<const char*, 5> kParityItems;           // translated
extern const std::array<const char*, 3> kFlowControlItems;      // translated
extern const std::array<const char*, 2> kDisabledEnabledItems;  // DHCP, password; translated

struct ServerText
{
    wxString host;
    wxString port;
};

// Every setting of a converter, in the display form the dialog shows.
struct DeviceSettings
{
    wxString macAddress;
    int dhcp = 0;  // 0 disabled, 1 enabled
    wxString ipAddress;
    wxString netMask;
    wxString gateway;
    wxString dns;

    int baudRate = 0;  // choice indexes
    int dataBits = 0;
    int stopBits = 0;
    int parity = 0;
    int flowControl = 0;

    // None before a device was read, or when it holds a mode outside the five: no socket
    // setting is then written.
    std::optional<WorkingMode> mode;
    int modeNumber = 0;  // what the device answered for its mode, kept when outside the five
    wxString listenPort;
    std::vector<ServerText> servers;  // at most MaxServers, top row first
    // How many servers the device listed when read; more than `servers` holds when the device
    // keeps a longer list than the tools show, which is then never written back unchanged.
    size_t serversHeld = 0;
    UdpSettingsText udp;        // which = 0
    UdpSettingsText multicast;  // which = 1

    wxString name;
    // False when the device's name holds a NUL: `name` is what comes before it, and is never
    // written back in its place unless the person changes it.
    bool nameWhole = true;
    int passwordEnabled = 0;
    bool modifyPassword = false;
    wxString newPassword;        // the first password field
    wxString confirmPassword;    // the second one
    int frameSplitInterval = 0;  // ms, 0..65535
    int frameSplitLength = 1;    // bytes, 1..1024
};

// The values of the Status page, in display order.
enum StatusValue
{
    StatusName,
    StatusModel,
    StatusSerialNumber,
    StatusFirmwareVersion,
    StatusPowerUpTime,
    StatusBytesSent,
    StatusBytesReceived,
    StatusValueCount
};

struct DeviceStatus
{
    std::array<wxString, StatusValueCount> values;
    int valuesRead = 0;  // how many of `values` were read, in order
    bool connectionsRead = false;
    ConnectionTexts connections;  // in the device's own order
};

// Reads the Status page values and the connections. Fills `status` as it goes; an
// accessor failure leaves the rest unread and throws its DeviceFailure.
void ReadDeviceStatus(Device& device, DeviceStatus& status);

enum class ReadResult
{
    Ok,
    WorkingModeError,  // a working mode outside the table; later values unread
};
// Reads every setting in the dialog's load order, filling `settings` as it goes. An
// accessor failure throws its DeviceFailure and keeps what was read. The password
// fields and "modify" are never read from the device: they come back empty and false.
// A choice index outside its list (a baud-rate index of 40) is kept as read; see
// ChoicesOutOfList.
ReadResult ReadDeviceSettings(Device& device, DeviceSettings& settings);

// ReadDeviceSettings as a result: Ok, the failure, or {Unknown, "Working mode error, should
// not happen!"}, for callers that carry results on.
Result ReadSettingsResult(Device& device, DeviceSettings& settings);

// A choice the settings hold outside its list (as a device may report it): nothing is
// selected for it, and a commit leaves the device's own. `name` is the English one ("baud rate").
struct ChoiceOutOfList
{
    const char* name;
    int value;
};
// In the order of the reads and the commit.
std::vector<ChoiceOutOfList> ChoicesOutOfList(const DeviceSettings& settings);
// Reads only what holds `keys` into `settings` (the device's order; values that share one
// read, such as the UDP settings, come together); the rest stays as it was. Throws as
// ReadDeviceSettings does; logs nothing.
void ReadDeviceKeys(Device& device, const std::vector<std::string>& keys, DeviceSettings& settings);

// The fields a check can refuse.
enum class SettingsField
{
    MacAddress,
    IpAddress,
    NetMask,
    Gateway,
    Dns,
    UdpRemoteIp,
    UdpLocalPort,
    UdpRemotePort,
    MulticastIp,
    MulticastLocalPort,
    MulticastRemotePort,
    ListenPort,
    NewPassword,
    Name,
    ServerList,  // the rows themselves: too many, or a port text the device cannot take
    FrameSplitInterval,
    FrameSplitLength,
};

struct SettingsProblem
{
    SettingsField field;
    const char* message;  // English key, translated when shown
};

enum class CheckScope
{
    Everything,
    // Each value on its own, as before any device is read: no check that weighs a value
    // against another (an address against the net mask and gateway the device holds).
    ValuesAlone,
};

// The check's message for protection switched on without a new password.
constexpr const char* kNewPasswordForProtection = "Set a new password to turn password protection on.";

// Runs every check in the dialog's order and returns the first that fails. `loaded` is what
// the device held when read: a value the person left as the device had it (a long name, a
// frame-split length above the dialog's range) is written back as it is, unchecked. Without
// `loaded`, every value counts as new.
std::optional<SettingsProblem> ValidateSettings(const DeviceSettings& settings, const DeviceSettings* loaded = nullptr,
                                                CheckScope scope = CheckScope::Everything);

// True when `index` selects an item of a list of `count` items. A device may report an index
// outside its list: the dialog then selects nothing, and the commit leaves that value alone.
inline bool IsChoiceIndex(int index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

// What a commit did. The keys are the settings' names as `velmora` knows them ("ip",
// "baudrate", "udp-local-port"...), in the order they were due to be written.
struct CommitReport
{
    Result result;                           // Ok, or the failure that stopped the commit
    std::optional<SettingsProblem> problem;  // set when a check refused the settings
    std::vector<std::string> written;        // acknowledged by the device
    std::vector<std::string> notWritten;     // due, but not written because of the failure
    // Sent, but the answer never came (a time-out, a lost connection): the device may hold them.
    std::vector<std::string> unconfirmed;
    bool reset = false;  // the device was reset afterwards
    // Choices outside their lists, not written: the device keeps its own.
    std::vector<ChoiceOutOfList> kept;
};

// Checks `settings` (see ValidateSettings) and writes them in the device's commit order,
// then resets the device unless `reset` is false. With `loaded` (what the device held when
// read) only what differs is written, with what the device needs alongside (see
// KeysToWrite); without it, everything. Nothing is sent unless every check passes; the
// first failure stops the commit and leaves the device unreset. A new password is written
// before protection is switched on, so that a failure cannot leave a device protected by a
// password nobody knows. Logs nothing. A choice index outside its list is not written: the
// device keeps its value (CommitReport::kept).
CommitReport CommitSettings(Device& device, const DeviceSettings& settings, const DeviceSettings* loaded,
                            bool reset = true);

// The keys a commit of `settings` writes to a device that held `loaded`, in the commit's
// order: those that differ; with a changed working mode, every setting of that mode; with
// DHCP switched off, the four addresses; a new password; never a server list the device
// holds longer than the tools show unless the person changed it.
std::vector<std::string> KeysToWrite(const DeviceSettings& settings, const DeviceSettings* loaded);

// Whether the device holds more servers than `settings` shows.
inline bool ServersCut(const DeviceSettings& settings) { return settings.serversHeld > settings.servers.size(); }

// Setting keys for people: "ip, netmask", or "-" for none.
wxString JoinKeys(const std::vector<std::string>& keys);
