#include "FirmwareSecrets.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

const char* const kInstallationFile = "/etc/velmoragui/firmware.conf";

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool ParseSessionTag(const std::string& text, std::string& tag)
{
    if (text.size() != kSessionTagLength)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != '-' : !IsUpperHexDigit(text[i]))
            return false;
    }
    tag = text;
    return true;
}

// Four words of at most eight hex digits each, "0x" optional, separated by blanks or commas.
bool ParseKey(const std::string& text, XxteaKey& key)
{
    XxteaKey words{};
    size_t count = 0;
    size_t at = 0;
    while (true)
    {
        at = text.find_first_not_of(" \t,", at);
        if (at == std::string::npos)
            break;
        size_t end = text.find_first_of(" \t,", at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
            word.erase(0, 2);
        if (count == words.size() || word.empty() || word.size() > 8 ||
            word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        words[count++] = static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
        at = end;
    }
    if (count != words.size())
        return false;
    key = words;
    return true;
}

// The first word of a line as a message may quote it: a setting's name, never a value. A word
// that could be one of the key's (hexadecimal digits only) or is no name at all is not quoted.
std::string QuotableName(const std::string& line)
{
    const std::string word = line.substr(0, line.find_first_of(" \t:=,"));
    constexpr size_t kLongestName = 32;
    const bool identifier = !word.empty() && word.size() <= kLongestName &&
                            std::isalpha(static_cast<unsigned char>(word[0])) &&
                            std::all_of(word.begin(), word.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    const bool couldBeKey = word.find_first_not_of("0123456789abcdefABCDEFxX") == std::string::npos;
    return identifier && !couldBeKey ? word : std::string();
}

// One file of "Name = value" lines; '#' starts a comment line.
bool ReadSecretsFile(const std::string& path, FirmwareSecrets& secrets, bool& haveKey, bool& haveTag,
                     std::string& problem)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return true;
    std::ifstream file(path);
    if (!file)
    {
        problem = path + " cannot be read.";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number)
    {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = path + ", line " + std::to_string(number) + ": ";
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
        {
            problem = where + "expected \"Name = value\".";
            return false;
        }
        const std::string name = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (name == "HandshakeKey")
        {
            if (!ParseKey(value, secrets.handshakeKey))
            {
                problem = where + "HandshakeKey must be four 32-bit hexadecimal words.";
                return false;
            }
            haveKey = true;
        }
        else if (name == "UpdateSessionTag")
        {
            if (!ParseSessionTag(value, secrets.updateSessionTag))
            {
                problem = where + "UpdateSessionTag must be a GUID in upper-case hexadecimal "
                                  "(XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX).";
                return false;
            }
            haveTag = true;
        }
        else
        {
            const std::string quoted = QuotableName(line);
            problem = where + (quoted.empty() ? "the line does not start with a setting name."
                                              : "unknown setting \"" + quoted + "\".");
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> FirmwareSecretsFiles()
{
    std::string userDirectory;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        userDirectory = config;
    else if (const char* home = std::getenv("HOME"))
        userDirectory = std::string(home) + "/.config";
    if (userDirectory.empty())
        return {kInstallationFile};
    return {kInstallationFile, userDirectory + "/velmoragui/firmware.conf"};
}

bool LoadFirmwareSecrets(const std::vector<std::string>& files, FirmwareSecrets& secrets, std::string& problem)
{
    FirmwareSecrets found;
    bool haveKey = false;
    bool haveTag = false;
    for (const std::string& path : files)
    {
        if (!ReadSecretsFile(path, found, haveKey, haveTag, problem))
            return false;
    }
    if (!haveKey || !haveTag)
    {
        std::string places;
        for (const std::string& path : files)
            places += (places.empty() ? "" : " or ") + path;
        problem = std::string("The firmware update is not configured: ") +
                  (haveKey   ? "UpdateSessionTag"
                   : haveTag ? "HandshakeKey"
                             : "HandshakeKey and UpdateSessionTag") +
                  " must be set in " + places + ".";
        return false;
    }
    secrets = found;
    return true;
}

std::vector<FirmwareMessage> SecretsFileWarnings(const std::vector<std::string>& files)
{
    std::vector<FirmwareMessage> warnings;
    for (const std::string& path : files)
    {
        struct stat file
        {
        };
        struct stat folder
        {
        };
        if (stat(path.c_str(), &file) != 0)
            continue;
        const std::string parent = std::filesystem::path(path).parent_path().string();
        // A folder anyone may write lets anyone put another file in its place, unless the
        // sticky bit keeps them to their own files.
        const bool folderOpen = stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 &&
                                (folder.st_mode & S_IWOTH) != 0 && (folder.st_mode & S_ISVTX) == 0;
        if ((file.st_mode & S_IWOTH) != 0 || folderOpen)
            warnings.push_back({"%s can be changed by any user of this machine, who could put a key of their own in "
                                "it: make it and its folder writable by their owner alone (chmod o-w).",
                                {path}});
    }
    return warnings;
}
