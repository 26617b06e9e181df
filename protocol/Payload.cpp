#include "Payload.h"

#include <algorithm>
#include <cstring>

#include "Frame.h"

namespace velmoralib {

bool DecodeUnsigned(const uint8_t* payload, int length, int width, uint32_t* value)
{
    if (length != width)
        return false;
    uint32_t decoded = 0;
    for (int i = 0; i < width; ++i)
        decoded = decoded << 8 | payload[i];
    *value = decoded;
    return true;
}

bool DecodeAddress(const uint8_t* payload, int length, int width, uint8_t* result)
{
    if (length != width)
        return false;
    std::memcpy(result, payload, width);
    return true;
}

bool DecodeUdpSettings(const uint8_t* payload, int length, UdpSettings* settings)
{
    if (length != kUdpSettingsSize)
        return false;
    settings->localPort = ReadBe16(payload);
    settings->remotePort = ReadBe16(payload + 2);
    std::memcpy(settings->address, payload + 4, sizeof settings->address);
    return true;
}

bool DecodeFrameSplit(const uint8_t* payload, int length, uint16_t* maxInterval, uint16_t* maxLength)
{
    if (length != kFrameSplitSize)
        return false;
    *maxInterval = ReadBe16(payload);
    *maxLength = ReadBe16(payload + 2);
    return true;
}

const char* DecodeText(const uint8_t* payload, int length, uint8_t* result)
{
    int kept = std::min(length, VELMORALIB_RESULT_SIZE - 1);
    if (kept > 0)
        std::memcpy(result, payload, kept);
    result[kept] = 0;
    return reinterpret_cast<const char*>(result);
}

bool IsWholeText(const uint8_t* payload, int length)
{
    while (length > 0 && payload[length - 1] == 0)
        --length;
    return length == 0 || std::memchr(payload, 0, length) == nullptr;
}

bool DecodeServerList(const uint8_t* payload, int length, uint8_t* result, const ServerList** list)
{
    if (length == 0)
    {
        *list = nullptr;
        return true;
    }
    if (length < 2)
        return false;
    const uint32_t announced = ReadBe16(payload);
    if (length != 2 + static_cast<int>(announced) * kServerEntrySize)
        return false;
    std::memset(result, 0, VELMORALIB_RESULT_SIZE);
    auto* decoded = reinterpret_cast<ServerList*>(result);
    decoded->count = std::min(announced, kMaxKeptServers);
    const uint8_t* entry = payload + 2;
    for (ServerEntry* kept = decoded->entries; kept != decoded->entries + decoded->count;
         ++kept, entry += kServerEntrySize)
    {
        std::memcpy(kept->name, entry, sizeof kept->name);
        kept->port = ReadBe16(entry + sizeof kept->name);
    }
    *list = decoded;
    return true;
}

const ConnectionList* DecodeConnectionList(const uint8_t* payload, int length, uint8_t* result)
{
    auto* list = reinterpret_cast<ConnectionList*>(result);
    list->count = 0;
    if (length < 1)
        return list;
    uint32_t received = static_cast<uint32_t>(length - 1) / kConnectionEntrySize;
    list->count = std::min(uint32_t(payload[0]), received);
    const uint8_t* entry = payload + 1;
    for (ConnectionEntry* kept = list->entries; kept != list->entries + list->count;
         ++kept, entry += kConnectionEntrySize)
    {
        std::memcpy(kept->address, entry, sizeof kept->address);
        kept->port = ReadBe16(entry + sizeof kept->address);
    }
    return list;
}

int EncodeServerList(const ServerList& list, uint8_t* payload)
{
    WriteBe16(payload, static_cast<uint16_t>(list.count));
    uint8_t* entry = payload + 2;
    for (const ServerEntry* sent = list.entries; sent != list.entries + list.count; ++sent, entry += kServerEntrySize)
    {
        std::memcpy(entry, sent->name, sizeof sent->name);
        WriteBe16(entry + sizeof sent->name, sent->port);
    }
    return static_cast<int>(entry - payload);
}

void EncodeUdpSettings(const UdpSettings& settings, uint8_t* payload)
{
    WriteBe16(payload, settings.localPort);
    WriteBe16(payload + 2, settings.remotePort);
    std::memcpy(payload + 4, settings.address, sizeof settings.address);
}

void EncodeFrameSplit(uint16_t maxInterval, uint16_t maxLength, uint8_t* payload)
{
    WriteBe16(payload, maxInterval);
    WriteBe16(payload + 2, maxLength);
}

}  // namespace velmoralib
