// How much of `velmora show` to one converter is spent beyond its own exchanges: the whole
// run against the same requests sent again from this process, as a ratio, with and without
// the process start-up (`velmora --version`); over TCP on loopback and by broadcast in a
// private network. Likewise Add IP of one address through the device layer (connect,
// search, identity reads), and the frames one request sends with 256 devices connected.
// Before every run the start of a process is measured the same way as the run: velmora's
// (`velmora --version`) and a C++ hello world's, which is what the system and the C++
// runtime take before any program's own work; each goal is given for the whole run, less
// velmora's start-up and less the hello world's.
//
// How much of `velmora apply` to many converters is the tool's own time: one profile goes
// to 50 simulated converters over TCP on loopback, and the run is set against the
// protocol's own cost: the very exchanges the simulator received from it, sent again from
// this process over 50 connections of its own, with the overlap the library offers (see
// ReplayWrites). `velmora assign` to the same 50 is measured the same way. The simulator runs
// without a state file, whose rewriting after every set would swamp the figures. Needs
// root: it works inside a private network namespace of its own.
//
// With VELMORA_BENCH_COMPARE=PATH another velmora (an earlier build) runs too, in turn with
// this build's before every run, and the figures of both are printed: a change is measured
// under the same load as what it changes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "NetLab.h"
#include "Operations.h"
#include "Payload.h"
#include "VelmoraLib.h"
#include "VelmoraProcess.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 50;
constexpr DeviceId kFirstId = 1000;
// Runs of apply and assign, each way: a loaded machine swings single runs by more than the goal.
constexpr int kRuns = 31;
constexpr DeviceId kShownId = 42;
constexpr int kShowRuns = 51;
constexpr int kFanOutDevices = 256;
// Restarted devices are each asked once a round by the verification; these answer at once.
constexpr int kProbeWaitMs = 200;
constexpr DeviceId kFanOutFirstId = 5000;
const uint8_t kLoopback[4] = {127, 0, 0, 1};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time (user and system) of this process, or of its children that have ended and been
// waited for: here, the velmora runs.
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ChildrenCpuSeconds() { return CpuSeconds(RUSAGE_CHILDREN); }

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

// The exchanges of a run sent again from this process after `open` (a connection of its
// own, included in the time, or a fresh start in broadcast mode): the protocol's own cost.
// Searches count only `withSearches`: those of velmora's runs are the waits it may spare.
double ReplaySeconds(const std::function<void()>& open, const std::vector<LoggedRequest>& requests, bool withSearches)
{
    const auto start = Clock::now();
    open();
    for (const LoggedRequest& request : requests)
    {
        SearchResult* found = nullptr;
        if (request.operation != VELMORALIB_OP_SEARCH)
            VelmoraLib_Transact(request.operation, request.id, request.attribute,
                                static_cast<int>(request.payload.size()), request.payload.data());
        else if (withSearches)
            VelmoraLib_Search(&found);
    }
    return SecondsSince(start);
}

std::function<void()> OpenTcp(int port)
{
    return [port] {
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        VelmoraLib_Connect(kLoopback, port);
    };
}

// What a batch's replay sent, by kind.
struct ReplayCounts
{
    int gets = 0;
    int getGroups = 0;  // gets sent together, as one read ahead
    int sets = 0;       // and password checks: every other answered request
    int resets = 0;
    int searches = 0;
    // Closing the replay's connections after it, which its cost leaves out: velmora's run
    // includes closing its own, at its exit.
    double closeSeconds = 0;
};

bool IsGet(const LoggedRequest& request) { return request.operation == VELMORALIB_OP_GET && request.payload.empty(); }

// The end of the gets from `begin` on that go out together, each asking what none before it
// asked (a read again must be sent again): power-up times of many devices (a probe); else
// the gets of one device when the next get asks it too (its settings); else gets of many
// devices (their identities).
size_t GetGroupEnd(const std::vector<LoggedRequest>& requests, size_t begin)
{
    const auto probe = [](const LoggedRequest& get) { return get.attribute == velmoralib::ATTR_POWER_UP_TIME; };
    const bool probing = probe(requests[begin]);
    const bool oneDevice = !probing && begin + 1 < requests.size() && IsGet(requests[begin + 1]) &&
                           requests[begin + 1].id == requests[begin].id;
    std::set<std::pair<DeviceId, int>> asked;
    size_t end = begin;
    for (; end < requests.size() && IsGet(requests[end]); ++end)
    {
        const LoggedRequest& get = requests[end];
        if (probe(get) != probing || (oneDevice && get.id != requests[begin].id) ||
            !asked.insert({get.id, get.attribute}).second)
            break;
    }
    return end;
}

