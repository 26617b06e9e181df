// The library in UDP mode, broadcasting inside private networks to simulated converters
// (velmora-sim) and to device ends written in the test. Runs only in a private network
// namespace (run-isolated.sh --netns).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "NetLab.h"
#include "UdpPeer.h"
#include "VelmoraLib.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Hex(const std::string& bytes)
{
    std::string text;
    char pair[3];
    for (unsigned char byte : bytes)
    {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Every search costs three rounds of at least a second, so each suite builds its
// networks and searches once; its tests share the library's open sockets.
class UdpSuite : public testing::Test
{
protected:
    static NetLab* lab;
    static std::vector<DeviceId> found;
    static double searchSeconds;

    static NetLab& StartLab()
    {
        VelmoraLib_Init();
        lab = new NetLab;
        return *lab;
    }

    static void Search()
    {
        SearchResult* result = nullptr;
        auto start = Clock::now();
        int code = VelmoraLib_Search(&result);
        searchSeconds = SecondsSince(start);
        if (code == VELMORALIB_OK)
            found.assign(result->ids, result->ids + result->count);
    }

    static void TearDownTestSuite()
    {
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        delete lab;
        lab = nullptr;
        found.clear();
    }

    void SetUp() override { ASSERT_FALSE(found.empty()) << "the suite's search found nothing"; }

    // The simulator writes its state file after acting; give it a moment.
    static std::string StateSoon(NetLab::Simulator* simulator, const std::string& prefix, const std::string& wanted)
    {
        std::string state;
        for (int i = 0; i < 100 && (state = simulator->State(prefix)) != wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return state;
    }
};

NetLab* UdpSuite::lab = nullptr;
std::vector<DeviceId> UdpSuite::found;
double UdpSuite::searchSeconds = 0;

// One network of simulated devices, each with its own fault.
class UdpDeviceTest : public UdpSuite
{
protected:
    static NetLab::Simulator* simulator;

    static void SetUpTestSuite()
    {
        NetLab& netLab = StartLab();
        const NetLab::Network* network = netLab.AddNetwork("203.0.113");
        if (!network)
            return;
        simulator = netLab.StartSimulator(
            network, {
                         "--device", "1:name=alpha,model=VM-100,ip=203.0.113.50,mac=02:00:00:aa:bb:01",
                         "--device", "3",
                         "--fault",  "status:3:6:2",
                         "--fault",  "status:3:4:3",
                         "--fault",  "status:3:7:7",
                         "--device", "5",
                         "--fault",  "bad-length:5:7",
                         "--device", "8:connections=2",
                         "--fault",  "overcount:8:21",
                         "--fault",  "overcount:8:18",
                         "--device", "9",
                         "--fault",  "twice:9",
                         "--device", "10:password=secret",
                     });
        if (simulator)
            Search();
    }
};

NetLab::Simulator* UdpDeviceTest::simulator = nullptr;

TEST_F(UdpDeviceTest, SearchListsEveryDeviceOnce)
{
    EXPECT_EQ(std::multiset<DeviceId>(found.begin(), found.end()), (std::multiset<DeviceId>{1, 3, 5, 8, 9, 10}));
    EXPECT_EQ(VelmoraLib_SearchOverflow(), 0u);
}

TEST_F(UdpDeviceTest, IdentityIsRead)
{
    const char* text = nullptr;
    ASSERT_EQ(VelmoraLib_GetModel(1, &text), VELMORALIB_OK);
    EXPECT_STREQ(text, "VM-100");
    ASSERT_EQ(VelmoraLib_GetName(1, &text), VELMORALIB_OK);
    EXPECT_STREQ(text, "alpha");
    const uint8_t* bytes = nullptr;
    ASSERT_EQ(VelmoraLib_GetIpAddress(1, &bytes), VELMORALIB_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{203, 0, 113, 50}));
    ASSERT_EQ(VelmoraLib_GetMacAddress(1, &bytes), VELMORALIB_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{2, 0, 0, 0xaa, 0xbb, 1}));
}

TEST_F(UdpDeviceTest, SettingsReachTheDevice)
{
    EXPECT_EQ(VelmoraLib_SetBaudRate(1, 15), VELMORALIB_OK);
    EXPECT_EQ(StateSoon(simulator, "id=1 attr=22 hex=", "0f"), "0f");
    EXPECT_EQ(VelmoraLib_SetListenPort(1, 65535), VELMORALIB_OK);
    EXPECT_EQ(StateSoon(simulator, "id=1 attr=17 hex=", "ffff"), "ffff");
    int baud = 0;
    EXPECT_EQ(VelmoraLib_GetBaudRate(1, &baud), VELMORALIB_OK);
    EXPECT_EQ(baud, 15);

    std::vector<uint8_t> bytes(4 + 130 * 11);
    auto* list = reinterpret_cast<ServerList*>(bytes.data());
    list->count = 11;
    for (int i = 0; i < 11; ++i)
    {
        std::snprintf(list->entries[i].name, 128, "host%d.example", i);
        list->entries[i].port = uint16_t(4000 + i);
    }
    ASSERT_EQ(VelmoraLib_SetServerList(1, list), VELMORALIB_OK);
    const ServerList* read = nullptr;
    ASSERT_EQ(VelmoraLib_GetServerList(1, &read), VELMORALIB_OK);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->count, 11u);
    EXPECT_STREQ(read->entries[10].name, "host10.example");
    EXPECT_EQ(read->entries[10].port, 4010);
}

