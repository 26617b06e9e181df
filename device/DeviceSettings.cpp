#include "DeviceSettings.h"

#include <algorithm>
#include <iterator>

#include "Payload.h"
#include "SettingKeys.h"
#include "TextRules.h"

// The device's value is the position in the list, so 9600 is 6. Moving or inserting an item here,
// or in the lists below, would change what is read and written.
const std::array<const char*, 16> kBaudRateItems = {
    "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",   "14400",
    "19200", "28800", "38400", "57600", "115200", "230400", "460800", "921600",
};
const std::array<const char*, 4> kDataBitsItems = {"5", "6", "7", "8"};
const std::array<const char*, 3> kStopBitsItems = {"1", "1.5", "2"};
const std::array<const char*, 5> kParityItems = {"none", "even", "odd", "mark", "space"};
const std::array<const char*, 3> kFlowControlItems = {"none", "Xon / Xoff", "Hardware"};
// Serves both DHCP and password protection; tests such as dhcp == 0 and passwordEnabled == 1 rely
// on this order.
const std::array<const char*, 2> kDisabledEnabledItems = {"Disabled", "Enabled"};

namespace {

// How the tools name a choice setting to people, and the index the settings hold.
struct ChoiceName
{
    const char* key;
    const char* spoken;
    int DeviceSettings::*member;
};

const ChoiceName kChoiceNames[] = {
    {"dhcp", "DHCP", &DeviceSettings::dhcp},
    {"baudrate", "baud rate", &DeviceSettings::baudRate},
    {"databits", "data bits", &DeviceSettings::dataBits},
    {"stopbits", "stop bits", &DeviceSettings::stopBits},
    {"parity", "parity", &DeviceSettings::parity},
    {"flowcontrol", "flow control", &DeviceSettings::flowControl},
    {"password-protection", "password status", &DeviceSettings::passwordEnabled},
};

const ChoiceName& NameOfChoice(const SettingKey& key)
{
    for (const ChoiceName& choice : kChoiceNames)
        if (std::string(choice.key) == key.name)
            return choice;
    return kChoiceNames[0];  // not reached: every choice key is listed
}

// A choice index outside its list reads as null: nothing is selected, and the commit leaves
// the device's value alone. Only a choice and the working mode can read as null.
bool HoldsValue(const SettingKey& key, const DeviceSettings& settings)
{
    return (key.type != SettingType::Choice && key.type != SettingType::WorkingMode) || !key.get(settings).is_null();
}

// --- The checks run before anything is written ---

// Whether a check applies beyond its setting being written: the settings to write and, when
// known, those the device held.
using Condition = bool (*)(const DeviceSettings&, const DeviceSettings* loaded);
using Test = bool (*)(const DeviceSettings&, const wxString& text);

// A check of one field. It runs when the commit writes the field's setting (see
// SettingKey::IsWritten) and `applies` holds.
struct SettingsCheck
{
    Condition applies;
    SettingsField field;
    Test passes;
    const char* message;
    bool betweenValues = false;  // weighs one value against another the device may hold
};

// The text a check weighs: the setting's value as the table shows it, or the new password,
// which is no setting.
wxString CheckedText(const DeviceSettings& s, const SettingKey* setting)
{
    if (!setting)
        return s.newPassword;
    const nlohmann::json value = setting->get(s);
    if (!value.is_string())
        return wxString();
    const std::string& text = value.get_ref<const std::string&>();
    // ASCII, as nearly every value is, needs no decoding.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return AsciiText(text.data(), text.data() + text.size());
    return wxString::FromUTF8(text);
}

bool Always(const DeviceSettings&, const DeviceSettings*) { return true; }
bool ChangesPassword(const DeviceSettings& s, const DeviceSettings*)
{
    return s.passwordEnabled == 1 && s.modifyPassword;
}

// Rules beyond the format apply to what the person sets, not to what the device already
// holds and gets back unchanged.
bool NewMac(const DeviceSettings& s, const DeviceSettings* loaded)
{
    // Hex digits mean the same in either case, so a MAC address that differs only in case is not
    // new. Without loaded settings everything counts as new.
    return !loaded || s.macAddress.CmpNoCase(loaded->macAddress) != 0;
}
bool NewStaticAddress(const DeviceSettings& s, const DeviceSettings* loaded)
{
    // Changing one of the three is enough to weigh them all again: a new mask can put an unchanged
    // gateway outside the network. DNS is left out because none of the rules using this condition
    // looks at it.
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
    // Without loaded settings it is unknown whether protection was already on, so the rule does
    // not apply.
    return loaded && loaded->passwordEnabled == 0 && s.passwordEnabled == 1;
}

bool IsMac(const DeviceSettings&, const wxString& text) { return ParseMacAddress(text); }
bool IsIp(const DeviceSettings&, const wxString& text) { return ParseIpAddress(text); }

bool IsDecimal(const DeviceSettings&, const wxString& text)
{
    int32_t value = 0;
    // Being a number and being in range are separate rows, so that abc and 70000 get different
    // messages.
    return ParseDecimalInt(text, &value);
}

bool IsPortInRange(const DeviceSettings&, const wxString& text) { return !CheckPortText(text); }

uint32_t AddressOf(const wxString& text)
{
    // The parse result is not looked at: rows earlier in kChecks have already refused unreadable
    // texts whenever a test that calls this applies. Moving those rows down would break that.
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
    // The format row for the MAC address runs first and always applies, so the text is known to
    // parse here.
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

// CheckNewName and CheckNewPassword return something when they refuse, hence the negation.
bool IsNewName(const DeviceSettings&, const wxString& text) { return !CheckNewName(text); }
bool IsNewPassword(const DeviceSettings&, const wxString& text) { return !CheckNewPassword(text); }
// Asks only whether a new password is to be set; that it is filled in and matches is covered by
// the ChangesPassword rows.
bool HoldsNewPassword(const DeviceSettings& s, const wxString&) { return s.modifyPassword; }

bool PasswordsMatch(const DeviceSettings& s, const wxString&) { return s.newPassword == s.confirmPassword; }
bool IsNotEmpty(const DeviceSettings&, const wxString& text) { return !text.empty(); }

bool ServerCountFits(const DeviceSettings& s, const wxString&)
{
    // BuildServerRows depends on this limit, as it fills a vector of exactly MaxServers rows.
    return s.servers.size() <= static_cast<size_t>(MaxServers);
}

template <Test test>
bool EveryServerPort(const DeviceSettings& s, const wxString&)
{
    // Runs a single-text test over each server's port, so the rules for ports are the same here as
    // for the port fields. An empty list passes.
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
    // Measured after encoding, as that is what gets copied into the entry: 127 bytes pass, 128 do
    // not.
    for (const ServerText& server : s.servers)
        if (EncodeDeviceText(server.host).length() >= sizeof(ServerEntry::name))
            return false;
    return true;
}

bool IntervalFits(const DeviceSettings& s, const wxString&)
{
    // The bounds are those of the 16-bit field the value is sent in.
    return s.frameSplitInterval >= 0 && s.frameSplitInterval <= 65535;
}
bool LengthFits(const DeviceSettings& s, const wxString&)
{
    return s.frameSplitLength >= 1 && s.frameSplitLength <= 1024;
}

// These texts are also the keys for Translate, so changing one here parts it from its translation.
const char* const kPortFormat = "Port number format error!";
const char* const kPortRange = "Port should be between 1-65535";
const char* const kIntervalRange = "Max interval should be between 0-65535";
const char* const kLengthRange = "Max length should be between 1-1024";

// In the order the user meets them; the first failure is reported.
const SettingsCheck kChecks[] = {
    {Always, SettingsField::MacAddress, IsMac, "Mac address format error!"},
    {NewMac, SettingsField::MacAddress, IsUnicastMacText,
     "The MAC address must not be a broadcast, group or all-zero address."},
    {Always, SettingsField::IpAddress, IsIp, "IP address format error!"},
    {Always, SettingsField::NetMask, IsIp, "Net mask format error!"},
    {Always, SettingsField::Gateway, IsIp, "Gate way format error!"},
    {Always, SettingsField::Dns, IsIp, "DNS format error!"},
    {NewStaticAddress, SettingsField::NetMask, IsContiguousMask,
     "The net mask must be ones followed by zeros, such as 255.255.255.0."},
    {NewStaticAddress, SettingsField::NetMask, LeavesRoomBesideDevice, kMaskAllOnesRefusal},
    {NewStaticAddress, SettingsField::IpAddress, IsUnicastIp, kNotUnicastRefusal},
    {NewStaticAddress, SettingsField::IpAddress, IsHostAddress,
     "The IP address must not be the network or broadcast address of its network.", true},
    {NewStaticAddress, SettingsField::Gateway, IsInDeviceNetwork, "The gateway must be in the device's network.", true},
    // The device would take only the low 16 bits of a listen port, so it is checked here too.
    {Always, SettingsField::ListenPort, IsDecimal, kPortFormat},
    {Always, SettingsField::ListenPort, IsPortInRange, kPortRange},
    {Always, SettingsField::UdpRemoteIp, IsIp, "IP address format error!"},
    {Always, SettingsField::UdpLocalPort, IsDecimal, kPortFormat},
    {Always, SettingsField::UdpLocalPort, IsPortInRange, kPortRange},
    {Always, SettingsField::UdpRemotePort, IsDecimal, kPortFormat},
    {Always, SettingsField::UdpRemotePort, IsPortInRange, kPortRange},
    {Always, SettingsField::MulticastIp, IsIp, "IP address format error!"},
    {Always, SettingsField::MulticastIp, IsMulticastIp, "Multicast address should between 224.0.1.0 - 238.255.255.255"},
    {Always, SettingsField::MulticastLocalPort, IsDecimal, kPortFormat},
    {Always, SettingsField::MulticastLocalPort, IsPortInRange, kPortRange},
    {Always, SettingsField::MulticastRemotePort, IsDecimal, kPortFormat},
    {Always, SettingsField::MulticastRemotePort, IsPortInRange, kPortRange},
    {ChangesPassword, SettingsField::NewPassword, PasswordsMatch, "Two password field not match!"},
    {ChangesPassword, SettingsField::NewPassword, IsNotEmpty, "Please fill in the password."},
    {ChangesPassword, SettingsField::NewPassword, IsNewPassword, "Password length should between 1-12 characters!"},
    {TurnsProtectionOn, SettingsField::NewPassword, HoldsNewPassword, kNewPasswordForProtection},
    {NewName, SettingsField::Name, IsNewName, "The name may have at most 15 characters, without control characters."},
    // The dialog's own controls cannot produce these; values from elsewhere can.
    {Always, SettingsField::ServerList, ServerCountFits, "Server list is full!"},
    {Always, SettingsField::ServerList, EveryServerPort<IsDecimal>, kPortFormat},
    {Always, SettingsField::ServerList, EveryServerPort<IsPortInRange>, kPortRange},
    {Always, SettingsField::ServerList, EveryServerHostFits, "URL string too long!"},
    {Always, SettingsField::ServerList, NoServerIpv6, kIpv6Refusal},
    {Always, SettingsField::ServerList, EveryServerHostPlain, "IP address format error!"},
    {NewInterval, SettingsField::FrameSplitInterval, IntervalFits, kIntervalRange},
    {NewLength, SettingsField::FrameSplitLength, LengthFits, kLengthRange},
};

// One write of a commit: the request and the keys it writes. The keys of one request stand
// side by side in the table and are written in the same cases (the table's tests hold it to
// that), so a range of the table names them: a commit is planned for every device of a
// batch, twice, and needs no list of its own.
struct CommitStep
{
    void (*write)(Device&, const DeviceSettings&);
    const SettingKey* setting;  // the first key's row; none for a new password
    size_t count;               // the keys from `setting` on
};

using CommitSteps = std::vector<CommitStep>;

void WritePassword(Device& device, const DeviceSettings& settings) { device.SetPassword(settings.newPassword); }

// Every write of a commit, in the table's order; keys kept in one value go in one request.
CommitSteps PlanCommit(const DeviceSettings& s)
{
    CommitSteps steps;
    steps.reserve(SettingKeys().size() + 1);
    for (const SettingKey& key : SettingKeys())
    {
        // The password first: protection must never be on with a password nobody knows.
        if (key.attribute == velmoralib::ATTR_PASSWORD_ENABLED && s.passwordEnabled == 1 && s.modifyPassword)
            steps.push_back({WritePassword, nullptr, 0});
        if (!key.IsWritten(s))
            continue;
        if (!steps.empty() && steps.back().write == key.write)
        {
            ++steps.back().count;
            continue;
        }
        // A choice outside its list: the device keeps its own (CommitReport::kept).
        if (!HoldsValue(key, s))
            continue;
        steps.push_back({key.write, &key, 1});
    }
    return steps;
}

bool IsDue(const CommitStep& step, const DeviceSettings& s, const DeviceSettings& loaded)
{
    // Only ever planned when the person typed one.
    if (!step.setting)
        return true;
    const bool changed = std::any_of(step.setting, step.setting + step.count,
                                     [&](const SettingKey& key) { return !key.same(s, loaded); });
    // Servers beyond those shown would be lost: the list goes back only when the person changed it.
    if (step.setting->type == SettingType::ServerList && ServersCut(loaded))
        return changed;
    static const SettingKey* const mode = FindSettingKey("mode");
    if (step.setting->GoesWithMode())
        return changed || !mode->same(s, loaded);
    if (step.setting->GoesWithStaticAddress())
        return changed || loaded.dhcp != 0;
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
    if (!step.setting)
        to.push_back("password");
    for (size_t k = 0; k < step.count; ++k)
        to.push_back(step.setting[k].name);
}

using SettingRead = void (*)(Device&, DeviceSettings&);

// Calls `read` for each request that reads settings, in the table's order, with the first
// of the keys it fills; keys kept in one value are read once. False when `read` stopped.
template <typename Read>
bool ForEachRead(Read read)
{
    SettingRead previous = nullptr;
    for (const SettingKey& key : SettingKeys())
    {
        if (key.read == previous)
            continue;
        previous = key.read;
        if (!read(key))
            return false;
    }
    return true;
}

// The requests that read `keys` (keys kept in one value share theirs), looked up by name
// once: every read of the table is weighed against them.
std::vector<SettingRead> ReadsOf(const std::vector<std::string>& keys)
{
    std::vector<SettingRead> reads;
    for (const std::string& name : keys)
    {
        if (const SettingKey* key = FindSettingKey(name))
            reads.push_back(key->read);
    }
    return reads;
}

}  // namespace

void ReadDeviceKeys(Device& device, const std::vector<std::string>& keys, DeviceSettings& settings)
{
    const std::vector<SettingRead> needed = ReadsOf(keys);
    std::vector<const SettingKey*> reads;
    std::vector<int> attributes;
    ForEachRead([&](const SettingKey& key) {
        if (std::find(needed.begin(), needed.end(), key.read) != needed.end())
        {
            reads.push_back(&key);
            attributes.push_back(key.attribute);
        }
        return true;
    });
    // Asked at once: one round trip for them all rather than one each.
    if (attributes.size() > 1)
        device.ReadAhead(attributes);
    for (const SettingKey* key : reads)
        key->read(device, settings);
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
    // The separator is added only once something has been joined, so ip and dns give "ip, dns". An
    // empty list becomes a dash, which keeps the messages readable.
    for (const std::string& key : keys)
        joined += (joined.empty() ? "" : ", ") + wxString::FromUTF8(key);
    return joined.empty() ? wxString("-") : joined;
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
    const bool modeKnown = ForEachRead([&](const SettingKey& key) {
        key.read(device, settings);
        return key.type != SettingType::WorkingMode || settings.mode.has_value();
    });
    if (!modeKnown)
        return ReadResult::WorkingModeError;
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
    std::vector<ChoiceOutOfList> outside;
    for (const SettingKey& key : SettingKeys())
    {
        if (key.type == SettingType::Choice && !HoldsValue(key, settings))
            outside.push_back({NameOfChoice(key).spoken, settings.*NameOfChoice(key).member});
    }
    return outside;
}

std::optional<SettingsProblem> ValidateSettings(const DeviceSettings& settings, const DeviceSettings* loaded,
                                                CheckScope scope)
{
    // The setting each check weighs (none for the new password), looked up once: every device
    // of a batch is checked.
    static const std::vector<const SettingKey*> settingOf = [] {
        std::vector<const SettingKey*> rows;
        for (const SettingsCheck& check : kChecks)
            rows.push_back(FindSettingKey(check.field));
        return rows;
    }();
    for (size_t k = 0; k < std::size(kChecks); ++k)
    {
        const SettingsCheck& check = kChecks[k];
        if (scope == CheckScope::ValuesAlone && check.betweenValues)
            continue;
        const SettingKey* setting = settingOf[k];
        if ((!setting || setting->IsWritten(settings)) && check.applies(settings, loaded) &&
            !check.passes(settings, CheckedText(settings, setting)))
            return SettingsProblem{check.field, check.message};
    }
    return std::nullopt;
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
            steps[done].write(device, settings);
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