// Sends the gets of one group with the overlap the library has for them: a device's
// settings read ahead together; the identities of many devices read ahead (then whatever
// else the group asks of them, one by one); many devices' power-up times probed at once.
// Anything else one by one.
void ReplayGets(const std::vector<LoggedRequest>& gets)
{
    const auto transact = [](const LoggedRequest& get) {
        VelmoraLib_Transact(VELMORALIB_OP_GET, get.id, get.attribute, 0, nullptr);
    };
    std::vector<DeviceId> ids;
    std::map<DeviceId, std::vector<int>> asked;
    for (const LoggedRequest& get : gets)
    {
        if (asked[get.id].empty())
            ids.push_back(get.id);
        asked[get.id].push_back(get.attribute);
    }
    if (ids.size() == 1)
    {
        const std::vector<int>& attributes = asked[ids[0]];
        VelmoraLib_ReadAheadAttributes(ids[0], attributes.data(), static_cast<int>(attributes.size()));
        std::for_each(gets.begin(), gets.end(), transact);
        return;
    }
    const std::vector<int> identity = {velmoralib::ATTR_MODEL, velmoralib::ATTR_NAME, velmoralib::ATTR_IP_ADDRESS,
                                       velmoralib::ATTR_MAC_ADDRESS};
    if (std::all_of(ids.begin(), ids.end(), [&](DeviceId id) {
            return asked[id].size() >= identity.size() &&
                   std::equal(identity.begin(), identity.end(), asked[id].begin());
        }))
    {
        VelmoraLib_ReadAheadIdentities(ids.data(), static_cast<int>(ids.size()));
        std::map<DeviceId, size_t> taken;
        for (const LoggedRequest& get : gets)
            if (taken[get.id]++ < identity.size())
                transact(get);
        taken.clear();
        for (const LoggedRequest& get : gets)
            if (taken[get.id]++ >= identity.size())
                transact(get);
        return;
    }
    if (std::all_of(gets.begin(), gets.end(),
                    [](const LoggedRequest& get) { return get.attribute == velmoralib::ATTR_POWER_UP_TIME; }))
    {
        std::vector<uint8_t> answered(ids.size());
        VelmoraLib_ProbeDevices(ids.data(), static_cast<int>(ids.size()), kProbeWaitMs, answered.data(), nullptr);
        return;
    }
    std::for_each(gets.begin(), gets.end(), transact);
}

// The protocol's own cost of a batch: the exchanges the simulator received from the run, in
// its order, sent again from this process over connections of its own to the same devices
// (made as velmora makes them, all at once), with the overlap the library offers for each
// group of gets (ReplayGets); sets one by one; a reset awaits no answer; and as many
// searches as the run made. The run's own time beyond this is the tool's. The sets write the
// values the run wrote, so that the devices hold what the run left them with.
double ReplayWrites(const Simulator& simulator, const std::vector<LoggedRequest>& requests, ReplayCounts& counts)
{
    std::vector<VelmoraLibConnectTarget> targets;
    for (int i = 0; i < kDevices; ++i)
    {
        VelmoraLibConnectTarget target{};
        std::copy(kLoopback, kLoopback + 4, target.where.address);
        target.where.port = static_cast<uint16_t>(simulator.TcpPort(kFirstId + static_cast<DeviceId>(i)));
        target.timeoutMs = 1000;
        targets.push_back(target);
    }
    counts = {};
    const auto start = Clock::now();
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    VelmoraLib_ConnectAll(targets.data(), static_cast<int>(targets.size()));
    for (size_t k = 0; k < requests.size();)
    {
        const LoggedRequest& request = requests[k];
        if (request.operation == VELMORALIB_OP_SEARCH)
        {
            // Each connection's listener logs the search it received.
            size_t end = k;
            while (end < requests.size() && requests[end].operation == VELMORALIB_OP_SEARCH)
                ++end;
            for (size_t searches = (end - k + kDevices - 1) / kDevices; searches > 0; --searches, ++counts.searches)
            {
                SearchResult* found = nullptr;
                VelmoraLib_Search(&found);
            }
            k = end;
        }
        else if (IsGet(request))
        {
            const size_t end = GetGroupEnd(requests, k);
            ReplayGets({requests.begin() + static_cast<long>(k), requests.begin() + static_cast<long>(end)});
            counts.gets += static_cast<int>(end - k);
            ++counts.getGroups;
            k = end;
        }
        else
        {
            if (request.operation == VELMORALIB_OP_SET && request.attribute == velmoralib::ATTR_RESET)
            {
                VelmoraLib_ResetDevice(request.id);
                ++counts.resets;
            }
            else
            {
                VelmoraLib_Transact(request.operation, request.id, request.attribute,
                                    static_cast<int>(request.payload.size()), request.payload.data());
                ++counts.sets;
            }
            ++k;
        }
    }
    const double seconds = SecondsSince(start);
    const auto closing = Clock::now();
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    counts.closeSeconds = SecondsSince(closing);
    return seconds;
}

