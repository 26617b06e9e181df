#include "Password.h"

#include <cstdlib>
#include <fstream>

#include "Console.h"
#include "ExitCodes.h"
#include "Log.h"

namespace {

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
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
    {
        SayError("cannot read the password file " + path);
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return wxString::FromUTF8(line.data(), line.size());
}

std::optional<wxString> PasswordSource::Get()
{
    if (fetched)
        return password;
    fetched = true;
    if (!file.empty())
        password = ReadSecretFile(file);
    else if ((password = FromVariable("VELMORA_PASSWORD")))
    {
    }
    else if (StdinIsTerminal())
    {
        if (std::optional<std::string> typed = PromptHidden("Device password: "))
            password = wxString::FromUTF8(typed->data(), typed->size());
    }
    else
        SayError("the device is protected by a password: give it with --password-file FILE or VELMORA_PASSWORD");
    return password;
}

bool NewPassword(const std::string& file, std::optional<wxString>& password)
{
    password = file.empty() ? FromVariable("VELMORA_NEW_PASSWORD") : ReadSecretFile(file);
    return file.empty() || password.has_value();
}

int Unlock(Device& device, PasswordSource& passwords)
{
    try
    {
        if (device.GetPasswordEnabled() != 1)
            return kExitOk;
        const std::optional<wxString> password = passwords.Get();
        if (!password)
            return kExitPasswordError;
        if (password->empty() || password->length() > kMaxPasswordLength)
        {
            SayError("Password length should between 1-12 characters!");
            return kExitPasswordError;
        }
        if (!device.VerifyPassword(*password))
        {
            SayError("Password error!");
            return kExitPasswordError;
        }
        LogMessage("Password verified successfully!", false);
        return kExitOk;
    }
    catch (int)
    {
        SayError("Failed to verify password.");
        return DeviceFailureCode();
    }
}
