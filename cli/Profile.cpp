/*
 * Builds a profile from a device's settings and turns profile text back into key and value pairs.
 * ReadProfile stops at the first problem and returns its text instead of the pairs, so a caller
 * never gets part of a profile. It checks names, not the values given to them.
 */
#include "Profile.h"

using nlohmann::json;

namespace {

std::vector<KeyGroup> ProfileGroups(bool includeNetwork)
{
    std::vector<KeyGroup> groups = {KeyGroup::Serial, KeyGroup::Socket, KeyGroup::Device};
    if (includeNetwork)
        groups.push_back(KeyGroup::Network);
    return groups;
}

}  // namespace

json MakeProfile(const DeviceSettings& settings, bool includeNetwork)
{
    return {{"version", kProfileVersion}, {"settings", SettingsToJson(settings, ProfileGroups(includeNetwork), true)}};
}

std::variant<KeyValues, std::string> ReadProfile(const std::string& text)
{
    // With exceptions off, bad JSON comes back as a discarded value. The object check must precede
    // the value() calls below, which throw on other types.
    const json profile = json::parse(text, nullptr, false);
    if (profile.is_discarded() || !profile.is_object())
        return std::string("not a JSON object");
    for (const auto& [name, value] : profile.items())
    {
        if (name != "version" && name != "settings")
            return "unknown field \"" + name + "\"";
    }
    // A missing version becomes null and is reported as "missing"; 1.0 or "1" is refused too,
    // being no integer.
    const json version = profile.value("version", json());
    if (!version.is_number_integer() || version.get<long long>() != kProfileVersion)
        return "version " + (version.is_null() ? std::string("missing") : version.dump()) + ", expected " +
               std::to_string(kProfileVersion);
    const json settings = profile.value("settings", json());
    if (!settings.is_object())
        return std::string("\"settings\" must be an object");
    KeyValues values;
    for (const auto& [name, value] : settings.items())
    {
        const SettingKey* key = FindSettingKey(name);
        if (!key)
            return "unknown setting \"" + name + "\"";
        if (key->group == KeyGroup::Identity)
            return "\"" + name + "\" belongs to one device and cannot be in a profile";
        values.emplace_back(name, value);
    }
    return values;
}

bool SetsIpAddress(const KeyValues& values)
{
    for (const auto& value : values)
    {
        if (value.first == "ip")
            return true;
    }
    return false;
}