TEST_F(UdpDeviceTest, StatusesGiveTheirResultCodes)
{
    const char* text = nullptr;
    uint32_t version = 0;
    EXPECT_EQ(VelmoraLib_SetName(3, "x"), VELMORALIB_ERR_EXECUTE_FAILED) << "status 2";
    EXPECT_EQ(VelmoraLib_GetModel(3, &text), VELMORALIB_ERR_PASSWORD_REQUIRED) << "status 3";
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(3, &version), VELMORALIB_ERR_EXECUTE_FAILED) << "status 7";
}

TEST_F(UdpDeviceTest, PayloadOfTheWrongLengthIsNotDelivered)
{
    uint32_t version = 1234;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(5, &version), VELMORALIB_OK);
    EXPECT_EQ(version, 1234u);
    EXPECT_FALSE(VelmoraLib_ValueDelivered());
    EXPECT_EQ(VelmoraLib_GetPowerUpTime(5, &version), VELMORALIB_OK);
    EXPECT_TRUE(VelmoraLib_ValueDelivered());
}

// Device 8 announces one entry more than each of its lists holds. The connections are only
// shown: those received are listed. The server list is written back from what is read, so
// one whose count disagrees with its entries is not delivered at all.
TEST_F(UdpDeviceTest, OvercountedListsYieldOnlyTheEntriesReceived)
{
    const ConnectionList* connections = nullptr;
    ASSERT_EQ(VelmoraLib_GetConnections(8, &connections), VELMORALIB_OK);
    EXPECT_EQ(connections->count, 2u);

    std::vector<uint8_t> bytes(4 + 130 * 3);
    auto* list = reinterpret_cast<ServerList*>(bytes.data());
    list->count = 3;
    ASSERT_EQ(VelmoraLib_SetServerList(8, list), VELMORALIB_OK);
    const ServerList* servers = nullptr;
    ASSERT_EQ(VelmoraLib_GetServerList(8, &servers), VELMORALIB_OK);
    EXPECT_FALSE(VelmoraLib_ValueDelivered()) << "four announced, three sent";
    EXPECT_EQ(servers, nullptr) << "the output is left alone";
}

TEST_F(UdpDeviceTest, ProtectedDeviceWantsItsPassword)
{
    EXPECT_EQ(VelmoraLib_SetName(10, "renamed"), VELMORALIB_ERR_PASSWORD_REQUIRED);
    EXPECT_NE(VelmoraLib_VerifyPassword(10, "wrong"), VELMORALIB_OK);
    EXPECT_EQ(VelmoraLib_VerifyPassword(10, "secret"), VELMORALIB_OK);
    EXPECT_EQ(VelmoraLib_SetName(10, "renamed"), VELMORALIB_OK);
    const std::string stored = Hex(std::string("renamed", 8));  // with its NUL
    EXPECT_EQ(StateSoon(simulator, "id=10 attr=6 hex=", stored), stored);
}

TEST_F(UdpDeviceTest, ResetReturnsAtOnce)
{
    auto start = Clock::now();
    EXPECT_EQ(VelmoraLib_ResetDevice(1), VELMORALIB_OK);
    EXPECT_EQ(VelmoraLib_ResetDevice(424242), VELMORALIB_OK) << "even for a device that does not exist";
    EXPECT_LT(SecondsSince(start), 0.5) << "no answer is awaited";
    EXPECT_EQ(StateSoon(simulator, "id=1 reset=", "1"), "1");
}

