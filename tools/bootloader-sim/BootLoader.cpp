#include "BootLoader.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include "FirmwareUpload.h"

namespace {

constexpr uint8_t kBlockRefused = 0x77;
constexpr size_t kFrameBody = FirmwareBlockSize + 1;  // the data and the check byte

void WriteFully(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            perror("bootloader-sim: write");
            return;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

BootLoader::BootLoader(const FirmwareSecrets& secretsIn, const BootLoaderFaults& faultsIn, int lineFd,
                       std::string record)
    : secrets(secretsIn), faults(faultsIn), line(lineFd), recordPath(std::move(record))
{
}

void BootLoader::Feed(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        Feed(data[i]);
}

void BootLoader::Feed(uint8_t byte)
{
    switch (state)
    {
    case State::AwaitingTag:
        tagWindow.push_back(static_cast<char>(byte));
        if (tagWindow.size() > kSessionTagLength)
            tagWindow.erase(0, 1);
        if (tagWindow == secrets.updateSessionTag)
        {
            tagWindow.clear();
            pending.clear();
            state = State::Challenge;
        }
        break;
    case State::Challenge:
        pending.push_back(byte);
        if (pending.size() == sizeof(Challenge))
            CheckChallenge();
        break;
    case State::BetweenBlocks:
        if (byte == kBlockStart)
        {
            pending.clear();
            state = State::InBlock;
        }
        else if (byte == kEndMarker)
        {
            std::ofstream(recordPath, std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            state = State::AwaitingTag;
        }
        else
        {
            // The program gave up and starts anew.
            state = State::AwaitingTag;
            Feed(byte);
        }
        break;
    case State::InBlock:
        pending.push_back(byte);
        if (pending.size() == kFrameBody)
            FinishBlock();
        break;
    }
}

void BootLoader::CheckChallenge()
{
    uint32_t words[2] = {};
    for (size_t i = 0; i < pending.size(); ++i)
        words[i / 4] |= static_cast<uint32_t>(pending[i]) << (8 * (i % 4));
    XxteaDecrypt(words, 2, secrets.handshakeKey);
    state = State::AwaitingTag;
    if (words[1] != ~words[0] || words[0] > kMaxChallengeNumber)
    {
        fprintf(stderr, "bootloader-sim: challenge refused\n");
        return;
    }
    if (faults.silentHandshake)
        return;
    std::string reply = secrets.updateSessionTag;
    if (faults.wrongTag)
        reply[kSessionTagLength - 1] ^= 0x01;
    Answer(reply.data(), reply.size());
    if (!faults.wrongTag)
        StartSession();
}

void BootLoader::StartSession()
{
    image.clear();
    sendings.clear();
    state = State::BetweenBlocks;
}

void BootLoader::FinishBlock()
{
    const size_t block = image.size() / FirmwareBlockSize;
    const int sending = ++sendings[block];
    if (static_cast<long>(block) == faults.vanishAtBlock)
        _exit(0);  // as an unplugged adapter: the pseudo-terminal's device side closes
    if (static_cast<long>(block) == faults.silentAfterBlock)
    {
        state = State::AwaitingTag;
        return;
    }
    state = State::BetweenBlocks;
    const bool refused = BlockCheckByte(pending.data()) != pending.back() ||
                         (static_cast<long>(block) == faults.refuseBlock && sending <= faults.refuseTimes);
    if (refused)
    {
        Answer(&kBlockRefused, 1);
        return;
    }
    image.insert(image.end(), pending.begin(), pending.end() - 1);
    Answer(&kBlockAccepted, 1);
}

void BootLoader::Answer(const void* data, size_t size) { WriteFully(line, data, size); }

void ServeLine(int lineFd, BootLoader& bootLoader, int stopFd, int captureFd)
{
    uint8_t buffer[4096];
    bool stopping = false;
    while (true)
    {
        pollfd watched[2] = {{lineFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(watched, stopping ? 1 : 2, stopping ? 200 : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;  // quiet after the stop, or the wait failed
        if (!stopping && watched[1].revents != 0)
            stopping = true;
        if (watched[0].revents == 0)
            continue;
        const ssize_t count = read(lineFd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            return;
        if (captureFd >= 0)
            WriteFully(captureFd, buffer, static_cast<size_t>(count));
        bootLoader.Feed(buffer, static_cast<size_t>(count));
    }
}
