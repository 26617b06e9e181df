#include "DeviceSettings.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "SettingKeys.h"

const std::array<const char*, 16> kBaudRateItems = {
    "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",   "14400",
    "19200", "28800", "38400", "57600", "115200", "230400", "460800", "921600",
};
const std::array<const char*, 4> kDataBitsItems = {"5", "6", "7", "8"};
const std::array<const char*, 3> kStopBitsItems = {"1", "1.5", "2"};
const std::array<const char*, 5> kParityItems = {"none", "even", "odd", "mark", "space"};
const std::array<const char*, 3> kFlowControlItems = {"none", "Xon / Xoff", "Hardware"};
const std::array<const char*, 2> kDisabledEnabledItems = {"Disabled", "Enabled"};

namespace {

// The list-book pages that hold fields a check can refuse.
constexpr int kNetworkPage = 1;
constexpr int kSocketsPage = 3;
constexpr int kDevicePage = 4;

struct WorkingModeRow
{
    int mode;
    SocketPage page;
    TcpRole role;
};

const WorkingModeRow kWorkingModes[] = {
    {0, SocketPage::Tcp, TcpRole::Server},     {1, SocketPage::Tcp, TcpRole::Client},
    {2, SocketPage::Tcp, TcpRole::Auto},       {3, SocketPage::Udp, TcpRole::Auto},
    {4, SocketPage::Multicast, TcpRole::Auto},
};

// A setting shown as a choice: where it lives, how many items its list has, and its accessor.
struct ChoiceSetting
{
    const char* name;
    int DeviceSettings::*member;
    size_t itemCount;
    int (Device::*get)();
    void (Device::*set)(int);
};

const ChoiceSetting kDhcpChoice = {"DHCP", &DeviceSettings::dhcp, kDisabledEnabledItems.size(), &Device::GetDhcp,
                                   &Device::SetDhcp};
const ChoiceSetting kSerialChoices[] = {
    {"baud rate", &DeviceSettings::baudRate, kBaudRateItems.size(), &Device::GetBaudRate, &Device::SetBaudRate},
    {"data bits", &DeviceSettings::dataBits, kDataBitsItems.size(), &Device::GetDataBits, &Device::SetDataBits},
    {"stop bits", &DeviceSettings::stopBits, kStopBitsItems.size(), &Device::GetStopBits, &Device::SetStopBits},
    {"parity", &DeviceSettings::parity, kParityItems.size(), &Device::GetParity, &Device::SetParity},
    {"flow control", &DeviceSettings::flowControl, kFlowControlItems.size(), &Device::GetFlowControl,
     &Device::SetFlowControl},
};
const ChoiceSetting kPasswordChoice = {"password status", &DeviceSettings::passwordEnabled,
                                       kDisabledEnabledItems.size(), &Device::GetPasswordEnabled,
                                       &Device::SetPasswordEnabled};

void ReadChoice(Device& device, DeviceSettings& settings, const ChoiceSetting& choice)
{
    settings.*choice.member = (device.*choice.get)();
}

bool IsListening(TcpRole role) { return role == TcpRole::Auto || role == TcpRole::Server; }
bool UsesServers(TcpRole role) { return role == TcpRole::Auto || role == TcpRole::Client; }

// --- The checks run before anything is written ---

// Whether a check applies: the settings to write and, when known, those the device held.
using Condition = bool (*)(const DeviceSettings&, const DeviceSettings* loaded);
using Test = bool (*)(const DeviceSettings&, const wxString& text);

struct SettingsCheck
{
    Condition applies;
    SettingsField field;
    Test passes;
    int page;
    const char* message;
    bool betweenValues = false;  // weighs one value against another the device may hold
};

const wxString& FieldText(const DeviceSettings& s, SettingsField field)
{
    static const wxString none;
    switch (field)
    {
    case SettingsField::MacAddress: return s.macAddress;
    case SettingsField::IpAddress: return s.ipAddress;
    case SettingsField::NetMask: return s.netMask;
    case SettingsField::Gateway: return s.gateway;
    case SettingsField::Dns: return s.dns;
    case SettingsField::UdpRemoteIp: return s.udp.address;
    case SettingsField::UdpLocalPort: return s.udp.localPort;
    case SettingsField::UdpRemotePort: return s.udp.remotePort;
    case SettingsField::MulticastIp: return s.multicast.address;
    case SettingsField::MulticastLocalPort: return s.multicast.localPort;
    case SettingsField::MulticastRemotePort: return s.multicast.remotePort;
    case SettingsField::ListenPort: return s.listenPort;
    case SettingsField::NewPassword: return s.newPassword;
    case SettingsField::Name: return s.name;
    case SettingsField::ServerList:
    case SettingsField::FrameSplitInterval:
    case SettingsField::FrameSplitLength: break;
    }
    return none;
}

bool Always(const DeviceSettings&, const DeviceSettings*) { return true; }
bool DhcpDisabled(const DeviceSettings& s, const DeviceSettings*) { return s.dhcp == 0; }
bool OnUdpPage(const DeviceSettings& s, const DeviceSettings*) { return s.socketPage == SocketPage::Udp; }
bool OnMulticastPage(const DeviceSettings& s, const DeviceSettings*) { return s.socketPage == SocketPage::Multicast; }
bool WritesListenPort(const DeviceSettings& s, const DeviceSettings*)
{
    return s.socketPage == SocketPage::Tcp && IsListening(s.tcpRole);
}
bool WritesServers(const DeviceSettings& s, const DeviceSettings*)
{
    return s.socketPage == SocketPage::Tcp && UsesServers(s.tcpRole);
}
bool ChangesPassword(const DeviceSettings& s, const DeviceSettings*)
{
    return s.passwordEnabled == 1 && s.modifyPassword;
}

// Rules beyond the format apply to what the person sets, not to what the device already
// holds and gets back unchanged.
bool NewMac(const DeviceSettings& s, const DeviceSettings* loaded)
{
    return !loaded || s.macAddress.CmpNoCase(loaded->macAddress) != 0;
}
bool NewStaticAddress(const DeviceSettings& s, const DeviceSettings* loaded)
{
    return s.dhcp == 0 && (!loaded || loaded->dhcp != 0 || s.ipAddress != loaded->ipAddress ||
                           s.netMask != loaded->netMask || s.gateway != loaded->gateway);
}
bool NewName(const DeviceSettings& s, const DeviceSettings* loaded) { return !loaded || s.name != loaded->name; }
bool NewInterval(const DeviceSettings& s, const DeviceSettings* loaded)
{
    return !loaded || s.frameSplitInterval != loaded->frameSplitInterval;
}
bool NewLength(const DeviceSettings& s, const DeviceSettings* loaded)
{
    return !loaded || s.frameSplitLength != loaded->frameSplitLength;
}
// Protection switched on needs a password the person knows: a new one.
bool TurnsProtectionOn(const DeviceSettings& s, const DeviceSettings* loaded)
{
    return loaded && loaded->passwordEnabled == 0 && s.passwordEnabled == 1;
}

bool IsMac(const DeviceSettings&, const wxString& text) { return ParseMacAddress(text); }
bool IsIp(const DeviceSettings&, const wxString& text) { return ParseIpAddress(text); }

bool IsDecimal(const DeviceSettings&, const wxString& text)
{
    int32_t value = 0;
    return ParseDecimalInt(text, &value);
}

bool IsPortInRange(const DeviceSettings&, const wxString& text) { return !CheckPortText(text); }

uint32_t AddressOf(const wxString& text)
{
    uint8_t bytes[4] = {};
    ParseIpAddress(text, bytes);
    return AddressValue(bytes);
}

bool IsMulticastIp(const DeviceSettings&, const wxString& text)
{
    const uint32_t address = AddressOf(text);
    return address >= 0xE0000100u && address <= 0xEEFFFFFFu;
}

bool IsUnicastMacText(const DeviceSettings&, const wxString& text)
{
    uint8_t mac[6] = {};
    ParseMacAddress(text, mac);
    return IsUnicastMac(mac);
}

bool IsContiguousMask(const DeviceSettings&, const wxString& text) { return IsContiguousNetMask(AddressOf(text)); }

// With 31 or 32 mask bits there is no network or broadcast address to avoid.
bool IsHostAddress(const DeviceSettings& s, const wxString& text)
{
    const uint32_t mask = AddressOf(s.netMask);
    const uint32_t host = AddressOf(text) & ~mask;
    return mask >= 0xFFFFFFFEu || (host != 0 && host != ~mask);
}

bool IsInDeviceNetwork(const DeviceSettings& s, const wxString& text)
{
    const uint32_t mask = AddressOf(s.netMask);
    return (AddressOf(text) & mask) == (AddressOf(s.ipAddress) & mask);
}

bool IsUnicastIp(const DeviceSettings&, const wxString& text) { return IsUnicastAddress(AddressOf(text)); }

bool LeavesRoomBesideDevice(const DeviceSettings&, const wxString& text) { return AddressOf(text) != 0xFFFFFFFFu; }

bool NoServerIpv6(const DeviceSettings& s, const wxString&)
{
    for (const ServerText& server : s.servers)
        if (IsIpv6Text(server.host))
            return false;
    return true;
}

bool IsNewName(const DeviceSettings&, const wxString& text) { return !CheckNewName(text); }
bool IsNewPassword(const DeviceSettings&, const wxString& text) { return !CheckNewPassword(text); }
bool HoldsNewPassword(const DeviceSettings& s, const wxString&) { return s.modifyPassword; }

bool PasswordsMatch(const DeviceSettings& s, const wxString&) { return s.newPassword == s.confirmPassword; }
bool IsNotEmpty(const DeviceSettings&, const wxString& text) { return !text.empty(); }

bool ServerCountFits(const DeviceSettings& s, const wxString&)
{
    return s.servers.size() <= static_cast<size_t>(MaxServers);
}

template <Test test>
bool EveryServerPort(const DeviceSettings& s, const wxString&)
{
    for (const ServerText& server : s.servers)
        if (!test(s, server.port))
            return false;
    return true;
}

// A server given as an address is one the person means: four plain decimals.
bool EveryServerHostPlain(const DeviceSettings& s, const wxString&)
{
    for (const ServerText& server : s.servers)
        if (!IsPlainHost(server.host))
            return false;
    return true;
}

// A server entry holds its host in 128 bytes, the terminating NUL included.
bool EveryServerHostFits(const DeviceSettings& s, const wxString&)
{
    for (const ServerText& server : s.servers)
        if (EncodeDeviceText(server.host).length() >= sizeof(ServerEntry::name))
            return false;
    return true;
}

bool IntervalFits(const DeviceSettings& s, const wxString&)
{
    return s.frameSplitInterval >= 0 && s.frameSplitInterval <= 65535;
}
bool LengthFits(const DeviceSettings& s, const wxString&)
{
    return s.frameSplitLength >= 1 && s.frameSplitLength <= 1024;
}

const char* const kPortFormat = "Port number format error!";
const char* const kPortRange = "Port should be between 1-65535";
const char* const kIntervalRange = "Max interval should be between 0-65535";
const char* const kLengthRange = "Max length should be between 1-1024";

// In the order the user meets them; the first failure is reported.
const SettingsCheck kChecks[] = {
    {Always, SettingsField::MacAddress, IsMac, kNetworkPage, "Mac address format error!"},
    {NewMac, SettingsField::MacAddress, IsUnicastMacText, kNetworkPage,
     "The MAC address must not be a broadcast, group or all-zero address."},
    {DhcpDisabled, SettingsField::IpAddress, IsIp, kNetworkPage, "IP address format error!"},
    {DhcpDisabled, SettingsField::NetMask, IsIp, kNetworkPage, "Net mask format error!"},
    {DhcpDisabled, SettingsField::Gateway, IsIp, kNetworkPage, "Gate way format error!"},
    {DhcpDisabled, SettingsField::Dns, IsIp, kNetworkPage, "DNS format error!"},
    {NewStaticAddress, SettingsField::NetMask, IsContiguousMask, kNetworkPage,
     "The net mask must be ones followed by zeros, such as 255.255.255.0."},
    {NewStaticAddress, SettingsField::NetMask, LeavesRoomBesideDevice, kNetworkPage, kMaskAllOnesRefusal},
    {NewStaticAddress, SettingsField::IpAddress, IsUnicastIp, kNetworkPage, kNotUnicastRefusal},
    {NewStaticAddress, SettingsField::IpAddress, IsHostAddress, kNetworkPage,
     "The IP address must not be the network or broadcast address of its network.", true},
    {NewStaticAddress, SettingsField::Gateway, IsInDeviceNetwork, kNetworkPage,
     "The gateway must be in the device's network.", true},
    // The device would take only the low 16 bits of a listen port, so it is checked here too.
    {WritesListenPort, SettingsField::ListenPort, IsDecimal, kSocketsPage, kPortFormat},
    {WritesListenPort, SettingsField::ListenPort, IsPortInRange, kSocketsPage, kPortRange},
    {OnUdpPage, SettingsField::UdpRemoteIp, IsIp, kSocketsPage, "IP address format error!"},
    {OnUdpPage, SettingsField::UdpLocalPort, IsDecimal, kSocketsPage, kPortFormat},
    {OnUdpPage, SettingsField::UdpLocalPort, IsPortInRange, kSocketsPage, kPortRange},
    {OnUdpPage, SettingsField::UdpRemotePort, IsDecimal, kSocketsPage, kPortFormat},
    {OnUdpPage, SettingsField::UdpRemotePort, IsPortInRange, kSocketsPage, kPortRange},
    {OnMulticastPage, SettingsField::MulticastIp, IsIp, kSocketsPage, "IP address format error!"},
    {OnMulticastPage, SettingsField::MulticastIp, IsMulticastIp, kSocketsPage,
     "Multicast address should between 224.0.1.0 - 238.255.255.255"},
    {OnMulticastPage, SettingsField::MulticastLocalPort, IsDecimal, kSocketsPage, kPortFormat},
    {OnMulticastPage, SettingsField::MulticastLocalPort, IsPortInRange, kSocketsPage, kPortRange},
    {OnMulticastPage, SettingsField::MulticastRemotePort, IsDecimal, kSocketsPage, kPortFormat},
    {OnMulticastPage, SettingsField::MulticastRemotePort, IsPortInRange, kSocketsPage, kPortRange},
    {ChangesPassword, SettingsField::NewPassword, PasswordsMatch, kDevicePage, "Two password field not match!"},
    {ChangesPassword, SettingsField::NewPassword, IsNotEmpty, kDevicePage, "Please fill in the password."},
    {ChangesPassword, SettingsField::NewPassword, IsNewPassword, kDevicePage,
     "Password length should between 1-12 characters!"},
    {TurnsProtectionOn, SettingsField::NewPassword, HoldsNewPassword, kDevicePage, kNewPasswordForProtection},
    {NewName, SettingsField::Name, IsNewName, kDevicePage,
     "The name may have at most 15 characters, without control characters."},
    // The dialog's own controls cannot produce these; values from elsewhere can.
    {WritesServers, SettingsField::ServerList, ServerCountFits, kSocketsPage, "Server list is full!"},
    {WritesServers, SettingsField::ServerList, EveryServerPort<IsDecimal>, kSocketsPage, kPortFormat},
    {WritesServers, SettingsField::ServerList, EveryServerPort<IsPortInRange>, kSocketsPage, kPortRange},
    {WritesServers, SettingsField::ServerList, EveryServerHostFits, kSocketsPage, "URL string too long!"},
    {WritesServers, SettingsField::ServerList, NoServerIpv6, kSocketsPage, kIpv6Refusal},
    {WritesServers, SettingsField::ServerList, EveryServerHostPlain, kSocketsPage, "IP address format error!"},
    {NewInterval, SettingsField::FrameSplitInterval, IntervalFits, kDevicePage, kIntervalRange},
    {NewLength, SettingsField::FrameSplitLength, LengthFits, kDevicePage, kLengthRange},
};

// Why a write goes with others although its own values did not change.
enum class Alongside
{
    Nothing,
    WorkingMode,    // a setting the working mode uses: written with a changed mode
    StaticAddress,  // an address: written when DHCP is switched off
};

// One write of a commit: the keys it writes and the call that writes them.
struct CommitStep
{
    std::vector<std::string> keys;
    std::function<void(Device&)> write;
    Alongside alongside = Alongside::Nothing;
};

using CommitSteps = std::vector<CommitStep>;

// Validated rows: the ports are known to be 1..65535 and there are at most MaxServers.
std::vector<ServerRecord> BuildServerRows(const std::vector<ServerText>& servers)
{
    std::vector<ServerRecord> rows(MaxServers);
    for (size_t i = 0; i < servers.size(); ++i)
    {
        ServerRecord& row = rows[i];
        CheckPortText(servers[i].port, &row.port);
        row.used = 1;
        row.url = servers[i].host;
        row.portText = servers[i].port;
    }
    return rows;
}

void AddChoiceStep(CommitSteps& steps, const DeviceSettings& settings, const ChoiceSetting& choice, const char* key)
{
    const int value = settings.*choice.member;
    if (!IsChoiceIndex(value, choice.itemCount))
        return;
    steps.push_back({{key}, [&choice, value](Device& d) { (d.*choice.set)(value); }, Alongside::Nothing});
}

void AddWorkingModeSteps(CommitSteps& steps, const DeviceSettings& s)
{
    const int mode = SelectionToWorkingMode(s.socketPage, s.tcpRole);
    if (mode >= 0)
        steps.push_back({{"mode"}, [mode](Device& d) { d.SetWorkingMode(mode); }});
    switch (s.socketPage)
    {
    case SocketPage::Tcp:
        if (IsListening(s.tcpRole))
            steps.push_back(
                {{"listen-port"}, [&s](Device& d) { d.SetListenPort(s.listenPort); }, Alongside::WorkingMode});
        if (UsesServers(s.tcpRole))
            steps.push_back({{"servers"},
                             [&s](Device& d) { d.SetServerList(BuildServerRows(s.servers)); },
                             Alongside::WorkingMode});
        return;
    case SocketPage::Udp:
        steps.push_back({{"udp-local-port", "udp-remote-ip", "udp-remote-port"},
                         [&s](Device& d) {
                             UdpSettingsText text = s.udp;
                             text.which = 0;
                             d.SetUdpSettings(text);
                         },
                         Alongside::WorkingMode});
        return;
    case SocketPage::Multicast:
        steps.push_back({{"multicast-local-port", "multicast-ip", "multicast-remote-port"},
                         [&s](Device& d) {
                             UdpSettingsText text = s.multicast;
                             text.which = 1;
                             d.SetUdpSettings(text);
                         },
                         Alongside::WorkingMode});
        return;
    }
}

// Every write of a commit, in the device's order.
CommitSteps PlanCommit(const DeviceSettings& s)
{
    CommitSteps steps;
    steps.push_back({{"mac"}, [&s](Device& d) { d.SetMacAddress(s.macAddress); }});
    AddChoiceStep(steps, s, kDhcpChoice, "dhcp");
    if (s.dhcp == 0)
    {
        steps.push_back({{"ip"}, [&s](Device& d) { d.SetIpAddress(s.ipAddress); }, Alongside::StaticAddress});
        steps.push_back({{"netmask"}, [&s](Device& d) { d.SetNetMask(s.netMask); }, Alongside::StaticAddress});
        steps.push_back({{"gateway"}, [&s](Device& d) { d.SetGateway(s.gateway); }, Alongside::StaticAddress});
        steps.push_back({{"dns"}, [&s](Device& d) { d.SetDns(s.dns); }, Alongside::StaticAddress});
    }
    const char* const serialKeys[] = {"baudrate", "databits", "stopbits", "parity", "flowcontrol"};
    for (size_t i = 0; i < std::size(kSerialChoices); ++i)
        AddChoiceStep(steps, s, kSerialChoices[i], serialKeys[i]);
    AddWorkingModeSteps(steps, s);
    steps.push_back({{"name"}, [&s](Device& d) { d.SetName(s.name); }});
    // The password first: protection must never be on with a password nobody knows.
    if (s.passwordEnabled == 1 && s.modifyPassword)
        steps.push_back({{"password"}, [&s](Device& d) { d.SetPassword(s.newPassword); }});
    AddChoiceStep(steps, s, kPasswordChoice, "password-protection");
    steps.push_back(
        {{"frame-split-interval", "frame-split-length"}, [&s](Device& d) {
             d.SetFrameSplit({static_cast<uint16_t>(s.frameSplitInterval), static_cast<uint16_t>(s.frameSplitLength)});
         }});
    return steps;
}

// The rows a device listed: as many as the tools show, and how many it holds.
void KeepServers(const std::vector<ServerRecord>& rows, DeviceSettings& settings)
{
    settings.servers.clear();
    settings.serversHeld = 0;
    for (const ServerRecord& row : rows)
    {
        if (!row.used)
            continue;
        if (++settings.serversHeld <= static_cast<size_t>(MaxServers))
            settings.servers.push_back({row.url, row.portText});
    }
}

// One read of a device and the keys it fills.
struct SettingRead
{
    std::vector<std::string> keys;
    void (*read)(Device&, DeviceSettings&);
};

const SettingRead kSettingReads[] = {
    {{"mac"}, [](Device& d, DeviceSettings& s) { s.macAddress = d.GetMacAddress(); }},
    {{"dhcp"}, [](Device& d, DeviceSettings& s) { s.dhcp = d.GetDhcp(); }},
    {{"ip"}, [](Device& d, DeviceSettings& s) { s.ipAddress = d.GetIpAddress(); }},
    {{"netmask"}, [](Device& d, DeviceSettings& s) { s.netMask = d.GetNetMask(); }},
    {{"gateway"}, [](Device& d, DeviceSettings& s) { s.gateway = d.GetGateway(); }},
    {{"dns"}, [](Device& d, DeviceSettings& s) { s.dns = d.GetDns(); }},
    {{"baudrate"}, [](Device& d, DeviceSettings& s) { s.baudRate = d.GetBaudRate(); }},
    {{"databits"}, [](Device& d, DeviceSettings& s) { s.dataBits = d.GetDataBits(); }},
    {{"stopbits"}, [](Device& d, DeviceSettings& s) { s.stopBits = d.GetStopBits(); }},
    {{"parity"}, [](Device& d, DeviceSettings& s) { s.parity = d.GetParity(); }},
    {{"flowcontrol"}, [](Device& d, DeviceSettings& s) { s.flowControl = d.GetFlowControl(); }},
    {{"mode"},
     [](Device& d, DeviceSettings& s) {
         // A mode outside the table selects nothing, which no setting equals.
         if (!WorkingModeToSelection(d.GetWorkingMode(), &s.socketPage, &s.tcpRole))
             s.tcpRole = TcpRole::None;
     }},
    {{"listen-port"}, [](Device& d, DeviceSettings& s) { s.listenPort = d.GetListenPort(); }},
    {{"servers"}, [](Device& d, DeviceSettings& s) { KeepServers(d.GetServerList(), s); }},
    {{"udp-local-port", "udp-remote-ip", "udp-remote-port"},
     [](Device& d, DeviceSettings& s) { s.udp = d.GetUdpSettings(0); }},
    {{"multicast-local-port", "multicast-ip", "multicast-remote-port"},
     [](Device& d, DeviceSettings& s) { s.multicast = d.GetUdpSettings(1); }},
    {{"name"}, [](Device& d, DeviceSettings& s) { s.name = d.GetName(&s.nameWhole); }},
    {{"password-protection"}, [](Device& d, DeviceSettings& s) { s.passwordEnabled = d.GetPasswordEnabled(); }},
    {{"frame-split-interval", "frame-split-length"},
     [](Device& d, DeviceSettings& s) {
         const FrameSplit split = d.GetFrameSplit();
         s.frameSplitInterval = split.maxInterval;
         s.frameSplitLength = split.maxLength;
     }},
};

bool Differs(const std::string& key, const DeviceSettings& a, const DeviceSettings& b)
{
    const SettingKey* setting = FindSettingKey(key);
    return !setting || setting->get(a) != setting->get(b);
}

bool IsDue(const CommitStep& step, const DeviceSettings& s, const DeviceSettings& loaded)
{
    // Only ever planned when the person typed one.
    if (step.keys == std::vector<std::string>{"password"})
        return true;
    const bool changed = std::any_of(step.keys.begin(), step.keys.end(),
                                     [&](const std::string& key) { return Differs(key, s, loaded); });
    // Servers beyond those shown would be lost: the list goes back only when the person changed it.
    if (step.keys == std::vector<std::string>{"servers"} && ServersCut(loaded))
        return changed;
    switch (step.alongside)
    {
    case Alongside::WorkingMode: return changed || Differs("mode", s, loaded);
    case Alongside::StaticAddress: return changed || loaded.dhcp != 0;
    case Alongside::Nothing: break;
    }
    return changed;
}

// The steps of a commit to a device that held `loaded`; every step without it.
CommitSteps PlanDueSteps(const DeviceSettings& s, const DeviceSettings* loaded)
{
    CommitSteps steps = PlanCommit(s);
    if (loaded)
        steps.erase(std::remove_if(steps.begin(), steps.end(),
                                   [&](const CommitStep& step) { return !IsDue(step, s, *loaded); }),
                    steps.end());
    return steps;
}

void AppendKeys(std::vector<std::string>& to, const CommitStep& step)
{
    to.insert(to.end(), step.keys.begin(), step.keys.end());
}

}  // namespace

