// What verification after the restart costs a batch: `velmora apply` of one profile to 50
// simulated converters over TCP on loopback, each taking 2 s to restart (silent meanwhile,
// its connections dropped at the reset, as a converter does), with and without verification
// (`--no-verify`), in turn. The goal: verification adds less than 1.2 restarts (2.4 s) to
// the whole run, because the restarts overlap the writes of the next devices and the waits
// of all devices overlap one another. It also prints velmora's own CPU time against the whole
// run with verification; the stricter figure, the run against its own exchanges sent again
// without restarts, is cli_apply_bench's. Needs root: it works inside a private network
// namespace of its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "NetLab.h"
#include "VelmoraProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 50;
constexpr int kFirstId = 1000;
constexpr int kRestartMs = 2000;
constexpr int kRuns = 3;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// CPU time (user and system) of the children that have ended and been waited for.
double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main()
{
    if (!NetLab::EnterPrivateNamespace())
    {
        std::fprintf(stderr, "cli_verify_bench needs root for a private network namespace\n");
        return 1;
    }
    char directory[] = "/tmp/velmora-verify-bench.XXXXXX";
    if (!mkdtemp(directory))
        return 1;
    setenv("HOME", directory, 1);
    NetLab lab;
    const NetLab::Simulator* simulator =
        lab.StartSimulator(nullptr, {"--quiet", "--no-udp", "--tcp-port", "0", "--devices", std::to_string(kDevices),
                                     "--first-id", std::to_string(kFirstId), "--fault",
                                     "reboot:*:" + std::to_string(kRestartMs), "--fault", "reset-drops:*"});
    if (!simulator)
        return 1;
    std::vector<std::string> tcp;
    for (int i = 0; i < kDevices; ++i)
        tcp.insert(tcp.end(), {"--tcp", "127.0.0.1:" + std::to_string(simulator->TcpPort(kFirstId + i))});
    // Two profiles in turn, so that every run writes every device.
    const std::string profiles[2] = {std::string(directory) + "/a.json", std::string(directory) + "/b.json"};
    std::ofstream(profiles[0]) << R"({"version": 1, "settings": {"baudrate": "115200", "parity": "odd"}})";
    std::ofstream(profiles[1]) << R"({"version": 1, "settings": {"baudrate": "9600", "parity": "none"}})";

    std::printf("velmora apply: one profile to %d simulated converters over TCP on loopback, each restarting in "
                "%d ms; %d runs each way, in turn\n",
                kDevices, kRestartMs, kRuns);
    std::vector<double> without;
    std::vector<double> with;
    std::vector<double> cpuShareWith;
    int profile = 0;
    for (int run = 0; run < 2 * kRuns; ++run)
    {
        const bool verify = run % 2 == 1;
        std::vector<std::string> arguments = {"apply", profiles[profile++ % 2], "--all", "--json"};
        if (!verify)
            arguments.push_back("--no-verify");
        arguments.insert(arguments.end(), tcp.begin(), tcp.end());
        const double cpuBefore = ChildrenCpuSeconds();
        const auto start = Clock::now();
        const VelmoraRun applied = RunVelmora(arguments);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
        const nlohmann::json report = nlohmann::json::parse(applied.out, nullptr, false);
        int written = 0;
        int verified = 0;
        for (const nlohmann::json& device : report.is_discarded() ? nlohmann::json::array() : report["devices"])
        {
            written += device.value("result", "") == "written";
            verified += device.value("verified", nlohmann::json()) == true;
        }
        std::printf("run %d %s verification: exit %d | %.3f s | velmora's CPU %.1f ms | %d written, %d verified\n",
                    run / 2 + 1, verify ? "with" : "without", applied.exitCode, seconds, 1000 * cpuSeconds, written,
                    verified);
        if (applied.exitCode != 0 || written != kDevices || verified != (verify ? kDevices : 0))
        {
            std::fprintf(stderr, "%s\n", applied.err.c_str());
            return 1;
        }
        (verify ? with : without).push_back(seconds);
        if (verify)
            cpuShareWith.push_back(cpuSeconds / seconds);
        // After a run that did not wait, the last devices are still restarting.
        if (!verify)
            std::this_thread::sleep_for(std::chrono::milliseconds(kRestartMs + 500));
    }
    const double added = Median(with) - Median(without);
    std::printf("median without verification %.3f s, with %.3f s: verification adds %.3f s = %.2f restarts (goal < "
                "1.20); the run with it takes %.2f times as long\n",
                Median(without), Median(with), added, added * 1000 / kRestartMs, Median(with) / Median(without));
    std::printf("with verification, velmora's own CPU time is %.1f %% of the whole run (goal < 5 %%)\n",
                100 * Median(cpuShareWith));
    return 0;
}
