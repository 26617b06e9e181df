// The converters' side of the wire: request parsing and response encoding.
// Written apart from protocol/ on purpose, so that a misreading in one is caught by the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRequestHeaderSize = 14;
constexpr std::size_t kMaxRequestPayload = 1486;
constexpr std::size_t kMaxResponsePayload = 1485;

enum Operation : std::uint8_t
{
    kOpVerifyPassword = 1,
    kOpGet = 2,
    kOpSet = 3,
    kOpSearch = 4
};
enum Status : std::uint8_t
{
    kStatusSuccess = 1,
    kStatusFailed = 2,
    kStatusPasswordRequired = 3
};

struct Request
{
    std::uint8_t operation = 0;
    std::uint32_t sequence = 0;
    std::uint32_t deviceId = 0;
    std::uint8_t attribute = 0;
    Bytes payload;
};

struct Response
{
    std::uint8_t operation = 0;
    std::uint32_t sequence = 0;
    std::uint32_t deviceId = 0;
    std::uint8_t status = kStatusSuccess;
    std::uint8_t attribute = 0;
    Bytes payload;
    // Normally payload.size(); a fault may announce another length than it sends.
    std::optional<std::uint16_t> announcedLength;
};

std::uint16_t ReadBe16(const std::uint8_t* bytes);
std::uint32_t ReadBe32(const std::uint8_t* bytes);
void AppendBe16(Bytes& out, std::uint16_t value);
void AppendBe32(Bytes& out, std::uint32_t value);
// Lower-case hexadecimal, two digits a byte, no spaces.
std::string HexText(const Bytes& bytes);

enum class HeaderCheck
{
    kValid,
    kBadMagic,
    kPayloadTooLong
};

// Checks the 14 header bytes at `header` and reports the payload length they announce.
HeaderCheck CheckRequestHeader(const std::uint8_t* header, std::size_t& payloadLength);

// One whole request (header and exactly the announced payload, extra bytes ignored),
// or nothing when the bytes do not hold one.
std::optional<Request> ParseRequest(const std::uint8_t* data, std::size_t size);

Bytes EncodeResponse(const Response& response);

// A response to `request` with the request's operation, sequence number and attribute.
Response AnswerTo(const Request& request, std::uint32_t deviceId, std::uint8_t status);

}  // namespace sim