void ReadDeviceKeys(Device& device, const std::vector<std::string>& keys, DeviceSettings& settings)
{
    for (const SettingRead& read : kSettingReads)
    {
        if (std::any_of(read.keys.begin(), read.keys.end(),
                        [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }))
            read.read(device, settings);
    }
}

std::vector<std::string> KeysToWrite(const DeviceSettings& settings, const DeviceSettings* loaded)
{
    std::vector<std::string> keys;
    for (const CommitStep& step : PlanDueSteps(settings, loaded))
        AppendKeys(keys, step);
    return keys;
}

wxString JoinKeys(const std::vector<std::string>& keys)
{
    wxString joined;
    for (const std::string& key : keys)
        joined += (joined.empty() ? "" : ", ") + wxString::FromUTF8(key);
    return joined.empty() ? wxString("-") : joined;
}

bool WorkingModeToSelection(int mode, SocketPage* page, TcpRole* role)
{
    for (const WorkingModeRow& row : kWorkingModes)
    {
        if (row.mode != mode)
            continue;
        *page = row.page;
        *role = row.role;
        return true;
    }
    return false;
}

int SelectionToWorkingMode(SocketPage page, TcpRole role)
{
    // Only the TCP page tells its modes apart by the radio button.
    for (const WorkingModeRow& row : kWorkingModes)
        if (row.page == page && (page != SocketPage::Tcp || row.role == role))
            return row.mode;
    return -1;
}

