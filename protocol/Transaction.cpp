// One request and its response, and the device search, in either transport mode.

#include <cstring>
#include <unordered_set>

#include "Exchange.h"
#include "Frame.h"
#include "LibState.h"
#include "Payload.h"
#include "Routes.h"
#include "SearchList.h"
#include "Transport.h"

using namespace velmoralib;

namespace {

constexpr int kUdpTries = 3;
constexpr int kUdpSearchRounds = 3;
// However many frames a flood has queued, asking who answers as an ID stops after these.
constexpr int kMaxWaitingFramesTaken = 256;

SearchList searchList;

void BuildRequest(int operation, DeviceId id, int attribute, int length, const void* payload)
{
    BuildRequestHeader(frameBuffer, sequenceNumber, operation, id, attribute, length);
    if (length > 0)
        std::memcpy(frameBuffer + kRequestHeaderSize, payload, length);
}

// Reads responses into the frame buffer until `wanted` takes one (true), or the line
// falls silent for kSilenceMs or the wait reaches its limit (false).
template <typename Wanted>
bool AwaitResponse(Wanted wanted)
{
    Deadline limit(kWaitLimitMs);
    while (!limit.Expired())
    {
        int received = ReceiveFrame(limit.Cap(kSilenceMs), limit);
        if (received == 0)
            break;
        if (IsCompleteResponse(frameBuffer, received))
        {
            if (wanted())
                return true;
        }
        else if (received >= kResponseHeaderSize && IsOwnResponse(frameBuffer, sequenceNumber))
            NoteHeard(VELMORALIB_HEARD_MALFORMED);
    }
    ++counters.silentWaits;
    return false;
}

// Whether every open connection is among those that answered.
bool EveryConnectionAnswered(const std::unordered_set<uint32_t>& answered)
{
    size_t open = 0;
    for (SocketEntry* entry = socketList; entry; entry = entry->next, ++open)
    {
        if (open >= answered.size() || !answered.count(entry->serial))
            return false;
    }
    return true;
}

}  // namespace

namespace velmoralib {

int UnsentResult() { return modeFlag == VELMORALIB_TCP_MODE ? VELMORALIB_ERR_CONNECTION : VELMORALIB_ERR_SOCKET; }

int TriesPerRequest() { return modeFlag == VELMORALIB_TCP_MODE ? 1 : kUdpTries; }

bool SendFrame(bool answerExpected)
{
    const int length = RequestLength(frameBuffer);
    const bool tcp = modeFlag == VELMORALIB_TCP_MODE;
    // Only a search opens the broadcast sockets, and a device addressed by its ID needs none.
    if (!tcp && !socketList && !OpenUdpSockets())
        return false;
    SocketEntry* route[kMaxPeersPerId];
    int routed =
        RequestOperation(frameBuffer) == VELMORALIB_OP_SEARCH ? 0 : RouteOf(RequestDeviceId(frameBuffer), route);
    if (tcp)
        routed = KeepOpenConnections(route, routed);
    // By broadcast the route is the interface the device answered through, not its
    // address: a converter still at its factory address on another subnet, or one whose
    // address was just changed, cannot be reached by unicast, but hears every broadcast.
    bool sent = false;
    for (int i = 0; i < routed; ++i)
    {
        if (tcp)
            sent = SendTcp(route[i], frameBuffer, length, answerExpected) || sent;
        else
        {
            SendUdp(route[i], frameBuffer, length);
            sent = true;
        }
    }
    if (sent)
        return true;
    // Not heard from, or its connection lost (it may answer on another, made since).
    if (tcp)
        return SendToAllTcp(frameBuffer, length, answerExpected) != 0;
    SendToAllUdp(frameBuffer, length);
    return true;
}

int ReceiveFrame(int timeoutMs, const Deadline& limit)
{
    const int received = modeFlag == VELMORALIB_TCP_MODE ? ReceiveTcpFrame(timeoutMs, frameBuffer, limit)
                                                         : ReceiveUdp(timeoutMs, frameBuffer, VELMORALIB_FRAME_SIZE);
    if (received > 0 && IsCompleteResponse(frameBuffer, received) && IsOwnResponse(frameBuffer, sequenceNumber))
        LearnRoute(ResponseDeviceId(frameBuffer), receivedFrom);
    return received;
}

}  // namespace velmoralib

