#include "Profile.h"

#include <algorithm>
#include <set>

#include "TextFile.h"
#include "TextRules.h"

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

// Control bytes other than blanks are in no JSON text, in strings or between them.
bool HoldsBinaryBytes(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F;
    });
}

// The parser's reason, from where it says the line and column on ("line 3, column 5: ..."),
// or after its own tag ("[json.exception.out_of_range.406] number overflow ...").
std::string ParseErrorText(const json::exception& error)
{
    const std::string what = error.what();
    const size_t line = what.find("line ");
    const size_t tagEnd = what.find("] ");
    const size_t at = line != std::string::npos ? line : tagEnd != std::string::npos ? tagEnd + 2 : 0;
    return ShownInMessage(what.substr(at), 200);
}

// Parses the text, refusing a key given twice in one object, which the parser would
// otherwise take with the last value winning.
std::variant<json, std::string> ParseOnce(const std::string& text)
{
    std::vector<std::set<std::string>> keys;  // of each object open
    std::string repeated;
    const json::parser_callback_t note = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            keys.emplace_back();
        else if (event == json::parse_event_t::object_end && !keys.empty())
            keys.pop_back();
        else if (event == json::parse_event_t::key && !keys.empty() &&
                 !keys.back().insert(parsed.get<std::string>()).second && repeated.empty())
            repeated = parsed.get<std::string>();
        return true;
    };
    try
    {
        json parsed = json::parse(text, note);
        if (!repeated.empty())
            return "the key \"" + ShownInMessage(repeated) + "\" is given twice";
        return parsed;
    }
    // A syntax error, or a number beyond what the parser holds (out of range).
    catch (const json::exception& error)
    {
        return "not JSON: " + ParseErrorText(error);
    }
}

}  // namespace

json MakeProfile(const DeviceSettings& settings, bool includeNetwork, bool includePasswordProtection)
{
    json values = SettingsToJson(settings, ProfileGroups(includeNetwork), true);
    // A profile from an unprotected device would switch protection off wherever it goes.
    if (!includePasswordProtection)
        values.erase("password-protection");
    return {{"version", kProfileVersion}, {"settings", values}};
}

std::variant<KeyValues, std::string> ReadProfile(const std::string& text)
{
    // Checked before parsing, which would otherwise take any size and depth.
    if (text.size() > kMaxProfileBytes)
        return "larger than " + std::to_string(kMaxProfileBytes) + " bytes";
    if (NestsDeeperThan(text, kMaxProfileDepth))
        return "nested deeper than " + std::to_string(kMaxProfileDepth) + " levels";
    if (HoldsBinaryBytes(text))
        return std::string("not JSON: it holds binary data");
    auto parsed = ParseOnce(text);
    if (auto* problem = std::get_if<std::string>(&parsed))
        return *problem;
    const json& profile = std::get<json>(parsed);
    if (!profile.is_object())
        return std::string("not a JSON object");
    for (const auto& [name, value] : profile.items())
    {
        if (name != "version" && name != "settings")
            return "unknown field \"" + ShownInMessage(name) + "\"";
    }
    const json version = profile.value("version", json());
    if (!version.is_number_integer() || version.get<long long>() != kProfileVersion)
        return "version " + (version.is_null() ? std::string("missing") : ShownInMessage(version.dump())) +
               ", expected " + std::to_string(kProfileVersion);
    const json settings = profile.value("settings", json());
    if (!settings.is_object())
        return std::string("\"settings\" must be an object");
    KeyValues values;
    for (const auto& [name, value] : settings.items())
    {
        const SettingKey* key = FindSettingKey(name);
        if (!key)
            return "unknown setting \"" + ShownInMessage(name) + "\"";
        if (key->group == KeyGroup::Identity)
            return "\"" + name + "\" belongs to one device and cannot be in a profile";
        values.emplace_back(name, value);
    }
    return values;
}

std::variant<KeyValues, std::string> ReadProfileFile(const std::string& path)
{
    std::string problem;
    std::optional<FilePrefix> read = path == kStandardInputName ? ReadStandardInputPrefix(kMaxProfileBytes + 1, problem)
                                                                : ReadFilePrefix(path, kMaxProfileBytes + 1, problem);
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

bool SwitchesProtectionOff(const KeyValues& values)
{
    DeviceSettings settings;
    settings.passwordEnabled = 1;
    const SettingKey* protection = FindSettingKey("password-protection");
    for (const auto& [name, value] : values)
    {
        if (name == protection->name)
            protection->set(settings, value);
    }
    return settings.passwordEnabled == 0;
}