void ReadDeviceStatus(Device& device, DeviceStatus& status)
{
    using Getter = wxString (*)(Device&);
    static const Getter getters[StatusValueCount] = {
        [](Device& d) { return d.GetName(); },
        [](Device& d) { return d.GetModel(); },
        [](Device& d) { return d.GetSerialNumber(); },
        [](Device& d) { return d.GetFirmwareVersion(); },
        [](Device& d) { return d.GetPowerUpTime(); },
        [](Device& d) { return d.GetSerialBytesSent(); },
        [](Device& d) { return d.GetSerialBytesReceived(); },
    };
    status.valuesRead = 0;
    status.connectionsRead = false;
    status.connections = ConnectionTexts();
    device.ReadAheadStatus();
    for (int i = 0; i < StatusValueCount; ++i)
    {
        status.values[i] = getters[i](device);
        status.valuesRead = i + 1;
    }
    status.connections = device.GetConnections();
    status.connectionsRead = true;
}

ReadResult ReadDeviceSettings(Device& device, DeviceSettings& settings)
{
    device.ReadAheadSettings();
    settings.macAddress = device.GetMacAddress();
    ReadChoice(device, settings, kDhcpChoice);
    settings.ipAddress = device.GetIpAddress();
    settings.netMask = device.GetNetMask();
    settings.gateway = device.GetGateway();
    settings.dns = device.GetDns();
    for (const ChoiceSetting& choice : kSerialChoices)
        ReadChoice(device, settings, choice);

    settings.tcpRole = TcpRole::None;
    if (!WorkingModeToSelection(device.GetWorkingMode(), &settings.socketPage, &settings.tcpRole))
        return ReadResult::WorkingModeError;

    settings.listenPort = device.GetListenPort();
    KeepServers(device.GetServerList(), settings);
    settings.udp = device.GetUdpSettings(0);
    settings.multicast = device.GetUdpSettings(1);
    settings.name = device.GetName(&settings.nameWhole);
    ReadChoice(device, settings, kPasswordChoice);
    const FrameSplit split = device.GetFrameSplit();
    settings.frameSplitInterval = split.maxInterval;
    settings.frameSplitLength = split.maxLength;
    // Never read from the device: a new password is only ever typed.
    settings.modifyPassword = false;
    settings.newPassword.clear();
    settings.confirmPassword.clear();
    return ReadResult::Ok;
}