TEST_F(UdpDeviceTest, FactoryDefaultAwaitsItsAnswer)
{
    EXPECT_EQ(VelmoraLib_FactoryDefault(9), VELMORALIB_OK);
    EXPECT_EQ(simulator->State("id=9 factory="), "1");
}

// Requests that no device answers in time: each costs whole tries.
class UdpTriesTest : public UdpSuite
{
protected:
    static const NetLab::Network* network;

    static void SetUpTestSuite()
    {
        NetLab& netLab = StartLab();
        network = netLab.AddNetwork("198.51.100");
        if (network && netLab.StartSimulator(network, {"--device", "21", "--fault", "silent:21:7", "--fault",
                                                       "wrong-seq:21:3", "--fault", "frame-too-long:21:4"}))
            Search();
    }
};

const NetLab::Network* UdpTriesTest::network = nullptr;

TEST_F(UdpTriesTest, SilenceEndsAfterThreeTries)
{
    auto sentBefore = NetLab::TxPackets(network->localInterface);
    auto start = Clock::now();
    uint32_t version = 0;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(21, &version), VELMORALIB_ERR_TIMEOUT);
    double waited = SecondsSince(start);
    EXPECT_EQ(NetLab::TxPackets(network->localInterface) - sentBefore, 3u) << "three tries, one datagram each";
    EXPECT_GE(waited, 2.9);
    EXPECT_LT(waited, 4.5);
}

TEST_F(UdpTriesTest, AnswersWithAnotherSequenceNumberAreIgnored)
{
    uint32_t seconds = 0;
    EXPECT_EQ(VelmoraLib_GetPowerUpTime(21, &seconds), VELMORALIB_ERR_TIMEOUT);
}

TEST_F(UdpTriesTest, DatagramsLongerThanTheFrameBufferAreDiscarded)
{
    const char* model = nullptr;
    EXPECT_EQ(VelmoraLib_GetModel(21, &model), VELMORALIB_ERR_TIMEOUT);
}

// Two networks, each behind its own interface, neither reachable through a default
// route: a simulator on one, a device end written here on the other.
class UdpTwoNetworksTest : public UdpSuite
{
protected:
    static constexpr DeviceId kPeerDevice = 99;
    static const NetLab::Network* simulated;
    static const NetLab::Network* scripted;
    static UdpPeer* peer;
    static unsigned long long broadcasts[2];

    static void SetUpTestSuite()
    {
        NetLab& netLab = StartLab();
        simulated = netLab.AddNetwork("203.0.113");
        scripted = netLab.AddNetwork("198.51.100");
        if (!simulated || !scripted ||
            !netLab.StartSimulator(simulated, {"--device", "11", "--device", "12", "--fault", "twice:11"}))
            return;
        peer = new UdpPeer(*scripted, Answer);
        if (!peer->Ready())
            return;
        unsigned long long before[2] = {NetLab::TxPackets(simulated->localInterface),
                                        NetLab::TxPackets(scripted->localInterface)};
        Search();
        broadcasts[0] = NetLab::TxPackets(simulated->localInterface) - before[0];
        broadcasts[1] = NetLab::TxPackets(scripted->localInterface) - before[1];
    }

    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
        UdpSuite::TearDownTestSuite();
    }

    // Answers every search twice. Answers a get of the firmware version first with
    // datagrams that must be discarded, each carrying a wrong value, then properly.
    static void Answer(const Request& request, const std::function<void(const std::vector<uint8_t>&)>& reply)
    {
        if (request.Operation() == VELMORALIB_OP_SEARCH)
        {
            reply(request.Answer(kPeerDevice, 1));
            reply(request.Answer(kPeerDevice, 1));
            return;
        }
        if (request.Id() != kPeerDevice)
            return;
        auto shortOfItsPayload = request.Answer(kPeerDevice, 1, {0xBA, 0xD0, 0xBA, 0xD0});
        shortOfItsPayload.resize(17);
        auto shortOfAHeader = request.Answer(kPeerDevice, 1);
        shortOfAHeader.resize(14);
        auto cutOff = request.Answer(kPeerDevice, 1, {0xDE, 0xAD, 0xBE, 0xEF});
        cutOff.resize(1600, 0xEE);
        for (const auto& wrong : {shortOfItsPayload, shortOfAHeader, cutOff, std::vector<uint8_t>{}})
            reply(wrong);
        reply(request.Answer(kPeerDevice, 1, {0x01, 0x02, 0x03, 0x04}));
    }
};

