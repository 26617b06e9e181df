// One function per attribute and direction: check the arguments, encode the payload,
// run the exchange, decode the answer.

#include <algorithm>
#include <cstring>

#include "Frame.h"
#include "LibState.h"
#include "Payload.h"

using namespace velmoralib;

namespace {

// A one-byte attribute and how many values it accepts.
struct Choice
{
    int attribute;
    // Exclusive upper limit: the accepted values are 0 to count - 1. SetChoice enforces it; a get
    // hands on the device's byte without comparing it.
    unsigned int count;
};

// The getter and the setter of an attribute share one entry here, so the attribute code and its
// range are changed in one place.
constexpr Choice kPasswordEnabled{ATTR_PASSWORD_ENABLED, 2};
constexpr Choice kDhcp{ATTR_DHCP, 2};
constexpr Choice kWorkingMode{ATTR_WORKING_MODE, 5};
constexpr Choice kBaudRate{ATTR_BAUD_RATE, 16};
constexpr Choice kDataBits{ATTR_DATA_BITS, 4};
constexpr Choice kStopBits{ATTR_STOP_BITS, 3};
constexpr Choice kParity{ATTR_PARITY, 5};
constexpr Choice kFlowControl{ATTR_FLOW_CONTROL, 3};

constexpr int kIpv4Size = 4;
constexpr int kMacSize = 6;
constexpr unsigned int kMaxPort = 65535;

// A get carries no payload, hence the zero length and the null pointer. On success the answer is
// in frameBuffer, where Payload and PayloadLength find it.
int Get(DeviceId id, int attribute) { return VelmoraLib_Transact(VELMORALIB_OP_GET, id, attribute, 0, nullptr); }

int Set(DeviceId id, int attribute, int length, const void* payload)
{
    return VelmoraLib_Transact(VELMORALIB_OP_SET, id, attribute, length, payload);
}

// Points into the shared frameBuffer, which the next exchange reuses. Decode or copy the bytes
// before starting another request.
const uint8_t* Payload() { return ResponsePayload(frameBuffer); }

int PayloadLength() { return ResponsePayloadLength(frameBuffer); }

// Runs a get and, when it succeeds, lets `decode` take the payload; `decode` tells
// whether the payload had the length it expects.
template <typename Decode>
int GetFixed(DeviceId id, int attribute, Decode decode)
{
    // The return code tells only how the exchange went. An answer of the wrong length still
    // returns VELMORALIB_OK, but sets valueDelivered to false; callers learn of it through
    // VelmoraLib_ValueDelivered. When the get fails, decode does not run and the flag is not
    // written here.
    int result = Get(id, attribute);
    if (result == VELMORALIB_OK)
        valueDelivered = decode(Payload(), PayloadLength());
    return result;
}

int GetUnsigned(DeviceId id, int attribute, int width, uint32_t* value)
{
    // Checked before the exchange, so a call that has nowhere to put its result sends nothing to
    // the device.
    if (!value)
        return VELMORALIB_ERR_PARAMETER;
    return GetFixed(id, attribute,
                    [&](const uint8_t* payload, int length) { return DecodeUnsigned(payload, length, width, value); });
}

int GetInt(DeviceId id, int attribute, int width, int* value)
{
    if (!value)
        return VELMORALIB_ERR_PARAMETER;
    return GetFixed(id, attribute, [&](const uint8_t* payload, int length) {
        // Decoded into a local of the decoder's own type first, so the caller's int changes only
        // when the payload had the expected width.
        uint32_t decoded;
        if (!DecodeUnsigned(payload, length, width, &decoded))
            return false;
        *value = static_cast<int>(decoded);
        return true;
    });
}

// The one byte is widened to int, so the caller gets 0 to 255 even where the attribute accepts
// fewer values.
int GetChoice(DeviceId id, Choice choice, int* value) { return GetInt(id, choice.attribute, 1, value); }

int SetChoice(DeviceId id, Choice choice, unsigned int value)
{
    // Being unsigned, the value needs only this one comparison. For kDataBits with a count of 4, 3
    // is sent and 4 is refused without any traffic. The largest count is 16, so the cast to one
    // byte below loses nothing.
    if (value >= choice.count)
        return VELMORALIB_ERR_PARAMETER;
    uint8_t byte = static_cast<uint8_t>(value);
    return Set(id, choice.attribute, 1, &byte);
}

int GetBytes(DeviceId id, int attribute, int width, const uint8_t** bytes)
{
    if (!bytes)
        return VELMORALIB_ERR_PARAMETER;
    return GetFixed(id, attribute, [&](const uint8_t* payload, int length) {
        // The bytes move from the frame buffer to resultBuffer, and the caller receives a pointer
        // to that. The text, server list and connection list getters decode with the same buffer,
        // so the caller must copy what it wants to keep before the next of these calls.
        if (!DecodeAddress(payload, length, width, resultBuffer))
            return false;
        *bytes = resultBuffer;
        return true;
    });
}

int SetBytes(DeviceId id, int attribute, int width, const uint8_t* bytes)
{
    // Only the pointer can be checked; the caller must supply at least width readable bytes, 4 for
    // an IPv4 address and 6 for a MAC address.
    if (!bytes)
        return VELMORALIB_ERR_PARAMETER;
    return Set(id, attribute, width, bytes);
}

int GetText(DeviceId id, int attribute, const char** text)
{
    if (!text)
        return VELMORALIB_ERR_PARAMETER;
    int result = Get(id, attribute);
    textWhole = true;
    if (result == VELMORALIB_OK)
    {
        textWhole = IsWholeText(Payload(), PayloadLength());
        *text = DecodeText(Payload(), PayloadLength(), resultBuffer);
    }
    return result;
}

// The text goes with its NUL.
int SendText(int operation, DeviceId id, int attribute, const char* text)
{
    if (!text)
        return VELMORALIB_ERR_PARAMETER;
    // The terminating NUL counts towards the limit: "abc" is sent as 4 bytes and an empty text as
    // 1. The longest text accepted therefore has VELMORALIB_MAX_PAYLOAD - 1 bytes.
    std::size_t length = std::strlen(text) + 1;
    if (length > VELMORALIB_MAX_PAYLOAD)
        return VELMORALIB_ERR_PARAMETER;
    return VelmoraLib_Transact(operation, id, attribute, static_cast<int>(length), text);
}

// Every index but 0 selects the multicast settings, so callers refuse anything above 1 before they
// come here.
int UdpSettingsAttribute(unsigned int which) { return which == 0 ? ATTR_UDP_SETTINGS : ATTR_UDP_MULTICAST_SETTINGS; }

// The frame buffer held the password; nothing is read from the answer but its status.
int SendPassword(int operation, int attribute, DeviceId id, const char* password)
{
    const int result = SendText(operation, id, attribute, password);
    explicit_bzero(frameBuffer, sizeof frameBuffer);
    return result;
}

}  // namespace

