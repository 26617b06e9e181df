// Which way a device's serial bytes travel, from its settings as read and the choices made
// by hand, on a PC whose addresses the test gives.
#include <gtest/gtest.h>

#include "DataPath.h"
#include "SampleSettings.h"

using velmoralib::DataRoute;

namespace {

// This PC: 203.0.113.2/24 (the sample's second server entry and its UDP remote IP) and loopback.
const std::vector<velmoralib::LocalAddress> kThisPc = {{0xcb007102, 0xffffff00}, {0x7f000001, 0xff000000}};
constexpr uint32_t kDevice = 0xcb007114;  // 203.0.113.20

DeviceSettings WithMode(WorkingMode mode)
{
    DeviceSettings settings = SampleSettings();
    settings.mode = mode;
    return settings;
}

TEST(DataPath, EachWorkingModeGivesItsRouteAndPorts)
{
    const struct
    {
        const char* name;
        WorkingMode mode;
        DataRoute route;
        uint16_t devicePort;
        uint16_t localPort;
        int serverEntry;
    } cases[] = {
        {"tcp-server", WorkingMode::TcpServer, DataRoute::TcpConnect, 4001, 0, -1},
        // The first entry is a name, which is not looked up; the second names this PC.
        {"tcp-client", WorkingMode::TcpClient, DataRoute::TcpListen, 0, 4001, 1},
        {"tcp-auto", WorkingMode::TcpAuto, DataRoute::TcpEither, 4001, 4001, 1},
        // Bind the device's remote port, send to its local port.
        {"udp", WorkingMode::Udp, DataRoute::Udp, 4001, 4002, -1},
        {"multicast", WorkingMode::Multicast, DataRoute::Multicast, 4001, 4001, -1},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const DataPlan plan = PlanDataPath(WithMode(test.mode), {}, kThisPc);
        ASSERT_TRUE(plan.Ok());
        ASSERT_EQ(plan.mode, test.mode);
        EXPECT_STREQ(WorkingModeName(*plan.mode), test.name);
        EXPECT_EQ(plan.endpoint.route, test.route);
        EXPECT_EQ(plan.endpoint.deviceAddress, kDevice);
        if (test.route != DataRoute::TcpListen)
        {
            EXPECT_EQ(plan.endpoint.devicePort, test.devicePort);
        }
        EXPECT_EQ(plan.endpoint.localPort, test.localPort);
        EXPECT_EQ(plan.serverEntry, test.serverEntry);
    }
    EXPECT_EQ(PlanDataPath(WithMode(WorkingMode::Multicast), {}, kThisPc).endpoint.group, 0xe0000181u);
}

TEST(DataPath, SaysWhenTheDeviceCannotReachThisPc)
{
    const std::vector<velmoralib::LocalAddress> elsewhere = {{0xc6336401, 0xffffff00}};  // 198.51.100.1
    DataPlan plan = PlanDataPath(WithMode(WorkingMode::TcpClient), {}, elsewhere);
    EXPECT_EQ(plan.code, DataPlanCode::NoServerForThisPc);
    EXPECT_EQ(plan.serverEntry, -1);
    // In both roles it can still be reached: only connect.
    plan = PlanDataPath(WithMode(WorkingMode::TcpAuto), {}, elsewhere);
    EXPECT_TRUE(plan.Ok());
    EXPECT_EQ(plan.endpoint.route, DataRoute::TcpConnect);
    plan = PlanDataPath(WithMode(WorkingMode::Udp), {}, elsewhere);
    EXPECT_EQ(plan.code, DataPlanCode::UdpElsewhere);
    EXPECT_EQ(plan.elsewhere, 0xcb007102u);
    // A local port given by hand is where to wait, whatever the settings say.
    DataOverride chosen;
    chosen.localPort = 5000;
    plan = PlanDataPath(WithMode(WorkingMode::TcpClient), chosen, elsewhere);
    EXPECT_TRUE(plan.Ok());
    EXPECT_EQ(plan.endpoint.localPort, 5000);
    plan = PlanDataPath(WithMode(WorkingMode::Udp), chosen, elsewhere);
    EXPECT_TRUE(plan.Ok());
    EXPECT_EQ(plan.endpoint.localPort, 5000);
}

TEST(DataPath, ChoicesByHandWinOverTheSettings)
{
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(ParseDataPeer("127.0.0.1:6001", address, port));
    DataOverride chosen;
    chosen.mode = WorkingMode::TcpServer;
    chosen.peerAddress = address;
    chosen.peerPort = port;
    const DataPlan plan = PlanDataPath(WithMode(WorkingMode::Udp), chosen, kThisPc);
    ASSERT_TRUE(plan.Ok());
    EXPECT_EQ(plan.endpoint.route, DataRoute::TcpConnect);
    EXPECT_EQ(plan.endpoint.deviceAddress, 0x7f000001u);
    EXPECT_EQ(plan.endpoint.devicePort, 6001);
    for (const char* refused : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "host:80", ":80", "1.2.3:80"})
        EXPECT_FALSE(ParseDataPeer(refused, address, port)) << refused;
    EXPECT_EQ(WorkingModeFromName("udp"), WorkingMode::Udp);
    EXPECT_EQ(WorkingModeFromName("UDP"), std::nullopt);
}

TEST(DataPath, LineFormatFromTheSerialSettings)
{
    // The sample: 115200, 8 data bits, 2 stop bits, even parity.
    DeviceSettings settings = SampleSettings();
    velmoralib::LineFormat line = LineFormatOf(settings);
    EXPECT_EQ(line.baudRate, 115200u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_TRUE(line.parity);
    EXPECT_EQ(line.stopBits, 2);
    EXPECT_DOUBLE_EQ(velmoralib::LineCeiling(line), 9600);
    settings.stopBits = 1;
    EXPECT_EQ(LineFormatOf(settings).stopBits, 1.5);
    // An index a device reported outside its list: the common 9600 8N1 rather than a guess.
    settings.baudRate = 40;
    settings.dataBits = 9;
    EXPECT_EQ(LineFormatOf(settings).baudRate, 9600u);
    EXPECT_EQ(LineFormatOf(settings).dataBits, 8);
}

}  // namespace
