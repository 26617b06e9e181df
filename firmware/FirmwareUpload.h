#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "FirmwareImage.h"
#include "FirmwareSecrets.h"
#include "SerialPort.h"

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
    PortNotOpened,     // nothing was sent; `opening` says why
    PortFailed,        // a line setting or a write failed, or a write stalled; the port was closed
    PortLost,          // the port went away (unplugged) during the exchange
    BootLoaderSilent,  // not a byte answered the handshake
    HandshakeRefused,  // the answer was not the session tag
    BlockRefused,      // `block` was refused at three sendings
    BlockNotAnswered,  // the answer to `block` did not come in time
};

struct UploadResult
{
    UploadOutcome outcome = UploadOutcome::Succeeded;
    PortOpening opening;         // PortNotOpened: why
    bool sendingBlocks = false;  // the handshake succeeded
    size_t block = 0;            // the block the upload ended at, counted from 0
    size_t blockCount = 0;       // of the image
    int error = 0;               // PortFailed, PortLost: the system's error, 0 for a stall

    bool Succeeded() const { return outcome == UploadOutcome::Succeeded; }
};

// What the person is told: the outcome, with the port, and the block where it ended as
// "at block 3 of 64" (counted from 1).
FirmwareMessage DescribeUpload(const UploadResult& result, const std::string& portPath);
// Why the port did not open, naming it.
FirmwareMessage DescribePortOpening(const PortOpening& opening, const std::string& portPath);

// Opens the port and closes it again: the check made before the image is read, so that a
// wrong port is told before a large file is loaded.
PortOpening CheckSerialPort(const std::string& portPath);

// "N% Complete."
std::string PercentText(int percent);

// Word 0 is r, word 1 its complement, enciphered and laid out least significant byte first.
Challenge BuildChallenge(uint32_t r, const XxteaKey& key);
// A fresh r in 0..32767 from a generator seeded by the system's entropy source.
uint32_t DrawChallengeNumber();

// Writes the image into the boot loader behind the port: handshake, every block with up to
// three sendings, end marker. The port is closed again before this returns.
UploadResult UploadFirmware(const std::string& portPath, const FirmwareImage& image, const FirmwareSecrets& secrets,
                            UploadProgress& progress);