int VelmoraLib_VerifyPassword(DeviceId id, const char* password)
{
    return SendPassword(VELMORALIB_OP_VERIFY_PASSWORD, ATTR_NONE, id, password);
}

// The attribute itself is the command, so the set goes out with an empty payload.
int VelmoraLib_ResetDevice(DeviceId id) { return Set(id, ATTR_RESET, 0, nullptr); }

int VelmoraLib_FactoryDefault(DeviceId id) { return Set(id, ATTR_FACTORY_DEFAULT, 0, nullptr); }

int VelmoraLib_GetPowerUpTime(DeviceId id, uint32_t* seconds)
{
    // The counters and the version are 4 bytes wide and use the full unsigned range, which is why
    // they go through GetUnsigned and not GetInt.
    return GetUnsigned(id, ATTR_POWER_UP_TIME, 4, seconds);
}

int VelmoraLib_GetFirmwareVersion(DeviceId id, uint32_t* version)
{
    return GetUnsigned(id, ATTR_FIRMWARE_VERSION, 4, version);
}

int VelmoraLib_GetSerialBytesSent(DeviceId id, uint32_t* count)
{
    return GetUnsigned(id, ATTR_SERIAL_BYTES_SENT, 4, count);
}

int VelmoraLib_GetSerialBytesReceived(DeviceId id, uint32_t* count)
{
    return GetUnsigned(id, ATTR_SERIAL_BYTES_RECEIVED, 4, count);
}

int VelmoraLib_GetModel(DeviceId id, const char** text) { return GetText(id, ATTR_MODEL, text); }

int VelmoraLib_GetName(DeviceId id, const char** text) { return GetText(id, ATTR_NAME, text); }