// Broadcast sockets are opened by the first request, as in velmora.
void OpenBroadcast()
{
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
}

// 0 for none: no start-up measured is none to take off.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The velmora programs measured, in turn before each run: this build's and, when
// VELMORA_BENCH_COMPARE names one, another (an earlier build), so that a change is measured
// under the same load as what it changes.
std::vector<std::string> programs;

std::string Label(size_t program) { return program == 0 ? "this build" : "compared (" + programs[program] + ")"; }

// Process start-ups, measured just before each run: `velmora --version`, starting velmora and
// nothing else, and the hello world, started the same way; with their CPU times (user and
// system), which a loaded machine disturbs far less than the wall times.
struct StartUps
{
    std::vector<double> velmora;
    std::vector<double> hello;
    std::vector<double> velmoraCpu;
    std::vector<double> helloCpu;

    void Measure(const std::string& program)
    {
        Time(program, {"--version"}, velmora, velmoraCpu);
        Time(VELMORA_HELLO_PATH, {}, hello, helloCpu);
    }
    void Add(const StartUps& other)
    {
        for (auto [to, from] : {std::pair{&velmora, &other.velmora},
                                {&hello, &other.hello},
                                {&velmoraCpu, &other.velmoraCpu},
                                {&helloCpu, &other.helloCpu}})
            to->insert(to->end(), from->begin(), from->end());
    }

private:
    static void Time(const std::string& program, const std::vector<std::string>& arguments, std::vector<double>& wall,
                     std::vector<double>& cpu)
    {
        const double cpuBefore = ChildrenCpuSeconds();
        const auto start = Clock::now();
        RunProgram(program, arguments);
        wall.push_back(SecondsSince(start));
        cpu.push_back(ChildrenCpuSeconds() - cpuBefore);
    }
};

// One program's runs for one goal: the start-ups before them, each run's time and the cost
// it is set against (its exchanges, or the protocol's own cost of its writes).
struct Runs
{
    StartUps startUps;
    std::vector<double> totals;
    std::vector<double> costs;
    std::vector<double> cpu;           // of velmora's runs
    std::vector<double> costCpu;       // of the replays their writes are set against, in this process
    std::vector<double> replayCloses;  // the replays' connections closed after them, not in their cost
};

// A goal's median figures: for the whole run, less velmora's start-up, and less the hello
// world's (as though velmora started like the least C++ program).
struct Figures
{
    double whole = 0;
    double lessStartUp = 0;
    double lessHelloStartUp = 0;
};

// Runs to their exchanges. On a loaded machine a process start varies by more than the
// exchanges take, run to run: the start-ups measured between the runs are set against the
// runs as a whole.
Figures Ratios(const Runs& runs)
{
    std::vector<double> ratios;
    for (size_t run = 0; run < runs.totals.size(); ++run)
        ratios.push_back(runs.totals[run] / runs.costs[run]);
    const double total = Median(runs.totals);
    const double cost = Median(runs.costs);
    return {Median(ratios), (total - Median(runs.startUps.velmora)) / cost,
            (total - Median(runs.startUps.hello)) / cost};
}

