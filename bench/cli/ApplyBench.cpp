// How much of `velmora show` to one converter over TCP on loopback is spent beyond its own
// exchanges: the whole run against the same requests sent again from this process over a
// connection of its own, as a ratio.
//
// How much of `velmora apply` to many converters is the tool's own time: one profile goes
// to 50 simulated converters over TCP on loopback, and the run is set against the
// protocol's own cost: connecting, the search with its second of silence, and every
// exchange the simulator received times the round trip measured here over the same 50
// connections. `velmora assign` to the same 50 is measured the same way. The simulator runs
// without a state file, whose rewriting after every set would swamp the figures. Needs
// root: it works inside a private network namespace of its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "NetLab.h"
#include "VelmoraLib.h"
#include "VelmoraProcess.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 50;
constexpr DeviceId kFirstId = 1000;
constexpr int kRuns = 5;
constexpr int kRoundTrips = 2000;
constexpr DeviceId kShownId = 42;
constexpr int kShowRuns = 11;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of the children that have ended and been waited for: here, the velmora runs.
double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ProtocolCost
{
    double connect = 0;       // all connections
    double search = 0;        // one search over them
    double getRoundTrip = 0;  // one get exchange
    double setRoundTrip = 0;  // one set exchange (the simulator records its state after each)
};