int VelmoraLib_Transact(int operation, DeviceId id, int attribute, int length, const void* payload)
{
    valueDelivered = true;
    heard = VELMORALIB_HEARD_NOTHING;
    if (length < 0 || length > VELMORALIB_MAX_PAYLOAD || (length > 0 && !payload))
        return VELMORALIB_ERR_PARAMETER;
    int result;
    if (TakeReadAhead(operation, id, attribute, length, &result))
        return result;
    AbandonableCall call;
    for (int attempt = 0; attempt < TriesPerRequest(); ++attempt)
    {
        // Rebuilt for every try: what arrived in between overwrote the frame buffer.
        BuildRequest(operation, id, attribute, length, payload);
        // A device that resets does not answer.
        if (!SendFrame(attribute != ATTR_RESET))
            return UnsentResult();
        if (attribute == ATTR_RESET)
            return VELMORALIB_OK;
        if (AwaitResponse([&] {
                if (MatchResponse(frameBuffer, sequenceNumber, operation, id, attribute))
                    return true;
                NoteHeard(ResponseMismatch(frameBuffer, sequenceNumber, operation, id, attribute));
                return false;
            }))
        {
            heard = VELMORALIB_HEARD_NOTHING;
            return ResultFromStatus(ResponseStatus(frameBuffer));
        }
        if (CallAbandoned())
            return VELMORALIB_ERR_ABANDONED;
    }
    return VELMORALIB_ERR_TIMEOUT;
}

int VelmoraLib_Search(SearchResult** result)
{
    valueDelivered = true;
    heard = VELMORALIB_HEARD_NOTHING;
    if (!result)
        return VELMORALIB_ERR_PARAMETER;
    int rounds = 1;
    if (modeFlag == VELMORALIB_UDP_MODE)
    {
        CloseAllSockets();
        if (!OpenUdpSockets())
            return VELMORALIB_ERR_SOCKET;
        rounds = kUdpSearchRounds;
    }
    else if (modeFlag != VELMORALIB_TCP_MODE)
        return VELMORALIB_ERR_EXECUTE_FAILED;

    DropReadAhead();
    ForgetRoutes();
    AbandonableCall call;
    auto* found = reinterpret_cast<SearchResult*>(resultBuffer);
    searchList.Start(found);
    for (int round = 0; round < rounds; ++round)
    {
        int length = searchList.ListIds(frameBuffer + kRequestHeaderSize);
        BuildRequestHeader(frameBuffer, sequenceNumber, VELMORALIB_OP_SEARCH, 0, ATTR_NONE, length);
        if (!SendFrame())
            return VELMORALIB_ERR_TIMEOUT;
        std::unordered_set<uint32_t> answered;
        AwaitResponse([&answered] {
            if (!IsSearchAnswer(frameBuffer, sequenceNumber))
            {
                // Any ID may answer a search: only another sequence number or request tells.
                NoteHeard(ResponseMismatch(frameBuffer, sequenceNumber, VELMORALIB_OP_SEARCH,
                                           ResponseDeviceId(frameBuffer), ResponseAttribute(frameBuffer)));
                return false;
            }
            searchList.Add(ResponseDeviceId(frameBuffer));
            answered.insert(receivedFrom.socket);
            // A connection reaches one device: once each has answered, no one is left to
            // wait for. A broadcast never knows who else may answer.
            return modeFlag == VELMORALIB_TCP_MODE && EveryConnectionAnswered(answered);
        });
        if (CallAbandoned())
            return VELMORALIB_ERR_ABANDONED;
    }
    if (found->count == 0)
        return VELMORALIB_ERR_TIMEOUT;
    *result = found;
    return VELMORALIB_OK;
}

uint32_t VelmoraLib_SearchOverflow() { return searchList.Overflow(); }

bool VelmoraLib_SearchOverflowCapped() { return searchList.OverflowCapped(); }

int VelmoraLib_LastHeard() { return heard; }

int VelmoraLib_AnsweringPeers(DeviceId id)
{
    // A second device of the ID may have answered after the first one's answer ended the
    // wait: its answer is waiting still, and counts. Taken without waiting for more; none
    // is wanted, as every request before this call has had its answer or its time-out.
    // A connection reaches one device, so over TCP only one that owes an answer may hold
    // one; a broadcast may have reached any device.
    if (modeFlag == VELMORALIB_TCP_MODE && !AnswerDueOnAnyConnection())
        return PeersOf(id);
    const Deadline limit(kWaitLimitMs);
    for (int taken = 0; taken < kMaxWaitingFramesTaken && ReceiveFrame(0, limit) != 0; ++taken)
    {
    }
    return PeersOf(id);
}
