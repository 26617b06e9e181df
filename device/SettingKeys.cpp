#include "SettingKeys.h"

#include <cctype>

#include "TextRules.h"

using nlohmann::json;

namespace {

constexpr const char* kModeNames[] = {"tcp-server", "tcp-client", "tcp-auto", "udp", "multicast"};
// A server's host goes to the device in a 128-byte field with its terminating zero.
constexpr size_t kMaxHostBytes = 127;

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// Choice texts compare without case and blanks: "Xon / Xoff" is also "xon/xoff". A hyphen
// counts as a blank, so that "TCP Server", as the dialog shows it, is "tcp-server".
std::string Folded(const std::string& text)
{
    std::string folded;
    for (unsigned char c : text)
    {
        if (!std::isspace(c) && c != '-')
            folded.push_back(static_cast<char>(std::tolower(c)));
    }
    return folded;
}

// A value given as a string, or as a JSON number (a profile may write ports as numbers).
std::optional<std::string> ScalarText(const json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return value.dump();
    return std::nullopt;
}

template <size_t N>
json ChoiceValue(const std::array<const char*, N>& items, int index)
{
    return IsChoiceIndex(index, N) ? json(items[static_cast<size_t>(index)]) : json(nullptr);
}

template <size_t N>
std::optional<std::string> SetChoice(const std::array<const char*, N>& items, int& index, const json& value)
{
    const std::optional<std::string> text = ScalarText(value);
    for (size_t i = 0; text && i < N; ++i)
    {
        if (Folded(items[i]) == Folded(*text))
        {
            index = static_cast<int>(i);
            return std::nullopt;
        }
    }
    std::string reason = "not one of:";
    for (const char* item : items)
        reason += std::string(" \"") + item + "\"";
    return reason;
}

std::optional<std::string> SetText(wxString& field, const json& value)
{
    const std::optional<std::string> text = ScalarText(value);
    if (!text)
        return std::string("not a text");
    const wxString decoded = FromUtf8(*text);
    // Bytes that are not UTF-8 would otherwise be written as an empty text.
    if (decoded.empty() && !text->empty())
        return std::string("not UTF-8 text");
    field = decoded;
    return std::nullopt;
}

std::optional<std::string> SetNumber(int& field, const json& value)
{
    const std::optional<std::string> text = ScalarText(value);
    int32_t number = 0;
    if (!text || !ParseDecimalInt(FromUtf8(*text), &number))
        return std::string("not a whole number");
    field = number;
    return std::nullopt;
}

json ModeValue(const DeviceSettings& s)
{
    const int mode = SelectionToWorkingMode(s.socketPage, s.tcpRole);
    return mode < 0 ? json(nullptr) : json(kModeNames[mode]);
}

std::optional<std::string> SetMode(DeviceSettings& s, const json& value)
{
    const std::optional<std::string> text = ScalarText(value);
    for (int mode = 0; text && mode < static_cast<int>(std::size(kModeNames)); ++mode)
    {
        if (Folded(*text) == Folded(kModeNames[mode]))
        {
            WorkingModeToSelection(mode, &s.socketPage, &s.tcpRole);
            return std::nullopt;
        }
    }
    return std::string("not one of: tcp-server tcp-client tcp-auto udp multicast");
}

json ServersValue(const DeviceSettings& s)
{
    json servers = json::array();
    for (const ServerText& server : s.servers)
        servers.push_back({{"host", Utf8(server.host)}, {"port", Utf8(server.port)}});
    return servers;
}

std::optional<std::string> AddServer(std::vector<ServerText>& servers, const std::string& host, const std::string& port)
{
    if (host.empty())
        return std::string("a server without a host");
    if (host.size() > kMaxHostBytes)
        return "the host " + host + " is longer than " + std::to_string(kMaxHostBytes) + " bytes";
    servers.push_back({FromUtf8(host), FromUtf8(port)});
    return std::nullopt;
}

// An array of {"host", "port"}, or the command line's "HOST:PORT,HOST:PORT" (empty: none).
std::optional<std::string> SetServers(DeviceSettings& s, const json& value)
{
    std::vector<ServerText> servers;
    if (value.is_string())
    {
        const std::string text = value.get<std::string>();
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find(',', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string item = text.substr(start, end - start);
            const size_t colon = item.rfind(':');
            if (colon == std::string::npos)
                return "the server " + item + " has no :PORT";
            if (auto problem = AddServer(servers, item.substr(0, colon), item.substr(colon + 1)))
                return problem;
            start = end + 1;
        }
    }
    else if (value.is_array())
    {
        for (const json& item : value)
        {
            const std::optional<std::string> host =
                item.is_object() && item.contains("host") ? ScalarText(item["host"]) : std::nullopt;
            const std::optional<std::string> port =
                item.is_object() && item.contains("port") ? ScalarText(item["port"]) : std::nullopt;
            if (!host || !port || item.size() != 2)
                return std::string("each server must be {\"host\": TEXT, \"port\": PORT}");
            if (auto problem = AddServer(servers, *host, *port))
                return problem;
        }
    }
    else
        return std::string("not a list of servers");
    s.servers = std::move(servers);
    return std::nullopt;
}

bool Always(const DeviceSettings&) { return true; }

ControlStates States(const DeviceSettings& s)
{
    return ComputeControlStates(s.dhcp, s.tcpRole, s.passwordEnabled, s.modifyPassword);
}

bool AddressWritten(const DeviceSettings& s) { return States(s).addressFields; }

bool ListenPortWritten(const DeviceSettings& s) { return s.socketPage == SocketPage::Tcp && States(s).listenPort; }

bool ServersWritten(const DeviceSettings& s) { return s.socketPage == SocketPage::Tcp && States(s).serverList; }

bool UdpWritten(const DeviceSettings& s) { return s.socketPage == SocketPage::Udp; }

bool MulticastWritten(const DeviceSettings& s) { return s.socketPage == SocketPage::Multicast; }

using Texts = std::vector<std::string>;

#define TEXT_KEY(key, group, member, written)                                                                          \
    {                                                                                                                  \
        key, group, [](const DeviceSettings& s) { return json(Utf8(s.member)); },                                      \
            [](DeviceSettings& s, const json& v) { return SetText(s.member, v); }, written, Texts()                    \
    }
#define CHOICE_KEY(key, group, items, member, written)                                                                 \
    {                                                                                                                  \
        key, group, [](const DeviceSettings& s) { return ChoiceValue(items, s.member); },                              \
            [](DeviceSettings& s, const json& v) { return SetChoice(items, s.member, v); }, written,                   \
            Texts(std::begin(items), std::end(items))                                                                  \
    }
#define NUMBER_KEY(key, group, member)                                                                                 \
    {                                                                                                                  \
        key, group, [](const DeviceSettings& s) { return json(std::to_string(s.member)); },                            \
            [](DeviceSettings& s, const json& v) { return SetNumber(s.member, v); }, Always, Texts()                   \
    }

const std::vector<SettingKey> kKeys = {
    TEXT_KEY("mac", KeyGroup::Identity, macAddress, Always),
    CHOICE_KEY("dhcp", KeyGroup::Network, kDisabledEnabledItems, dhcp, Always),
    TEXT_KEY("ip", KeyGroup::Network, ipAddress, AddressWritten),
    TEXT_KEY("netmask", KeyGroup::Network, netMask, AddressWritten),
    TEXT_KEY("gateway", KeyGroup::Network, gateway, AddressWritten),
    TEXT_KEY("dns", KeyGroup::Network, dns, AddressWritten),
    CHOICE_KEY("baudrate", KeyGroup::Serial, kBaudRateItems, baudRate, Always),
    CHOICE_KEY("databits", KeyGroup::Serial, kDataBitsItems, dataBits, Always),
    CHOICE_KEY("stopbits", KeyGroup::Serial, kStopBitsItems, stopBits, Always),
    CHOICE_KEY("parity", KeyGroup::Serial, kParityItems, parity, Always),
    CHOICE_KEY("flowcontrol", KeyGroup::Serial, kFlowControlItems, flowControl, Always),
    {"mode", KeyGroup::Socket, ModeValue, SetMode, Always, Texts(std::begin(kModeNames), std::end(kModeNames))},
    TEXT_KEY("listen-port", KeyGroup::Socket, listenPort, ListenPortWritten),
    {"servers", KeyGroup::Socket, ServersValue, SetServers, ServersWritten, Texts()},
    TEXT_KEY("udp-local-port", KeyGroup::Socket, udp.localPort, UdpWritten),
    TEXT_KEY("udp-remote-ip", KeyGroup::Socket, udp.address, UdpWritten),
    TEXT_KEY("udp-remote-port", KeyGroup::Socket, udp.remotePort, UdpWritten),
    TEXT_KEY("multicast-local-port", KeyGroup::Socket, multicast.localPort, MulticastWritten),
    TEXT_KEY("multicast-ip", KeyGroup::Socket, multicast.address, MulticastWritten),
    TEXT_KEY("multicast-remote-port", KeyGroup::Socket, multicast.remotePort, MulticastWritten),
    TEXT_KEY("name", KeyGroup::Identity, name, Always),
    CHOICE_KEY("password-protection", KeyGroup::Device, kDisabledEnabledItems, passwordEnabled, Always),
    NUMBER_KEY("frame-split-interval", KeyGroup::Device, frameSplitInterval),
    NUMBER_KEY("frame-split-length", KeyGroup::Device, frameSplitLength),
};

#undef TEXT_KEY
#undef CHOICE_KEY
#undef NUMBER_KEY

const char* KeyOfField(SettingsField field)
{
    switch (field)
    {
    case SettingsField::MacAddress: return "mac";
    case SettingsField::IpAddress: return "ip";
    case SettingsField::NetMask: return "netmask";
    case SettingsField::Gateway: return "gateway";
    case SettingsField::Dns: return "dns";
    case SettingsField::UdpRemoteIp: return "udp-remote-ip";
    case SettingsField::UdpLocalPort: return "udp-local-port";
    case SettingsField::UdpRemotePort: return "udp-remote-port";
    case SettingsField::MulticastIp: return "multicast-ip";
    case SettingsField::MulticastLocalPort: return "multicast-local-port";
    case SettingsField::MulticastRemotePort: return "multicast-remote-port";
    case SettingsField::ListenPort: return "listen-port";
    case SettingsField::ServerList: return "servers";
    case SettingsField::FrameSplitInterval: return "frame-split-interval";
    case SettingsField::FrameSplitLength: return "frame-split-length";
    case SettingsField::Name: return "name";
    case SettingsField::NewPassword: break;
    }
    return nullptr;
}

// Settings every check accepts, on which the values given are tried out.
DeviceSettings SoundSettings()
{
    DeviceSettings s;
    s.macAddress = "02-00-00-00-00-01";
    s.ipAddress = s.gateway = s.dns = "10.0.0.1";
    s.netMask = "255.255.255.0";
    s.tcpRole = TcpRole::Auto;
    s.listenPort = "1";
    s.udp = {"1", "1", "10.0.0.1", 0};
    s.multicast = {"1", "1", "224.0.1.1", 1};
    s.frameSplitLength = 1;
    return s;
}

}  // namespace

