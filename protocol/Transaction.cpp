// One request and its response, and the device search, in either transport mode.

#include <cstring>

#include "Exchange.h"
#include "Frame.h"
#include "LibState.h"
#include "Payload.h"
#include "SearchList.h"
#include "Transport.h"

using namespace velmoralib;

namespace {

constexpr int kUdpTries = 3;
constexpr int kUdpSearchRounds = 3;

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
            return false;
        if (IsCompleteResponse(frameBuffer, received) && wanted())
            return true;
    }
    return false;
}

}  // namespace

namespace velmoralib {

int TriesPerRequest() { return modeFlag == VELMORALIB_TCP_MODE ? 1 : kUdpTries; }

bool SendFrame()
{
    int length = RequestLength(frameBuffer);
    if (modeFlag == VELMORALIB_TCP_MODE)
        return SendToAllTcp(frameBuffer, length) != 0;
    // Only a search opens the broadcast sockets, and a device addressed by its ID needs none.
    if (!socketList)
        OpenUdpSockets();
    SendToAllUdp(frameBuffer, length);
    return true;
}

int ReceiveFrame(int timeoutMs, const Deadline& limit)
{
    if (modeFlag == VELMORALIB_TCP_MODE)
        return ReceiveTcpFrame(timeoutMs, frameBuffer, limit);
    return ReceiveUdp(timeoutMs, frameBuffer, VELMORALIB_FRAME_SIZE);
}

}  // namespace velmoralib

int VelmoraLib_Transact(int operation, DeviceId id, int attribute, int length, const void* payload)
{
    valueDelivered = true;
    if (length < 0 || length > VELMORALIB_MAX_PAYLOAD || (length > 0 && !payload))
        return VELMORALIB_ERR_PARAMETER;
    int result;
    if (TakeReadAhead(operation, id, attribute, length, &result))
        return result;
    for (int attempt = 0; attempt < TriesPerRequest(); ++attempt)
    {
        // Rebuilt for every try: what arrived in between overwrote the frame buffer.
        BuildRequest(operation, id, attribute, length, payload);
        if (!SendFrame())
            return VELMORALIB_ERR_CONNECTION;
        // A device that resets does not answer.
        if (attribute == ATTR_RESET)
            return VELMORALIB_OK;
        if (AwaitResponse([&] { return MatchResponse(frameBuffer, sequenceNumber, operation, id, attribute); }))
            return ResultFromStatus(ResponseStatus(frameBuffer));
    }
    return VELMORALIB_ERR_TIMEOUT;
}

int VelmoraLib_Search(SearchResult** result)
{
    valueDelivered = true;
    if (!result)
        return VELMORALIB_ERR_PARAMETER;
    int rounds = 1;
    if (modeFlag == VELMORALIB_UDP_MODE)
    {
        CloseAllSockets();
        OpenUdpSockets();
        rounds = kUdpSearchRounds;
    }
    else if (modeFlag != VELMORALIB_TCP_MODE)
        return VELMORALIB_ERR_EXECUTE_FAILED;

    DropReadAhead();
    auto* found = reinterpret_cast<SearchResult*>(resultBuffer);
    searchList.Start(found);
    for (int round = 0; round < rounds; ++round)
    {
        int length = searchList.ListIds(frameBuffer + kRequestHeaderSize);
        BuildRequestHeader(frameBuffer, sequenceNumber, VELMORALIB_OP_SEARCH, 0, ATTR_NONE, length);
        if (!SendFrame())
            return VELMORALIB_ERR_TIMEOUT;
        AwaitResponse([] {
            if (IsSearchAnswer(frameBuffer, sequenceNumber))
                searchList.Add(ResponseDeviceId(frameBuffer));
            return false;
        });
    }
    if (found->count == 0)
        return VELMORALIB_ERR_TIMEOUT;
    *result = found;
    return VELMORALIB_OK;
}

uint32_t VelmoraLib_SearchOverflow() { return searchList.Overflow(); }
