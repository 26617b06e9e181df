// Two converters answering as one ID, each a simulator process of its own on loopback TCP:
// the search says so, and the device layer refuses every write to the ID until a search
// finds one of them only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "Device.h"
#include "Language.h"
#include "NetLab.h"
#include "Operations.h"
#include "Settings.h"

namespace {

constexpr DeviceId kSharedId = 61;
constexpr DeviceId kOwnId = 62;
const uint8_t kLoopback[4] = {127, 0, 0, 1};

class SharedIdTest : public testing::Test
{
protected:
    struct Simulated
    {
        NetLab::Simulator* simulator;
        std::string requestLog;
    };

    NetLab lab;
    std::vector<Simulated> simulated;

    static void SetUpTestSuite()
    {
        OpenSettings()->Write("Language", wxString("en_us"));
        LoadLanguage();
    }

    void SetUp() override
    {
        StartDeviceAccess();
        UseBroadcast();
        UseTcp();
        for (DeviceId id : {kSharedId, kSharedId, kOwnId})
        {
            const std::string log =
                std::string(std::getenv("HOME")) + "/requests-" + std::to_string(simulated.size()) + ".log";
            NetLab::Simulator* simulator =
                lab.StartSimulator(nullptr, {"--quiet", "--no-udp", "--tcp-port", "0", "--device", std::to_string(id),
                                             "--request-log", log});
            ASSERT_NE(simulator, nullptr);
            simulated.push_back({simulator, log});
            ASSERT_TRUE(ConnectTcp(kLoopback, simulator->TcpPort(id)).Ok());
        }
    }

    void TearDown() override { UseBroadcast(); }

    // The writes (operation 3) a simulator has received.
    std::vector<std::string> Writes(size_t index) const
    {
        std::vector<std::string> writes;
        std::ifstream file(simulated[index].requestLog);
        for (std::string line; std::getline(file, line);)
        {
            if (line.find(" op=3 ") != std::string::npos)
                writes.push_back(line);
        }
        return writes;
    }
};

TEST_F(SharedIdTest, SearchNamesTheSharedId)
{
    const FoundDevices found = FindDevices();
    ASSERT_TRUE(found.result.Ok()) << found.result.message;
    EXPECT_EQ(found.ids.size(), 2u);
    ASSERT_EQ(found.sharedIds.size(), 1u);
    EXPECT_EQ(found.sharedIds[0].id, kSharedId);
    EXPECT_EQ(found.sharedIds[0].devices, 2);
}

TEST_F(SharedIdTest, EveryWriteToASharedIdIsRefusedBeforeItIsSent)
{
    ASSERT_EQ(FindDevices().sharedIds.size(), 1u);
    Device device(kSharedId);
    const std::vector<ServerRecord> servers = {{1, "203.0.113.7", "4001", 4001}};
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"name", [&] { device.SetName("mine"); }},
        {"password", [&] { device.SetPassword("secret"); }},
        {"protection", [&] { device.SetPasswordEnabled(1); }},
        {"dhcp", [&] { device.SetDhcp(1); }},
        {"working mode", [&] { device.SetWorkingMode(2); }},
        {"baud rate", [&] { device.SetBaudRate(3); }},
        {"data bits", [&] { device.SetDataBits(2); }},
        {"stop bits", [&] { device.SetStopBits(1); }},
        {"parity", [&] { device.SetParity(1); }},
        {"flow control", [&] { device.SetFlowControl(1); }},
        {"frame split",
         [&] {
             device.SetFrameSplit({20, 512});
         }},
        {"ip", [&] { device.SetIpAddress("203.0.113.9"); }},
        {"mask", [&] { device.SetNetMask("255.255.0.0"); }},
        {"gateway", [&] { device.SetGateway("203.0.113.1"); }},
        {"dns", [&] { device.SetDns("203.0.113.1"); }},
        {"mac", [&] { device.SetMacAddress("02-00-00-00-00-09"); }},
        {"listen port", [&] { device.SetListenPort("4002"); }},
        {"udp",
         [&] {
             device.SetUdpSettings({"4001", "4002", "203.0.113.2", 0});
         }},
        {"servers", [&] { device.SetServerList(servers); }},
        {"factory default", [&] { device.FactoryDefault(); }},
        {"reset", [&] { device.ResetDevice(); }},
    };
    for (const auto& [what, write] : writes)
    {
        SCOPED_TRACE(what);
        try
        {
            write();
            ADD_FAILURE() << "not refused";
        }
        catch (const DeviceFailure& failure)
        {
            EXPECT_EQ(failure.result.code, ResultCode::SharedId);
            EXPECT_EQ(failure.result.message, kSharedIdRefusal);
        }
    }
    EXPECT_EQ(Writes(0), std::vector<std::string>{});
    EXPECT_EQ(Writes(1), std::vector<std::string>{});

    EXPECT_NO_THROW(device.GetName()) << "reads are not refused";
    EXPECT_NO_THROW(Device(kOwnId).SetName("own"));
    EXPECT_EQ(Writes(2).size(), 1u);
}

TEST_F(SharedIdTest, ASearchThatFindsOneDeviceOnlyLiftsTheRefusal)
{
    ASSERT_EQ(FindDevices().sharedIds.size(), 1u);
    ASSERT_TRUE(simulated[1].simulator->Stop());
    const FoundDevices found = FindDevices();
    EXPECT_TRUE(found.sharedIds.empty());
    EXPECT_NO_THROW(Device(kSharedId).SetName("mine"));
    EXPECT_EQ(Writes(0).size(), 1u);
    EXPECT_EQ(simulated[0].simulator->State("id=61 attr=6 hex="), "6d696e6500");
}

}  // namespace
