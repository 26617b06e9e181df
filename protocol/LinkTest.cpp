#include "LinkTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <poll.h>

#include "Deadline.h"

namespace velmoralib {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes after a difference that must match again before the difference is placed.
constexpr size_t kLookahead = 8;
// The longest run of lost bytes looked for: more than any window under way.
constexpr size_t kMaxLostRun = 1 << 16;
// Differences placed by searching; beyond them each byte is only compared in place.
constexpr uint64_t kMaxSearchedDifferences = 4096;
constexpr size_t kMinWindow = 256;
constexpr size_t kMaxWindow = 4096;
// Nothing back for this long, while bytes are under way, is a stall.
constexpr int kStallMs = 1000;
// Once the pattern is out, nothing back for this long means the rest is lost.
constexpr int kQuietMs = 2000;
// Nothing back for this long ends the test.
constexpr int kGiveUpMs = 5000;
constexpr int kProgressMs = 100;
constexpr double kDefaultSeconds = 5;
constexpr size_t kMinBytes = 1024;
constexpr size_t kReadSize = 1 << 16;
// A throughput over less than this says nothing about the line.
constexpr double kShortestMeasure = 0.5;

double SecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double MillisecondsSince(Clock::time_point from) { return SecondsBetween(from, Clock::now()) * 1000; }

void AddFailure(LinkTestReport& report, LinkFailure failure)
{
    if (std::find(report.failures.begin(), report.failures.end(), failure) == report.failures.end())
        report.failures.push_back(failure);
}

// Waits for the channels; `out` is watched for room only when `sending`.
bool PollChannels(ByteChannel& out, ByteChannel& back, bool sending, int timeoutMs, bool& writable, bool& readable)
{
    pollfd fds[2];
    int count = 0;
    const bool same = out.Descriptor() == back.Descriptor();
    fds[count++] = {back.Descriptor(), static_cast<short>(POLLIN | (same && sending ? POLLOUT : 0)), 0};
    if (!same && sending)
        fds[count++] = {out.Descriptor(), POLLOUT, 0};
    const int ready = PollUntil(fds, count, Deadline(timeoutMs));
    readable = ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
    writable = ready > 0 && (same ? (fds[0].revents & POLLOUT) : count > 1 && fds[1].revents);
    return ready >= 0;
}

void RunProbes(ByteChannel& out, ByteChannel& back, const LinkTestOptions& options, const std::atomic<bool>* stop,
               LinkTestReport& report)
{
    std::vector<double> latencies;
    const std::vector<uint8_t> probes = TestPattern(kProbeSize * static_cast<size_t>(options.probes), options.seed + 1);
    const int timeoutMs = 300 + static_cast<int>(2000.0 * kProbeSize / options.ceiling);
    std::vector<uint8_t> buffer(kReadSize);
    for (int probe = 0; probe < options.probes; ++probe)
    {
        if (stop && stop->load())
        {
            AddFailure(report, LinkFailure::Stopped);
            break;
        }
        size_t done = 0;
        // Late bytes of the pattern or of a lost probe must not count for this one.
        while (back.Receive(buffer.data(), buffer.size(), done).Ok() && done > 0)
        {
        }
        const uint8_t* sent = probes.data() + kProbeSize * static_cast<size_t>(probe);
        const Clock::time_point start = Clock::now();
        DataOutcome outcome = out.Send(sent, kProbeSize, done);
        if (!outcome.Ok() || done != kProbeSize)
        {
            if (!outcome.Ok())
            {
                report.link = outcome;
                AddFailure(report, LinkFailure::ConnectionLost);
                break;
            }
            continue;
        }
        ++report.probesSent;
        std::vector<uint8_t> got;
        const Deadline limit(timeoutMs);
        while (got.size() < kProbeSize && !limit.Expired())
        {
            bool writable = false, readable = false;
            PollChannels(out, back, false, limit.Cap(kProgressMs), writable, readable);
            if (!readable)
                continue;
            outcome = back.Receive(buffer.data(), buffer.size(), done);
            if (!outcome.Ok())
            {
                report.link = outcome;
                AddFailure(report, LinkFailure::ConnectionLost);
                return;
            }
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        }
        if (got.size() == kProbeSize && std::equal(got.begin(), got.end(), sent))
        {
            ++report.probesReturned;
            latencies.push_back(MillisecondsSince(start));
        }
    }
    report.latencyMedianMs = Percentile(latencies, 0.5);
    report.latencyP99Ms = Percentile(latencies, 0.99);
    if (report.probesReturned < report.probesSent)
        AddFailure(report, LinkFailure::ProbesLost);
}

}  // namespace

