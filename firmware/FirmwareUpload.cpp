#include "FirmwareUpload.h"

#include <cerrno>
#include <cstring>
#include <random>

namespace {

// What a short read or a failed write means: the port went away when the system says why,
// else the device was silent (a read) or stopped taking bytes (a write).
UploadOutcome Failed(const SerialPort& port, UploadOutcome silence)
{
    return port.LastError() != 0 ? UploadOutcome::PortLost : silence;
}

UploadOutcome ExchangeHandshake(SerialPort& port, const FirmwareSecrets& secrets)
{
    const auto* tag = reinterpret_cast<const uint8_t*>(secrets.updateSessionTag.data());
    const Challenge challenge = BuildChallenge(DrawChallengeNumber(), secrets.handshakeKey);
    uint8_t reply[kSessionTagLength];
    if (!port.WriteAll(tag, kSessionTagLength) || !port.WriteAll(challenge.data(), challenge.size()))
        return Failed(port, UploadOutcome::PortFailed);
    const size_t got = port.Read(reply, sizeof reply);
    if (got == 0 || port.LastError() != 0)
        return Failed(port, UploadOutcome::BootLoaderSilent);
    return got == sizeof reply && std::memcmp(reply, tag, sizeof reply) == 0 ? UploadOutcome::Succeeded
                                                                             : UploadOutcome::HandshakeRefused;
}

// Succeeded once the device accepted the block, BlockRefused when it refused it three times.
UploadOutcome SendBlock(SerialPort& port, const uint8_t* block)
{
    const uint8_t start = kBlockStart;
    const uint8_t check = BlockCheckByte(block);
    for (int sending = 0; sending < kMaxBlockSendings; ++sending)
    {
        uint8_t answer = 0;
        if (!port.WriteAll(&start, 1) || !port.WriteAll(block, FirmwareBlockSize) || !port.WriteAll(&check, 1))
            return Failed(port, UploadOutcome::PortFailed);
        if (port.Read(&answer, 1) != 1)
            return Failed(port, UploadOutcome::BlockNotAnswered);
        if (answer == kBlockAccepted)
            return UploadOutcome::Succeeded;
    }
    return UploadOutcome::BlockRefused;
}

std::string BlockNumber(size_t k) { return std::to_string(k + 1); }

}  // namespace

FirmwareMessage DescribePortOpening(const PortOpening& opening, const std::string& portPath)
{
    switch (opening.state)
    {
    case PortOpening::Opened: return {};
    case PortOpening::Missing: return {"The serial port %s is not there: was the adapter unplugged?", {portPath}};
    case PortOpening::NotSerial: return {"%s is not a serial port.", {portPath}};
    case PortOpening::Busy:
        if (opening.holder != 0)
            return {"The serial port %s is in use by another program (process %s, lock file %s).",
                    {portPath, std::to_string(opening.holder), opening.lockFile}};
        return {"The serial port %s is in use by another program.", {portPath}};
    case PortOpening::Denied:
        return {"No permission to open the serial port %s: add your user to the dialout group and log in again.",
                {portPath}};
    case PortOpening::Failed: break;
    }
    return {"The serial port %s cannot be opened: %s.", {portPath, std::strerror(opening.error)}};
}

FirmwareMessage DescribeUpload(const UploadResult& result, const std::string& portPath)
{
    const std::string block = BlockNumber(result.block);
    const std::string count = std::to_string(result.blockCount);
    switch (result.outcome)
    {
    case UploadOutcome::Succeeded: return {"Firmware update OK!", {}};
    case UploadOutcome::PortNotOpened: return DescribePortOpening(result.opening, portPath);
    case UploadOutcome::PortFailed:
        if (result.error == 0)
            return {"The serial port %s took no data for two seconds.", {portPath}};
        return {"The serial port %s failed: %s.", {portPath, std::strerror(result.error)}};
    case UploadOutcome::PortLost:
        if (!result.sendingBlocks)
            return {"The serial port %s went away during the handshake: %s.", {portPath, std::strerror(result.error)}};
        return {"The serial port %s went away at block %s of %s: %s. The converter may hold a partial image: "
                "program it again.",
                {portPath, block, count, std::strerror(result.error)}};
    case UploadOutcome::BootLoaderSilent:
        return {"The boot loader on %s did not answer the handshake: check the cable, that the converter is "
                "waiting for a firmware update, and HandshakeKey in firmware.conf.",
                {portPath}};
    case UploadOutcome::HandshakeRefused:
        return {"The boot loader on %s refused the handshake: its answer was not the session tag. Check "
                "HandshakeKey and UpdateSessionTag in firmware.conf.",
                {portPath}};
    case UploadOutcome::BlockRefused:
        return {"The boot loader refused the firmware at block %s of %s three times. The converter may hold a "
                "partial image: program it again.",
                {block, count}};
    case UploadOutcome::BlockNotAnswered:
        return {"The boot loader stopped answering at block %s of %s. The converter may hold a partial image: "
                "program it again.",
                {block, count}};
    }
    return {};
}

PortOpening CheckSerialPort(const std::string& portPath)
{
    SerialPort port;
    return port.Open(portPath);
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

UploadResult UploadFirmware(const std::string& portPath, const FirmwareImage& image, const FirmwareSecrets& secrets,
                            UploadProgress& progress)
{
    UploadResult result;
    result.blockCount = image.BlockCount();
    SerialPort port;
    auto end = [&](UploadOutcome outcome) {
        result.outcome = outcome;
        result.error = port.LastError();
        return result;
    };
    result.opening = port.Open(portPath);
    if (!result.opening)
    {
        result.outcome = UploadOutcome::PortNotOpened;
        return result;
    }
    if (!port.Configure())
    {
        result.outcome = UploadOutcome::PortFailed;
        result.error = errno;
        return result;
    }
    if (const UploadOutcome handshake = ExchangeHandshake(port, secrets); handshake != UploadOutcome::Succeeded)
        return end(handshake);

    result.sendingBlocks = true;
    progress.Started(result.blockCount, PercentText(0));
    for (; result.block < result.blockCount; ++result.block)
    {
        if (const UploadOutcome sent = SendBlock(port, image.Block(result.block)); sent != UploadOutcome::Succeeded)
            return end(sent);
        progress.BlockAccepted(result.block + 1,
                               PercentText(static_cast<int>(100 * (result.block + 1) / result.blockCount)));
    }
    result.block = result.blockCount - 1;
    return end(port.WriteAll(&kEndMarker, 1) ? UploadOutcome::Succeeded : Failed(port, UploadOutcome::PortFailed));
}