int VelmoraLib_SetName(DeviceId id, const char* text) { return SendText(VELMORALIB_OP_SET, id, ATTR_NAME, text); }

int VelmoraLib_SetPassword(DeviceId id, const char* text)
{
    return SendPassword(VELMORALIB_OP_SET, ATTR_NEW_PASSWORD, id, text);
}

int VelmoraLib_GetPasswordEnabled(DeviceId id, int* value) { return GetChoice(id, kPasswordEnabled, value); }

int VelmoraLib_SetPasswordEnabled(DeviceId id, unsigned int value) { return SetChoice(id, kPasswordEnabled, value); }

int VelmoraLib_GetDhcp(DeviceId id, int* value) { return GetChoice(id, kDhcp, value); }

int VelmoraLib_SetDhcp(DeviceId id, unsigned int value) { return SetChoice(id, kDhcp, value); }

int VelmoraLib_GetWorkingMode(DeviceId id, int* value) { return GetChoice(id, kWorkingMode, value); }

int VelmoraLib_SetWorkingMode(DeviceId id, unsigned int value) { return SetChoice(id, kWorkingMode, value); }

int VelmoraLib_GetBaudRate(DeviceId id, int* value) { return GetChoice(id, kBaudRate, value); }

int VelmoraLib_SetBaudRate(DeviceId id, unsigned int value) { return SetChoice(id, kBaudRate, value); }

int VelmoraLib_GetDataBits(DeviceId id, int* value) { return GetChoice(id, kDataBits, value); }

int VelmoraLib_SetDataBits(DeviceId id, unsigned int value) { return SetChoice(id, kDataBits, value); }

int VelmoraLib_GetStopBits(DeviceId id, int* value) { return GetChoice(id, kStopBits, value); }

int VelmoraLib_SetStopBits(DeviceId id, unsigned int value) { return SetChoice(id, kStopBits, value); }

int VelmoraLib_GetParity(DeviceId id, int* value) { return GetChoice(id, kParity, value); }

int VelmoraLib_SetParity(DeviceId id, unsigned int value) { return SetChoice(id, kParity, value); }

int VelmoraLib_GetFlowControl(DeviceId id, int* value) { return GetChoice(id, kFlowControl, value); }

int VelmoraLib_SetFlowControl(DeviceId id, unsigned int value) { return SetChoice(id, kFlowControl, value); }

// The result points into the shared result buffer, as with the address getters below. Reading the
// IP address and then the net mask without copying the first leaves both pointers on the net mask.
int VelmoraLib_GetMacAddress(DeviceId id, const uint8_t** mac) { return GetBytes(id, ATTR_MAC_ADDRESS, kMacSize, mac); }

int VelmoraLib_SetMacAddress(DeviceId id, const uint8_t* mac) { return SetBytes(id, ATTR_MAC_ADDRESS, kMacSize, mac); }

int VelmoraLib_GetIpAddress(DeviceId id, const uint8_t** address)
{
    return GetBytes(id, ATTR_IP_ADDRESS, kIpv4Size, address);
}

int VelmoraLib_SetIpAddress(DeviceId id, const uint8_t* address)
{
    return SetBytes(id, ATTR_IP_ADDRESS, kIpv4Size, address);
}

int VelmoraLib_GetNetMask(DeviceId id, const uint8_t** address)
{
    return GetBytes(id, ATTR_NET_MASK, kIpv4Size, address);
}

int VelmoraLib_SetNetMask(DeviceId id, const uint8_t* address)
{
    return SetBytes(id, ATTR_NET_MASK, kIpv4Size, address);
}

int VelmoraLib_GetGateway(DeviceId id, const uint8_t** address)
{
    return GetBytes(id, ATTR_GATEWAY, kIpv4Size, address);
}

int VelmoraLib_SetGateway(DeviceId id, const uint8_t* address)
{
    return SetBytes(id, ATTR_GATEWAY, kIpv4Size, address);
}

int VelmoraLib_GetDns(DeviceId id, const uint8_t** address) { return GetBytes(id, ATTR_DNS, kIpv4Size, address); }

int VelmoraLib_SetDns(DeviceId id, const uint8_t* address) { return SetBytes(id, ATTR_DNS, kIpv4Size, address); }

