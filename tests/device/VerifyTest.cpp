// Verification after the restart through the device layer, against simulated converters over
// loopback TCP: many devices awaited together, a stop, a time-out, and the routes that cannot
// be taken. Runs in a private network namespace, where nothing but loopback is routed.
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "DeviceSettings.h"
#include "NetLab.h"
#include "Verify.h"

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};
const std::vector<DeviceId> kIds = {11, 12, 13, 14, 15};

class VerifyTest : public testing::Test
{
protected:
    // The devices, connected, read, and reset: what a batch has before it verifies.
    void StartAndReset(const std::vector<std::string>& faults)
    {
        std::vector<std::string> arguments = {"--quiet", "--no-udp", "--tcp-port", "0"};
        for (DeviceId id : kIds)
            arguments.insert(arguments.end(), {"--device", std::to_string(id)});
        for (const std::string& fault : faults)
            arguments.insert(arguments.end(), {"--fault", fault});
        VelmoraLib_Init();
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        simulator = lab.StartSimulator(nullptr, arguments);
        ASSERT_NE(simulator, nullptr);
        for (DeviceId id : kIds)
        {
            ASSERT_EQ(VelmoraLib_Connect(kLoopback, simulator->TcpPort(id)), VELMORALIB_OK);
            Device device(id);
            DeviceSettings settings;
            ASSERT_EQ(ReadDeviceSettings(device, settings), ReadResult::Ok);
            requests.push_back(MakeVerifyRequest(id, settings, settings, {"name", "baudrate"}, TcpRouteOf(id)));
            ASSERT_EQ(VelmoraLib_ResetDevice(id), VELMORALIB_OK);
        }
    }
    void TearDown() override { VelmoraLib_SetMode(VELMORALIB_UDP_MODE); }

    NetLab lab;
    NetLab::Simulator* simulator = nullptr;
    std::vector<VerifyRequest> requests;
};

TEST_F(VerifyTest, EveryRestartedDeviceIsAwaitedTogetherAndReadBack)
{
    StartAndReset({"reboot:*:1000", "reset-drops:*"});
    std::vector<std::pair<size_t, size_t>> progress;
    const std::vector<VerifyOutcome> outcomes = VerifyRestartedDevices(requests, 10000, [&](size_t done, size_t count) {
        progress.emplace_back(done, count);
        return true;
    });
    ASSERT_EQ(outcomes.size(), kIds.size());
    for (size_t i = 0; i < kIds.size(); ++i)
    {
        SCOPED_TRACE(kIds[i]);
        EXPECT_EQ(outcomes[i].id, kIds[i]) << "in the requests' order";
        EXPECT_EQ(outcomes[i].state, VerifyState::Verified);
        EXPECT_TRUE(outcomes[i].result.Ok());
        EXPECT_EQ(outcomes[i].route, "127.0.0.1:" + std::to_string(simulator->TcpPort(kIds[i])));
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(size_t{0}, kIds.size()));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Rounds of 200 ms: a one-second restart takes a handful of them, not one per device.
    EXPECT_LT(progress.size(), 30u) << "the devices were awaited one after the other";
}

TEST_F(VerifyTest, AStopLeavesTheRestNotVerified)
{
    StartAndReset({"reboot:*:5000"});
    int asked = 0;
    const std::vector<VerifyOutcome> outcomes =
        VerifyRestartedDevices(requests, 10000, [&](size_t, size_t) { return ++asked < 2; });
    EXPECT_EQ(asked, 2);
    for (const VerifyOutcome& outcome : outcomes)
    {
        EXPECT_EQ(outcome.state, VerifyState::NotVerified);
        EXPECT_EQ(outcome.result.code, ResultCode::Interrupted);
        EXPECT_TRUE(outcome.route.empty());
    }
}

