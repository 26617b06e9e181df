#pragma once

// Attribute numbers and the payload layouts of the attributes: pure encoders and
// decoders. A decoder reads only the `length` bytes it is given and writes only into
// the result buffer (VELMORALIB_RESULT_SIZE bytes) or the out values it is given.

#include <cstdint>

#include "VelmoraLib.h"

namespace velmoralib {

enum Attribute
{
    ATTR_NONE = 0,  // password verification and search
    ATTR_RESET = 1,
    ATTR_FACTORY_DEFAULT = 2,
    ATTR_POWER_UP_TIME = 3,
    ATTR_MODEL = 4,
    ATTR_NAME = 6,
    ATTR_FIRMWARE_VERSION = 7,
    ATTR_PASSWORD_ENABLED = 8,
    ATTR_NEW_PASSWORD = 9,
    ATTR_MAC_ADDRESS = 10,
    ATTR_DHCP = 11,
    ATTR_IP_ADDRESS = 12,
    ATTR_NET_MASK = 13,
    ATTR_GATEWAY = 14,
    ATTR_DNS = 15,
    ATTR_WORKING_MODE = 16,
    ATTR_LISTEN_PORT = 17,
    ATTR_SERVER_LIST = 18,
    ATTR_UDP_SETTINGS = 19,
    ATTR_UDP_MULTICAST_SETTINGS = 20,
    ATTR_CONNECTIONS = 21,
    ATTR_BAUD_RATE = 22,
    ATTR_DATA_BITS = 23,
    ATTR_STOP_BITS = 24,
    ATTR_PARITY = 25,
    ATTR_FLOW_CONTROL = 26,
    ATTR_SERIAL_BYTES_SENT = 27,
    ATTR_SERIAL_BYTES_RECEIVED = 28,
    ATTR_FRAME_SPLIT = 29,
};

constexpr int kServerEntrySize = 130;
constexpr int kConnectionEntrySize = 6;
constexpr int kUdpSettingsSize = 8;
constexpr int kFrameSplitSize = 4;
// What a set request can carry.
constexpr uint32_t kMaxSentServers = (VELMORALIB_MAX_PAYLOAD - 2) / kServerEntrySize;
// What the result buffer holds behind the list's count.
constexpr uint32_t kMaxKeptServers = (VELMORALIB_RESULT_SIZE - 4) / kServerEntrySize;

// Fixed-width values: each returns false, and leaves its outputs untouched, when the
// payload has another length than the value's width.
bool DecodeUnsigned(const uint8_t* payload, int length, int width, uint32_t* value);
bool DecodeAddress(const uint8_t* payload, int length, int width, uint8_t* result);
bool DecodeUdpSettings(const uint8_t* payload, int length, UdpSettings* settings);
bool DecodeFrameSplit(const uint8_t* payload, int length, uint16_t* maxInterval, uint16_t* maxLength);

// The whole payload as a NUL-terminated text at the start of `result`.
const char* DecodeText(const uint8_t* payload, int length, uint8_t* result);
// Whether the text the payload holds ends only where the payload does, NULs at the end
// aside: a NUL inside it would cut the copy that DecodeText makes.
bool IsWholeText(const uint8_t* payload, int length);
// Sets `list` to none for an empty payload, else to the list in `result`, at most
// kMaxKeptServers entries. False, with `list` untouched, when the announced count
// disagrees with the entries the payload holds: the list would be taken wrongly, and a
// write of it would change the servers the device has.
bool DecodeServerList(const uint8_t* payload, int length, uint8_t* result, const ServerList** list);
// Only entries received whole are listed, whatever count the device announced.
const ConnectionList* DecodeConnectionList(const uint8_t* payload, int length, uint8_t* result);

// The caller keeps the count within 1..kMaxSentServers. Returns the payload length.
int EncodeServerList(const ServerList& list, uint8_t* payload);
void EncodeUdpSettings(const UdpSettings& settings, uint8_t* payload);
void EncodeFrameSplit(uint16_t maxInterval, uint16_t maxLength, uint8_t* payload);

}  // namespace velmoralib