// Two bytes on the wire, so every decoded port fits an int as a non-negative number.
int VelmoraLib_GetListenPort(DeviceId id, int* port) { return GetInt(id, ATTR_LISTEN_PORT, 2, port); }

int VelmoraLib_SetListenPort(DeviceId id, unsigned int port)
{
    // Refused before the cast, which would otherwise turn 65536 into port 0.
    if (port > kMaxPort)
        return VELMORALIB_ERR_PARAMETER;
    uint8_t payload[2];
    // High byte first: port 4000 is 0x0FA0 and goes out as 0F A0.
    WriteBe16(payload, static_cast<uint16_t>(port));
    return Set(id, ATTR_LISTEN_PORT, sizeof payload, payload);
}

int VelmoraLib_GetServerList(DeviceId id, const ServerList** list)
{
    if (!list)
        return VELMORALIB_ERR_PARAMETER;
    int result = Get(id, ATTR_SERVER_LIST);
    if (result == VELMORALIB_OK)
        valueDelivered = DecodeServerList(Payload(), PayloadLength(), resultBuffer, list);
    return result;
}

int VelmoraLib_SetServerList(DeviceId id, const ServerList* list)
{
    // A null list is a valid request and sends an empty payload, whereas a list whose count is 0
    // is refused below.
    if (!list)
        return Set(id, ATTR_SERVER_LIST, 0, nullptr);
    // EncodeServerList is not told how large its output buffer is, so the count has to be limited
    // before it runs.
    if (list->count == 0 || list->count > kMaxSentServers)
        return VELMORALIB_ERR_PARAMETER;
    // Not in the result buffer: the list may be the one GetServerList just left there.
    uint8_t payload[VELMORALIB_MAX_PAYLOAD];
    int length = EncodeServerList(*list, payload);
    return Set(id, ATTR_SERVER_LIST, length, payload);
}

int VelmoraLib_GetUdpSettings(DeviceId id, UdpSettings* settings, unsigned int which)
{
    // Both arguments are checked first because UdpSettingsAttribute would accept any index.
    if (!settings || which > 1)
        return VELMORALIB_ERR_PARAMETER;
    return GetFixed(id, UdpSettingsAttribute(which),
                    [&](const uint8_t* payload, int length) { return DecodeUdpSettings(payload, length, settings); });
}

int VelmoraLib_SetUdpSettings(DeviceId id, UdpSettings settings, unsigned int which)
{
    if (which > 1)
        return VELMORALIB_ERR_PARAMETER;
    uint8_t payload[kUdpSettingsSize];
    // The settings arrive by value and are encoded into a buffer of their fixed wire size, so the
    // caller's struct layout never reaches the network.
    EncodeUdpSettings(settings, payload);
    return Set(id, UdpSettingsAttribute(which), sizeof payload, payload);
}

int VelmoraLib_GetConnections(DeviceId id, const ConnectionList** list)
{
    if (!list)
        return VELMORALIB_ERR_PARAMETER;
    int result = Get(id, ATTR_CONNECTIONS);
    if (result == VELMORALIB_OK)
        *list = DecodeConnectionList(Payload(), PayloadLength(), resultBuffer);
    return result;
}

int VelmoraLib_GetFrameSplit(DeviceId id, uint16_t* maxInterval, uint16_t* maxLength)
{
    if (!maxInterval || !maxLength)
        return VELMORALIB_ERR_PARAMETER;
    // Both limits come from one answer, so they belong together; two separate requests could
    // straddle a change.
    return GetFixed(id, ATTR_FRAME_SPLIT, [&](const uint8_t* payload, int length) {
        return DecodeFrameSplit(payload, length, maxInterval, maxLength);
    });
}

int VelmoraLib_SetFrameSplit(DeviceId id, uint16_t maxInterval, uint16_t maxLength)
{
    uint8_t payload[kFrameSplitSize];
    EncodeFrameSplit(maxInterval, maxLength, payload);
    return Set(id, ATTR_FRAME_SPLIT, sizeof payload, payload);
}

// Meaningful after a get of fixed length returned VELMORALIB_OK: false then means the output was
// not filled. Ask before the next library call, as the flag is shared by all of them.
bool VelmoraLib_ValueDelivered() { return valueDelivered; }

bool VelmoraLib_TextWhole() { return textWhole; }