double LineCeiling(const LineFormat& format)
{
    const double bits = 1 + format.dataBits + (format.parity ? 1 : 0) + format.stopBits;
    return format.baudRate / bits;
}

std::vector<uint8_t> TestPattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> pattern(size);
    // xorshift32: cheap, and no run of it repeats within any test's length.
    uint32_t state = seed ? seed : 1;
    for (uint8_t& byte : pattern)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return pattern;
}

void PatternCheck::Add(const uint8_t* data, size_t size, size_t available)
{
    returned += size;
    pending.insert(pending.end(), data, data + size);
    Settle(available, false);
}

void PatternCheck::Finish(size_t available)
{
    Settle(available, true);
    if (position < available)
    {
        Differ(position);
        lost += available - position;
        position = available;
    }
}

void PatternCheck::Differ(size_t offset)
{
    if (firstDifference < 0)
        firstDifference = static_cast<int64_t>(offset);
}

void PatternCheck::Settle(size_t available, bool final)
{
    available = std::min(available, sent.size());
    size_t next = 0;
    while (next < pending.size())
    {
        if (position < available && pending[next] == sent[position])
        {
            ++position;
            ++next;
            continue;
        }
        const size_t have = pending.size() - next;
        if (!final && have <= kLookahead)
            break;
        const size_t look = std::min(kLookahead, have);
        const uint8_t* ahead = pending.data() + next;
        Differ(position);
        // On a line that returns only garbage, searching would cost more than it tells.
        const bool search = corrupted < kMaxSearchedDifferences;
        const size_t window = std::min(available - std::min(available, position + 1), kMaxLostRun);
        // Lost bytes: what came back goes on further into the pattern.
        const void* found =
            search && window >= look ? memmem(sent.data() + position + 1, window, ahead, look) : nullptr;
        if (found)
        {
            const size_t skip = static_cast<size_t>(static_cast<const uint8_t*>(found) - sent.data()) - position;
            lost += skip;
            position += skip;
            continue;
        }
        ++corrupted;
        ++next;
        // A changed byte, maybe after lost ones: the bytes after it go on further into the pattern.
        found = search && look > 1 && window >= look - 1
                    ? memmem(sent.data() + position + 1, window, ahead + 1, look - 1)
                    : nullptr;
        if (found)
        {
            const size_t skip = static_cast<size_t>(static_cast<const uint8_t*>(found) - sent.data()) - position - 1;
            lost += skip;
            position += skip + 1;
        }
        else if (look == 1 && position < available)
            ++position;  // the very last byte: it stands for the pattern's
        // Otherwise it matches nothing: a byte added on the way.
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(next));
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

LinkTestReport RunLinkTest(ByteChannel& out, ByteChannel& back, const LinkTestOptions& options,
                           const std::atomic<bool>* stop, const std::function<void(const LinkProgress&)>& progress)
{
    LinkTestReport report;
    report.ceiling = options.ceiling;
    const size_t total =
        options.bytes ? options.bytes : std::max(kMinBytes, static_cast<size_t>(options.ceiling * kDefaultSeconds));
    const std::vector<uint8_t> pattern = TestPattern(total, options.seed);
    PatternCheck check(pattern);
    // Enough under way to keep the line busy, little enough for the converter's buffer.
    const size_t window = std::clamp(static_cast<size_t>(options.ceiling / 4), kMinWindow, kMaxWindow);
    std::vector<uint8_t> buffer(kReadSize);

    const Clock::time_point start = Clock::now();
    Clock::time_point firstBack{}, lastBack{}, beforeLastBack{}, waitingSince = start, lastProgress = start;
    uint64_t firstChunk = 0, lastChunk = 0, returnedAtProgress = 0;
    size_t sent = 0;
    for (;;)
    {
        if (stop && stop->load())
        {
            AddFailure(report, LinkFailure::Stopped);
            break;
        }
        const size_t underWay = sent - std::min(sent, check.Reached());
        const size_t room = std::min(total - sent, window - std::min(window, underWay));
        bool writable = false, readable = false;
        if (!PollChannels(out, back, room > 0, kProgressMs, writable, readable))
            break;
        const Clock::time_point now = Clock::now();
        if (writable && room > 0)
        {
            size_t done = 0;
            if (underWay == 0)
                waitingSince = now;
            const DataOutcome outcome = out.Send(pattern.data() + sent, room, done);
            if (!outcome.Ok())
            {
                report.link = outcome;
                AddFailure(report, LinkFailure::ConnectionLost);
                break;
            }
            sent += done;
        }
        if (readable)
        {
            size_t done = 0;
            const DataOutcome outcome = back.Receive(buffer.data(), buffer.size(), done);
            if (!outcome.Ok())
            {
                report.link = outcome;
                AddFailure(report, LinkFailure::ConnectionLost);
                break;
            }
            if (done > 0)
            {
                // A wait that a byte ended was a stall if long; one that ends the test is the
                // time-out of bytes lost.
                if (sent > check.Reached())
                    report.longestGapSeconds = std::max(report.longestGapSeconds, SecondsBetween(waitingSince, now));
                if (check.Returned() == 0)
                {
                    firstBack = now;
                    firstChunk = done;
                }
                check.Add(buffer.data(), done, sent);
                beforeLastBack = lastBack;
                lastChunk = done;
                lastBack = waitingSince = now;
            }
        }
        const bool waiting = sent > check.Reached() || (sent == total && check.Returned() < total);
        const double gap = waiting ? SecondsBetween(waitingSince, now) : 0;
        if (sent == total && check.Returned() >= total)
            break;
        if (sent == total && gap * 1000 >= kQuietMs)
            break;
        // Part of the pattern still to send, and the line has stopped.
        if (gap * 1000 >= kGiveUpMs)
        {
            report.longestGapSeconds = std::max(report.longestGapSeconds, gap);
            break;
        }
        if (progress && SecondsBetween(lastProgress, now) * 1000 >= kProgressMs)
        {
            const double interval = SecondsBetween(lastProgress, now);
            progress({total, sent, check.Returned(), SecondsBetween(start, now),
                      static_cast<double>(check.Returned() - returnedAtProgress) / interval});
            lastProgress = now;
            returnedAtProgress = check.Returned();
        }
    }
    check.Finish(sent);
    report.sent = sent;
    report.returned = check.Returned();
    report.lost = check.Lost() + (total - sent);
    report.corrupted = check.Corrupted();
    report.firstDifference = check.FirstDifference();
    if (report.firstDifference < 0 && sent < total)
        report.firstDifference = static_cast<int64_t>(sent);
    report.seconds = report.returned ? SecondsBetween(start, lastBack) : 0;
    // Between the first piece back and the one before the last: the last may have waited for
    // a converter's frame-split interval, which says nothing about the line's speed.
    const double measured = report.returned ? SecondsBetween(firstBack, beforeLastBack) : 0;
    if (measured > 0 && beforeLastBack > firstBack)
        report.throughput = static_cast<double>(report.returned - firstChunk - lastChunk) / measured;
    if (progress)
        progress({total, sent, report.returned, SecondsBetween(start, Clock::now()), report.throughput});

    if (report.returned == 0)
        AddFailure(report, LinkFailure::NothingBack);
    if (report.lost > 0)
        AddFailure(report, LinkFailure::Lost);
    if (report.corrupted > 0)
        AddFailure(report, LinkFailure::Corrupted);
    // A line that never answered has not stalled: it is not there.
    if (report.returned > 0 && report.longestGapSeconds * 1000 >= kStallMs)
        AddFailure(report, LinkFailure::Stalled);
    if (measured >= kShortestMeasure && report.throughput < kSlowShare * options.ceiling)
        AddFailure(report, LinkFailure::Slow);
    const bool ended = std::any_of(report.failures.begin(), report.failures.end(), [](LinkFailure failure) {
        return failure == LinkFailure::ConnectionLost || failure == LinkFailure::Stopped;
    });
    if (!ended && report.returned > 0 && options.probes > 0)
        RunProbes(out, back, options, stop, report);
    return report;
}

}  // namespace velmoralib
