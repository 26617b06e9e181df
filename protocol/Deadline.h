#pragma once

// A point in time that bounds a whole wait, and poll() that keeps to it. Shared by the
// sockets of the protocol and the serial port of the firmware upload.

#include <chrono>
#include <poll.h>

namespace velmoralib {

class Deadline
{
public:
    explicit Deadline(int milliseconds);
    bool Expired() const { return RemainingMs() == 0; }
    // Whole milliseconds left, rounded up, 0 once it has passed.
    int RemainingMs() const;
    // `milliseconds`, shortened to what is left.
    int Cap(int milliseconds) const;

private:
    std::chrono::steady_clock::time_point end;
};

// poll() until one of `fds` is ready or `limit` passes. Signals neither end the wait early
// nor stretch it. Returns poll()'s count of ready descriptors, 0 when the time ran out, or
// a negative value when the wait failed. Once the call under way is abandoned (see
// VelmoraLib_Abandon), an `abandonable` wait returns 0 at once; the rest of a frame that has
// begun to arrive is still waited for, so that a connection's stream stays whole.
int PollUntil(pollfd* fds, int count, const Deadline& limit, bool abandonable = true);

// Set by VelmoraLib_Abandon from inside a wait, for the call under way.
bool CallAbandoned();

// Marks one public call that waits: it starts unabandoned, and leaves no abandonment
// behind for the next wait (a serial line's, say).
class AbandonableCall
{
public:
    AbandonableCall();
    ~AbandonableCall();
    AbandonableCall(const AbandonableCall&) = delete;
    AbandonableCall& operator=(const AbandonableCall&) = delete;
};

}  // namespace velmoralib
