// The library in TCP mode against simulated converters on loopback.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "NetLab.h"
#include "VelmoraLib.h"

namespace {

// Runs the library in TCP mode against a simulator with two named devices, 41 and 42, the second
// set to stall its answers. The fixture selects the mode and starts the simulator before each
// test; a test then looks up a device's port, connects to it and calls the library. Going back to
// UDP mode afterwards closes the connections, so none reaches the next test.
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
    // The order matters: the first call waits for the stalled answer and drops the connection, so
    // the second has nothing to send on and reports a different error.
    EXPECT_EQ(VelmoraLib_GetName(42, &name), VELMORALIB_ERR_TIMEOUT);
    EXPECT_EQ(VelmoraLib_GetName(42, &name), VELMORALIB_ERR_CONNECTION);
}

}  // namespace
