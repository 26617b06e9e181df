#include "Faults.h"

#include "DeviceSetup.h"
#include "SimDevice.h"

#include <cctype>
#include <sstream>

namespace sim {

namespace {

// What follows the kind's name, field by field.
enum class Field
{
    kId,
    kWhat,
    kAttribute,
    kValue,
    kOptionalValue,
    kHex
};

struct FaultSyntax
{
    const char* name;
    FaultKind kind;
    std::vector<Field> fields;
    std::uint32_t maxValue;
};

const FaultSyntax kSyntax[] = {
    {"silent", FaultKind::kSilent, {Field::kId, Field::kWhat}, 0},
    {"wrong-seq", FaultKind::kWrongSequence, {Field::kId, Field::kWhat}, 0},
    {"status", FaultKind::kStatus, {Field::kId, Field::kWhat, Field::kValue}, 0xff},
    {"bad-length", FaultKind::kBadLength, {Field::kId, Field::kWhat}, 0},
    {"twice", FaultKind::kTwice, {Field::kId}, 0},
    {"delay", FaultKind::kDelay, {Field::kId, Field::kValue}, 600000},
    {"overcount", FaultKind::kOvercount, {Field::kId, Field::kAttribute, Field::kOptionalValue}, 0xffff},
    {"flood", FaultKind::kFlood, {Field::kValue}, 600000},
    {"tcp-stall", FaultKind::kTcpStall, {Field::kId}, 0},
    {"frame-too-long", FaultKind::kFrameTooLong, {Field::kId, Field::kWhat}, 0},
    {"raw", FaultKind::kRaw, {Field::kId, Field::kAttribute, Field::kHex}, 0},
    {"length-field", FaultKind::kLengthField, {Field::kId, Field::kWhat, Field::kValue}, 0xffff},
    {"wrong-id", FaultKind::kWrongId, {Field::kId, Field::kWhat}, 0},
    {"tcp-reset", FaultKind::kTcpReset, {Field::kId, Field::kWhat}, 0},
    {"reboot", FaultKind::kReboot, {Field::kId, Field::kValue}, 600000},
    {"reset-drops", FaultKind::kResetDrops, {Field::kId}, 0},
    {"lost-answer", FaultKind::kLostAnswer, {Field::kId, Field::kWhat}, 0},
    {"not-kept", FaultKind::kNotKept, {Field::kId, Field::kWhat}, 0},
};

// What fits an answer frame of 1500 bytes.
constexpr std::size_t kMaxRawPayload = 1485;

// Pairs of hexadecimal digits, any case; empty is an empty payload.
bool ParseHex(const std::string& text, Bytes& bytes)
{
    if (text.size() % 2 != 0 || text.size() / 2 > kMaxRawPayload)
        return false;
    for (std::size_t at = 0; at < text.size(); at += 2)
    {
        std::uint8_t byte = 0;
        for (char digit : {text[at], text[at + 1]})
        {
            int value = std::isdigit(static_cast<unsigned char>(digit)) ? digit - '0'
                        : std::isxdigit(static_cast<unsigned char>(digit))
                            ? std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10
                            : -1;
            if (value < 0)
                return false;
            byte = static_cast<std::uint8_t>(byte << 4 | value);
        }
        bytes.push_back(byte);
    }
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

bool ParseField(Field field, const std::string& text, std::uint32_t maxValue, Fault& fault)
{
    std::uint64_t number = 0;
    switch (field)
    {
    case Field::kId:
        if (text == "*")
            return true;
        if (!ParseNumber(text, 0xffffffff, number))
            return false;
        fault.deviceId = static_cast<std::uint32_t>(number);
        return true;
    case Field::kWhat:
        if (text == "all")
            return true;
        if (text == "search")
        {
            fault.target = Fault::Target::kSearch;
            return true;
        }
        if (text.rfind("set-", 0) == 0)
        {
            if (!ParseNumber(text.substr(4), 0xff, number))
                return false;
            fault.target = Fault::Target::kSetOfAttribute;
            fault.attribute = static_cast<std::uint8_t>(number);
            return true;
        }
        [[fallthrough]];
    case Field::kAttribute:
        if (!ParseNumber(text, 0xff, number))
            return false;
        fault.target = Fault::Target::kAttribute;
        fault.attribute = static_cast<std::uint8_t>(number);
        return true;
    case Field::kValue:
    case Field::kOptionalValue:
        if (!ParseNumber(text, maxValue, number))
            return false;
        fault.value = static_cast<std::uint32_t>(number);
        return true;
    case Field::kHex: return ParseHex(text, fault.bytes);
    }
    return false;
}

}  // namespace

bool Fault::Covers(std::uint32_t device, const Request& request) const
{
    if (deviceId && *deviceId != device)
        return false;
    switch (target)
    {
    case Target::kAll: return true;
    case Target::kSearch: return request.operation == kOpSearch;
    case Target::kAttribute: return request.operation != kOpSearch && request.attribute == attribute;
    case Target::kSetOfAttribute: return request.operation == kOpSet && request.attribute == attribute;
    }
    return false;
}

std::optional<Fault> ParseFault(const std::string& text, std::string& error)
{
    const std::string afterReset = "after-reset:";
    if (text.rfind(afterReset, 0) == 0)
    {
        std::optional<Fault> fault = ParseFault(text.substr(afterReset.size()), error);
        if (fault)
            fault->afterRestart = true;
        error = "bad fault '" + text + "'";
        return fault;
    }
    std::vector<std::string> parts = Split(text, ':');
    error = "bad fault '" + text + "'";
    for (const FaultSyntax& syntax : kSyntax)
    {
        if (parts.empty() || parts[0] != syntax.name)
            continue;
        std::size_t given = parts.size() - 1;
        bool optionalLast = !syntax.fields.empty() && syntax.fields.back() == Field::kOptionalValue;
        if (given != syntax.fields.size() && !(optionalLast && given + 1 == syntax.fields.size()))
            return std::nullopt;
        Fault fault;
        fault.kind = syntax.kind;
        for (std::size_t index = 0; index < given; ++index)
            if (!ParseField(syntax.fields[index], parts[index + 1], syntax.maxValue, fault))
                return std::nullopt;
        if (fault.kind == FaultKind::kOvercount && fault.attribute != kAttrServerList &&
            fault.attribute != kAttrConnections)
        {
            error += ": overcount applies to attribute 18 or 21";
            return std::nullopt;
        }
        return fault;
    }
    return std::nullopt;
}

const Fault* FaultSet::Find(FaultKind kind, std::uint32_t device, const Request& request) const
{
    for (const Fault& fault : faults)
        if (fault.kind == kind && fault.Covers(device, request) &&
            (!fault.afterRestart || (restarted && restarted(device))))
            return &fault;
    return nullptr;
}

std::vector<std::uint32_t> FaultSet::NamedDevices() const
{
    std::vector<std::uint32_t> devices;
    for (const Fault& fault : faults)
        if (fault.deviceId)
            devices.push_back(*fault.deviceId);
    return devices;
}

}  // namespace sim
