#include "SimDevice.h"

#include <algorithm>

namespace sim {

namespace {

enum class Access
{
    kRead,
    kReadWrite,
    kWrite
};
// kCounter values are worked out from the power-up time when read; every other shape is stored.
enum class Shape
{
    kFixed,
    kChoice,
    kText,
    kServerList,
    kStored,
    kCounter
};

// One row ties an attribute number to its access and payload check. `limit` stays 0 for shapes
// that do not use it.
struct AttributeRule
{
    std::uint8_t number;
    Access access;
    Shape shape;
    std::size_t limit;  // kFixed: the width in bytes; kChoice: how many values are allowed
};

// Password, reset and factory default are missing on purpose: VerifyPassword and Write treat them
// by number, and a get of them fails for want of a rule. Each row that is not a kCounter needs an
// entry in the device's values, because Read and StateLines fetch it with at(), which throws when
// it is absent.
constexpr AttributeRule kRules[] = {
    {kAttrPowerUpTime, Access::kRead, Shape::kCounter, 0},
    {kAttrModel, Access::kRead, Shape::kStored, 0},
    {kAttrName, Access::kReadWrite, Shape::kText, 0},
    {kAttrFirmwareVersion, Access::kRead, Shape::kStored, 0},
    {kAttrPasswordEnabled, Access::kReadWrite, Shape::kChoice, 2},
    {kAttrNewPassword, Access::kWrite, Shape::kText, 0},
    {kAttrMacAddress, Access::kReadWrite, Shape::kFixed, 6},
    {kAttrDhcp, Access::kReadWrite, Shape::kChoice, 2},
    {kAttrIpAddress, Access::kReadWrite, Shape::kFixed, 4},
    {kAttrNetMask, Access::kReadWrite, Shape::kFixed, 4},
    {kAttrGateway, Access::kReadWrite, Shape::kFixed, 4},
    {kAttrDns, Access::kReadWrite, Shape::kFixed, 4},
    {kAttrWorkingMode, Access::kReadWrite, Shape::kChoice, 5},
    {kAttrListenPort, Access::kReadWrite, Shape::kFixed, 2},
    {kAttrServerList, Access::kReadWrite, Shape::kServerList, 0},
    {kAttrUdpSettings, Access::kReadWrite, Shape::kFixed, 8},
    {kAttrMulticastSettings, Access::kReadWrite, Shape::kFixed, 8},
    {kAttrConnections, Access::kRead, Shape::kStored, 0},
    {kAttrBaudRate, Access::kReadWrite, Shape::kChoice, 16},
    {kAttrDataBits, Access::kReadWrite, Shape::kChoice, 4},
    {kAttrStopBits, Access::kReadWrite, Shape::kChoice, 3},
    {kAttrParity, Access::kReadWrite, Shape::kChoice, 5},
    {kAttrFlowControl, Access::kReadWrite, Shape::kChoice, 3},
    {kAttrSerialBytesSent, Access::kRead, Shape::kCounter, 0},
    {kAttrSerialBytesReceived, Access::kRead, Shape::kCounter, 0},
    {kAttrFrameSplit, Access::kReadWrite, Shape::kFixed, 4},
};

// Null for a number without a row, such as 5; callers answer that with a failed status.
const AttributeRule* FindRule(std::uint8_t number)
{
    for (const AttributeRule& rule : kRules)
        if (rule.number == number)
            return &rule;
    return nullptr;
}

constexpr std::size_t kServerEntrySize = 130;
constexpr std::size_t kMaxServerEntries = 11;

// A text must end in NUL, so the empty text is one zero byte and a payload of no bytes is refused.
bool IsText(const Bytes& payload) { return !payload.empty() && payload.back() == 0; }

bool IsServerList(const Bytes& payload)
{
    if (payload.empty())
        return true;  // "no server list"
    if (payload.size() < 2)
        return false;
    // The two-byte count must match the length exactly: 2 entries need 2 + 2 * 130 = 262 bytes. A
    // count of 0 is refused, as an empty list is sent with no payload at all.
    std::size_t count = ReadBe16(payload.data());
    return count >= 1 && count <= kMaxServerEntries && payload.size() == 2 + kServerEntrySize * count;
}

bool IsAcceptable(const AttributeRule& rule, const Bytes& payload)
{
    switch (rule.shape)
    {
    case Shape::kFixed: return payload.size() == rule.limit;
    // The limit is exclusive: with 2, the bytes 0 and 1 pass and 2 is refused.
    case Shape::kChoice: return payload.size() == 1 && payload[0] < rule.limit;
    case Shape::kText: return IsText(payload);
    case Shape::kServerList: return IsServerList(payload);
    case Shape::kStored:
    case Shape::kCounter: return false;
    }
    return false;
}

// The text in front of the first NUL.
std::string TextOf(const Bytes& payload)
{
    // Without a NUL, find returns end() and the whole payload is taken.
    auto end = std::find(payload.begin(), payload.end(), 0);
    return std::string(payload.begin(), end);
}

Bytes Be32(std::uint32_t value)
{
    Bytes out;
    AppendBe32(out, value);
    return out;
}

// Plausible serial traffic since power-up, so that a refreshed status page shows movement.
constexpr std::uint32_t kBytesSentPerSecond = 37;
constexpr std::uint32_t kBytesReceivedPerSecond = 53;

}  // namespace

// `values` is copied from the member factoryValues, not from the parameter, which has been moved
// from by then. This relies on factoryValues being declared before values.
SimDevice::SimDevice(std::uint32_t deviceId, AttributeValues factory, std::uint32_t upSecondsAtStart,
                     Clock::time_point now)
    : id(deviceId), factoryValues(std::move(factory)), values(factoryValues), bootTime(now),
      upSecondsAtBoot(upSecondsAtStart)
{
}

bool SimDevice::IsAddressed(const Request& request) const
{
    if (request.operation != kOpSearch)
        return request.deviceId == id;
    if (request.deviceId != 0)
        return false;
    // The payload of a search is a list of four-byte IDs that should keep quiet. With 5 and 9
    // listed, device 9 stays silent and device 7 answers. One to three leftover bytes at the end
    // are ignored.
    for (std::size_t at = 0; at + 4 <= request.payload.size(); at += 4)
        if (ReadBe32(request.payload.data() + at) == id)
            return false;
    return true;
}

SimDevice::Outcome SimDevice::Handle(const Request& request, Clock::time_point now, bool keep)
{
    if (!IsAddressed(request))
        return {};
    switch (request.operation)
    {
    case kOpSearch: return {AnswerTo(request, id, kStatusSuccess), false};
    case kOpVerifyPassword: return VerifyPassword(request);
    case kOpSet: return Write(request, now, keep);
    case kOpGet:
    {
        std::optional<Bytes> value;
        if (request.payload.empty())
            value = Read(request.attribute, now);
        Response response = AnswerTo(request, id, value ? kStatusSuccess : kStatusFailed);
        if (value)
            response.payload = std::move(*value);
        return {response, false};
    }
    default: return {AnswerTo(request, id, kStatusFailed), false};
    }
}

bool SimDevice::IsProtected() const { return values.at(kAttrPasswordEnabled).at(0) == 1; }

// Whole seconds only, the fraction being cut off. After a reset the starting offset is 0, so the
// count begins again from there.
std::uint32_t SimDevice::UpSeconds(Clock::time_point now) const
{
    auto since = std::chrono::duration_cast<std::chrono::seconds>(now - bootTime).count();
    return upSecondsAtBoot + static_cast<std::uint32_t>(since);
}

std::optional<Bytes> SimDevice::Read(std::uint8_t attribute, Clock::time_point now) const
{
    const AttributeRule* rule = FindRule(attribute);
    if (!rule || rule->access == Access::kWrite)
        return std::nullopt;
    switch (attribute)
    {
    case kAttrPowerUpTime: return Be32(UpSeconds(now));
    case kAttrSerialBytesSent:
        return Be32(realSerialCounts ? static_cast<std::uint32_t>(serialBytesSent)
                                     : UpSeconds(now) * kBytesSentPerSecond);
    case kAttrSerialBytesReceived:
        return Be32(realSerialCounts ? static_cast<std::uint32_t>(serialBytesReceived)
                                     : UpSeconds(now) * kBytesReceivedPerSecond);
    default: return values.at(attribute);
    }
}

SimDevice::Outcome SimDevice::VerifyPassword(const Request& request)
{
    bool matches = request.attribute == kAttrPassword && IsText(request.payload) &&
                   TextOf(request.payload) == TextOf(values.at(kAttrNewPassword));
    // Only the first match counts as a change, so repeated verification does not cause the state
    // file to be rewritten. A later wrong password does not take the permission back.
    bool changed = matches && !passwordVerified;
    if (matches)
        passwordVerified = true;
    return {AnswerTo(request, id, matches ? kStatusSuccess : kStatusFailed), changed};
}

SimDevice::Outcome SimDevice::Write(const Request& request, Clock::time_point now, bool keep)
{
    if (IsProtected() && !passwordVerified)
        return {AnswerTo(request, id, kStatusPasswordRequired), false};
    Outcome failed{AnswerTo(request, id, kStatusFailed), false};
    Outcome done{AnswerTo(request, id, kStatusSuccess), true};
    switch (request.attribute)
    {
    case kAttrReset:
        if (!request.payload.empty())
            return failed;
        // A restart: the device answers nothing, counts from zero and forgets the password.
        bootTime = now;
        lastRestart = now;
        upSecondsAtBoot = 0;
        passwordVerified = false;
        serialBytesSent = serialBytesReceived = 0;
        ++resets;
        return {std::nullopt, true, true};
    case kAttrFactoryDefault:
        if (!request.payload.empty())
            return failed;
        values = factoryValues;
        ++factoryDefaults;
        return done;
    default: break;
    }
    const AttributeRule* rule = FindRule(request.attribute);
    if (!rule || rule->access == Access::kRead || !IsAcceptable(*rule, request.payload))
        return failed;
    if (!keep)
        return {AnswerTo(request, id, kStatusSuccess), false};
    values[request.attribute] = request.payload;
    // Whoever switches protection on was allowed to write, so they stay allowed until the
    // next restart; otherwise the rest of the same commit would be refused.
    if (request.attribute == kAttrPasswordEnabled)
        passwordVerified = true;
    return done;
}

void SimDevice::CountSerialBytes(std::uint64_t sent, std::uint64_t received)
{
    realSerialCounts = true;
    serialBytesSent += sent;
    serialBytesReceived += received;
}

std::string SimDevice::StateLines(Clock::time_point now) const
{
    std::string lines;
    std::string prefix = "id=" + std::to_string(id) + " ";
    for (const AttributeRule& rule : kRules)
    {
        // Counters have no stored value and go through Read, which yields one for each of them
        // since they are readable. The rest is taken from the map directly, because Read would
        // refuse the write-only password.
        Bytes value = rule.shape == Shape::kCounter ? *Read(rule.number, now) : values.at(rule.number);
        lines += prefix;
        lines += "attr=" + std::to_string(rule.number) + " hex=" + HexText(value) + '\n';
    }
    lines += prefix + "verified=" + (passwordVerified ? "1" : "0") + '\n';
    lines += prefix + "reset=" + std::to_string(resets) + '\n';
    lines += prefix + "factory=" + std::to_string(factoryDefaults) + '\n';
    return lines;
}

}  // namespace sim
