// The library in TCP mode against simulated converters on loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "NetLab.h"
#include "VelmoraLib.h"

namespace {

// Runs the library over TCP against simulated converters in a process of their own. The fixture
// puts the library in TCP mode and starts one simulator; a test asks the simulator for a device's
// port, connects to it, and then makes library calls and checks what comes back. The probe tests
// set the mode themselves, because they need other devices or none. The mode and the connections
// belong to the library and outlive a test, so a test that enters TCP mode ends by going back to
// UDP mode, which closes the connections.
const uint8_t kLoopback[4] = {127, 0, 0, 1};

class TcpSimulatorTest : public testing::Test
{
protected:
    NetLab lab;
    NetLab::Simulator* simulator = nullptr;

    void SetUp() override
    {
        VelmoraLib_Init();
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        // Port 0 leaves the choice of a free port to the system, so a test has to ask TcpPort for
        // the real one. Device 41 behaves, while 42 stalls inside its answers.
        simulator = lab.StartSimulator(nullptr, {"--no-udp", "--tcp-port", "0", "--device", "41:name=first", "--device",
                                                 "42:name=second", "--fault", "tcp-stall:42"});
        ASSERT_NE(simulator, nullptr);
    }

    void TearDown() override { VelmoraLib_SetMode(VELMORALIB_UDP_MODE); }
};

TEST_F(TcpSimulatorTest, SearchFindsEachConnectedDevice)
{
    ASSERT_EQ(VelmoraLib_Connect(kLoopback, simulator->TcpPort(41)), VELMORALIB_OK);
    ASSERT_EQ(VelmoraLib_Connect(kLoopback, simulator->TcpPort(42)), VELMORALIB_OK);
    SearchResult* found = nullptr;
    ASSERT_EQ(VelmoraLib_Search(&found), VELMORALIB_OK);
    EXPECT_EQ(std::set<DeviceId>(found->ids, found->ids + found->count), (std::set<DeviceId>{41}))
        << "the stalling device's answer never arrives whole";

    const char* name = nullptr;
    EXPECT_EQ(VelmoraLib_GetName(41, &name), VELMORALIB_OK);
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(VelmoraLib_SetName(41, "renamed"), VELMORALIB_OK);
    EXPECT_EQ(VelmoraLib_GetName(41, &name), VELMORALIB_OK);
    EXPECT_STREQ(name, "renamed");
}

TEST_F(TcpSimulatorTest, StallingDeviceIsDropped)
{
    ASSERT_EQ(VelmoraLib_Connect(kLoopback, simulator->TcpPort(42)), VELMORALIB_OK);
    const char* name = nullptr;
    // The first call has a connection to send on and waits in vain, which is a time-out. The stall
    // costs the device its connection, so the second call has nothing to send to and reports that
    // instead.
    EXPECT_EQ(VelmoraLib_GetName(42, &name), VELMORALIB_ERR_TIMEOUT);
    EXPECT_EQ(VelmoraLib_GetName(42, &name), VELMORALIB_ERR_CONNECTION);
}

// Waiting for restarted devices: each asked once, the answers of all awaited together.
TEST(TcpProbeTest, AsksEveryDeviceOnceAndTellsWhoAnsweredAndWhere)
{
    NetLab lab;
    VelmoraLib_Init();
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    NetLab::Simulator* simulator = lab.StartSimulator(
        nullptr, {"--no-udp", "--tcp-port", "0", "--device", "41:uptime=3600", "--device", "42", "--device",
                  "43:uptime=7200", "--fault", "silent:42:3", "--fault", "reset-drops:43"});
    ASSERT_NE(simulator, nullptr);
    for (DeviceId id : {41, 42, 43})
        ASSERT_EQ(VelmoraLib_Connect(kLoopback, simulator->TcpPort(id)), VELMORALIB_OK);
    // The order differs from that of the connections and 44 does not exist, so results must be
    // filed by place in ids: answered[0] and up[0] belong to 43. The 9s in answered show that the
    // probe writes a 0 for a device that stayed silent.
    const DeviceId ids[] = {43, 42, 41, 44};
    uint8_t answered[4] = {9, 9, 9, 9};
    uint32_t up[4] = {0, 0, 0, 0};
    ASSERT_EQ(VelmoraLib_ProbeDevices(ids, 4, 300, answered, up), VELMORALIB_OK);
    EXPECT_EQ(std::vector<uint8_t>(answered, answered + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_GE(up[0], 7200u);
    EXPECT_LT(up[0], 7300u);
    EXPECT_GE(up[2], 3600u);
    EXPECT_EQ(up[1], 0u) << "untouched without an answer";

    ConnectionEntry where{};
    ASSERT_EQ(VelmoraLib_TcpPeerOf(43, &where), VELMORALIB_OK);
    EXPECT_EQ(std::vector<uint8_t>(where.address, where.address + 4), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(where.port, simulator->TcpPort(43)) << "in host order";
    EXPECT_EQ(VelmoraLib_TcpPeerOf(42, &where), VELMORALIB_ERR_PARAMETER) << "42 never answered";
    where.port = static_cast<uint16_t>(simulator->TcpPort(43));
    EXPECT_TRUE(VelmoraLib_IsConnected(&where));

    // 43 restarts and drops its connection: it is gone until connected again.
    ASSERT_EQ(VelmoraLib_ResetDevice(43), VELMORALIB_OK);
    // A reset is not answered, so its OK tells only that it was sent. The simulator's own record
    // shows that it arrived; the loop below then gives the library up to 100 times 10 ms to notice
    // the closed connection.
    ASSERT_NE(simulator->State("id=43 reset="), "");
    for (int tries = 0; tries < 100 && VelmoraLib_IsConnected(&where); ++tries)
        usleep(10000);
    EXPECT_FALSE(VelmoraLib_IsConnected(&where));
    ASSERT_EQ(VelmoraLib_Connect(where.address, where.port), VELMORALIB_OK);
    // A count of 1 asks 43 alone, the first in ids.
    ASSERT_EQ(VelmoraLib_ProbeDevices(ids, 1, 300, answered, up), VELMORALIB_OK);
    EXPECT_EQ(answered[0], 1);
    EXPECT_LE(up[0], 2u) << "counted from the restart";

    EXPECT_EQ(VelmoraLib_ProbeDevices(ids, -1, 100, answered, up), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_ProbeDevices(nullptr, 1, 100, answered, up), VELMORALIB_ERR_PARAMETER);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
}

// With no connection yet (the devices are still restarting), a probe keeps its time, and a
// caller's window is kept painted meanwhile.
int waits = 0;

void CountWait(void*) { ++waits; }

TEST(TcpProbeTest, WithoutAnyConnectionTheProbeKeepsItsTime)
{
    VelmoraLib_Init();
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    VelmoraLib_SetWaitHandler(CountWait, nullptr);
    const DeviceId ids[] = {41};
    uint8_t answered[1] = {9};
    EXPECT_EQ(VelmoraLib_ProbeDevices(ids, 1, 300, answered, nullptr), VELMORALIB_OK);
    VelmoraLib_SetWaitHandler(nullptr, nullptr);
    EXPECT_EQ(answered[0], 0);
    // 300 ms at one call every 50 ms makes about six calls; asking for four leaves room on a busy
    // machine.
    EXPECT_GE(waits, 4) << "the handler runs every 50 ms of the 300";
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
}

// Only a route is looked up; nothing is sent.
TEST(TcpProbeTest, AnAddressWithoutARouteIsNotRoutable)
{
    const uint8_t loopback[4] = {127, 0, 0, 9};
    EXPECT_TRUE(VelmoraLib_IsRoutable(loopback));
    if (!std::getenv("VELMORA_IN_NETNS"))
        GTEST_SKIP() << "the machine's own routes decide the rest";
    const uint8_t elsewhere[4] = {10, 0, 0, 13};
    EXPECT_FALSE(VelmoraLib_IsRoutable(elsewhere)) << "a private namespace has no route but loopback";
    // Lookups one after the other, as a verification makes them for a batch: each answers for
    // its own address, whatever the one before it found.
    const uint8_t loopbackToo[4] = {127, 1, 2, 3};
    const uint8_t elsewhereToo[4] = {192, 168, 1, 100};
    // Two rounds give the results yes, no, no, yes, yes, no, no, yes, so that every change from
    // one result to the next occurs, as does each repetition.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_TRUE(VelmoraLib_IsRoutable(loopbackToo)) << round;
        EXPECT_FALSE(VelmoraLib_IsRoutable(elsewhere)) << round;
        EXPECT_FALSE(VelmoraLib_IsRoutable(elsewhereToo)) << round;
        EXPECT_TRUE(VelmoraLib_IsRoutable(loopback)) << round;
    }
}

}  // namespace