const std::vector<SettingKey>& SettingKeys() { return kKeys; }

const SettingKey* FindSettingKey(const std::string& name)
{
    for (const SettingKey& key : kKeys)
    {
        if (name == key.name)
            return &key;
    }
    return nullptr;
}

std::string ValueText(const json& value)
{
    if (value.is_string())
        return Printable(value.get<std::string>());
    if (value.is_array())
    {
        std::string text;
        for (const json& server : value)
        {
            if (!server.is_object())
                return value.dump();
            text += (text.empty() ? "" : ",") + ValueText(server.value("host", json())) + ":" +
                    ValueText(server.value("port", json()));
        }
        return text;
    }
    return value.is_null() ? std::string("?") : Printable(value.dump());
}

std::string ValueProblem::Message() const
{
    return ShownInMessage(key) + "=" + ShownInMessage(value) + " refused: " + reason;
}

std::optional<std::pair<std::string, json>> ParseAssignment(const std::string& text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return std::nullopt;
    return std::make_pair(text.substr(0, equals), json(text.substr(equals + 1)));
}

std::optional<ValueProblem> ApplyValues(DeviceSettings& settings, const KeyValues& values)
{
    for (const auto& [name, value] : values)
    {
        const SettingKey* key = FindSettingKey(name);
        if (!key)
            return ValueProblem{name, ValueText(value), "no such setting"};
        if (std::optional<std::string> reason = key->set(settings, value))
            return ValueProblem{name, ValueText(value), *reason};
    }
    return std::nullopt;
}