const NetLab::Network* UdpTwoNetworksTest::simulated = nullptr;
const NetLab::Network* UdpTwoNetworksTest::scripted = nullptr;
UdpPeer* UdpTwoNetworksTest::peer = nullptr;
unsigned long long UdpTwoNetworksTest::broadcasts[2] = {};

TEST_F(UdpTwoNetworksTest, OneSearchFindsTheDevicesOfBothNetworks)
{
    EXPECT_EQ(std::multiset<DeviceId>(found.begin(), found.end()), (std::multiset<DeviceId>{11, 12, kPeerDevice}));
    EXPECT_EQ(broadcasts[0], 3u) << "one broadcast per round through the first interface";
    EXPECT_EQ(broadcasts[1], 3u) << "one broadcast per round through the second interface";
    EXPECT_GE(searchSeconds, 2.9);
}

TEST_F(UdpTwoNetworksTest, RoundsCarryTheIdsFound)
{
    auto requests = peer->Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].PayloadLength(), 0);
    std::vector<uint8_t> listed;
    for (DeviceId id : found)
        AppendBe(listed, id, 4);
    for (int round = 1; round < 3; ++round)
    {
        EXPECT_EQ(requests[round].Operation(), VELMORALIB_OP_SEARCH);
        EXPECT_EQ(requests[round].Payload(), listed) << "round " << round + 1;
    }
}

// A device the search found is asked through the interface it answered on; an ID it did
// not find through every interface (a reset, which waits for no answer).
TEST_F(UdpTwoNetworksTest, RequestsLeaveWhereTheirDeviceAnswered)
{
    struct Case
    {
        DeviceId id;
        unsigned long long simulatedBroadcasts;
        unsigned long long scriptedBroadcasts;
    };
    for (const Case& test : {Case{12, 1, 0}, Case{kPeerDevice, 0, 1}, Case{77, 1, 1}})
    {
        unsigned long long before[2] = {NetLab::TxPackets(simulated->localInterface),
                                        NetLab::TxPackets(scripted->localInterface)};
        uint32_t version = 0;
        if (test.id == 77)
            EXPECT_EQ(VelmoraLib_ResetDevice(test.id), VELMORALIB_OK);
        else
            EXPECT_EQ(VelmoraLib_GetFirmwareVersion(test.id, &version), VELMORALIB_OK);
        EXPECT_EQ(NetLab::TxPackets(simulated->localInterface) - before[0], test.simulatedBroadcasts) << test.id;
        EXPECT_EQ(NetLab::TxPackets(scripted->localInterface) - before[1], test.scriptedBroadcasts) << test.id;
    }
}

TEST_F(UdpTwoNetworksTest, IncompleteDatagramsAreDiscarded)
{
    uint32_t version = 0;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(kPeerDevice, &version), VELMORALIB_OK);
    EXPECT_EQ(version, 0x01020304u);
}

// Two networks with a device of one ID each, and a device of its own on the first.
class UdpSharedIdTest : public UdpSuite
{
protected:
    static constexpr DeviceId kSharedId = 21;
    static constexpr DeviceId kOwnId = 22;
    static NetLab::Simulator* first;
    static NetLab::Simulator* second;

    static void SetUpTestSuite()
    {
        NetLab& netLab = StartLab();
        const NetLab::Network* firstNetwork = netLab.AddNetwork("203.0.113");
        const NetLab::Network* secondNetwork = netLab.AddNetwork("198.51.100");
        if (!firstNetwork || !secondNetwork)
            return;
        first = netLab.StartSimulator(firstNetwork,
                                      {"--device", std::to_string(kSharedId), "--device", std::to_string(kOwnId)});
        second = netLab.StartSimulator(secondNetwork, {"--device", std::to_string(kSharedId)});
        if (first && second)
            Search();
    }
};

NetLab::Simulator* UdpSharedIdTest::first = nullptr;
NetLab::Simulator* UdpSharedIdTest::second = nullptr;

