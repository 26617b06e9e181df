#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "FirmwareImage.h"
#include "FirmwareSecrets.h"

// Bytes of the exchange with the boot loader, beside the session tag and the challenge.
constexpr uint8_t kBlockStart = 0x55;
constexpr uint8_t kBlockAccepted = 0x66;
constexpr uint8_t kEndMarker = 0xAA;
constexpr int kMaxBlockSendings = 3;
constexpr uint32_t kMaxChallengeNumber = 32767;

using Challenge = std::array<uint8_t, 8>;

// Told how the upload goes, so that a window can show it.
class UploadProgress
{
public:
    virtual ~UploadProgress() = default;
    // The handshake succeeded and `blockCount` blocks follow; `text` is the 0 % text.
    virtual void Started(size_t blockCount, const std::string& text) = 0;
    virtual void BlockAccepted(size_t blocksDone, const std::string& text) = 0;
};

enum class UploadOutcome
{
    Succeeded,
    PortNotOpened,  // nothing was sent
    PortFailed,     // a setting, write or answer failed; the port was closed
    NoAnswer,       // the boot loader's answer did not come in time; the port was closed
};

// The untranslated message that reports an outcome to the user.
const char* UploadOutcomeMessage(UploadOutcome outcome);

// "N% Complete."
std::string PercentText(int percent);

// Word 0 is r, word 1 its complement, enciphered and laid out least significant byte first.
Challenge BuildChallenge(uint32_t r, const XxteaKey& key);
// A fresh r in 0..32767 from a generator seeded by the system's entropy source.
uint32_t DrawChallengeNumber();

// Writes the image into the boot loader behind the port: handshake, every block with up to
// three sendings, end marker. The port is closed again before this returns.
UploadOutcome UploadFirmware(const std::string& portPath, const FirmwareImage& image, const FirmwareSecrets& secrets,
                             UploadProgress& progress);