std::optional<ValueProblem> CheckSettings(const DeviceSettings& settings, const DeviceSettings* loaded,
                                          CheckScope scope)
{
    const std::optional<SettingsProblem> problem = ValidateSettings(settings, loaded, scope);
    if (!problem)
        return std::nullopt;
    const char* reason = problem->message;
    const char* keyName = KeyOfField(problem->field);
    if (!keyName)
        return ValueProblem{"new password", "(hidden)", reason};
    return ValueProblem{keyName, ValueText(FindSettingKey(keyName)->get(settings)), reason};
}

std::optional<ValueProblem> PrecheckValues(const KeyValues& values, const std::optional<wxString>& newPassword)
{
    DeviceSettings settings = SoundSettings();
    settings.socketPage = static_cast<SocketPage>(-1);
    if (std::optional<ValueProblem> problem = ApplyValues(settings, values))
        return problem;
    SetNewPassword(settings, newPassword);
    settings.dhcp = 0;
    // The page of a working mode given with the values; without one, the device's mode
    // decides, so every page is checked.
    const SocketPage givenPage = settings.socketPage;
    const SocketPage pages[] = {SocketPage::Tcp, SocketPage::Udp, SocketPage::Multicast};
    for (SocketPage page : pages)
    {
        if (givenPage != static_cast<SocketPage>(-1) && givenPage != page)
            continue;
        DeviceSettings onPage = settings;
        onPage.socketPage = page;
        if (givenPage != page)
            onPage.tcpRole = TcpRole::Auto;
        if (std::optional<ValueProblem> problem = CheckSettings(onPage, nullptr, CheckScope::ValuesAlone))
            return problem;
    }
    return std::nullopt;
}

