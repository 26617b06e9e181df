// Where the library's requests go in TCP mode: each simulated converter on loopback runs
// in a process of its own with its own request log, so that what reached which device can
// be read back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetLab.h"
#include "VelmoraLib.h"

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};

class RoutingTest : public testing::Test
{
protected:
    struct Device
    {
        DeviceId id;
        NetLab::Simulator* simulator;
        std::string requestLog;
    };

    NetLab lab;
    std::vector<Device> devices;

    void SetUp() override
    {
        VelmoraLib_Init();
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    }

    void TearDown() override { VelmoraLib_SetMode(VELMORALIB_UDP_MODE); }

    // One more simulator process with one device, connected to once. Returns its index.
    size_t AddDevice(DeviceId id, const std::vector<std::string>& faults = {})
    {
        const std::string log =
            std::string(std::getenv("HOME")) + "/requests-" + std::to_string(devices.size()) + ".log";
        std::vector<std::string> arguments = {"--quiet",  "--no-udp",         "--tcp-port",    "0",
                                              "--device", std::to_string(id), "--request-log", log};
        for (const std::string& fault : faults)
            arguments.insert(arguments.end(), {"--fault", fault});
        NetLab::Simulator* simulator = lab.StartSimulator(nullptr, arguments);
        EXPECT_NE(simulator, nullptr);
        devices.push_back({id, simulator, log});
        EXPECT_EQ(VelmoraLib_Connect(kLoopback, simulator ? simulator->TcpPort(id) : 0), VELMORALIB_OK);
        return devices.size() - 1;
    }

    // The requests each device has received, in the order of the devices.
    std::vector<std::vector<std::string>> Received() const
    {
        std::vector<std::vector<std::string>> received;
        for (const Device& device : devices)
        {
            received.emplace_back();
            std::ifstream file(device.requestLog);
            for (std::string line; std::getline(file, line);)
                received.back().push_back(line);
        }
        return received;
    }

    // How many requests each device has received.
    std::vector<size_t> Counts() const
    {
        std::vector<size_t> counts;
        for (const auto& lines : Received())
            counts.push_back(lines.size());
        return counts;
    }

    // The counts once they are `expected`, or after two seconds: a device that does not
    // answer a request may log it after the answer of another has come.
    std::vector<size_t> CountsSoon(const std::vector<size_t>& expected) const
    {
        std::vector<size_t> counts = Counts();
        for (int i = 0; i < 100 && counts != expected; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            counts = Counts();
        }
        return counts;
    }

    static VelmoraLibCounters Counters()
    {
        VelmoraLibCounters counters{};
        VelmoraLib_GetCounters(&counters);
        return counters;
    }

    static std::vector<DeviceId> Search()
    {
        SearchResult* found = nullptr;
        if (VelmoraLib_Search(&found) != VELMORALIB_OK)
            return {};
        return std::vector<DeviceId>(found->ids, found->ids + found->count);
    }
};

TEST_F(RoutingTest, AfterASearchEachRequestGoesToItsDeviceAlone)
{
    for (DeviceId id : {51, 52, 53})
        AddDevice(id);
    const VelmoraLibCounters before = Counters();
    EXPECT_EQ(Search().size(), 3u);
    EXPECT_EQ(CountsSoon({1, 1, 1}), (std::vector<size_t>{1, 1, 1})) << "a search goes everywhere";
    VelmoraLibCounters after = Counters();
    EXPECT_EQ(after.framesSent - before.framesSent, 3u);
    EXPECT_EQ(after.silentWaits, before.silentWaits) << "the search ended when every connection had answered";

    const char* name = nullptr;
    ASSERT_EQ(VelmoraLib_GetName(52, &name), VELMORALIB_OK);
    ASSERT_EQ(VelmoraLib_SetName(53, "third"), VELMORALIB_OK);
    ASSERT_EQ(VelmoraLib_ReadAheadIdentities(std::vector<DeviceId>{51, 52}.data(), 2), VELMORALIB_OK);
    EXPECT_EQ(Counts(), (std::vector<size_t>{1 + 4, 1 + 1 + 4, 1 + 1})) << "identity reads of 51 and 52: 4 each";
    const VelmoraLibCounters routed = Counters();
    EXPECT_EQ(routed.framesSent - after.framesSent, 10u);
    EXPECT_EQ(routed.silentWaits, after.silentWaits);
    EXPECT_EQ(Received()[1][1].rfind("id=52 op=2 attr=6 ", 0), 0u) << Received()[1][1];
}

