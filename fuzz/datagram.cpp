// Datagram checks and matching: every field of a received datagram is the network's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Frame.h"
#include "SearchList.h"

using namespace velmoralib;

namespace {

constexpr int32_t kSequence = 0x4711;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto searchList = std::make_unique<SearchList>();
    static SearchResult found;
    uint8_t frame[VELMORALIB_FRAME_SIZE] = {};
    std::memcpy(frame, data, std::min<size_t>(size, sizeof frame));
    // The real length of the datagram, as a read that may cut it off reports it.
    int received = static_cast<int>(std::min<size_t>(size, 65535));
    if (!IsCompleteResponse(frame, received))
        return 0;
    if (received > VELMORALIB_FRAME_SIZE || kResponseHeaderSize + ResponsePayloadLength(frame) > received)
        __builtin_trap();
    if (MatchResponse(frame, kSequence, VELMORALIB_OP_GET, 0x01020304, 12))
        ResultFromStatus(ResponseStatus(frame));
    if (found.count == 0 || found.count >= VELMORALIB_MAX_SEARCH_IDS)
        searchList->Start(&found);
    if (IsSearchAnswer(frame, kSequence))
        searchList->Add(ResponseDeviceId(frame));
    uint8_t request[VELMORALIB_MAX_PAYLOAD];
    if (searchList->ListIds(request) > VELMORALIB_MAX_PAYLOAD)
        __builtin_trap();
    return 0;
}
