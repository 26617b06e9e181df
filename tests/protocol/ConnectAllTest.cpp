// Many TCP connects at once, on loopback: what each address gets, its own time-out, the
// bound on attempts in flight, and a process short of descriptors.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LibState.h"
#include "LoopbackPeer.h"
#include "VelmoraLib.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listener on loopback; with `hanging`, its one place in the queue is taken, so that the
// system drops every further SYN and a connect to it neither succeeds nor fails.
struct Listener
{
    explicit Listener(bool hanging = false)
    {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port = BindToLoopback(socket);
        listen(socket, hanging ? 0 : 4096);
        if (!hanging)
            return;
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Listener()
    {
        if (filler >= 0)
            close(filler);
        close(socket);
    }

    int socket = -1;
    int filler = -1;
    int port = 0;
};

int ClosedPort()
{
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int port = BindToLoopback(probe);
    close(probe);
    return port;
}

VelmoraLibConnectTarget Target(int port, int timeoutMs = 1000)
{
    VelmoraLibConnectTarget target{};
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(target.where.address, loopback, 4);
    target.where.port = static_cast<uint16_t>(port);
    target.timeoutMs = timeoutMs;
    target.result = 99;
    return target;
}

std::vector<int> Results(const std::vector<VelmoraLibConnectTarget>& targets)
{
    std::vector<int> results;
    for (const VelmoraLibConnectTarget& target : targets)
        results.push_back(target.result);
    return results;
}

int ConnectionCount()
{
    int count = 0;
    for (SocketEntry* entry = velmoralib::socketList; entry; entry = entry->next)
        ++count;
    return count;
}

int reportedErrors = 0;
void CountError(const char*) { ++reportedErrors; }

class ConnectAllTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VelmoraLib_Init();
        ASSERT_EQ(VelmoraLib_SetMode(VELMORALIB_TCP_MODE), VELMORALIB_OK);
    }
    void TearDown() override { VelmoraLib_SetMode(VELMORALIB_UDP_MODE); }
};

TEST_F(ConnectAllTest, EachAddressGetsItsOwnResultAndEachConnectionIsKept)
{
    Listener open;
    Listener hanging(true);
    const int closed = ClosedPort();
    std::vector<VelmoraLibConnectTarget> targets = {Target(open.port), Target(closed), Target(hanging.port, 200),
                                                    Target(open.port), Target(closed)};
    ASSERT_EQ(VelmoraLib_ConnectAll(targets.data(), int(targets.size())), VELMORALIB_OK);
    EXPECT_EQ(Results(targets), (std::vector<int>{0, -5, -5, 0, -5}));
    ASSERT_EQ(ConnectionCount(), 2);
    for (SocketEntry* entry = velmoralib::socketList; entry; entry = entry->next)
    {
        EXPECT_EQ(ntohs(entry->remote.sin_port), open.port) << "the remote as VelmoraLib_Connect keeps it";
        EXPECT_EQ(ntohl(entry->remote.sin_addr.s_addr), INADDR_LOOPBACK);
    }
}