// The tool's share of the runs beyond the protocol's cost, whole and once a start-up is
// taken off each run.
Figures Shares(const Runs& runs)
{
    const auto share = [&runs](double startUp) {
        std::vector<double> shares;
        for (size_t run = 0; run < runs.totals.size(); ++run)
            shares.push_back((runs.totals[run] - startUp - runs.costs[run]) / (runs.totals[run] - startUp));
        return Median(shares);
    };
    return {share(0), share(Median(runs.startUps.velmora)), share(Median(runs.startUps.hello))};
}

void PrintStartUps(const StartUps& startUps)
{
    const double velmora = Median(startUps.velmora);
    const double hello = Median(startUps.hello);
    std::printf("median start-up: velmora --version %.2f ms, C++ hello world %.2f ms (the system's and the C++ "
                "runtime's); velmora's own %.2f ms (CPU time: %.2f ms, %.2f ms)\n",
                1000 * velmora, 1000 * hello, 1000 * (velmora - hello), 1000 * Median(startUps.velmoraCpu),
                1000 * Median(startUps.helloCpu));
}

void PrintRatios(const Figures& figures)
{
    std::printf("ratio to its exchanges %6.2f | %6.2f | %6.2f   (goal < 1.10)\n", figures.whole, figures.lessStartUp,
                figures.lessHelloStartUp);
}

void PrintShares(const Figures& figures)
{
    std::printf("tool's own share %5.1f %% | %5.1f %% | %5.1f %%   (goal < 5 %%)\n", 100 * figures.whole,
                100 * figures.lessStartUp, 100 * figures.lessHelloStartUp);
}

// Each goal's figures for each program, printed together at the end.
struct Summary
{
    struct Goal
    {
        std::string what;
        bool share;  // else a ratio
        std::vector<Figures> figures;
    };
    std::vector<Goal> goals;
    std::vector<StartUps> startUps;  // each program's, of every run

    // Keeps a goal's figures; false, after the failure, when there are none.
    bool Keep(const std::string& what, bool share, std::optional<std::vector<Runs>> runs)
    {
        if (!runs)
            return false;
        Goal goal{what, share, {}};
        startUps.resize(runs->size());
        for (size_t program = 0; program < runs->size(); ++program)
        {
            goal.figures.push_back(share ? Shares((*runs)[program]) : Ratios((*runs)[program]));
            startUps[program].Add((*runs)[program].startUps);
        }
        goals.push_back(goal);
        return true;
    }

    void Print() const
    {
        std::printf("Summary, medians: whole run | less velmora's start-up | less a C++ hello world's start-up\n");
        for (size_t program = 0; program < startUps.size(); ++program)
        {
            std::printf("%s:\n", Label(program).c_str());
            for (const Goal& goal : goals)
            {
                if (program >= goal.figures.size())
                    continue;
                std::printf("  %-52s ", goal.what.c_str());
                goal.share ? PrintShares(goal.figures[program]) : PrintRatios(goal.figures[program]);
            }
            std::printf("  over all its runs: ");
            PrintStartUps(startUps[program]);
        }
    }
};

// The same share in CPU time, which the machine's load disturbs far less than the wall time:
// each run's CPU time less velmora's start-up's, beyond what sending its exchanges again cost
// this process.
void PrintCpuShare(const Runs& runs)
{
    const double startUp = Median(runs.startUps.velmoraCpu);
    std::vector<double> shares;
    for (size_t run = 0; run < runs.cpu.size() && run < runs.costCpu.size(); ++run)
        shares.push_back((runs.cpu[run] - startUp - runs.costCpu[run]) / (runs.cpu[run] - startUp));
    std::printf("  in CPU time, less velmora's start-up: tool's own share %5.1f %% (median run %.2f ms against "
                "%.2f ms)\n",
                100 * Median(shares), 1000 * (Median(runs.cpu) - startUp), 1000 * Median(runs.costCpu));
}

// A velmora goal's runs with their CPU time and the start-ups measured before them.
void PrintGoal(const std::vector<Runs>& runs, bool share, bool velmoraRuns)
{
    for (size_t program = 0; program < runs.size(); ++program)
    {
        std::printf("%s: median run %.2f ms against %.2f ms", Label(program).c_str(),
                    1000 * Median(runs[program].totals), 1000 * Median(runs[program].costs));
        if (velmoraRuns)
        {
            std::printf(" (CPU time %.2f ms); ", 1000 * Median(runs[program].cpu));
            PrintStartUps(runs[program].startUps);
        }
        else
            std::printf("\n");
        std::printf("  whole run | less velmora's start-up | less a hello world's start-up: ");
        share ? PrintShares(Shares(runs[program])) : PrintRatios(Ratios(runs[program]));
        if (!runs[program].costCpu.empty())
            PrintCpuShare(runs[program]);
        if (!runs[program].replayCloses.empty())
            std::printf("  not in the protocol's cost: closing the replay's connections after it, median %.2f ms\n",
                        1000 * Median(runs[program].replayCloses));
    }
    std::printf("\n");
}

