#include "Deadline.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace velmoralib {

Deadline::Deadline(int milliseconds) : end(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds))
{
}

int Deadline::RemainingMs() const
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

int Deadline::Cap(int milliseconds) const { return std::min(milliseconds, RemainingMs()); }

int PollUntil(pollfd* fds, int count, const Deadline& limit)
{
    int ready;
    while ((ready = poll(fds, count, limit.RemainingMs())) < 0 && errno == EINTR)
    {
    }
    return ready;
}

}  // namespace velmoralib
