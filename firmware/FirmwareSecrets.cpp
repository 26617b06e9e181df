#include "FirmwareSecrets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kInstallationFile = "/etc/velmoragui/firmware.conf";
// Far above the few lines of the file; a larger one is not a secrets file.
constexpr size_t kLargestSecretsFile = 64 * 1024;

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool ParseSessionTag(std::string_view text, std::string& tag)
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

// The value of up to eight hex digits; false for anything else.
bool ParseWord(std::string_view word, uint32_t& value)
{
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        word.remove_prefix(2);
    if (word.empty() || word.size() > 8)
        return false;
    uint32_t parsed = 0;
    for (const char c : word)
    {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        parsed = parsed << 4 | static_cast<uint32_t>(digit);
    }
    value = parsed;
    return true;
}

// Four words of at most eight hex digits each, "0x" optional, separated by blanks or commas.
bool ParseKey(std::string_view text, XxteaKey& key)
{
    XxteaKey words{};
    size_t count = 0;
    bool parsed = true;
    for (size_t at = 0; parsed && (at = text.find_first_not_of(" \t,", at)) != std::string_view::npos;)
    {
        const size_t end = std::min(text.find_first_of(" \t,", at), text.size());
        parsed = count < words.size() && ParseWord(text.substr(at, end - at), words[count++]);
        at = end;
    }
    if (parsed && count == words.size())
        key = words;
    explicit_bzero(words.data(), sizeof words);
    return parsed && count == key.size();
}

// The first word of a line as a message may quote it: a setting's name, never a value. A word
// that could be one of the key's (hexadecimal digits only) or is no name at all is not quoted.
std::string QuotableName(std::string_view line)
{
    const std::string_view word = line.substr(0, line.find_first_of(" \t:=,"));
    constexpr size_t kLongestName = 32;
    const bool identifier = !word.empty() && word.size() <= kLongestName &&
                            std::isalpha(static_cast<unsigned char>(word[0])) &&
                            std::all_of(word.begin(), word.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    const bool couldBeKey = word.find_first_not_of("0123456789abcdefABCDEFxX") == std::string_view::npos;
    return identifier && !couldBeKey ? std::string(word) : std::string();
}

// The whole file into `text`, in one buffer made at its size, so that no copy of the key is
// left behind in memory that was given back. False when it cannot be read or is too large.
bool ReadWhole(const std::string& path, std::string& text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<unsigned long long>(info.st_size) <= kLargestSecretsFile;
    if (read)
    {
        text.assign(static_cast<size_t>(info.st_size), '\0');
        size_t got = 0;
        while (read && got < text.size())
        {
            const ssize_t count = ::read(fd, &text[got], text.size() - got);
            read = count > 0 || (count < 0 && errno == EINTR);
            got += count > 0 ? static_cast<size_t>(count) : 0;
        }
    }
    close(fd);
    return read;
}

// The "Name = value" lines of one file; '#' starts a comment line.
bool ParseSecrets(const std::string& path, std::string_view text, FirmwareSecrets& secrets, bool& haveKey,
                  bool& haveTag, std::string& problem)
{
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number)
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = path + ", line " + std::to_string(number) + ": ";
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
        {
            problem = where + "expected \"Name = value\".";
            return false;
        }
        const std::string_view name = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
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

bool ReadSecretsFile(const std::string& path, FirmwareSecrets& secrets, bool& haveKey, bool& haveTag,
                     std::string& problem)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return true;
    std::string text;
    if (!ReadWhole(path, text))
    {
        problem = path + " cannot be read.";
        return false;
    }
    const bool parsed = ParseSecrets(path, text, secrets, haveKey, haveTag, problem);
    explicit_bzero(text.data(), text.size());
    return parsed;
}

}  // namespace

FirmwareSecrets::~FirmwareSecrets() { explicit_bzero(handshakeKey.data(), sizeof handshakeKey); }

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
