// How long `velmora search` takes over address blocks where nothing answers, as a ratio to
// one connect time-out: 254 silent addresses of a /24, and several dead single hosts. The
// attempts run side by side, so the goal is a ratio of about 1 (one after the other, the
// /24 would take 254 time-outs). The ratio is given for the whole run and for what it takes
// beyond the start of the process (`velmora --help` measured alike). The block is routed, inside a private network namespace of
// the benchmark's own, to a neighbour nobody is, so every attempt waits out its time-out.
// Needs root.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NetLab.h"
#include "VelmoraProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

struct Scan
{
    const char* what;
    std::vector<std::string> targets;
};

// The median of `kRuns` whole runs of velmora with these arguments, in seconds; negative
// when a run ended with another exit code.
double MedianRun(const std::vector<std::string>& arguments, int exitCode)
{
    std::vector<double> seconds;
    for (int run = 0; run < kRuns; ++run)
    {
        const auto start = Clock::now();
        const VelmoraRun result = RunVelmora(arguments);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (result.exitCode != exitCode)
        {
            std::fprintf(stderr, "velmora ended with %d: %s\n", result.exitCode, result.err.c_str());
            return -1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

}  // namespace

int main()
{
    if (!NetLab::EnterPrivateNamespace())
    {
        std::fprintf(stderr, "cli_scan_bench needs root for a private network namespace\n");
        return 1;
    }
    char directory[] = "/tmp/velmora-scan-bench.XXXXXX";
    if (!mkdtemp(directory))
        return 1;
    setenv("HOME", directory, 1);
    NetLab lab;
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    if (!network || !NetLab::RouteToNobody(*network, "198.51.100.0/24"))
        return 1;

    const double startUp = MedianRun({"--help"}, 0);
    // Nothing answers: "not found".
    const Scan scans[] = {
        {"silent /24 (254 addresses)", {"198.51.100.0/24"}},
        {"4 dead single hosts", {"198.51.100.7", "198.51.100.8", "198.51.100.9", "198.51.100.10"}},
    };
    std::printf("velmora search, median of %d runs; start-up (--help) %.3f s\n", kRuns, startUp);
    std::printf("  %-28s %10s %10s %12s %18s\n", "targets", "time-out", "whole run", "ratio", "beyond start-up");
    for (const Scan& scan : scans)
    {
        for (int timeoutMs : {250, 500, 1000})
        {
            std::vector<std::string> arguments = {"search", "--json", "--connect-timeout", std::to_string(timeoutMs)};
            for (const std::string& target : scan.targets)
                arguments.insert(arguments.end(), {"--tcp", target});
            const double median = MedianRun(arguments, 3);
            if (median < 0 || startUp < 0)
                return 1;
            const double timeout = timeoutMs / 1000.0;
            std::printf("  %-28s %7d ms %8.3f s %12.2f %18.2f\n", scan.what, timeoutMs, median, median / timeout,
                        (median - startUp) / timeout);
        }
    }
    std::system(("rm -rf " + std::string(directory)).c_str());
    return 0;
}
