#include "Profile.h"

#include "TextFile.h"

using nlohmann::json;

namespace {

std::vector<KeyGroup> ProfileGroups(bool includeNetwork)
{
    std::vector<KeyGroup> groups = {KeyGroup::Serial, KeyGroup::Socket, KeyGroup::Device};
    if (includeNetwork)
        groups.push_back(KeyGroup::Network);
    return groups;
}

// Whether arrays and objects nest deeper than `limit` anywhere in a JSON text; brackets
// within strings do not count. Malformed text is left to the parser.
bool NestsDeeperThan(const std::string& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if ((c == '{' || c == '[') && ++depth > limit)
            return true;
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
    }
    return false;
}

}  // namespace

json MakeProfile(const DeviceSettings& settings, bool includeNetwork)
{
    return {{"version", kProfileVersion}, {"settings", SettingsToJson(settings, ProfileGroups(includeNetwork), true)}};
}

std::variant<KeyValues, std::string> ReadProfile(const std::string& text)
{
    // Checked before parsing, which would otherwise take any size and depth.
    if (text.size() > kMaxProfileBytes)
        return "larger than " + std::to_string(kMaxProfileBytes) + " bytes";
    if (NestsDeeperThan(text, kMaxProfileDepth))
        return "nested deeper than " + std::to_string(kMaxProfileDepth) + " levels";
    const json profile = json::parse(text, nullptr, false);
    if (profile.is_discarded() || !profile.is_object())
        return std::string("not a JSON object");
    for (const auto& [name, value] : profile.items())
    {
        if (name != "version" && name != "settings")
            return "unknown field \"" + name + "\"";
    }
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

std::variant<KeyValues, std::string> ReadProfileFile(const std::string& path)
{
    std::string problem;
    std::optional<FilePrefix> read = ReadFilePrefix(path, kMaxProfileBytes + 1, problem);
    if (!read)
        return "cannot be read: " + problem;
    return ReadProfile(read->bytes);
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