TEST_F(UdpSharedIdTest, AnIdAnsweringFromTwoAddressesIsTold)
{
    EXPECT_EQ(std::multiset<DeviceId>(found.begin(), found.end()), (std::multiset<DeviceId>{kSharedId, kOwnId}));
    EXPECT_EQ(VelmoraLib_AnsweringPeers(kSharedId), 2);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(kOwnId), 1);
}

TEST_F(UdpSharedIdTest, ARequestToAKnownIdReachesOnlyItsNetwork)
{
    ASSERT_EQ(VelmoraLib_SetName(kOwnId, "own"), VELMORALIB_OK);
    EXPECT_EQ(StateSoon(first, "id=22 attr=6 hex=", Hex(std::string("own", 4))), Hex(std::string("own", 4)));
    // Both devices of the shared ID are asked, as the library cannot tell them apart.
    ASSERT_EQ(VelmoraLib_SetName(kSharedId, "both"), VELMORALIB_OK);
    EXPECT_EQ(StateSoon(first, "id=21 attr=6 hex=", Hex(std::string("both", 5))), Hex(std::string("both", 5)));
    EXPECT_EQ(StateSoon(second, "id=21 attr=6 hex=", Hex(std::string("both", 5))), Hex(std::string("both", 5)));
    EXPECT_EQ(second->State("id=22 "), "") << "the second network has no device 22";
    VelmoraLibCounters counters{};
    VelmoraLib_GetCounters(&counters);
    const uint64_t sent = counters.framesSent;
    const char* name = nullptr;
    ASSERT_EQ(VelmoraLib_GetName(kOwnId, &name), VELMORALIB_OK);
    VelmoraLib_GetCounters(&counters);
    EXPECT_EQ(counters.framesSent - sent, 1u);
}

// A device that floods the requester with unrelated frames after every request.
class UdpFloodTest : public UdpSuite
{
protected:
    static void SetUpTestSuite()
    {
        NetLab& netLab = StartLab();
        const NetLab::Network* network = netLab.AddNetwork("203.0.113");
        if (network && netLab.StartSimulator(network, {"--device", "31", "--fault", "flood:10000"}))
            Search();
    }
};

TEST_F(UdpFloodTest, SearchRoundsEndDespiteTheFlood)
{
    EXPECT_EQ(found, std::vector<DeviceId>{31});
    // Without a bound each round would wait for the flood to stop, over 30 s in all.
    EXPECT_LT(searchSeconds, 12.0);
}

// No broadcast socket can be bound: every call returns the failure instead of the library
// ending the process, the text goes to the fatal error handler, and once a port is free
// again the same library searches as before.
std::vector<std::string> fatalTexts;

void NoteFatal(const char* text) { fatalTexts.push_back(text); }

TEST(UdpSocketFailureTest, ABindThatFailsIsReturnedAndTheNextCallTriesAgain)
{
    VelmoraLib_Init();
    NetLab lab;
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--device", "31"}), nullptr);
    VelmoraLib_SetFatalErrorHandler(NoteFatal);
    {
        EphemeralPortsTaken noPort;
        ASSERT_TRUE(noPort.taken);
        SearchResult* result = nullptr;
        EXPECT_EQ(VelmoraLib_Search(&result), VELMORALIB_ERR_SOCKET);
        const char* name = nullptr;
        EXPECT_EQ(VelmoraLib_GetName(31, &name), VELMORALIB_ERR_SOCKET);
        const DeviceId ids[] = {31};
        EXPECT_EQ(VelmoraLib_ReadAheadIdentities(ids, 1), VELMORALIB_OK);
        EXPECT_EQ(VelmoraLib_GetModel(31, &name), VELMORALIB_ERR_SOCKET) << "read ahead, the same failure";
        EXPECT_EQ(fatalTexts, (std::vector<std::string>(fatalTexts.size(), "Bind socket failed!")));
        EXPECT_GE(fatalTexts.size(), 2u);
    }
    fatalTexts.clear();
    SearchResult* result = nullptr;
    ASSERT_EQ(VelmoraLib_Search(&result), VELMORALIB_OK);
    EXPECT_EQ(std::vector<DeviceId>(result->ids, result->ids + result->count), std::vector<DeviceId>{31});
    EXPECT_TRUE(fatalTexts.empty());
    VelmoraLib_SetFatalErrorHandler(nullptr);
}

}  // namespace