json SettingsToJson(const DeviceSettings& settings, const std::vector<KeyGroup>& groups, bool writtenOnly)
{
    json values = json::object();
    for (const SettingKey& key : kKeys)
    {
        if (std::find(groups.begin(), groups.end(), key.group) != groups.end() &&
            (!writtenOnly || key.written(settings)))
            values[key.name] = key.get(settings);
    }
    return values;
}

void SetNewPassword(DeviceSettings& settings, const std::optional<wxString>& newPassword)
{
    settings.modifyPassword = newPassword.has_value();
    settings.newPassword = settings.confirmPassword = newPassword.value_or(wxString());
    if (newPassword)
        settings.passwordEnabled = 1;
}

std::optional<std::string> MergeValues(DeviceSettings& settings, const KeyValues& values,
                                       const std::optional<wxString>& newPassword)
{
    const DeviceSettings loaded = settings;
    std::optional<ValueProblem> problem = ApplyValues(settings, values);
    if (!problem)
    {
        SetNewPassword(settings, newPassword);
        problem = CheckSettings(settings, &loaded);
    }
    if (problem)
        return problem->Message();
    // A value the commit would not write is refused rather than dropped without a word.
    for (const auto& value : values)
    {
        if (!FindSettingKey(value.first)->written(settings))
            return value.first + " is not written in working mode " + ValueText(FindSettingKey("mode")->get(settings)) +
                   " with DHCP " + ValueText(FindSettingKey("dhcp")->get(settings)) + "; nothing was written";
    }
    return std::nullopt;
}

json SettingChanges(const DeviceSettings& before, const DeviceSettings& after, bool newPassword)
{
    const std::vector<KeyGroup> all = {KeyGroup::Identity, KeyGroup::Network, KeyGroup::Serial, KeyGroup::Socket,
                                       KeyGroup::Device};
    const json was = SettingsToJson(before, all);
    const json now = SettingsToJson(after, all);
    json changes = json::array();
    for (const auto& [key, value] : now.items())
    {
        if (was[key] != value)
            changes.push_back({{"key", key}, {"from", was[key]}, {"to", value}});
    }
    if (newPassword)
        changes.push_back({{"key", "password"}, {"from", "(hidden)"}, {"to", "(hidden)"}});
    return changes;
}
