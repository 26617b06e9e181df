#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FirmwareSecrets.h"

// Faults that the simulated boot loader shows on demand; block numbers count from 0.
struct BootLoaderFaults
{
    long refuseBlock = -1;  // refuse this block ...
    int refuseTimes = 0;    // ... at its first sendings
    bool silentHandshake = false;
    bool wrongTag = false;  // answer with the tag changed in one byte
    long silentAfterBlock = -1;
    long vanishAtBlock = -1;  // the line goes away (the simulator ends) when this block arrives
};

// The converter's side of the serial upload, fed with the bytes that arrive on its line
// and answering on it: checks the challenge, answers the tag, accepts or refuses blocks,
// and writes the image to `recordPath` when the end marker arrives. After a session or a
// fault it waits for the next session tag.
class BootLoader
{
public:
    BootLoader(const FirmwareSecrets& secrets, const BootLoaderFaults& faults, int lineFd, std::string recordPath);

    void Feed(const uint8_t* data, size_t size);

private:
    enum class State
    {
        AwaitingTag,
        Challenge,
        BetweenBlocks,
        InBlock,
    };

    void Feed(uint8_t byte);
    void CheckChallenge();
    void FinishBlock();
    void Answer(const void* data, size_t size);
    void StartSession();

    const FirmwareSecrets secrets;
    const BootLoaderFaults faults;
    const int line;
    const std::string recordPath;

    State state = State::AwaitingTag;
    std::string tagWindow;
    std::vector<uint8_t> pending;    // the challenge or the frame being received
    std::vector<uint8_t> image;      // accepted blocks of this session
    std::map<size_t, int> sendings;  // per block, how often it arrived
};

// Reads the line and feeds the boot loader until `stopFd` is readable or closed; then
// takes what is still arriving until the line stays quiet for 200 ms. Every byte read is
// appended to `captureFd` when that is not -1.
void ServeLine(int lineFd, BootLoader& bootLoader, int stopFd, int captureFd);
