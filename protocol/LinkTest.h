#pragma once

// The loopback link test: a pseudo-random pattern goes out through one channel and is read
// back from another (or the same one, through a plug on the converter's serial port), then
// small probes measure the round trip. Plain C++; the figures are for the caller to show.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "DataLink.h"

namespace velmoralib {

// A serial line's frame: one start bit, the data bits, a parity bit unless none, the stop bits.
struct LineFormat
{
    unsigned baudRate = 9600;
    int dataBits = 8;
    bool parity = false;
    double stopBits = 1;
};
// The most bytes a second the line can carry: 11520 for 8N1 at 115200 baud.
double LineCeiling(const LineFormat& format);

// The same `size` bytes for the same seed, every time.
std::vector<uint8_t> TestPattern(size_t size, uint32_t seed);

// Reads what came back against what was sent, allowing for bytes lost on the way (the
// following bytes are found again further on) and bytes changed (the ones after them still
// match). Fed in pieces as they arrive.
class PatternCheck
{
public:
    explicit PatternCheck(const std::vector<uint8_t>& pattern) : sent(pattern) {}
    // `available`: how many pattern bytes have been sent so far.
    void Add(const uint8_t* data, size_t size, size_t available);
    // Settles the last bytes and counts every pattern byte up to `available` not seen as lost.
    void Finish(size_t available);

    // How far into the pattern the bytes back have reached.
    size_t Reached() const { return position; }
    uint64_t Returned() const { return returned; }
    uint64_t Lost() const { return lost; }
    uint64_t Corrupted() const { return corrupted; }
    // The pattern offset of the first byte lost or changed, or -1.
    int64_t FirstDifference() const { return firstDifference; }

private:
    void Settle(size_t available, bool final);
    void Differ(size_t offset);

    const std::vector<uint8_t>& sent;
    std::vector<uint8_t> pending;  // bytes back, not yet placed
    size_t position = 0;
    uint64_t returned = 0;
    uint64_t lost = 0;
    uint64_t corrupted = 0;
    int64_t firstDifference = -1;
};

// The value below which `share` (0.5 for the median) of `values` lie; 0 for none.
double Percentile(std::vector<double> values, double share);

enum class LinkFailure
{
    NothingBack,     // not one byte came back
    Lost,            // bytes did not come back
    Corrupted,       // bytes came back changed
    Stalled,         // for a while nothing came back although bytes were under way
    Slow,            // well below what the line carries
    ProbesLost,      // small probes did not come back
    ConnectionLost,  // the data path closed or failed
    Stopped,         // stopped by the person
};

struct LinkTestOptions
{
    size_t bytes = 0;    // 0: what the line carries in five seconds
    double ceiling = 0;  // bytes a second, LineCeiling of the device's format
    int probes = 100;    // round trips of kProbeSize bytes
    uint32_t seed = 0x5eed1e57;
};

constexpr size_t kProbeSize = 4;
// Below this share of the ceiling the line fails as slow.
constexpr double kSlowShare = 0.9;

struct LinkProgress
{
    uint64_t total = 0;
    uint64_t sent = 0;
    uint64_t returned = 0;
    double seconds = 0;
    double bytesPerSecond = 0;  // over the last moment
};

struct LinkTestReport
{
    uint64_t sent = 0;
    uint64_t returned = 0;
    uint64_t lost = 0;
    uint64_t corrupted = 0;
    int64_t firstDifference = -1;
    double seconds = 0;     // from the first byte out to the last back
    double throughput = 0;  // bytes a second back, from the first byte back to the last
    double ceiling = 0;
    double longestGapSeconds = 0;  // the longest wait for any byte while bytes were under way
    int probesSent = 0;
    int probesReturned = 0;
    double latencyMedianMs = 0;
    double latencyP99Ms = 0;
    DataOutcome link;                   // how the data path ended, when it failed
    std::vector<LinkFailure> failures;  // none: pass

    bool Passed() const { return failures.empty(); }
};

// Sends the pattern through `out` and reads it back from `back` (the same channel for a
// loopback plug), then the probes. Waits are bounded: nothing back for a while ends it.
// `progress` is called a few times a second.
LinkTestReport RunLinkTest(ByteChannel& out, ByteChannel& back, const LinkTestOptions& options,
                           const std::atomic<bool>* stop, const std::function<void(const LinkProgress&)>& progress);

}  // namespace velmoralib