// `run` kShowRuns times for each program (once when it is not a velmora run), each against
// its exchanges sent again from this process. Nothing when a run failed.
std::optional<std::vector<Runs>> MeasureRuns(const char* title, const std::string& requestLog, bool velmoraRun,
                                             const std::function<bool(const std::string& program)>& run,
                                             const std::function<double(const std::vector<LoggedRequest>&)>& replay)
{
    std::printf("%s, %d runs\n", title, kShowRuns);
    std::vector<Runs> measured(velmoraRun ? programs.size() : 1);
    for (int index = 0; index < kShowRuns; ++index)
    {
        for (size_t program = 0; program < measured.size(); ++program)
        {
            Runs& runs = measured[program];
            if (velmoraRun)
                runs.startUps.Measure(programs[program]);
            const std::streamoff logged = std::ifstream(requestLog, std::ios::ate).tellg();
            const double cpuBefore = ChildrenCpuSeconds();
            const auto start = Clock::now();
            if (!run(programs[program]))
                return std::nullopt;
            const double total = SecondsSince(start);
            runs.cpu.push_back(ChildrenCpuSeconds() - cpuBefore);
            const std::vector<LoggedRequest> requests = ReadRequestLog(requestLog, logged);
            const double exchanges = replay(requests);
            runs.totals.push_back(total);
            runs.costs.push_back(exchanges);
            std::printf("run %d%s: total %.2f ms | %zu requests | their exchanges %.2f ms | ratio %.2f", index + 1,
                        measured.size() > 1 ? (", " + Label(program)).c_str() : "", 1000 * total, requests.size(),
                        1000 * exchanges, total / exchanges);
            if (velmoraRun)
                std::printf(" | start-up before it: velmora %.2f ms, hello world %.2f ms",
                            1000 * runs.startUps.velmora.back(), 1000 * runs.startUps.hello.back());
            std::printf("\n");
        }
    }
    PrintGoal(measured, false, velmoraRun);
    return measured;
}

std::function<bool(const std::string&)> VelmoraShows(const std::vector<std::string>& arguments)
{
    return [arguments](const std::string& program) {
        const VelmoraRun shown = RunProgram(program, arguments);
        if (shown.exitCode != 0)
            std::fprintf(stderr, "velmora exited with %d: %s\n", shown.exitCode, shown.err.c_str());
        return shown.exitCode == 0;
    };
}

// `velmora --tcp 127.0.0.1:PORT show ID`, and Add IP of that address through the device layer.
bool MeasureTcpShowAndAddIp(const std::string& directory, Summary& summary)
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
    const auto replay = [port](const std::vector<LoggedRequest>& requests) {
        return ReplaySeconds(OpenTcp(port), requests, false);
    };
    if (!summary.Keep(
            "velmora --tcp show", false,
            MeasureRuns("velmora --tcp show: one simulated converter over TCP on loopback", requestLog, true,
                        VelmoraShows({"--tcp", "127.0.0.1:" + std::to_string(port), "show", std::to_string(kShownId)}),
                        replay)))
        return false;
    const auto addIp = [port](const std::string&) {
        UseBroadcast();
        UseTcp();
        const FoundDevices found = ConnectTcp(kLoopback, port).Ok() ? FindDevices() : FoundDevices{};
        return found.result.Ok() && IdentifyDevices(found.ids).listed.size() == 1;
    };
    // The search is Add IP's own: its exchange counts.
    return summary.Keep("Add IP (in the window's process: no start-up)", false,
                        MeasureRuns("Add IP of one address (device layer: connect, search, identities)", requestLog,
                                    false, addIp, [port](const std::vector<LoggedRequest>& requests) {
                                        return ReplaySeconds(OpenTcp(port), requests, true);
                                    }));
}