Result ReadSettingsResult(Device& device, DeviceSettings& settings)
{
    return Attempt([&] {
        if (ReadDeviceSettings(device, settings) != ReadResult::Ok)
            throw DeviceFailure({ResultCode::Unknown, "Working mode error, should not happen!"});
    });
}

std::vector<ChoiceOutOfList> ChoicesOutOfList(const DeviceSettings& settings)
{
    std::vector<const ChoiceSetting*> choices = {&kDhcpChoice};
    for (const ChoiceSetting& choice : kSerialChoices)
        choices.push_back(&choice);
    choices.push_back(&kPasswordChoice);
    std::vector<ChoiceOutOfList> outside;
    for (const ChoiceSetting* choice : choices)
    {
        if (!IsChoiceIndex(settings.*choice->member, choice->itemCount))
            outside.push_back({choice->name, settings.*choice->member});
    }
    return outside;
}

std::optional<SettingsProblem> ValidateSettings(const DeviceSettings& settings, const DeviceSettings* loaded,
                                                CheckScope scope)
{
    for (const SettingsCheck& check : kChecks)
    {
        if (scope == CheckScope::ValuesAlone && check.betweenValues)
            continue;
        if (check.applies(settings, loaded) && !check.passes(settings, FieldText(settings, check.field)))
            return SettingsProblem{check.field, check.page, check.message};
    }
    return std::nullopt;
}