TEST_F(ConnectAllTest, RefusedArgumentsTryNothing)
{
    Listener open;
    std::vector<VelmoraLibConnectTarget> targets = {Target(open.port), Target(open.port, 0)};
    EXPECT_EQ(VelmoraLib_ConnectAll(targets.data(), 2), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_ConnectAll(targets.data(), -1), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_ConnectAll(nullptr, 1), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(Results(targets), (std::vector<int>{99, 99}));
    EXPECT_EQ(ConnectionCount(), 0);
    EXPECT_EQ(VelmoraLib_ConnectAll(nullptr, 0), VELMORALIB_OK);
}

struct Progress
{
    std::vector<int> finished;
    int stopAt = -1;  // asks to stop once this many have finished; -1 never

    static bool Note(void* context, int finished, int count)
    {
        auto* progress = static_cast<Progress*>(context);
        progress->finished.push_back(finished);
        EXPECT_LE(finished, count);
        return progress->stopAt < 0 || finished < progress->stopAt;
    }
};

// More attempts than are let in flight at once, every one of them hanging: they end in
// waves of their time-out, not one after the other, and the progress counts them.
TEST_F(ConnectAllTest, HangingAttemptsEndInWavesOfTheirTimeout)
{
    Listener hanging(true);
    constexpr int kCount = 2 * VELMORALIB_CONNECTS_IN_FLIGHT + 10;
    constexpr int kTimeoutMs = 300;
    std::vector<VelmoraLibConnectTarget> targets(kCount, Target(hanging.port, kTimeoutMs));
    Progress progress;
    const auto start = Clock::now();
    ASSERT_EQ(VelmoraLib_ConnectAll(targets.data(), kCount, Progress::Note, &progress), VELMORALIB_OK);
    const double waitedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_EQ(Results(targets), std::vector<int>(kCount, VELMORALIB_ERR_CONNECTION));
    // Three waves; one attempt after the other would take 156 s.
    EXPECT_GE(waitedMs, 3 * kTimeoutMs);
    EXPECT_LT(waitedMs, 10 * kTimeoutMs);
    // Every 50 ms or so: a loaded machine stretches the slices, but not to a wave each.
    EXPECT_GE(progress.finished.size(), size_t(3 * kTimeoutMs / 50 / 3))
        << "progress runs while attempts are under way";
    EXPECT_TRUE(std::is_sorted(progress.finished.begin(), progress.finished.end()));
    EXPECT_EQ(progress.finished.back(), kCount);
}

// Asked to stop, it starts no more attempts and gives up those under way: the connections
// made so far are kept, every other target is -1, and nothing is left open.
TEST_F(ConnectAllTest, StoppingGivesUpWhatIsNotFinished)
{
    Listener open;
    Listener hanging(true);
    std::vector<VelmoraLibConnectTarget> targets = {Target(open.port), Target(open.port)};
    targets.resize(targets.size() + 2 * VELMORALIB_CONNECTS_IN_FLIGHT, Target(hanging.port, 60000));
    Progress progress;
    progress.stopAt = 2;
    const auto start = Clock::now();
    ASSERT_EQ(VelmoraLib_ConnectAll(targets.data(), int(targets.size()), Progress::Note, &progress), VELMORALIB_OK);
    const double waitedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_LT(waitedMs, 30000) << "it waited out the attempts' time-out";
    EXPECT_EQ(progress.finished.back(), 2);
    std::vector<int> expected(targets.size(), VELMORALIB_ERR_TIMEOUT);
    expected[0] = expected[1] = VELMORALIB_OK;
    EXPECT_EQ(Results(targets), expected);
    EXPECT_EQ(ConnectionCount(), 2);
    // The given-up attempts' descriptors were closed: a new socket gets a low number again.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_LT(probe, 64);
    close(probe);
}

// Run in a child process, whose descriptor limit stays lowered: 0 when all went as it should.
int ConnectWithFewDescriptors()
{
    Listener open;
    Listener hanging(true);
    constexpr rlimit kFew{64, 64};
    setrlimit(RLIMIT_NOFILE, &kFew);
    VelmoraLib_Init();
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    VelmoraLib_SetErrorHandler(CountError);
    std::vector<VelmoraLibConnectTarget> unanswered(300, Target(hanging.port, 100));
    VelmoraLib_ConnectAll(unanswered.data(), 300);
    int wrong = 0;
    for (const VelmoraLibConnectTarget& target : unanswered)
        wrong += target.result != VELMORALIB_ERR_CONNECTION;
    std::vector<VelmoraLibConnectTarget> kept(100, Target(open.port));
    VelmoraLib_ConnectAll(kept.data(), 100);
    const int connected = ConnectionCount();
    int untried = 0;
    for (const VelmoraLibConnectTarget& target : kept)
        untried += target.result == VELMORALIB_ERR_EXECUTE_FAILED;
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    std::fprintf(stderr, "wrong=%d connected=%d untried=%d reports=%d\n", wrong, connected, untried, reportedErrors);
    return wrong == 0 && connected > 30 && connected + untried == 100 && reportedErrors == 1 ? 0 : 1;
}

// With few descriptors left, attempts wait for one under way to free its own; once every
// descriptor holds a connection, the rest fail with one report.
TEST(ConnectAllShortOfDescriptors, AttemptsWaitForDescriptorsThenFailWithOneReport)
{
    EXPECT_EXIT(std::exit(ConnectWithFewDescriptors()), testing::ExitedWithCode(0), "wrong=0");
}

}  // namespace