TEST_F(RoutingTest, AnIdNotHeardFromGoesEverywhereUntilItAnswers)
{
    for (DeviceId id : {51, 52})
        AddDevice(id);
    const char* name = nullptr;
    ASSERT_EQ(VelmoraLib_GetName(52, &name), VELMORALIB_OK);
    EXPECT_EQ(CountsSoon({1, 1}), (std::vector<size_t>{1, 1}));
    ASSERT_EQ(VelmoraLib_GetModel(52, &name), VELMORALIB_OK);
    EXPECT_EQ(Counts(), (std::vector<size_t>{1, 2})) << "its answer told where it is";
    EXPECT_EQ(VelmoraLib_AnsweringPeers(52), 1);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(51), 0);
}

TEST_F(RoutingTest, AnIdWhoseConnectionIsLostGoesEverywhereAgain)
{
    const size_t gone = AddDevice(51);
    AddDevice(52);
    ASSERT_EQ(Search().size(), 2u);
    ASSERT_TRUE(devices[gone].simulator->Stop());
    // Restarted, it may be connected to again; until then nobody answers.
    const VelmoraLibCounters before = Counters();
    uint32_t version = 0;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(51, &version), VELMORALIB_ERR_TIMEOUT);
    EXPECT_EQ(Counters().framesSent - before.framesSent, 1u) << "the closed connection was dropped before the send";
    EXPECT_EQ(Counts()[1], 2u);
    const size_t back = AddDevice(51);
    ASSERT_EQ(VelmoraLib_GetFirmwareVersion(51, &version), VELMORALIB_OK);
    EXPECT_EQ(Counts()[back], 1u);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(51), 1) << "the device that is gone is no second device";
}

TEST_F(RoutingTest, ASearchWaitsForSilenceOnlyWhileAConnectionHasNotAnswered)
{
    AddDevice(51);
    AddDevice(52, {"silent:52:search"});
    const VelmoraLibCounters before = Counters();
    EXPECT_EQ(Search(), std::vector<DeviceId>{51});
    EXPECT_EQ(Counters().silentWaits - before.silentWaits, 1u);
}

TEST_F(RoutingTest, TwoDevicesAnsweringAsOneIdAreTold)
{
    AddDevice(61);
    const size_t second = AddDevice(61);
    AddDevice(62);
    // The same device over a second connection is still one device.
    ASSERT_EQ(VelmoraLib_Connect(kLoopback, devices[2].simulator->TcpPort(62)), VELMORALIB_OK);
    ASSERT_EQ(Search().size(), 2u);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(61), 2);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(62), 1);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(63), 0);

    ASSERT_TRUE(devices[second].simulator->Stop());
    ASSERT_EQ(Search().size(), 2u);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(61), 1) << "a new search starts over";
}

TEST_F(RoutingTest, ALateAnswerOfASecondDeviceCountsWithoutASearch)
{
    AddDevice(61);
    // Its every answer comes 300 ms late: after the first device's has ended the wait, and
    // after the first time the library is asked.
    AddDevice(61, {"delay:61:300"});
    const char* name = nullptr;
    ASSERT_EQ(VelmoraLib_GetName(61, &name), VELMORALIB_OK);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(61), 1);
    // The other device's answer came after the wait had ended; it is taken when asked for,
    // however many times the library was asked before.
    int peers = VelmoraLib_AnsweringPeers(61);
    for (int i = 0; i < 100 && peers < 2; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peers = VelmoraLib_AnsweringPeers(61);
    }
    EXPECT_EQ(peers, 2);
}

