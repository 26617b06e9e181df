#include "Routes.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace velmoralib {

namespace {

// Beyond this many IDs (a flood of made-up answers) nothing more is learnt, and requests to
// the IDs left out go everywhere, as to any unknown ID.
constexpr size_t kMaxRoutedIds = 8192;

bool SamePeer(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Per ID, the first socket each sender answered through.
std::unordered_map<DeviceId, std::vector<FrameOrigin>> routes;

}  // namespace

void ForgetRoutes() { routes.clear(); }

void LearnRoute(DeviceId id, const FrameOrigin& origin)
{
    auto found = routes.find(id);
    if (found == routes.end())
    {
        if (routes.size() < kMaxRoutedIds)
            routes[id].push_back(origin);
        return;
    }
    std::vector<FrameOrigin>& origins = found->second;
    // A dropped connection reaches nobody any more: a device restarted and connected to
    // again, or one gone for good, must not count as a second device of the ID.
    origins.erase(std::remove_if(origins.begin(), origins.end(),
                                 [](const FrameOrigin& kept) { return !FindSocketEntry(kept.socket); }),
                  origins.end());
    // The same device reached through two sockets (two interfaces on one LAN, or connected
    // twice) is still one device.
    bool known = std::any_of(origins.begin(), origins.end(),
                             [&](const FrameOrigin& kept) { return SamePeer(kept.peer, origin.peer); });
    if (!known && origins.size() < static_cast<size_t>(kMaxPeersPerId))
        origins.push_back(origin);
}

int RouteOf(DeviceId id, SocketEntry* (&sockets)[kMaxPeersPerId])
{
    const auto found = routes.find(id);
    if (found == routes.end())
        return 0;
    int count = 0;
    for (const FrameOrigin& origin : found->second)
    {
        SocketEntry* entry = FindSocketEntry(origin.socket);
        if (entry && std::find(sockets, sockets + count, entry) == sockets + count)
            sockets[count++] = entry;
    }
    return count;
}

int PeersOf(DeviceId id)
{
    const auto found = routes.find(id);
    if (found == routes.end())
        return 0;
    return static_cast<int>(std::count_if(found->second.begin(), found->second.end(),
                                          [](const FrameOrigin& origin) { return FindSocketEntry(origin.socket); }));
}

}  // namespace velmoralib
