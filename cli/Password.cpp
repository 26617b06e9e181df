/*
 * Obtains the current and the new device password from a file, the environment or a prompt.
 * CliPasswords keeps the current one for the whole run: Load comes first and settles the matter
 * when a file is named, otherwise the first call of Password looks further. Temporary buffers that
 * held a secret are wiped once it is copied or rejected.
 */
#include "Password.h"

#include <algorithm>
#include <cstdlib>

#include "Connections.h"
#include "Console.h"
#include "ExitCodes.h"
#include "Operations.h"
#include "SecretMemory.h"
#include "TextFile.h"

namespace {

// Far above any password the devices take, and enough for a line end written as CR LF.
constexpr size_t kMaxSecretLineBytes = 4096;

// A variable that is set but empty counts as not set.
std::optional<wxString> FromVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return wxString::FromUTF8(value);
}

}  // namespace

std::optional<wxString> ReadSecretFile(const std::string& path)
{
    std::string problem;
    std::optional<FilePrefix> read = ReadFilePrefix(path, kMaxSecretLineBytes, problem);
    if (!read)
    {
        SayError("cannot read the password file " + path + ": " + problem);
        return std::nullopt;
    }
    const size_t end = read->bytes.find('\n');
    // No line end is fine when the whole file was read: its content is then the line. Only a file
    // cut off at the limit is refused.
    if (end == std::string::npos && !read->complete)
    {
        WipeSecret(read->bytes);
        SayError("the password file " + path + " has a first line longer than " + std::to_string(kMaxSecretLineBytes) +
                 " bytes");
        return std::nullopt;
    }
    if (read->bytes.empty())
    {
        SayError("the password file " + path + " is empty");
        return std::nullopt;
    }
    // Without a line end, end is npos and the minimum is the full size. For "abc" CR LF, end is 4
    // and dropping the CR leaves 3.
    size_t length = std::min(end, read->bytes.size());
    if (length > 0 && read->bytes[length - 1] == '\r')
        --length;
    const wxString password = wxString::FromUTF8(read->bytes.data(), length);
    WipeSecret(read->bytes);
    return password;
}

CliPasswords::~CliPasswords()
{
    if (password)
        WipeSecret(*password);
}

bool CliPasswords::Load(const std::string& path)
{
    if (path.empty())
        return true;
    // Set even when the read fails, so Password does not fall back to the variable or the prompt
    // after a file was named.
    fetched = true;
    password = ReadSecretFile(path);
    return password.has_value();
}

std::optional<wxString> CliPasswords::Password(DeviceId, const Result& refused)
{
    // The same password again would be refused again; the report says why.
    if (!refused.Ok())
        return std::nullopt;
    if (fetched)
        return password;
    // Set before the attempts, so that a run over many devices asks or complains once, even when
    // nothing was obtained.
    fetched = true;
    password = FromVariable("VELMORA_PASSWORD");
    if (password)
        return password;
    if (StdinIsTerminal())
    {
        if (std::optional<std::string> typed = PromptHidden("Device password: "))
        {
            password = wxString::FromUTF8(typed->data(), typed->size());
            WipeSecret(*typed);
        }
    }
    else
        SayError("the device is protected by a password: give it with --password-file FILE or VELMORA_PASSWORD");
    return password;
}

bool NewPassword(const std::string& file, std::optional<wxString>& password)
{
    password = file.empty() ? FromVariable("VELMORA_NEW_PASSWORD") : ReadSecretFile(file);
    // An unset variable is a success with no password; only a named file that gave none is a
    // failure.
    return file.empty() || password.has_value();
}
