// One simulated converter: its attributes, password state and restarts.
#pragma once

#include "Wire.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sim {

using Clock = std::chrono::steady_clock;

// Attribute number -> the payload a get answers (and a set stores), for every stored attribute.
using AttributeValues = std::map<std::uint8_t, Bytes>;

enum Attribute : std::uint8_t
{
    kAttrPassword = 0,
    kAttrReset = 1,
    kAttrFactoryDefault = 2,
    kAttrPowerUpTime = 3,
    kAttrModel = 4,
    kAttrName = 6,
    kAttrFirmwareVersion = 7,
    kAttrPasswordEnabled = 8,
    kAttrNewPassword = 9,
    kAttrMacAddress = 10,
    kAttrDhcp = 11,
    kAttrIpAddress = 12,
    kAttrNetMask = 13,
    kAttrGateway = 14,
    kAttrDns = 15,
    kAttrWorkingMode = 16,
    kAttrListenPort = 17,
    kAttrServerList = 18,
    kAttrUdpSettings = 19,
    kAttrMulticastSettings = 20,
    kAttrConnections = 21,
    kAttrBaudRate = 22,
    kAttrDataBits = 23,
    kAttrStopBits = 24,
    kAttrParity = 25,
    kAttrFlowControl = 26,
    kAttrSerialBytesSent = 27,
    kAttrSerialBytesReceived = 28,
    kAttrFrameSplit = 29,
};

class SimDevice
{
public:
    SimDevice(std::uint32_t deviceId, AttributeValues factory, std::uint32_t upSecondsAtStart, Clock::time_point now);

    std::uint32_t Id() const { return id; }

    // Whether this device answers the request at all: a search that does not list it, or a
    // request with its ID.
    bool IsAddressed(const Request& request) const;

    struct Outcome
    {
        std::optional<Response> response;  // none: the device stays silent
        bool changed = false;              // something the state file shows has changed
        bool restarted = false;            // a reset was carried out
    };
    // With `keep` false a set is checked and answered as usual but nothing is stored (a
    // device that acknowledges what it then forgets).
    Outcome Handle(const Request& request, Clock::time_point now, bool keep = true);

    // When the device last restarted; none before its first reset.
    std::optional<Clock::time_point> LastRestart() const { return lastRestart; }
    const Bytes& Stored(std::uint8_t attribute) const { return values.at(attribute); }

    // The state file's lines for this device.
    std::string StateLines(Clock::time_point now) const;

    // For the data path: what a setting holds now, and how many restarts there have been.
    const Bytes& Value(std::uint8_t attribute) const { return values.at(attribute); }
    unsigned Restarts() const { return resets; }
    // From the first call on, the serial byte counters count the bytes carried since the
    // last restart instead of growing with the power-up time.
    void CountSerialBytes(std::uint64_t sent, std::uint64_t received);

private:
    bool IsProtected() const;
    std::optional<Bytes> Read(std::uint8_t attribute, Clock::time_point now) const;
    Outcome VerifyPassword(const Request& request);
    Outcome Write(const Request& request, Clock::time_point now, bool keep);
    std::uint32_t UpSeconds(Clock::time_point now) const;

    std::uint32_t id;
    AttributeValues factoryValues;
    AttributeValues values;
    Clock::time_point bootTime;
    std::optional<Clock::time_point> lastRestart;
    std::uint32_t upSecondsAtBoot;
    bool passwordVerified = false;
    unsigned resets = 0;
    unsigned factoryDefaults = 0;
    bool realSerialCounts = false;
    std::uint64_t serialBytesSent = 0;
    std::uint64_t serialBytesReceived = 0;
};

}  // namespace sim
