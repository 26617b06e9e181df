#include "DeviceSettings.h"

#include "Language.h"
#include "Log.h"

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
    const int value = (device.*choice.get)();
    settings.*choice.member = value;
    if (!IsChoiceIndex(value, choice.itemCount))
        LogMessage(wxString::Format("The device reports %s %d, which is not in the list: nothing is selected.",
                                    choice.name, value),
                   true);
}

// A value the user could not pick from the list is never written: the device keeps its own.
void WriteChoice(Device& device, const DeviceSettings& settings, const ChoiceSetting& choice)
{
    const int value = settings.*choice.member;
    if (IsChoiceIndex(value, choice.itemCount))
        (device.*choice.set)(value);
    else
        LogMessage(wxString::Format("No %s selected: the device keeps its own.", choice.name), false);
}

bool IsListening(TcpRole role) { return role == TcpRole::Auto || role == TcpRole::Server; }
bool UsesServers(TcpRole role) { return role == TcpRole::Auto || role == TcpRole::Client; }

// --- The checks run before anything is written ---

using Condition = bool (*)(const DeviceSettings&);
using Test = bool (*)(const DeviceSettings&, const wxString& text);

struct SettingsCheck
{
    Condition applies;
    SettingsField field;
    Test passes;
    int page;
    const char* message;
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
    case SettingsField::ServerList:
    case SettingsField::FrameSplitInterval:
    case SettingsField::FrameSplitLength: break;
    }
    return none;
}

bool Always(const DeviceSettings&) { return true; }
bool DhcpDisabled(const DeviceSettings& s) { return s.dhcp == 0; }
bool OnUdpPage(const DeviceSettings& s) { return s.socketPage == SocketPage::Udp; }
bool OnMulticastPage(const DeviceSettings& s) { return s.socketPage == SocketPage::Multicast; }
bool WritesListenPort(const DeviceSettings& s) { return s.socketPage == SocketPage::Tcp && IsListening(s.tcpRole); }
bool WritesServers(const DeviceSettings& s) { return s.socketPage == SocketPage::Tcp && UsesServers(s.tcpRole); }
bool ChangesPassword(const DeviceSettings& s) { return s.passwordEnabled == 1 && s.modifyPassword; }

bool IsMac(const DeviceSettings&, const wxString& text) { return ParseMacAddress(text); }
bool IsIp(const DeviceSettings&, const wxString& text) { return ParseIpAddress(text); }

bool IsDecimal(const DeviceSettings&, const wxString& text)
{
    int32_t value = 0;
    return ParseDecimalInt(text, &value);
}

bool IsPortInRange(const DeviceSettings&, const wxString& text) { return !CheckPortText(text); }

bool IsMulticastIp(const DeviceSettings&, const wxString& text)
{
    uint8_t bytes[4];
    if (!ParseIpAddress(text, bytes))
        return false;
    const uint32_t address = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                             static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    return address >= 0xE0000100u && address <= 0xEEFFFFFFu;
}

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
    {DhcpDisabled, SettingsField::IpAddress, IsIp, kNetworkPage, "IP address format error!"},
    {DhcpDisabled, SettingsField::NetMask, IsIp, kNetworkPage, "Net mask format error!"},
    {DhcpDisabled, SettingsField::Gateway, IsIp, kNetworkPage, "Gate way format error!"},
    {DhcpDisabled, SettingsField::Dns, IsIp, kNetworkPage, "DNS format error!"},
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
    // The dialog's own controls cannot produce these; values from elsewhere can.
    {WritesServers, SettingsField::ServerList, ServerCountFits, kSocketsPage, "Server list is full!"},
    {WritesServers, SettingsField::ServerList, EveryServerPort<IsDecimal>, kSocketsPage, kPortFormat},
    {WritesServers, SettingsField::ServerList, EveryServerPort<IsPortInRange>, kSocketsPage, kPortRange},
    {Always, SettingsField::FrameSplitInterval, IntervalFits, kDevicePage, kIntervalRange},
    {Always, SettingsField::FrameSplitLength, LengthFits, kDevicePage, kLengthRange},
};

[[noreturn]] void FailCommit(const char* message)
{
    LogMessage(Translate(message), true);
    throw 0;
}

std::vector<ServerRecord> BuildServerRows(const std::vector<ServerText>& servers)
{
    if (servers.size() > static_cast<size_t>(MaxServers))
        FailCommit("Server list is full!");
    std::vector<ServerRecord> rows(MaxServers);
    for (size_t i = 0; i < servers.size(); ++i)
    {
        ServerRecord& row = rows[i];
        if (const char* problem = CheckPortText(servers[i].port, &row.port))
            FailCommit(problem);
        row.used = 1;
        row.url = servers[i].host;
        row.portText = servers[i].port;
    }
    return rows;
}

