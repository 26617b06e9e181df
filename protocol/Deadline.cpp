/*
 * Turns a time limit into an end point on the steady clock and polls against what is left of it.
 * While a wait handler is set, the poll runs in slices and the handler is called between them,
 * where it can abandon the call.
 */
#include "Deadline.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "VelmoraLib.h"

namespace velmoralib {

Deadline::Deadline(int milliseconds) : end(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds))
{
}

int Deadline::RemainingMs() const
{
    // Rounded down, a last 0.4 ms would read as 0 and Expired() would be true too early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

int Deadline::Cap(int milliseconds) const { return std::min(milliseconds, RemainingMs()); }

namespace {

constexpr int kWaitHandlerMs = 50;

VelmoraLibWait waitHandler = nullptr;
void* waitContext = nullptr;
bool abandoned = false;

}  // namespace

int PollUntil(pollfd* fds, int count, const Deadline& limit, bool abandonable)
{
    for (;;)
    {
        if (abandoned && abandonable)
            return 0;
        const int ready = poll(fds, count, waitHandler ? limit.Cap(kWaitHandlerMs) : limit.RemainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        // With a handler set, 0 from poll() may only mean that a slice ended: a limit of 120 ms
        // takes about 50, 50 and 20.
        if (ready != 0 || !waitHandler || limit.Expired())
            return ready;
        waitHandler(waitContext);
    }
}

bool CallAbandoned() { return abandoned; }

AbandonableCall::AbandonableCall() { abandoned = false; }

AbandonableCall::~AbandonableCall() { abandoned = false; }

}  // namespace velmoralib

void VelmoraLib_Abandon() { velmoralib::abandoned = true; }

void VelmoraLib_SetWaitHandler(VelmoraLibWait wait, void* context)
{
    velmoralib::waitHandler = wait;
    velmoralib::waitContext = context;
}
