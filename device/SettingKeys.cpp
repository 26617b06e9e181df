#include "SettingKeys.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <utility>

#include "TextRules.h"

using nlohmann::json;

namespace {

constexpr const char* kModeNames[] = {"tcp-server", "tcp-client", "tcp-auto", "udp", "multicast"};
// A server's host goes to the device in a 128-byte field with its terminating zero.
constexpr size_t kMaxHostBytes = 127;

// Up to the first NUL, as the device's C strings end there.
std::string Utf8(const wxString& text)
{
    // Nearly every value is ASCII, whose UTF-8 is itself: no conversion buffer is needed.
    const wxStringCharType* const begin = text.wx_str();
    const wxStringCharType* const end = begin + text.length();
    if (std::any_of(begin, end, [](wxStringCharType c) { return static_cast<uint32_t>(c) >= 0x80; }))
        return std::string(text.utf8_str());
    return std::string(begin, std::find(begin, end, wxStringCharType(0)));
}

std::string NumberText(int number) { return std::to_string(number); }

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

json ModeValue(const DeviceSettings& s) { return s.mode ? json(WorkingModeName(*s.mode)) : json(nullptr); }

std::optional<std::string> SetMode(DeviceSettings& s, const json& value)
{
    const std::optional<std::string> text = ScalarText(value);
    for (WorkingMode mode : kWorkingModes)
    {
        if (text && Folded(*text) == Folded(WorkingModeName(mode)))
        {
            s.mode = mode;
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

bool SameServers(const DeviceSettings& a, const DeviceSettings& b)
{
    const auto alike = [](const ServerText& x, const ServerText& y) { return x.host == y.host && x.port == y.port; };
    return std::equal(a.servers.begin(), a.servers.end(), b.servers.begin(), b.servers.end(), alike) ||
           ServersValue(a) == ServersValue(b);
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

void ReadMode(Device& d, DeviceSettings& s)
{
    s.modeNumber = d.GetWorkingMode();
    s.mode = WorkingModeFromDevice(s.modeNumber);
}
// Only ever called with a mode: the commit writes no setting whose value is null.
void WriteMode(Device& d, const DeviceSettings& s) { d.SetWorkingMode(DeviceValue(*s.mode)); }

void ReadServers(Device& d, DeviceSettings& s) { KeepServers(d.GetServerList(), s); }
void WriteServers(Device& d, const DeviceSettings& s) { d.SetServerList(BuildServerRows(s.servers)); }

void ReadUdp(Device& d, DeviceSettings& s) { s.udp = d.GetUdpSettings(0); }
void WriteUdp(Device& d, const DeviceSettings& s)
{
    UdpSettingsText text = s.udp;
    text.which = 0;
    d.SetUdpSettings(text);
}

void ReadMulticast(Device& d, DeviceSettings& s) { s.multicast = d.GetUdpSettings(1); }
void WriteMulticast(Device& d, const DeviceSettings& s)
{
    UdpSettingsText text = s.multicast;
    text.which = 1;
    d.SetUdpSettings(text);
}

void ReadName(Device& d, DeviceSettings& s) { s.name = d.GetName(&s.nameWhole); }

void ReadFrameSplit(Device& d, DeviceSettings& s)
{
    const FrameSplit split = d.GetFrameSplit();
    s.frameSplitInterval = split.maxInterval;
    s.frameSplitLength = split.maxLength;
}
void WriteFrameSplit(Device& d, const DeviceSettings& s)
{
    d.SetFrameSplit({static_cast<uint16_t>(s.frameSplitInterval), static_cast<uint16_t>(s.frameSplitLength)});
}

using Texts = std::vector<std::string>;
using velmoralib::Attribute;

// A setting the device keeps in an attribute of its own, read and written by one accessor pair.
#define TEXT_KEY(key, attribute, group, when, field, member, getter, setter)                                           \
    {                                                                                                                  \
        key, attribute, SettingType::Text, group, when, field,                                                         \
            [](const DeviceSettings& s) { return json(Utf8(s.member)); },                                              \
            [](const DeviceSettings& a, const DeviceSettings& b) {                                                     \
                return a.member == b.member || Utf8(a.member) == Utf8(b.member);                                       \
            },                                                                                                         \
            [](DeviceSettings& s, const json& v) { return SetText(s.member, v); }, Texts(),                            \
            [](Device& d, DeviceSettings& s) { s.member = d.getter(); },                                               \
            [](Device& d, const DeviceSettings& s) { d.setter(s.member); }                                             \
    }
#define CHOICE_KEY(key, attribute, group, items, member, getter, setter)                                               \
    {                                                                                                                  \
        key, attribute, SettingType::Choice, group, WrittenWhen::Always, std::nullopt,                                 \
            [](const DeviceSettings& s) { return ChoiceValue(items, s.member); },                                      \
            [](const DeviceSettings& a, const DeviceSettings& b) {                                                     \
                return a.member == b.member || ChoiceValue(items, a.member) == ChoiceValue(items, b.member);           \
            },                                                                                                         \
            [](DeviceSettings& s, const json& v) { return SetChoice(items, s.member, v); },                            \
            Texts(std::begin(items), std::end(items)), [](Device& d, DeviceSettings& s) { s.member = d.getter(); },    \
            [](Device& d, const DeviceSettings& s) { d.setter(s.member); }                                             \
    }
// A part of a value the device keeps with others: `read` and `write` handle the whole of it.
// `shown` makes the member's display text, `store` takes one.
#define PART_KEY(key, attribute, type, group, when, field, member, shown, store, read, write)                          \
    {                                                                                                                  \
        key, attribute, type, group, when, field, [](const DeviceSettings& s) { return json(shown(s.member)); },       \
            [](const DeviceSettings& a, const DeviceSettings& b) {                                                     \
                return a.member == b.member || shown(a.member) == shown(b.member);                                     \
            },                                                                                                         \
            [](DeviceSettings& s, const json& v) { return store(s.member, v); }, Texts(), read, write                  \
    }

// In the order the dialog shows the settings, which is the order a commit writes them in.
const std::vector<SettingKey> kKeys = {
    TEXT_KEY("mac", velmoralib::ATTR_MAC_ADDRESS, KeyGroup::Identity, WrittenWhen::Always, SettingsField::MacAddress,
             macAddress, GetMacAddress, SetMacAddress),
    CHOICE_KEY("dhcp", velmoralib::ATTR_DHCP, KeyGroup::Network, kDisabledEnabledItems, dhcp, GetDhcp, SetDhcp),
    TEXT_KEY("ip", velmoralib::ATTR_IP_ADDRESS, KeyGroup::Network, WrittenWhen::DhcpDisabled, SettingsField::IpAddress,
             ipAddress, GetIpAddress, SetIpAddress),
    TEXT_KEY("netmask", velmoralib::ATTR_NET_MASK, KeyGroup::Network, WrittenWhen::DhcpDisabled, SettingsField::NetMask,
             netMask, GetNetMask, SetNetMask),
    TEXT_KEY("gateway", velmoralib::ATTR_GATEWAY, KeyGroup::Network, WrittenWhen::DhcpDisabled, SettingsField::Gateway,
             gateway, GetGateway, SetGateway),
    TEXT_KEY("dns", velmoralib::ATTR_DNS, KeyGroup::Network, WrittenWhen::DhcpDisabled, SettingsField::Dns, dns, GetDns,
             SetDns),
    CHOICE_KEY("baudrate", velmoralib::ATTR_BAUD_RATE, KeyGroup::Serial, kBaudRateItems, baudRate, GetBaudRate,
               SetBaudRate),
    CHOICE_KEY("databits", velmoralib::ATTR_DATA_BITS, KeyGroup::Serial, kDataBitsItems, dataBits, GetDataBits,
               SetDataBits),
    CHOICE_KEY("stopbits", velmoralib::ATTR_STOP_BITS, KeyGroup::Serial, kStopBitsItems, stopBits, GetStopBits,
               SetStopBits),
    CHOICE_KEY("parity", velmoralib::ATTR_PARITY, KeyGroup::Serial, kParityItems, parity, GetParity, SetParity),
    CHOICE_KEY("flowcontrol", velmoralib::ATTR_FLOW_CONTROL, KeyGroup::Serial, kFlowControlItems, flowControl,
               GetFlowControl, SetFlowControl),
    {"mode", velmoralib::ATTR_WORKING_MODE, SettingType::WorkingMode, KeyGroup::Socket, WrittenWhen::Always,
     std::nullopt, ModeValue,
     [](const DeviceSettings& a, const DeviceSettings& b) { return a.mode == b.mode || ModeValue(a) == ModeValue(b); },
     SetMode,
     [] {
         Texts names;
         for (WorkingMode mode : kWorkingModes)
             names.push_back(WorkingModeName(mode));
         return names;
     }(),
     ReadMode, WriteMode},
    TEXT_KEY("listen-port", velmoralib::ATTR_LISTEN_PORT, KeyGroup::Socket, WrittenWhen::ModeListens,
             SettingsField::ListenPort, listenPort, GetListenPort, SetListenPort),
    {"servers", velmoralib::ATTR_SERVER_LIST, SettingType::ServerList, KeyGroup::Socket, WrittenWhen::ModeHasServers,
     SettingsField::ServerList, ServersValue, SameServers, SetServers, Texts(), ReadServers, WriteServers},
    PART_KEY("udp-local-port", velmoralib::ATTR_UDP_SETTINGS, SettingType::Text, KeyGroup::Socket, WrittenWhen::ModeUdp,
             SettingsField::UdpLocalPort, udp.localPort, Utf8, SetText, ReadUdp, WriteUdp),
    PART_KEY("udp-remote-ip", velmoralib::ATTR_UDP_SETTINGS, SettingType::Text, KeyGroup::Socket, WrittenWhen::ModeUdp,
             SettingsField::UdpRemoteIp, udp.address, Utf8, SetText, ReadUdp, WriteUdp),
    PART_KEY("udp-remote-port", velmoralib::ATTR_UDP_SETTINGS, SettingType::Text, KeyGroup::Socket,
             WrittenWhen::ModeUdp, SettingsField::UdpRemotePort, udp.remotePort, Utf8, SetText, ReadUdp, WriteUdp),
    PART_KEY("multicast-local-port", velmoralib::ATTR_UDP_MULTICAST_SETTINGS, SettingType::Text, KeyGroup::Socket,
             WrittenWhen::ModeMulticast, SettingsField::MulticastLocalPort, multicast.localPort, Utf8, SetText,
             ReadMulticast, WriteMulticast),
    PART_KEY("multicast-ip", velmoralib::ATTR_UDP_MULTICAST_SETTINGS, SettingType::Text, KeyGroup::Socket,
             WrittenWhen::ModeMulticast, SettingsField::MulticastIp, multicast.address, Utf8, SetText, ReadMulticast,
             WriteMulticast),
    PART_KEY("multicast-remote-port", velmoralib::ATTR_UDP_MULTICAST_SETTINGS, SettingType::Text, KeyGroup::Socket,
             WrittenWhen::ModeMulticast, SettingsField::MulticastRemotePort, multicast.remotePort, Utf8, SetText,
             ReadMulticast, WriteMulticast),
    {"name", velmoralib::ATTR_NAME, SettingType::Text, KeyGroup::Identity, WrittenWhen::Always, SettingsField::Name,
     [](const DeviceSettings& s) { return json(Utf8(s.name)); },
     [](const DeviceSettings& a, const DeviceSettings& b) { return a.name == b.name || Utf8(a.name) == Utf8(b.name); },
     [](DeviceSettings& s, const json& v) { return SetText(s.name, v); }, Texts(), ReadName,
     [](Device& d, const DeviceSettings& s) { d.SetName(s.name); }},
    CHOICE_KEY("password-protection", velmoralib::ATTR_PASSWORD_ENABLED, KeyGroup::Device, kDisabledEnabledItems,
               passwordEnabled, GetPasswordEnabled, SetPasswordEnabled),
    PART_KEY("frame-split-interval", velmoralib::ATTR_FRAME_SPLIT, SettingType::Number, KeyGroup::Device,
             WrittenWhen::Always, SettingsField::FrameSplitInterval, frameSplitInterval, NumberText, SetNumber,
             ReadFrameSplit, WriteFrameSplit),
    PART_KEY("frame-split-length", velmoralib::ATTR_FRAME_SPLIT, SettingType::Number, KeyGroup::Device,
             WrittenWhen::Always, SettingsField::FrameSplitLength, frameSplitLength, NumberText, SetNumber,
             ReadFrameSplit, WriteFrameSplit),
};

#undef TEXT_KEY
#undef CHOICE_KEY
#undef PART_KEY

// Settings every check accepts, on which the values given are tried out.
DeviceSettings SoundSettings()
{
    DeviceSettings s;
    s.macAddress = "02-00-00-00-00-01";
    s.ipAddress = s.gateway = s.dns = "10.0.0.1";
    s.netMask = "255.255.255.0";
    s.mode = WorkingMode::TcpAuto;
    s.listenPort = "1";
    s.udp = {"1", "1", "10.0.0.1", 0};
    s.multicast = {"1", "1", "224.0.1.1", 1};
    s.frameSplitLength = 1;
    return s;
}

}  // namespace

const std::vector<SettingKey>& SettingKeys() { return kKeys; }

bool SettingKey::IsWritten(const DeviceSettings& settings) const
{
    switch (when)
    {
    case WrittenWhen::Always: return true;
    case WrittenWhen::DhcpDisabled: return settings.dhcp == 0;
    case WrittenWhen::ModeListens: return ModeUses(settings.mode, ModeUse::ListenPort);
    case WrittenWhen::ModeHasServers: return ModeUses(settings.mode, ModeUse::ServerList);
    case WrittenWhen::ModeUdp: return ModeUses(settings.mode, ModeUse::Udp);
    case WrittenWhen::ModeMulticast: return ModeUses(settings.mode, ModeUse::Multicast);
    }
    return false;
}

bool SettingKey::GoesWithMode() const { return when != WrittenWhen::Always && when != WrittenWhen::DhcpDisabled; }

const SettingKey* FindSettingKey(SettingsField field)
{
    for (const SettingKey& key : kKeys)
    {
        if (key.field == field)
            return &key;
    }
    return nullptr;
}

namespace {

// Every key in the order of the names, which is the order of a JSON object's keys.
const std::vector<const SettingKey*>& KeysByName()
{
    static const std::vector<const SettingKey*> sorted = [] {
        std::vector<const SettingKey*> keys;
        for (const SettingKey& key : kKeys)
            keys.push_back(&key);
        std::sort(keys.begin(), keys.end(),
                  [](const SettingKey* a, const SettingKey* b) { return std::strcmp(a->name, b->name) < 0; });
        return keys;
    }();
    return sorted;
}

}  // namespace

const SettingKey* FindSettingKey(const std::string& name)
{
    // Looked up for every key a commit weighs, in every device of a batch.
    const std::vector<const SettingKey*>& keys = KeysByName();
    const auto found =
        std::lower_bound(keys.begin(), keys.end(), name,
                         [](const SettingKey* key, const std::string& wanted) { return wanted > key->name; });
    return found != keys.end() && name == (*found)->name ? *found : nullptr;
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
    return ShownInMessage(key) + "=" + ShownInMessage(value) + (held ? " (the device's own)" : "") +
           " refused: " + reason;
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
    const SettingKey* key = FindSettingKey(problem->field);
    if (!key)
        return ValueProblem{"new password", "(hidden)", reason};
    return ValueProblem{key->name, ValueText(key->get(settings)), reason};
}

std::optional<ValueProblem> PrecheckValues(const KeyValues& values, const std::optional<wxString>& newPassword)
{
    DeviceSettings settings = SoundSettings();
    settings.mode.reset();
    if (std::optional<ValueProblem> problem = ApplyValues(settings, values))
        return problem;
    SetNewPassword(settings, newPassword);
    settings.dhcp = 0;
    // The working mode given with the values; without one, the device's mode decides, so the
    // values are checked in every mode that uses them: auto uses the listen port and servers.
    const std::optional<WorkingMode> given = settings.mode;
    for (WorkingMode mode : {WorkingMode::TcpAuto, WorkingMode::Udp, WorkingMode::Multicast})
    {
        DeviceSettings inMode = settings;
        inMode.mode = given.value_or(mode);
        if (std::optional<ValueProblem> problem = CheckSettings(inMode, nullptr, CheckScope::ValuesAlone))
            return problem;
        if (given)
            break;
    }
    return std::nullopt;
}

json SettingsToJson(const DeviceSettings& settings, const std::vector<KeyGroup>& groups, bool writtenOnly)
{
    json values = json::object();
    for (const SettingKey& key : kKeys)
    {
        if (std::find(groups.begin(), groups.end(), key.group) != groups.end() &&
            (!writtenOnly || key.IsWritten(settings)))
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
        // A value given may make one the device holds wrong (a new address, its old gateway).
        if (problem)
            problem->held = FindSettingKey(problem->key) &&
                            std::none_of(values.begin(), values.end(),
                                         [&](const auto& value) { return value.first == problem->key; });
    }
    if (problem)
        return problem->Message();
    // A value the commit would not write is refused rather than dropped without a word.
    for (const auto& value : values)
    {
        if (!FindSettingKey(value.first)->IsWritten(settings))
            return value.first + " is not written in working mode " + ValueText(FindSettingKey("mode")->get(settings)) +
                   " with DHCP " + ValueText(FindSettingKey("dhcp")->get(settings)) + "; nothing was written";
    }
    return std::nullopt;
}

json SettingChanges(const DeviceSettings& before, const DeviceSettings& after, bool newPassword)
{
    // Compared key by key: a batch works out every device's changes, and two documents of
    // all settings per device cost more than the comparison.
    json changes = json::array();
    for (const SettingKey* key : KeysByName())
    {
        if (!key->same(before, after))
            changes.push_back({{"key", key->name}, {"from", key->get(before)}, {"to", key->get(after)}});
    }
    if (newPassword)
        changes.push_back({{"key", "password"}, {"from", "(hidden)"}, {"to", "(hidden)"}});
    return changes;
}
