#include "Wire.h"

namespace sim {

namespace {
constexpr std::uint8_t kRequestMagic[2] = {0x16, 0x98};
constexpr std::uint8_t kResponseMagic[2] = {0x17, 0x99};
}  // namespace

std::uint16_t ReadBe16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

std::uint32_t ReadBe32(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

void AppendBe16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void AppendBe32(Bytes& out, std::uint32_t value)
{
    AppendBe16(out, static_cast<std::uint16_t>(value >> 16));
    AppendBe16(out, static_cast<std::uint16_t>(value));
}

std::string HexText(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes)
    {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

HeaderCheck CheckRequestHeader(const std::uint8_t* header, std::size_t& payloadLength)
{
    if (header[0] != kRequestMagic[0] || header[1] != kRequestMagic[1])
        return HeaderCheck::kBadMagic;
    payloadLength = ReadBe16(header + 12);
    return payloadLength > kMaxRequestPayload ? HeaderCheck::kPayloadTooLong : HeaderCheck::kValid;
}

std::optional<Request> ParseRequest(const std::uint8_t* data, std::size_t size)
{
    std::size_t payloadLength = 0;
    if (size < kRequestHeaderSize || CheckRequestHeader(data, payloadLength) != HeaderCheck::kValid ||
        size < kRequestHeaderSize + payloadLength)
        return std::nullopt;
    Request request;
    request.operation = data[2];
    request.sequence = ReadBe32(data + 3);
    request.deviceId = ReadBe32(data + 7);
    request.attribute = data[11];
    request.payload.assign(data + kRequestHeaderSize, data + kRequestHeaderSize + payloadLength);
    return request;
}

Bytes EncodeResponse(const Response& response)
{
    Bytes out{kResponseMagic[0], kResponseMagic[1], response.operation};
    AppendBe32(out, response.sequence);
    AppendBe32(out, response.deviceId);
    out.push_back(response.status);
    out.push_back(response.attribute);
    AppendBe16(out, response.announcedLength.value_or(static_cast<std::uint16_t>(response.payload.size())));
    out.insert(out.end(), response.payload.begin(), response.payload.end());
    return out;
}

Response AnswerTo(const Request& request, std::uint32_t deviceId, std::uint8_t status)
{
    Response response;
    response.operation = request.operation;
    response.sequence = request.sequence;
    response.deviceId = deviceId;
    response.status = status;
    response.attribute = request.attribute;
    return response;
}

}  // namespace sim
