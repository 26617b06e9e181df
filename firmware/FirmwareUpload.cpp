#include "FirmwareUpload.h"

#include <cstring>
#include <random>

#include "SerialPort.h"

namespace {

UploadOutcome ExchangeHandshake(SerialPort& port, const FirmwareSecrets& secrets)
{
    const auto* tag = reinterpret_cast<const uint8_t*>(secrets.updateSessionTag.data());
    const Challenge challenge = BuildChallenge(DrawChallengeNumber(), secrets.handshakeKey);
    uint8_t reply[kSessionTagLength];
    if (!port.WriteAll(tag, kSessionTagLength) || !port.WriteAll(challenge.data(), challenge.size()))
        return UploadOutcome::PortFailed;
    if (port.Read(reply, sizeof reply) != sizeof reply)
        return UploadOutcome::NoAnswer;
    return std::memcmp(reply, tag, sizeof reply) == 0 ? UploadOutcome::Succeeded : UploadOutcome::PortFailed;
}

// Succeeded once the device accepted the block; PortFailed when it refused it three times
// or a write failed, NoAnswer when its answer did not come.
UploadOutcome SendBlock(SerialPort& port, const uint8_t* block)
{
    const uint8_t start = kBlockStart;
    const uint8_t check = BlockCheckByte(block);
    for (int sending = 0; sending < kMaxBlockSendings; ++sending)
    {
        uint8_t answer = 0;
        if (!port.WriteAll(&start, 1) || !port.WriteAll(block, FirmwareBlockSize) || !port.WriteAll(&check, 1))
            return UploadOutcome::PortFailed;
        if (port.Read(&answer, 1) != 1)
            return UploadOutcome::NoAnswer;
        if (answer == kBlockAccepted)
            return UploadOutcome::Succeeded;
    }
    return UploadOutcome::PortFailed;
}

}  // namespace

const char* UploadOutcomeMessage(UploadOutcome outcome)
{
    switch (outcome)
    {
    case UploadOutcome::Succeeded: return "Firmware update OK!";
    case UploadOutcome::PortNotOpened: return "Can not open com port!";
    case UploadOutcome::PortFailed:
    case UploadOutcome::NoAnswer: break;
    }
    return "Com port error!";
}

std::string PercentText(int percent) { return std::to_string(percent) + "% Complete."; }

Challenge BuildChallenge(uint32_t r, const XxteaKey& key)
{
    uint32_t words[2] = {r, ~r};
    XxteaEncrypt(words, 2, key);
    Challenge bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return bytes;
}

uint32_t DrawChallengeNumber()
{
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<uint32_t>(0, kMaxChallengeNumber)(generator);
}

UploadOutcome UploadFirmware(const std::string& portPath, const FirmwareImage& image, const FirmwareSecrets& secrets,
                             UploadProgress& progress)
{
    SerialPort port;
    if (!port.Open(portPath))
        return UploadOutcome::PortNotOpened;
    if (!port.Configure())
        return UploadOutcome::PortFailed;
    if (const UploadOutcome handshake = ExchangeHandshake(port, secrets); handshake != UploadOutcome::Succeeded)
        return handshake;

    const size_t blockCount = image.BlockCount();
    progress.Started(blockCount, PercentText(0));
    for (size_t k = 0; k < blockCount; ++k)
    {
        if (const UploadOutcome sent = SendBlock(port, image.Block(k)); sent != UploadOutcome::Succeeded)
            return sent;
        progress.BlockAccepted(k + 1, PercentText(static_cast<int>(100 * (k + 1) / blockCount)));
    }
    return port.WriteAll(&kEndMarker, 1) ? UploadOutcome::Succeeded : UploadOutcome::PortFailed;
}
