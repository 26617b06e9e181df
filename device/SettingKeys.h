#pragma once

// The settings of a converter as `velmora` names them, in one table: for each setting its
// key, where the device keeps it, its type, when a commit writes it and the requests that
// read and write it. The checks (ValidateSettings), the commit's order, the profile and JSON
// keys, velmora's keys and their completion all follow this table. Values are in the display
// form the configuration dialog shows (choice values by their texts).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceSettings.h"
#include "Payload.h"

// What a key belongs to; a profile carries Serial, Socket and Device keys, and Network
// keys only when asked. Identity keys (MAC, name) belong to one device alone.
enum class KeyGroup
{
    Identity,
    Network,
    Serial,
    Socket,
    Device,
};

enum class SettingType
{
    Text,
    Choice,  // one of `choices`, stored as its index
    Number,
    WorkingMode,
    ServerList,  // an array of {"host", "port"}
};

// When a commit writes a setting: always, or as DHCP and the working mode decide. A setting
// written only in some cases goes along with the change that brings it into use.
enum class WrittenWhen
{
    Always,
    DhcpDisabled,  // an address: also written when DHCP is switched off
    // Used by the working mode: also written when the mode changes.
    ModeListens,
    ModeHasServers,
    ModeUdp,
    ModeMulticast,
};

struct SettingKey
{
    const char* name;
    velmoralib::Attribute attribute;  // where the device keeps it
    SettingType type;
    KeyGroup group;
    WrittenWhen when;
    // The field a check of this setting refuses; none for a setting no check weighs.
    std::optional<SettingsField> field;
    // The value: a string, or for the server list an array of {"host", "port"}; null when the
    // settings hold none to write (a choice index outside its list, no working mode).
    nlohmann::json (*get)(const DeviceSettings& settings);
    // Whether two settings give this key the same value, as `get` would tell; the members are
    // compared first, as a batch weighs every key of every device and most are alike.
    bool (*same)(const DeviceSettings& a, const DeviceSettings& b);
    // Stores a value; returns why it is not a value of this key.
    std::optional<std::string> (*set)(DeviceSettings& settings, const nlohmann::json& value);
    // The texts a choice key takes, in the dialog's order; empty for any other key.
    std::vector<std::string> choices;
    // The requests that read the setting from a device and write it; keys the device keeps
    // in one value (the UDP settings, the frame split) share them, and go in one request.
    void (*read)(Device& device, DeviceSettings& settings);
    void (*write)(Device& device, const DeviceSettings& settings);

    // Whether a commit of these settings writes the key (the working mode and DHCP decide).
    bool IsWritten(const DeviceSettings& settings) const;
    // Whether the key is written along when the working mode changes or DHCP is switched off.
    bool GoesWithMode() const;
    bool GoesWithStaticAddress() const { return when == WrittenWhen::DhcpDisabled; }
};

// Every key, in the order the dialog shows the settings.
const std::vector<SettingKey>& SettingKeys();
const SettingKey* FindSettingKey(const std::string& name);
// The setting of a field; none for the new password, which is no setting of the device.
const SettingKey* FindSettingKey(SettingsField field);

// A value that cannot be used, with the key and the value it was given.
struct ValueProblem
{
    std::string key;
    std::string value;
    std::string reason;
    bool held = false;  // the value is the device's own, not one given

    std::string Message() const;
};

using KeyValues = std::vector<std::pair<std::string, nlohmann::json>>;

// "KEY=VALUE" -> key and string value; nullopt for a text without '='.
std::optional<std::pair<std::string, nlohmann::json>> ParseAssignment(const std::string& text);

// Stores every value in order; stops at the first unknown key or unusable value.
std::optional<ValueProblem> ApplyValues(DeviceSettings& settings, const KeyValues& values);

// Checks the values alone, before any device is asked: the values are put into settings
// that are otherwise sound and checked in the working mode they give (in each mode that uses
// them when they give none), with every address field checked.
std::optional<ValueProblem> PrecheckValues(const KeyValues& values, const std::optional<wxString>& newPassword);

// The dialog's checks on complete settings, reported by key; `loaded` as for ValidateSettings.
std::optional<ValueProblem> CheckSettings(const DeviceSettings& settings, const DeviceSettings* loaded = nullptr,
                                          CheckScope scope = CheckScope::Everything);

// The keys of `groups` and their values (a JSON object: keys sorted by name); with
// `writtenOnly`, only the keys a commit of these settings writes.
nlohmann::json SettingsToJson(const DeviceSettings& settings, const std::vector<KeyGroup>& groups,
                              bool writtenOnly = false);

// Sets (or clears) a new device password: protection on, both password fields filled.
void SetNewPassword(DeviceSettings& settings, const std::optional<wxString>& newPassword);

// A value in one line, for people (control characters shown as '?').
std::string ValueText(const nlohmann::json& value);

// Stores the values, then the dialog's checks on the result against what the device held.
// What refuses them, said as to the person; nothing is written before. A value the commit
// would not write (another working mode, DHCP) is refused too, rather than dropped.
std::optional<std::string> MergeValues(DeviceSettings& settings, const KeyValues& values,
                                       const std::optional<wxString>& newPassword);

// What a commit of `after` changes on a device that held `before`: [{"key", "from", "to"}]
// in key order; a new password is one change whose values are hidden.
nlohmann::json SettingChanges(const DeviceSettings& before, const DeviceSettings& after, bool newPassword);
