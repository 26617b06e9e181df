#pragma once

// Request and response frames: building, matching and reading their fields.
// Pure functions over a caller's buffer, so that they can be tested without sockets.

#include <cstdint>

#include "VelmoraLib.h"

namespace velmoralib {

constexpr int kRequestHeaderSize = 14;
constexpr int kResponseHeaderSize = 15;
// The most a response may carry and still fit the frame buffer behind its header.
constexpr int kMaxResponsePayload = VELMORALIB_FRAME_SIZE - kResponseHeaderSize;

uint16_t ReadBe16(const uint8_t* bytes);
uint32_t ReadBe32(const uint8_t* bytes);
void WriteBe16(uint8_t* bytes, uint16_t value);
void WriteBe32(uint8_t* bytes, uint32_t value);

// Writes the 14 header bytes; the payload goes behind them.
void BuildRequestHeader(uint8_t* frame, int32_t sequence, int operation, DeviceId id, int attribute, int length);
// The number of bytes to send, taken from the header's own length field.
int RequestLength(const uint8_t* frame);
int RequestOperation(const uint8_t* frame);
DeviceId RequestDeviceId(const uint8_t* frame);
int RequestAttribute(const uint8_t* frame);

// A response to one of this run's requests: magic and sequence number.
bool IsOwnResponse(const uint8_t* frame, int32_t sequence);
bool MatchResponseHead(const uint8_t* frame, int32_t sequence, int operation);
bool MatchResponse(const uint8_t* frame, int32_t sequence, int operation, DeviceId id, int attribute);

// How a response that MatchResponse refuses differs from the one awaited (a VelmoraLibHeard):
// another sequence number, another device ID, or the answer to another request.
// VELMORALIB_HEARD_NOTHING for a frame that is no response at all.
int ResponseMismatch(const uint8_t* frame, int32_t sequence, int operation, DeviceId id, int attribute);

int ResponseStatus(const uint8_t* frame);
int ResponseAttribute(const uint8_t* frame);
DeviceId ResponseDeviceId(const uint8_t* frame);
int ResponsePayloadLength(const uint8_t* frame);
const uint8_t* ResponsePayload(const uint8_t* frame);

// Whether a datagram of `received` bytes (its real length, which may exceed the
// buffer it was read into) is one whole response: its header and exactly the payload its
// length field announces, nothing cut off at the end of the frame buffer. A datagram
// longer than its length field says is as malformed as a shorter one: what the field
// leaves out may be the rest of the value, and a value read cut would be written back so.
bool IsCompleteResponse(const uint8_t* frame, int received);

// A search answer counts only with status 1 and no payload.
bool IsSearchAnswer(const uint8_t* frame, int32_t sequence);

int ResultFromStatus(int status);

}  // namespace velmoralib
