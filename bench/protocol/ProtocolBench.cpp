// Figures of the protocol library against simulated converters: how close a search with
// the identity reads of every device comes to the protocol's own floor, and how many
// get-attribute exchanges one device serves per second over TCP and over UDP.
// Needs root: it works inside a private network namespace of its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NetLab.h"
#include "VelmoraLib.h"

namespace {

using Clock = std::chrono::steady_clock;

// Three search rounds, each ending after a second without an answer.
constexpr double kSearchFloorS = 3.0;
constexpr double kExchangeRunS = 2.0;
constexpr DeviceId kFirstId = 1000;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool ReadIdentity(DeviceId id)
{
    const char* text;
    const uint8_t* bytes;
    return VelmoraLib_GetModel(id, &text) == VELMORALIB_OK && VelmoraLib_GetName(id, &text) == VELMORALIB_OK &&
           VelmoraLib_GetIpAddress(id, &bytes) == VELMORALIB_OK &&
           VelmoraLib_GetMacAddress(id, &bytes) == VELMORALIB_OK;
}

// Datagrams that the UDP sockets of this namespace (the library's) dropped because their
// receive buffer was full: the last column of /proc/net/udp.
unsigned long ReceiveDrops()
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    unsigned long drops = 0;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string field, lastField;
        while (fields >> field)
            lastField = field;
        drops += std::stoul(lastField);
    }
    return drops;
}

// One search and the identity reads after it.
struct SearchCase
{
    int devices;
    int answersPerMs;  // how fast the devices answer a search, 0 for all at once
    int delayMs;       // how late every answer leaves
    bool readAhead;    // identities read overlapped first, or one get at a time
};

bool SearchAndIdentify(const SearchCase& c)
{
    NetLab lab;
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    std::vector<std::string> arguments = {"--quiet",
                                          "--devices",
                                          std::to_string(c.devices),
                                          "--first-id",
                                          std::to_string(kFirstId),
                                          "--search-rate",
                                          std::to_string(c.answersPerMs)};
    if (c.delayMs > 0)
        arguments.insert(arguments.end(), {"--fault", "delay:*:" + std::to_string(c.delayMs)});
    if (!network || !lab.StartSimulator(network, arguments))
        return false;
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    auto start = Clock::now();
    SearchResult* result = nullptr;
    VelmoraLib_Search(&result);
    double searchSeconds = SecondsSince(start);
    unsigned long drops = ReceiveDrops();
    std::vector<DeviceId> ids;
    if (result)
        ids.assign(result->ids, result->ids + result->count);
    if (c.readAhead)
        VelmoraLib_ReadAheadIdentities(ids.data(), static_cast<int>(ids.size()));
    int identified = 0;
    for (DeviceId id : ids)
        identified += ReadIdentity(id);
    double total = SecondsSince(start);
    std::printf("%5d devices, %s, %d ms late, %-13s: found %5zu (%4lu dropped), identified %5d | "
                "search %6.3f s, reads %6.3f s, total %6.3f s | total / floor %.3f\n",
                c.devices, c.answersPerMs ? "paced" : "at once", c.delayMs,
                c.readAhead ? "read ahead" : "one at a time", ids.size(), drops, identified, searchSeconds,
                total - searchSeconds, total, total / kSearchFloorS);
    return true;
}

void CountExchanges(const char* transport, DeviceId id)
{
    uint32_t version = 0;
    int exchanges = 0, failures = 0;
    auto start = Clock::now();
    while (SecondsSince(start) < kExchangeRunS)
    {
        if (VelmoraLib_GetFirmwareVersion(id, &version) == VELMORALIB_OK)
            ++exchanges;
        else
            ++failures;
    }
    double seconds = SecondsSince(start);
    std::printf("%s: %8.0f get exchanges/s (%d in %.2f s, %d failed), %.1f us each\n", transport, exchanges / seconds,
                exchanges, seconds, failures, 1e6 * seconds / std::max(exchanges, 1));
}

// A request right behind one that gets no answer (a reset) waits for nothing but the
// device; compared with one behind an answered request. Medians of 20, in microseconds.
void RequestAfterUnansweredOne(DeviceId id)
{
    constexpr int kRounds = 20;
    auto timeGet = [id] {
        uint32_t version = 0;
        auto start = Clock::now();
        VelmoraLib_GetFirmwareVersion(id, &version);
        return 1e6 * SecondsSince(start);
    };
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::vector<double> afterAnswered, afterReset;
    for (int round = 0; round < kRounds; ++round)
    {
        timeGet();
        afterAnswered.push_back(timeGet());
        VelmoraLib_ResetDevice(id);
        afterReset.push_back(timeGet());
    }
    double answered = median(afterAnswered), reset = median(afterReset);
    std::printf("TCP get after an answered request %8.0f us, after a reset %8.0f us: ratio %.1f\n", answered, reset,
                reset / answered);
}

bool ExchangesOverTcp()
{
    NetLab lab;
    NetLab::Simulator* simulator =
        lab.StartSimulator(nullptr, {"--quiet", "--no-udp", "--tcp-port", "0", "--device", std::to_string(kFirstId)});
    if (!simulator)
        return false;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    if (VelmoraLib_Connect(loopback, simulator->TcpPort(kFirstId)) != VELMORALIB_OK)
        return false;
    CountExchanges("TCP on loopback  ", kFirstId);
    RequestAfterUnansweredOne(kFirstId);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    return true;
}

bool ExchangesOverUdp()
{
    NetLab lab;
    const NetLab::Network* network = lab.AddNetwork("198.51.100");
    if (!network || !lab.StartSimulator(network, {"--quiet", "--device", std::to_string(kFirstId)}))
        return false;
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    SearchResult* result = nullptr;
    if (VelmoraLib_Search(&result) != VELMORALIB_OK)
        return false;
    CountExchanges("UDP through veth ", kFirstId);
    return true;
}

}  // namespace

int main()
{
    if (!NetLab::EnterPrivateNamespace())
    {
        std::fprintf(stderr, "protocol_bench needs root for a private network namespace\n");
        return 1;
    }
    VelmoraLib_Init();
    std::printf("Search plus model, name, IP and MAC of every device (floor %.0f s)\n", kSearchFloorS);
    // Immediate answers show the library's own cost, at the simulator's pace and all at once
    // (the worst a receive buffer meets); 2 ms late ones stand in for real converters (goals
    // with the read-ahead: ratio <= 1.05 at 50 devices and <= 1.2 at 500).
    const int paced = 32;
    for (const SearchCase& c :
         {SearchCase{1, paced, 0, false}, SearchCase{50, paced, 0, false}, SearchCase{500, paced, 0, false},
          SearchCase{500, 0, 0, false}, SearchCase{500, paced, 0, true}, SearchCase{50, paced, 2, false},
          SearchCase{500, paced, 2, false}, SearchCase{50, paced, 2, true}, SearchCase{500, paced, 2, true}})
    {
        if (!SearchAndIdentify(c))
            return 1;
    }
    std::printf("Get-attribute exchanges with one device, for %.0f s each\n", kExchangeRunS);
    return ExchangesOverTcp() && ExchangesOverUdp() ? 0 : 1;
}
