// Each attribute decoder over a payload of any length and content. The first byte picks
// the decoder; the payload lies in a heap block of its exact size, so that any read
// beyond it is caught, and so does the result buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Payload.h"

using namespace velmoralib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 + 1485)
        return 0;
    std::vector<uint8_t> payload(data + 1, data + size);
    const int length = static_cast<int>(payload.size());
    std::vector<uint8_t> result(VELMORALIB_RESULT_SIZE);
    uint32_t value;
    UdpSettings settings;
    uint16_t interval, maxLength;
    switch (data[0] % 8)
    {
    case 0: DecodeUnsigned(payload.data(), length, 1 + data[0] / 8 % 4, &value); break;
    case 1: DecodeAddress(payload.data(), length, data[0] & 0x80 ? 6 : 4, result.data()); break;
    case 2: DecodeUdpSettings(payload.data(), length, &settings); break;
    case 3: DecodeFrameSplit(payload.data(), length, &interval, &maxLength); break;
    case 4:
        if (std::strlen(DecodeText(payload.data(), length, result.data())) > size_t(length))
            __builtin_trap();
        break;
    case 5:
    {
        const ServerList* list = nullptr;
        if (DecodeServerList(payload.data(), length, result.data(), &list) && list &&
            (list->count > kMaxKeptServers || (list->count < kMaxKeptServers && 2 + 130 * int(list->count) != length)))
            __builtin_trap();
        break;
    }
    case 6:
    {
        const ConnectionList* list = DecodeConnectionList(payload.data(), length, result.data());
        if (list->count > 0 && 1 + 6 * int(list->count) > length)
            __builtin_trap();
        break;
    }
    default:
    {
        // What a getter hands on must survive the round trip through its encoder.
        const ServerList* list = nullptr;
        if (DecodeServerList(payload.data(), length, result.data(), &list) && list)
        {
            if (list->count > 0 && list->count <= kMaxSentServers)
            {
                std::vector<uint8_t> encoded(VELMORALIB_MAX_PAYLOAD);
                int encodedLength = EncodeServerList(*list, encoded.data());
                if (encodedLength != 2 + 130 * int(list->count) ||
                    std::memcmp(encoded.data() + 2, payload.data() + 2, encodedLength - 2) != 0)
                    __builtin_trap();
            }
        }
        break;
    }
    }
    return 0;
}