ControlStates ComputeControlStates(int dhcp, TcpRole role, int passwordEnabled, bool modifyChecked)
{
    ControlStates states;
    states.addressFields = dhcp == 0;
    states.listenPort = role != TcpRole::Client;
    states.serverList = role != TcpRole::Server;
    states.modifyPassword = passwordEnabled != 0;
    states.passwordFields = passwordEnabled != 0 && modifyChecked;
    return states;
}

CommitReport CommitSettings(Device& device, const DeviceSettings& settings, const DeviceSettings* loaded, bool reset)
{
    CommitReport report;
    if ((report.problem = ValidateSettings(settings, loaded)))
    {
        report.result = {ResultCode::Invalid, report.problem->message};
        return report;
    }
    report.kept = ChoicesOutOfList(settings);
    const CommitSteps steps = PlanDueSteps(settings, loaded);
    size_t done = 0;
    try
    {
        for (; done < steps.size(); ++done)
        {
            steps[done].write(device);
            AppendKeys(report.written, steps[done]);
        }
        if (reset)
        {
            device.ResetDevice();
            report.reset = true;
        }
    }
    catch (const DeviceFailure& failure)
    {
        report.result = failure.result;
        // A request that went out and got no answer may have been carried out.
        const bool answerMissing =
            report.result.code == ResultCode::Timeout || report.result.code == ResultCode::Connection;
        for (size_t k = done; k < steps.size(); ++k)
            AppendKeys(k == done && answerMissing ? report.unconfirmed : report.notWritten, steps[k]);
    }
    return report;
}