void WriteUdpSettings(Device& device, int mode, UdpSettingsText text, uint8_t which)
{
    device.SetWorkingMode(mode);
    text.which = which;
    device.SetUdpSettings(text);
}

void WriteWorkingMode(Device& device, const DeviceSettings& settings)
{
    switch (settings.socketPage)
    {
    case SocketPage::Tcp:
    {
        const int mode = SelectionToWorkingMode(SocketPage::Tcp, settings.tcpRole);
        if (mode >= 0)
            device.SetWorkingMode(mode);
        if (IsListening(settings.tcpRole))
            device.SetListenPort(settings.listenPort);
        if (UsesServers(settings.tcpRole))
            device.SetServerList(BuildServerRows(settings.servers));
        return;
    }
    case SocketPage::Udp:
        WriteUdpSettings(device, SelectionToWorkingMode(SocketPage::Udp, TcpRole::None), settings.udp, 0);
        return;
    case SocketPage::Multicast:
        WriteUdpSettings(device, SelectionToWorkingMode(SocketPage::Multicast, TcpRole::None), settings.multicast, 1);
        return;
    }
    LogMessage("The fourth page? should not happen.", true);
}

}  // namespace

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
    {
        LogMessage("Working mode error, should not happen!", true);
        return ReadResult::WorkingModeError;
    }

    settings.listenPort = device.GetListenPort();
    settings.servers.clear();
    for (const ServerRecord& row : device.GetServerList())
        if (row.used)
            settings.servers.push_back({row.url, row.portText});
    settings.udp = device.GetUdpSettings(0);
    settings.multicast = device.GetUdpSettings(1);
    settings.name = device.GetName();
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

std::optional<SettingsProblem> ValidateSettings(const DeviceSettings& settings)
{
    for (const SettingsCheck& check : kChecks)
    {
        if (check.applies(settings) && !check.passes(settings, FieldText(settings, check.field)))
            return SettingsProblem{check.field, check.page, check.message};
    }
    return std::nullopt;
}

bool ParseDecimalInt(const wxString& text, int32_t* value)
{
    size_t pos = 0;
    // The blanks strtol skips: space, tab, line feed, vertical tab, form feed, carriage return.
    while (pos < text.length() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.length() && (text[pos] == '+' || text[pos] == '-'))
    {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t firstDigit = pos;
    // The magnitude may reach INT32_MAX + 1, which only a minus sign makes fit.
    int64_t magnitude = 0;
    for (; pos < text.length(); ++pos)
    {
        const wxUniChar c = text[pos];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + static_cast<int>(c - '0');
        if (magnitude > static_cast<int64_t>(INT32_MAX) + 1)
            return false;
    }
    if (pos == firstDigit)
        return false;
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(signedValue);
    return true;
}

const char* CheckPortText(const wxString& text, uint16_t* port)
{
    int32_t value = 0;
    if (!ParseDecimalInt(text, &value))
        return "Port number format error!";
    if (value < 1 || value > 65535)
        return "Port should be between 1-65535";
    if (port)
        *port = static_cast<uint16_t>(value);
    return nullptr;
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

bool CommitSettings(Device& device, const DeviceSettings& settings, bool reset)
{
    LogMessage("Validation has been completed, committing changes...", false);
    try
    {
        device.SetMacAddress(settings.macAddress);
        WriteChoice(device, settings, kDhcpChoice);
        if (settings.dhcp == 0)
        {
            device.SetIpAddress(settings.ipAddress);
            device.SetNetMask(settings.netMask);
            device.SetGateway(settings.gateway);
            device.SetDns(settings.dns);
        }
        for (const ChoiceSetting& choice : kSerialChoices)
            WriteChoice(device, settings, choice);
        WriteWorkingMode(device, settings);
        device.SetName(settings.name);
        WriteChoice(device, settings, kPasswordChoice);
        if (settings.passwordEnabled == 1 && settings.modifyPassword)
            device.SetPassword(settings.newPassword);
        if (!IntervalFits(settings, wxString()))
            FailCommit(kIntervalRange);
        if (!LengthFits(settings, wxString()))
            FailCommit(kLengthRange);
        device.SetFrameSplit(
            {static_cast<uint16_t>(settings.frameSplitInterval), static_cast<uint16_t>(settings.frameSplitLength)});
        if (reset)
        {
            LogMessage("Reset device.", false);
            device.ResetDevice();
        }
    }
    catch (int)
    {
        LogMessage("Set device parameter error.", true);
        return false;
    }
    LogMessage("Settings committed successfully!", false);
    return true;
}
