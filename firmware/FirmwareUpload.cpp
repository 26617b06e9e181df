#include "FirmwareUpload.h"

#include <cstring>
#include <random>

#include "SerialPort.h"

namespace {

bool ExchangeHandshake(SerialPort& port, const FirmwareSecrets& secrets)
{
    const auto* tag = reinterpret_cast<const uint8_t*>(secrets.updateSessionTag.data());
    const Challenge challenge = BuildChallenge(DrawChallengeNumber(), secrets.handshakeKey);
    uint8_t reply[kSessionTagLength];
    return port.WriteAll(tag, kSessionTagLength) && port.WriteAll(challenge.data(), challenge.size()) &&
           port.Read(reply, sizeof reply) == sizeof reply && std::memcmp(reply, tag, sizeof reply) == 0;
}

// True once the device accepted the block; false when it refused it three times or a
// write or the answer failed.
bool SendBlock(SerialPort& port, const uint8_t* block)
{
    const uint8_t start = kBlockStart;
    const uint8_t check = BlockCheckByte(block);
    for (int sending = 0; sending < kMaxBlockSendings; ++sending)
    {
        uint8_t answer = 0;
        if (!port.WriteAll(&start, 1) || !port.WriteAll(block, FirmwareBlockSize) || !port.WriteAll(&check, 1) ||
            port.Read(&answer, 1) != 1)
            return false;
        if (answer == kBlockAccepted)
            return true;
    }
    return false;
}

}  // namespace

const char* UploadOutcomeMessage(UploadOutcome outcome)
{
    switch (outcome)
    {
    case UploadOutcome::Succeeded: return "Firmware update OK!";
    case UploadOutcome::PortNotOpened: return "Can not open com port!";
    case UploadOutcome::PortFailed: break;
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
    if (!port.Configure() || !ExchangeHandshake(port, secrets))
        return UploadOutcome::PortFailed;

    const size_t blockCount = image.BlockCount();
    progress.Started(blockCount, PercentText(0));
    for (size_t k = 0; k < blockCount; ++k)
    {
        if (!SendBlock(port, image.Block(k)))
            return UploadOutcome::PortFailed;
        progress.BlockAccepted(k + 1, PercentText(static_cast<int>(100 * (k + 1) / blockCount)));
    }
    return port.WriteAll(&kEndMarker, 1) ? UploadOutcome::Succeeded : UploadOutcome::PortFailed;
}