// velmora-sim with one TCP listener per device; its printed lines tell the ports.
class Simulator
{
public:
    explicit Simulator(const std::vector<std::string>& arguments)
    {
        int output[2];
        if (pipe(output) != 0)
            return;
        std::vector<std::string> words = {VELMORA_SIM_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        FILE* lines = fdopen(output[0], "r");
        char line[256];
        while (lines && std::fgets(line, sizeof line, lines))
        {
            unsigned port = 0;
            unsigned id = 0;
            if (std::sscanf(line, "tcp 127.0.0.1:%u id=%u", &port, &id) == 2)
                ports[id] = static_cast<int>(port);
            if (std::string(line) == "ready\n")
                break;
        }
        if (lines)
            std::fclose(lines);
    }
    ~Simulator()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    int TcpPort(DeviceId id) const
    {
        const auto found = ports.find(id);
        return found == ports.end() ? 0 : found->second;
    }

private:
    pid_t pid = -1;
    std::map<DeviceId, int> ports;
};

// The library's own figures over the same connections the tool makes.
ProtocolCost MeasureProtocol(const Simulator& simulator)
{
    ProtocolCost cost;
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    auto start = Clock::now();
    for (int i = 0; i < kDevices; ++i)
        VelmoraLib_Connect(loopback, simulator.TcpPort(kFirstId + static_cast<DeviceId>(i)));
    cost.connect = SecondsSince(start);
    start = Clock::now();
    SearchResult* result = nullptr;
    VelmoraLib_Search(&result);
    cost.search = SecondsSince(start);
    uint32_t version = 0;
    start = Clock::now();
    // Device by device, as the tool goes.
    for (int i = 0; i < kRoundTrips; ++i)
        VelmoraLib_GetFirmwareVersion(kFirstId + static_cast<DeviceId>(i * kDevices / kRoundTrips), &version);
    cost.getRoundTrip = SecondsSince(start) / kRoundTrips;
    start = Clock::now();
    for (int i = 0; i < kRoundTrips / 4; ++i)
        VelmoraLib_SetFrameSplit(kFirstId + static_cast<DeviceId>(i * kDevices / (kRoundTrips / 4)), 50, 1024);
    cost.setRoundTrip = SecondsSince(start) / (kRoundTrips / 4);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    return cost;
}

// Requests by operation, and those answered (a reset is not). In TCP mode the library
// sends every request on every connection, so each listener logs it: the counts are the
// lines divided by the number of devices.
struct Requests
{
    std::map<int, int> byOperation;
    int answered = 0;
};

Requests CountRequests(const std::string& path)
{
    Requests counted;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
    {
        const int operation = std::atoi(line.c_str() + line.find(" op=") + 4);
        ++counted.byOperation[operation];
        if (operation != VELMORALIB_OP_SEARCH && line.find(" op=3 attr=1 ") == std::string::npos)
            ++counted.answered;
    }
    for (auto& entry : counted.byOperation)
        entry.second /= kDevices;
    counted.answered /= kDevices;
    return counted;
}

// One line of the simulator's request log: "id=ID op=OP attr=ATTR hex=HEX".
struct LoggedRequest
{
    int operation = 0;
    DeviceId id = 0;
    int attribute = 0;
    std::vector<uint8_t> payload;
};

// The log's lines from `offset` on. The simulator writes on where it was, so that a log
// truncated under it would start with a hole.
std::vector<LoggedRequest> ReadRequestLog(const std::string& path, std::streamoff offset)
{
    std::vector<LoggedRequest> requests;
    std::ifstream file(path);
    file.seekg(offset);
    for (std::string line; std::getline(file, line);)
    {
        LoggedRequest request;
        unsigned long id = 0;
        char hex[2 * VELMORALIB_MAX_PAYLOAD + 1] = "";
        if (std::sscanf(line.c_str(), "id=%lu op=%d attr=%d hex=%2972s", &id, &request.operation, &request.attribute,
                        hex) < 3)
            continue;
        request.id = static_cast<DeviceId>(id);
        for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
            request.payload.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
        requests.push_back(request);
    }
    return requests;
}

// The exchanges of a run sent again from this process over a connection of its own, the
// connection included: the protocol's own cost. The searches are left out: they are the
// waits the tool may spare.
double ReplaySeconds(int port, const std::vector<LoggedRequest>& requests)
{
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    const auto start = Clock::now();
    VelmoraLib_Connect(loopback, port);
    for (const LoggedRequest& request : requests)
    {
        if (request.operation != VELMORALIB_OP_SEARCH)
            VelmoraLib_Transact(request.operation, request.id, request.attribute,
                                static_cast<int>(request.payload.size()), request.payload.data());
    }
    const double seconds = SecondsSince(start);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    return seconds;
}

// `velmora --tcp 127.0.0.1:PORT show ID`: the whole process against its own exchanges.
bool MeasureShow(const std::string& directory)
{
    const std::string requestLog = directory + "/show-requests";
    const Simulator simulator(
        {"--quiet", "--no-udp", "--tcp-port", "0", "--device", std::to_string(kShownId), "--request-log", requestLog});
    const int port = simulator.TcpPort(kShownId);
    if (port == 0)
    {
        std::fprintf(stderr, "velmora-sim did not start\n");
        return false;
    }
    std::printf("velmora show: one simulated converter over TCP on loopback, %d runs\n", kShowRuns);
    std::vector<double> ratios;
    for (int run = 0; run < kShowRuns; ++run)
    {
        const std::streamoff logged = std::ifstream(requestLog, std::ios::ate).tellg();
        const auto start = Clock::now();
        const VelmoraRun shown =
            RunVelmora({"--tcp", "127.0.0.1:" + std::to_string(port), "show", std::to_string(kShownId)});
        const double total = SecondsSince(start);
        const std::vector<LoggedRequest> requests = ReadRequestLog(requestLog, logged);
        const auto searches = std::count_if(requests.begin(), requests.end(), [](const LoggedRequest& request) {
            return request.operation == VELMORALIB_OP_SEARCH;
        });
        const double exchanges = ReplaySeconds(port, requests);
        ratios.push_back(total / exchanges);
        std::printf("run %d: exit %d | total %.1f ms | %zu requests (%ld searches) | their exchanges %.2f ms | "
                    "ratio %.1f\n",
                    run + 1, shown.exitCode, 1000 * total, requests.size(), static_cast<long>(searches),
                    1000 * exchanges, total / exchanges);
        if (shown.exitCode != 0)
        {
            std::fprintf(stderr, "%s\n", shown.err.c_str());
            return false;
        }
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio of the whole run to its exchanges: %.1f\n\n", ratios[ratios.size() / 2]);
    return true;
}

// Runs velmora kRuns times over the TCP connections `tcp`, with the arguments of each run,
// and sets each run against the protocol's own cost.
bool MeasureWrites(const Simulator& simulator, const std::string& requestLog, const std::vector<std::string>& tcp,
                   const std::function<std::vector<std::string>(int run)>& runArguments, double startUp)
{
    std::vector<double> shares;
    for (int run = 0; run < kRuns; ++run)
    {
        const ProtocolCost before = MeasureProtocol(simulator);
        std::ofstream(requestLog, std::ios::trunc).close();
        std::vector<std::string> arguments = runArguments(run);
        arguments.insert(arguments.end(), tcp.begin(), tcp.end());
        const double cpuBefore = ChildrenCpuSeconds();
        const auto start = Clock::now();
        const VelmoraRun written = RunVelmora(arguments);
        const double total = SecondsSince(start);
        const double cpu = ChildrenCpuSeconds() - cpuBefore;
        Requests requests = CountRequests(requestLog);
        const ProtocolCost after = MeasureProtocol(simulator);
        const double getRoundTrip = (before.getRoundTrip + after.getRoundTrip) / 2;
        const double setRoundTrip = (before.setRoundTrip + after.setRoundTrip) / 2;
        const int gets = requests.byOperation[VELMORALIB_OP_GET] + requests.byOperation[VELMORALIB_OP_VERIFY_PASSWORD];
        const int sets = requests.answered - gets;
        const double search = (before.search + after.search) / 2;
        const double connect = (before.connect + after.connect) / 2;
        const double protocol = connect + search + gets * getRoundTrip + sets * setRoundTrip;
        const double share = (total - protocol) / total;
        shares.push_back(share);
        std::printf("run %d: exit %d | total %.3f s, %.1f ms per device | protocol %.3f s = %d gets x %.0f us + "
                    "%d sets x %.0f us + search %.3f s + connect %.3f s | tool's own share %.1f %% | its CPU time "
                    "%.3f s (%.1f %% of the total, sending and receiving included)\n",
                    run + 1, written.exitCode, total, 1000 * total / kDevices, protocol, gets, 1e6 * getRoundTrip, sets,
                    1e6 * setRoundTrip, search, connect, 100 * share, cpu, 100 * cpu / total);
        if (written.exitCode != 0)
        {
            std::fprintf(stderr, "%s\n", written.err.c_str());
            return false;
        }
    }
    std::sort(shares.begin(), shares.end());
    std::printf("median tool's own share %.1f %% (goal < 5 %%); of it, process start-up %.3f s per run\n",
                100 * shares[shares.size() / 2], startUp);
    return true;
}

}  // namespace

int main()
{
    if (!NetLab::EnterPrivateNamespace())
    {
        std::fprintf(stderr, "cli_apply_bench needs root for a private network namespace\n");
        return 1;
    }
    char directory[] = "/tmp/velmora-apply-bench.XXXXXX";
    if (!mkdtemp(directory))
        return 1;
    const std::string requestLog = std::string(directory) + "/requests";
    setenv("HOME", directory, 1);

    const Simulator simulator({"--quiet", "--no-udp", "--tcp-port", "0", "--devices", std::to_string(kDevices),
                               "--first-id", std::to_string(kFirstId), "--request-log", requestLog});
    if (simulator.TcpPort(kFirstId + kDevices - 1) == 0)
    {
        std::fprintf(stderr, "velmora-sim did not start\n");
        return 1;
    }
    VelmoraLib_Init();
    if (!MeasureShow(directory))
        return 1;

    // Two profiles in turn, so that every run writes every device.
    const std::string profiles[2] = {std::string(directory) + "/a.json", std::string(directory) + "/b.json"};
    std::ofstream(profiles[0]) << R"({"version": 1, "settings": {"baudrate": "115200", "parity": "odd",
                                      "frame-split-length": "512"}})";
    std::ofstream(profiles[1]) << R"({"version": 1, "settings": {"baudrate": "9600", "parity": "none",
                                      "frame-split-length": "1024"}})";
    std::vector<std::string> tcp;
    for (int i = 0; i < kDevices; ++i)
        tcp.insert(tcp.end(),
                   {"--tcp", "127.0.0.1:" + std::to_string(simulator.TcpPort(kFirstId + static_cast<DeviceId>(i)))});

    auto start = Clock::now();
    for (int i = 0; i < 5; ++i)
        RunVelmora({"--help"});
    const double startUp = SecondsSince(start) / 5;

    std::printf("velmora apply: one profile to %d simulated converters over TCP on loopback, %d runs\n", kDevices,
                kRuns);
    const auto apply = [&](int run) { return std::vector<std::string>{"apply", profiles[run % 2], "--all", "--json"}; };
    if (!MeasureWrites(simulator, requestLog, tcp, apply, startUp))
        return 1;

    // Every device to new addresses: two ranges in turn, away from where the devices start.
    std::printf("\nvelmora assign: addresses for %d simulated converters over TCP on loopback, %d runs\n", kDevices,
                kRuns);
    const auto assign = [](int run) {
        std::vector<std::string> arguments = {"assign", "--start", run % 2 ? "192.168.1.160" : "192.168.1.100",
                                              "--json"};
        for (int i = 0; i < kDevices; ++i)
            arguments.push_back(std::to_string(kFirstId + static_cast<DeviceId>(i)));
        return arguments;
    };
    if (!MeasureWrites(simulator, requestLog, tcp, assign, startUp))
        return 1;
    return 0;
}
