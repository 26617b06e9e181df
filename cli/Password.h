#pragma once

// Device passwords never come from the command line and are never printed: they are read
// from a file named on the command line, from an environment variable, or typed at a
// prompt without echo.

#include <optional>
#include <string>
#include <wx/string.h>

#include "Workflow.h"

// The first line of a file, without its line end; nullopt (reported) when it cannot be
// read, is empty or has a first line too long for any password.
std::optional<wxString> ReadSecretFile(const std::string& path);

// The password of the devices, fetched once per run: --password-file, else the variable
// VELMORA_PASSWORD, else a prompt when standard input is a terminal. A password a device
// refused is not tried again on it.
class CliPasswords : public PasswordSource
{
public:
    CliPasswords() = default;
    ~CliPasswords() override;
    CliPasswords(const CliPasswords&) = delete;
    CliPasswords& operator=(const CliPasswords&) = delete;

    // Reads the file, when one is named, before anything is sent: false (reported) when it
    // cannot be read, a usage error.
    bool Load(const std::string& path);
    std::optional<wxString> Password(DeviceId id, const Result& refused) override;

private:
    bool fetched = false;
    std::optional<wxString> password;
};

// A new password for the devices: --new-password-file, else VELMORA_NEW_PASSWORD; none
// when neither is given. False (reported) when the file cannot be read.
bool NewPassword(const std::string& file, std::optional<wxString>& password);