TEST_F(RoutingTest, EveryConnectionIsHeardHoweverMany)
{
    constexpr DeviceId kFirst = 1000;
    constexpr int kCount = 100;
    const NetLab::Simulator* many =
        lab.StartSimulator(nullptr, {"--quiet", "--no-udp", "--tcp-port", "0", "--devices", std::to_string(kCount),
                                     "--first-id", std::to_string(kFirst)});
    ASSERT_NE(many, nullptr);
    for (DeviceId id = kFirst; id < kFirst + kCount; ++id)
        ASSERT_EQ(VelmoraLib_Connect(kLoopback, many->TcpPort(id)), VELMORALIB_OK) << id;
    const VelmoraLibCounters before = Counters();
    EXPECT_EQ(Search().size(), static_cast<size_t>(kCount));
    const VelmoraLibCounters searched = Counters();
    EXPECT_EQ(searched.silentWaits, before.silentWaits);
    uint32_t version = 0;
    // The oldest connection is the last one waited on.
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(kFirst, &version), VELMORALIB_OK);
    EXPECT_EQ(Counters().framesSent - searched.framesSent, 1u);
}

// Restarted devices are awaited each at its own connection, made again since: no route is
// known yet, and asking every ID over every connection would cost devices squared.
TEST_F(RoutingTest, AProbeAsksEachDeviceOnlyWhereItIsAwaited)
{
    for (DeviceId id : {51, 52, 53})
        AddDevice(id);
    const auto at = [this](size_t device) {
        ConnectionEntry where{{127, 0, 0, 1},
                              static_cast<uint16_t>(devices[device].simulator->TcpPort(devices[device].id))};
        return where;
    };
    const DeviceId ids[] = {53, 51, 52};
    const ConnectionEntry where[] = {at(2), at(0), at(1)};
    uint8_t answered[3] = {9, 9, 9};
    const VelmoraLibCounters before = Counters();
    ASSERT_EQ(VelmoraLib_ProbeDevices(ids, 3, 300, answered, nullptr, where), VELMORALIB_OK);
    EXPECT_EQ(std::vector<uint8_t>(answered, answered + 3), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(Counters().framesSent - before.framesSent, 3u);
    EXPECT_EQ(CountsSoon({1, 1, 1}), (std::vector<size_t>{1, 1, 1}));
    for (size_t device = 0; device < devices.size(); ++device)
        EXPECT_EQ(Received()[device][0].rfind("id=" + std::to_string(devices[device].id) + " op=2 attr=3 ", 0), 0u)
            << Received()[device][0];

    // Awaited where another device answers: asked there alone, so not found.
    const DeviceId moved[] = {51};
    const ConnectionEntry elsewhere[] = {at(1)};
    ASSERT_EQ(VelmoraLib_ProbeDevices(moved, 1, 200, answered, nullptr, elsewhere), VELMORALIB_OK);
    EXPECT_EQ(answered[0], 0);
    EXPECT_EQ(CountsSoon({1, 2, 1}), (std::vector<size_t>{1, 2, 1}));

    // Awaited where nothing is connected: nobody is asked, and the wait keeps its time.
    ASSERT_TRUE(devices[2].simulator->Stop());
    const ConnectionEntry gone[] = {where[0]};
    const VelmoraLibCounters beforeGone = Counters();
    ASSERT_EQ(VelmoraLib_ProbeDevices(ids, 1, 200, answered, nullptr, gone), VELMORALIB_OK);
    EXPECT_EQ(answered[0], 0);
    EXPECT_EQ(Counters().framesSent, beforeGone.framesSent);
    EXPECT_EQ(Counts()[0] + Counts()[1], 3u);
}

TEST_F(RoutingTest, AChangeOfModeForgetsTheRoutes)
{
    AddDevice(51);
    ASSERT_EQ(Search().size(), 1u);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(51), 1);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    EXPECT_EQ(VelmoraLib_AnsweringPeers(51), 0);
}

}  // namespace
