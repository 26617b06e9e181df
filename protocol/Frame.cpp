/*
 * Writes and reads the fields of request and response frames, which sit big-endian at fixed
 * offsets behind two magic bytes. Matching narrows in stages: magic and sequence number first,
 * then the operation, then device ID and attribute. The field readers check no length, so the
 * header bytes must already be in the buffer when they are called. IsCompleteResponse is the one
 * that compares a received length with what the header announces.
 */
#include "Frame.h"

namespace velmoralib {

namespace {

constexpr uint8_t kRequestMagic[2] = {0x16, 0x98};
constexpr uint8_t kResponseMagic[2] = {0x17, 0x99};

// The sequence number fills bytes 3 to 6, the ID 7 to 10 and the length 12 and 13, which ends the
// header at kRequestHeaderSize.
enum RequestOffset
{
    REQUEST_OPERATION = 2,
    REQUEST_SEQUENCE = 3,
    REQUEST_ID = 7,
    REQUEST_ATTRIBUTE = 11,
    REQUEST_LENGTH = 12,
};

// The status byte at 11 has no counterpart in a request, so attribute and length sit one byte
// later than there.
enum ResponseOffset
{
    RESPONSE_OPERATION = 2,
    RESPONSE_SEQUENCE = 3,
    RESPONSE_ID = 7,
    RESPONSE_STATUS = 11,
    RESPONSE_ATTRIBUTE = 12,
    RESPONSE_LENGTH = 13,
};

}  // namespace

uint16_t ReadBe16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

uint32_t ReadBe32(const uint8_t* bytes)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an int
    // would run into the sign bit.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void WriteBe16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

void WriteBe32(uint8_t* bytes, uint32_t value)
{
    WriteBe16(bytes, static_cast<uint16_t>(value >> 16));
    WriteBe16(bytes + 2, static_cast<uint16_t>(value));
}

void BuildRequestHeader(uint8_t* frame, int32_t sequence, int operation, DeviceId id, int attribute, int length)
{
    frame[0] = kRequestMagic[0];
    frame[1] = kRequestMagic[1];
    frame[REQUEST_OPERATION] = static_cast<uint8_t>(operation);
    WriteBe32(frame + REQUEST_SEQUENCE, static_cast<uint32_t>(sequence));
    WriteBe32(frame + REQUEST_ID, id);
    frame[REQUEST_ATTRIBUTE] = static_cast<uint8_t>(attribute);
    // The length must fit 16 bits, because RequestLength takes the number of bytes to send from
    // this field: a payload of 10 gives 24.
    WriteBe16(frame + REQUEST_LENGTH, static_cast<uint16_t>(length));
}

int RequestLength(const uint8_t* frame) { return ReadBe16(frame + REQUEST_LENGTH) + kRequestHeaderSize; }

int RequestOperation(const uint8_t* frame) { return frame[REQUEST_OPERATION]; }

DeviceId RequestDeviceId(const uint8_t* frame) { return ReadBe32(frame + REQUEST_ID); }

int RequestAttribute(const uint8_t* frame) { return frame[REQUEST_ATTRIBUTE]; }

bool IsOwnResponse(const uint8_t* frame, int32_t sequence)
{
    return frame[0] == kResponseMagic[0] && frame[1] == kResponseMagic[1] &&
           ReadBe32(frame + RESPONSE_SEQUENCE) == static_cast<uint32_t>(sequence);
}

bool MatchResponseHead(const uint8_t* frame, int32_t sequence, int operation)
{
    return IsOwnResponse(frame, sequence) && frame[RESPONSE_OPERATION] == operation;
}

bool MatchResponse(const uint8_t* frame, int32_t sequence, int operation, DeviceId id, int attribute)
{
    return MatchResponseHead(frame, sequence, operation) && ResponseDeviceId(frame) == id &&
           frame[RESPONSE_ATTRIBUTE] == attribute;
}

int ResponseMismatch(const uint8_t* frame, int32_t sequence, int operation, DeviceId id, int attribute)
{
    if (frame[0] != kResponseMagic[0] || frame[1] != kResponseMagic[1])
        return VELMORALIB_HEARD_NOTHING;
    // Tested before ID and operation, so a frame with a foreign sequence number is reported as
    // that even when its other fields differ too.
    if (!IsOwnResponse(frame, sequence))
        return VELMORALIB_HEARD_OTHER_SEQUENCE;
    // The same request answered as another ID; an answer to another request is told by its
    // operation or attribute.
    if (frame[RESPONSE_OPERATION] == operation && frame[RESPONSE_ATTRIBUTE] == attribute &&
        ResponseDeviceId(frame) != id)
        return VELMORALIB_HEARD_OTHER_ID;
    // A frame that matches fully has no mismatch to report. What remains after this differs in
    // operation or attribute.
    if (MatchResponse(frame, sequence, operation, id, attribute))
        return VELMORALIB_HEARD_NOTHING;
    return VELMORALIB_HEARD_OTHER_REQUEST;
}

int ResponseStatus(const uint8_t* frame) { return frame[RESPONSE_STATUS]; }

int ResponseAttribute(const uint8_t* frame) { return frame[RESPONSE_ATTRIBUTE]; }

DeviceId ResponseDeviceId(const uint8_t* frame) { return ReadBe32(frame + RESPONSE_ID); }

int ResponsePayloadLength(const uint8_t* frame) { return ReadBe16(frame + RESPONSE_LENGTH); }

const uint8_t* ResponsePayload(const uint8_t* frame) { return frame + kResponseHeaderSize; }

bool IsCompleteResponse(const uint8_t* frame, int received)
{
    // The lower bound comes first so that the length field is read only once a whole header has
    // arrived. With a length field of 4, just 19 bytes pass; 18 or 20 are refused.
    return received >= kResponseHeaderSize && received <= VELMORALIB_FRAME_SIZE &&
           received == kResponseHeaderSize + ResponsePayloadLength(frame);
}

bool IsSearchAnswer(const uint8_t* frame, int32_t sequence)
{
    return MatchResponseHead(frame, sequence, VELMORALIB_OP_SEARCH) &&
           ResponseStatus(frame) == VELMORALIB_STATUS_SUCCESS && ResponsePayloadLength(frame) == 0;
}

int ResultFromStatus(int status)
{
    switch (status)
    {
    case VELMORALIB_STATUS_SUCCESS: return VELMORALIB_OK;
    case VELMORALIB_STATUS_PASSWORD_REQUIRED: return VELMORALIB_ERR_PASSWORD_REQUIRED;
    // Every status other than the two above ends up here, including values this library does not
    // know.
    default: return VELMORALIB_ERR_EXECUTE_FAILED;
    }
}

}  // namespace velmoralib