// `velmora show ID` by broadcast on two private networks; the device is on the first.
bool MeasureBroadcastShow(const std::string& directory, Summary& summary)
{
    NetLab lab;
    const NetLab::Network* first = lab.AddNetwork("203.0.113");
    const NetLab::Network* second = lab.AddNetwork("198.51.100");
    const std::string requestLog = directory + "/broadcast-requests";
    if (!first || !second ||
        !lab.StartSimulator(first, {"--quiet", "--device", std::to_string(kShownId), "--request-log", requestLog}) ||
        !lab.StartSimulator(second, {"--quiet", "--device", std::to_string(kShownId + 1)}))
        return false;
    if (!summary.Keep("velmora show by broadcast", false,
                      MeasureRuns("velmora show by broadcast: one simulated converter on one of two private networks",
                                  requestLog, true, VelmoraShows({"show", std::to_string(kShownId)}),
                                  [](const std::vector<LoggedRequest>& requests) {
                                      return ReplaySeconds(OpenBroadcast, requests, false);
                                  })))
        return false;
    OpenBroadcast();
    VelmoraLibCounters before{};
    VelmoraLibCounters after{};
    uint32_t version = 0;
    VelmoraLib_GetCounters(&before);
    VelmoraLib_GetFirmwareVersion(kShownId, &version);
    VelmoraLib_GetCounters(&after);
    const uint64_t unknown = after.framesSent - before.framesSent;
    SearchResult* found = nullptr;
    VelmoraLib_Search(&found);
    VelmoraLib_GetCounters(&before);
    VelmoraLib_GetFirmwareVersion(kShownId + 1, &version);
    VelmoraLib_GetCounters(&after);
    std::printf("datagrams per request by broadcast, two networks: %llu to an ID not heard from yet, %llu to one a "
                "search found\n\n",
                static_cast<unsigned long long>(unknown),
                static_cast<unsigned long long>(after.framesSent - before.framesSent));
    return true;
}

// TCP writes per request with kFanOutDevices connections, one device each.
bool MeasureFanOut()
{
    const Simulator simulator({"--quiet", "--no-udp", "--tcp-port", "0", "--devices", std::to_string(kFanOutDevices),
                               "--first-id", std::to_string(kFanOutFirstId)});
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    for (DeviceId id = kFanOutFirstId; id < kFanOutFirstId + kFanOutDevices; ++id)
    {
        if (VelmoraLib_Connect(kLoopback, simulator.TcpPort(id)) != VELMORALIB_OK)
        {
            std::fprintf(stderr, "no connection to device %u\n", static_cast<unsigned>(id));
            return false;
        }
    }
    VelmoraLibCounters counters{};
    uint64_t sent = 0;
    const auto sentSince = [&] {
        VelmoraLib_GetCounters(&counters);
        const uint64_t since = counters.framesSent - sent;
        sent = counters.framesSent;
        return static_cast<unsigned long long>(since);
    };
    uint32_t version = 0;
    sentSince();
    VelmoraLib_GetFirmwareVersion(kFanOutFirstId, &version);
    const unsigned long long unknown = sentSince();
    VelmoraLib_GetFirmwareVersion(kFanOutFirstId, &version);
    const unsigned long long answered = sentSince();
    SearchResult* found = nullptr;
    const uint64_t silentBefore = counters.silentWaits;
    const auto start = Clock::now();
    VelmoraLib_Search(&found);
    const double searchSeconds = SecondsSince(start);
    const unsigned long long search = sentSince();
    constexpr int kRequests = 1000;
    for (int i = 0; i < kRequests; ++i)
        VelmoraLib_GetFirmwareVersion(kFanOutFirstId + static_cast<DeviceId>(i % kFanOutDevices), &version);
    const double perRequest = static_cast<double>(sentSince()) / kRequests;
    std::printf("TCP writes with %d devices connected: %llu for a request to an ID not heard from yet, %llu once it "
                "has answered; the search %llu (%u found in %.1f ms, %llu silent waits); then %.2f per request "
                "(goal 1)\n\n",
                kFanOutDevices, unknown, answered, search, found ? found->count : 0u, 1000 * searchSeconds,
                static_cast<unsigned long long>(counters.silentWaits - silentBefore), perRequest);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    return true;
}