// A caller that takes long between two rounds (a window asking a question) does not use up
// the devices' time: back meanwhile, they are verified, not reported missing.
TEST_F(VerifyTest, TheCallersTimeIsNotCountedAgainstTheWait)
{
    StartAndReset({"reboot:*:300"});
    int asked = 0;
    const std::vector<VerifyOutcome> outcomes = VerifyRestartedDevices(requests, 400, [&](size_t, size_t) {
        if (asked++ == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return true;
    });
    for (const VerifyOutcome& outcome : outcomes)
        EXPECT_EQ(outcome.state, VerifyState::Verified) << outcome.id;
}

TEST_F(VerifyTest, ADeviceNotBackInTimeIsNamedAndTheOthersVerified)
{
    StartAndReset({"reboot:13:20000"});
    const std::vector<VerifyOutcome> outcomes = VerifyRestartedDevices(requests, 800, {});
    for (size_t i = 0; i < kIds.size(); ++i)
    {
        SCOPED_TRACE(kIds[i]);
        EXPECT_EQ(outcomes[i].state, kIds[i] == 13 ? VerifyState::NotBack : VerifyState::Verified);
    }
    EXPECT_EQ(outcomes[2].result.code, ResultCode::Timeout);
}

TEST_F(VerifyTest, RoutesThatCannotBeTakenAreSaidAtOnce)
{
    StartAndReset({});
    requests[0].newAddress = "10.0.0.13";
    requests[1].reachedAt.reset();
    requests[2].addressFromDhcp = true;
    const std::vector<VerifyOutcome> outcomes = VerifyRestartedDevices(requests, 5000, {});
    EXPECT_EQ(outcomes[0].state, VerifyState::CannotVerify);
    EXPECT_EQ(outcomes[0].result.message, kNotReachableMessage);
    EXPECT_EQ(outcomes[0].result.arguments, std::vector<wxString>{"10.0.0.13"});
    EXPECT_EQ(outcomes[1].state, VerifyState::CannotVerify);
    EXPECT_EQ(outcomes[1].result.code, ResultCode::Connection);
    EXPECT_EQ(outcomes[2].state, VerifyState::CannotVerify);
    EXPECT_EQ(outcomes[2].result.message, kAddressFromDhcpMessage);
    EXPECT_EQ(outcomes[3].state, VerifyState::Verified);
    EXPECT_EQ(outcomes[4].state, VerifyState::Verified);
}

std::vector<VerifyNoteKind> Kinds(const VerifyOutcome& outcome)
{
    std::vector<VerifyNoteKind> kinds;
    for (const VerifyNote& note : outcome.notes)
        kinds.push_back(note.kind);
    return kinds;
}

// What each device did while it was awaited is noted once per kind, however many rounds it
// lasted: a device that answers at once has no note; one restarting is silent, then back;
// one back whose read-back fails says that; one that refuses the connection says why; one
// that never comes back is silent once in some fifteen rounds.
TEST_F(VerifyTest, WhatADeviceDidWhileAwaitedIsNotedOncePerKind)
{
    StartAndReset({"reboot:12:1000", "reset-drops:12", "reboot:13:600", "after-reset:silent:13:6", "reset-drops:14",
                   "reboot:15:20000"});
    // 14 is looked for where nothing listens: bound, not listening, every connection refused.
    const int refusing = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(refusing, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
    requests[3].reachedAt->port = ntohs(address.sin_port);

    const std::vector<VerifyOutcome> outcomes = VerifyRestartedDevices(requests, 3000, {});
    close(refusing);
    using Kind = VerifyNoteKind;
    EXPECT_EQ(outcomes[0].state, VerifyState::Verified);
    EXPECT_TRUE(outcomes[0].notes.empty());

    EXPECT_EQ(outcomes[1].state, VerifyState::Verified);
    ASSERT_EQ(Kinds(outcomes[1]), (std::vector<Kind>{Kind::Silent, Kind::Back}));
    EXPECT_LT(outcomes[1].notes[0].afterMs, 500) << "silent from the first round";
    EXPECT_GE(outcomes[1].notes[1].afterMs, 900) << "back once its restart is over";

    EXPECT_EQ(outcomes[2].state, VerifyState::NotBack);
    ASSERT_EQ(Kinds(outcomes[2]), (std::vector<Kind>{Kind::Silent, Kind::Back, Kind::ReadBackFailed}));
    EXPECT_EQ(outcomes[2].notes[2].result.code, ResultCode::Timeout);
    EXPECT_TRUE(OnlyReadBackFailed(outcomes[2]));
    EXPECT_EQ(outcomes[2].result.code, ResultCode::Timeout) << "the last failure of reading it back";

    EXPECT_EQ(outcomes[3].state, VerifyState::NotBack);
    ASSERT_EQ(Kinds(outcomes[3]), (std::vector<Kind>{Kind::NotConnected}));
    EXPECT_EQ(outcomes[3].notes[0].result.code, ResultCode::Connection);
    EXPECT_EQ(outcomes[3].notes[0].result.cause, wxString(strerror(ECONNREFUSED)));
    EXPECT_FALSE(OnlyReadBackFailed(outcomes[3]));

    EXPECT_EQ(outcomes[4].state, VerifyState::NotBack);
    EXPECT_EQ(Kinds(outcomes[4]), (std::vector<Kind>{Kind::Silent}));
    EXPECT_FALSE(OnlyReadBackFailed(outcomes[4]));
}

}  // namespace
