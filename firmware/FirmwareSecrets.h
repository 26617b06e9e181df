#pragma once

#include <string>
#include <vector>

#include "FirmwareMessage.h"
#include "Xxtea.h"

constexpr size_t kSessionTagLength = 36;

// The two values the device's boot loader shares with this program. They come from the
// installation's configuration, never from the program text. Nothing prints the key.
struct FirmwareSecrets
{
    FirmwareSecrets() = default;
    FirmwareSecrets(const FirmwareSecrets&) = default;
    FirmwareSecrets& operator=(const FirmwareSecrets&) = default;
    // The key does not outlive its holder in memory.
    ~FirmwareSecrets();

    XxteaKey handshakeKey{};
    std::string updateSessionTag;  // GUID text, upper-case hex, 36 characters
};

// Where the secrets live: the installation's file first, then the user's, whose values
// replace the installation's.
std::vector<std::string> FirmwareSecretsFiles();

// Reads the files in order; a file that does not exist is skipped. Returns true when
// both values were found and well-formed. Otherwise `problem` says what is missing or
// malformed and where, without quoting a value.
bool LoadFirmwareSecrets(const std::vector<std::string>& files, FirmwareSecrets& secrets, std::string& problem);

// A warning for each of `files` that any user of the machine may change (the file, or a
// folder that lets anyone replace it): someone else's key could be put in it.
std::vector<FirmwareMessage> SecretsFileWarnings(const std::vector<std::string>& files);
