// The deadline-and-poll helper on its own, over a pipe.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sys/time.h>
#include <unistd.h>

#include "Deadline.h"
#include "VelmoraLib.h"

namespace {

using velmoralib::Deadline;
using velmoralib::PollUntil;
using Clock = std::chrono::steady_clock;

// Times PollUntil on the read end of a pipe and checks both its result, 1 for a ready descriptor
// and 0 once the Deadline has run out, and how long it blocked. The steady clock keeps a change of
// system time out of the measurement. Waits are disturbed from outside by SignalRain and from
// inside by a registered wait handler. Signal action and timer belong to the whole process, so
// SignalRain puts both back when its case ends.
double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Pipe
{
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe()
    {
        close(ends[0]);
        close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

// Signals every 20 ms while it lives, with a handler that does nothing.
class SignalRain
{
public:
    SignalRain()
    {
        // The handler goes in before the timer starts, because SIGALRM without one ends the
        // process.
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigaction(SIGALRM, &action, &previous);
        itimerval every{{0, 20000}, {0, 20000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~SignalRain()
    {
        // The timer stops first, so that no later signal meets the restored action, which by
        // default ends the process.
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous, nullptr);
    }

private:
    struct sigaction previous = {};
};

}  // namespace

TEST(Deadline, CountsDownAndCapsWaits)
{
    Deadline limit(200);
    EXPECT_FALSE(limit.Expired());
    EXPECT_GT(limit.RemainingMs(), 150);
    EXPECT_LE(limit.RemainingMs(), 200);
    EXPECT_EQ(limit.Cap(50), 50);
    EXPECT_LE(limit.Cap(1000), 200);
    EXPECT_EQ(Deadline(0).RemainingMs(), 0);
    // A negative limit counts as already over, and Cap gives 0 for it: poll() would take a
    // negative timeout as a wait without end.
    EXPECT_TRUE(Deadline(-5).Expired());
    EXPECT_EQ(Deadline(-5).Cap(100), 0);
}

TEST(Deadline, PollEndsWhenReadyOrWhenTheTimeIsUp)
{
    struct Case
    {
        const char* what;
        bool written;
        bool signals;
        int expected;
        double atLeastMs;
        double belowMs;
    };
    const Case cases[] = {
        {"readable at once", true, false, 1, 0, 100},
        {"silent", false, false, 0, 295, 1000},
        {"silent under a rain of signals", false, true, 0, 295, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Pipe line;
        if (c.written)
        {
            ASSERT_EQ(write(line.ends[1], "x", 1), 1);
        }
        pollfd fd{line.ends[0], POLLIN, 0};
        // About 15 signals fall into the 300 ms. Returning at the first interruption would miss
        // the 295 ms floor, and starting over with the full 300 ms each time would never finish.
        std::unique_ptr<SignalRain> rain(c.signals ? new SignalRain : nullptr);
        auto start = Clock::now();
        EXPECT_EQ(PollUntil(&fd, 1, Deadline(300)), c.expected);
        double waited = MillisecondsSince(start);
        EXPECT_GE(waited, c.atLeastMs);
        EXPECT_LT(waited, c.belowMs);
    }
}

// A wait handler runs in slices of the wait, which neither ends early nor stretches for it;
// an answer that comes meanwhile ends the wait.
TEST(Deadline, WaitHandlerRunsWhilePollWaits)
{
    struct Handler
    {
        int calls = 0;
        int writeAt = -1;  // the call that makes the pipe readable; -1 none
        int writeEnd = -1;

        static void Run(void* context)
        {
            auto* handler = static_cast<Handler*>(context);
            // Calls count from 1, so -1 never matches; with 3, the third call writes the byte.
            if (++handler->calls == handler->writeAt)
            {
                EXPECT_EQ(write(handler->writeEnd, "x", 1), 1);
            }
        }
    };
    for (const int writeAt : {-1, 3})
    {
        SCOPED_TRACE(writeAt);
        Pipe line;
        Handler handler{0, writeAt, line.ends[1]};
        VelmoraLib_SetWaitHandler(Handler::Run, &handler);
        pollfd fd{line.ends[0], POLLIN, 0};
        const auto start = Clock::now();
        // With a writer the limit lies beyond the 4000 ms checked below, so only the byte can end
        // the wait in time.
        const int ready = PollUntil(&fd, 1, Deadline(writeAt < 0 ? 300 : 5000));
        const double waited = MillisecondsSince(start);
        // The handler is a local of this pass, so its address is withdrawn before it goes out of
        // scope.
        VelmoraLib_SetWaitHandler(nullptr, nullptr);
        if (writeAt < 0)
        {
            EXPECT_EQ(ready, 0);
            EXPECT_GE(waited, 295);
            EXPECT_LT(waited, 1000);
            // Every 50 ms or so; a loaded machine stretches the slices.
            EXPECT_GE(handler.calls, 3);
        }
        else
        {
            EXPECT_EQ(ready, 1);
            EXPECT_EQ(handler.calls, 3);
            EXPECT_LT(waited, 4000) << "the readable pipe did not end the wait";
        }
    }
    // Removed, it is called no more.
    Pipe line;
    pollfd fd{line.ends[0], POLLIN, 0};
    int calls = 0;
    VelmoraLib_SetWaitHandler([](void* count) { ++*static_cast<int*>(count); }, &calls);
    VelmoraLib_SetWaitHandler(nullptr, nullptr);
    // 120 ms spans two slices of about 50 ms, enough for a handler still registered to be called.
    EXPECT_EQ(PollUntil(&fd, 1, Deadline(120)), 0);
    EXPECT_EQ(calls, 0);
}
