// Waiting for restarted devices: many at once, each asked once per round, and where a
// device answered over TCP.

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "Exchange.h"
#include "Frame.h"
#include "LibState.h"
#include "Payload.h"
#include "Routes.h"
#include "Transport.h"

using namespace velmoralib;

namespace {

bool SameRemote(const sockaddr_in& remote, const ConnectionEntry& where)
{
    return std::memcmp(&remote.sin_addr, where.address, 4) == 0 && ntohs(remote.sin_port) == where.port;
}

// An open connection to `where`, or null; those its peer closed (it restarted) are dropped here.
SocketEntry* OpenConnectionTo(const ConnectionEntry& where)
{
    SocketEntry* matching[1];
    for (SocketEntry *entry = socketList, *next; entry; entry = next)
    {
        next = entry->next;
        matching[0] = entry;
        if (SameRemote(entry->remote, where) && KeepOpenConnections(matching, 1) == 1)
            return entry;
    }
    return nullptr;
}

// The datagram socket of every route lookup, kept for the next: a verification looks up the
// new address of each device of a batch, and a socket made and closed for each lookup costs
// more than the lookup itself.
int routeProbe = -1;

}  // namespace

int VelmoraLib_ProbeDevices(const DeviceId* ids, int count, int waitMs, uint8_t* answered, uint32_t* upSeconds,
                            const ConnectionEntry* at)
{
    valueDelivered = true;
    if (count < 0 || waitMs < 0 || (count > 0 && (!ids || !answered)))
        return VELMORALIB_ERR_PARAMETER;
    DropReadAhead();
    std::fill(answered, answered + count, 0);
    for (int i = 0; i < count; ++i)
    {
        BuildRequestHeader(frameBuffer, sequenceNumber, VELMORALIB_OP_GET, ids[i], ATTR_POWER_UP_TIME, 0);
        // A restarted device has lost its route: without `at` it is asked over every
        // connection, which for many devices is every device asked for every other.
        if (at && modeFlag == VELMORALIB_TCP_MODE)
        {
            if (SocketEntry* connection = OpenConnectionTo(at[i]))
                SendTcp(connection, frameBuffer, RequestLength(frameBuffer), true);
            continue;
        }
        // Over TCP without any connection nobody can answer: the wait below finds that out.
        if (!SendFrame() && modeFlag == VELMORALIB_UDP_MODE)
            return VELMORALIB_ERR_SOCKET;
    }
    int waiting = count;
    const Deadline limit(waitMs);
    while (waiting > 0 && !limit.Expired())
    {
        const int received = ReceiveFrame(limit.RemainingMs(), limit);
        if (received == 0)
            break;
        if (!IsCompleteResponse(frameBuffer, received))
            continue;
        for (int i = 0; i < count; ++i)
        {
            if (answered[i] ||
                !MatchResponse(frameBuffer, sequenceNumber, VELMORALIB_OP_GET, ids[i], ATTR_POWER_UP_TIME))
                continue;
            answered[i] = 1;
            --waiting;
            if (upSeconds && ResponseStatus(frameBuffer) == VELMORALIB_STATUS_SUCCESS &&
                ResponsePayloadLength(frameBuffer) == 4)
                upSeconds[i] = ReadBe32(ResponsePayload(frameBuffer));
            break;
        }
    }
    // Nobody could even be asked (no connection yet): the wait is kept all the same, with the
    // wait handler running, so that a caller's rounds keep their pace and its window paints.
    if (waiting > 0)
        PollUntil(nullptr, 0, limit);
    return VELMORALIB_OK;
}

int VelmoraLib_TcpPeerOf(DeviceId id, ConnectionEntry* where)
{
    SocketEntry* route[kMaxPeersPerId];
    if (!where || modeFlag != VELMORALIB_TCP_MODE || RouteOf(id, route) == 0)
        return VELMORALIB_ERR_PARAMETER;
    std::memcpy(where->address, &route[0]->remote.sin_addr, 4);
    where->port = ntohs(route[0]->remote.sin_port);
    return VELMORALIB_OK;
}

bool VelmoraLib_IsConnected(const ConnectionEntry* where)
{
    return where && modeFlag == VELMORALIB_TCP_MODE && OpenConnectionTo(*where);
}

bool VelmoraLib_IsRoutable(const uint8_t* address)
{
    if (!address)
        return false;
    // Connecting a datagram socket only looks the route up: nothing is sent. Connecting it
    // again looks up the next.
    if (routeProbe < 0)
        routeProbe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(VELMORALIB_PORT_TCP_DEFAULT);
    std::memcpy(&remote.sin_addr, address, 4);
    return routeProbe >= 0 && connect(routeProbe, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
}