// Runs velmora kRuns times for each program over the TCP connections `tcp`, with the
// arguments of each run, and sets each run against the protocol's own cost.
std::optional<std::vector<Runs>> MeasureWrites(const Simulator& simulator, const std::string& requestLog,
                                               const std::vector<std::string>& tcp,
                                               const std::function<std::vector<std::string>(int run)>& runArguments)
{
    std::vector<Runs> measured(programs.size());
    for (int run = 0; run < kRuns; ++run)
    {
        for (size_t program = 0; program < programs.size(); ++program)
        {
            Runs& runs = measured[program];
            runs.startUps.Measure(programs[program]);
            const std::streamoff logged = std::ifstream(requestLog, std::ios::ate).tellg();
            // Counted on across the programs, so that the profiles and address ranges alternate from
            // one run to the next, whichever program makes it: every run writes every device.
            std::vector<std::string> arguments =
                runArguments(run * static_cast<int>(programs.size()) + static_cast<int>(program));
            arguments.insert(arguments.end(), tcp.begin(), tcp.end());
            const double cpuBefore = ChildrenCpuSeconds();
            const auto start = Clock::now();
            const VelmoraRun written = RunProgram(programs[program], arguments);
            const double total = SecondsSince(start);
            const double cpu = ChildrenCpuSeconds() - cpuBefore;
            ReplayCounts counts;
            const std::vector<LoggedRequest> requests = ReadRequestLog(requestLog, logged);
            const double replayCpuBefore = CpuSeconds(RUSAGE_SELF);
            const double protocol = ReplayWrites(simulator, requests, counts);
            runs.costCpu.push_back(CpuSeconds(RUSAGE_SELF) - replayCpuBefore);
            runs.replayCloses.push_back(counts.closeSeconds);
            runs.totals.push_back(total);
            runs.costs.push_back(protocol);
            runs.cpu.push_back(cpu);
            std::printf("run %d%s: exit %d | total %.3f s, %.1f ms per device | protocol %.3f s: %d gets in %d groups "
                        "+ %d sets + %d resets + %d searches, sent again | tool's own share %.1f %% | its CPU time "
                        "%.3f s (%.1f %% of the total, sending and receiving included) | start-up before it: velmora "
                        "%.2f ms, hello world %.2f ms\n",
                        run + 1, programs.size() > 1 ? (", " + Label(program)).c_str() : "", written.exitCode, total,
                        1000 * total / kDevices, protocol, counts.gets, counts.getGroups, counts.sets, counts.resets,
                        counts.searches, 100 * (total - protocol) / total, cpu, 100 * cpu / total,
                        1000 * runs.startUps.velmora.back(), 1000 * runs.startUps.hello.back());
            if (written.exitCode != 0)
            {
                std::fprintf(stderr, "%s\n", written.err.c_str());
                return std::nullopt;
            }
        }
    }
    PrintGoal(measured, true, true);
    return measured;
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
    programs.push_back(VELMORA_PATH);
    if (const char* compared = std::getenv("VELMORA_BENCH_COMPARE"))
        programs.push_back(compared);
    StartDeviceAccess();
    Summary summary;
    if (!MeasureTcpShowAndAddIp(directory, summary) || !MeasureBroadcastShow(directory, summary) || !MeasureFanOut())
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

    std::printf("velmora apply: one profile to %d simulated converters over TCP on loopback, %d runs\n", kDevices,
                kRuns);
    const auto apply = [&](int run) { return std::vector<std::string>{"apply", profiles[run % 2], "--all", "--json"}; };
    if (!summary.Keep("velmora apply --all, 50 devices", true,
                      MeasureWrites(simulator, requestLog, tcp, apply)))
        return 1;

    // Every device to new addresses: two ranges in turn, away from where the devices start.
    std::printf("velmora assign: addresses for %d simulated converters over TCP on loopback, %d runs\n", kDevices,
                kRuns);
    const auto assign = [](int run) {
        std::vector<std::string> arguments = {"assign", "--start", run % 2 ? "192.168.1.160" : "192.168.1.100",
                                              "--json"};
        for (int i = 0; i < kDevices; ++i)
            arguments.push_back(std::to_string(kFirstId + static_cast<DeviceId>(i)));
        return arguments;
    };
    if (!summary.Keep("velmora assign, 50 devices", true, MeasureWrites(simulator, requestLog, tcp, assign)))
        return 1;
    summary.Print();
    return 0;
}
