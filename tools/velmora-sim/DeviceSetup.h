// The start values of one simulated converter: plausible defaults, then the --device keys.
#pragma once

#include "SimDevice.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using DeviceKeys = std::vector<std::pair<std::string, std::string>>;

struct DeviceSetup
{
    std::uint32_t id = 0;
    AttributeValues values;  // also what a factory default restores
    std::uint32_t upSecondsAtStart = 0;
};

// `index` is the device's place in the listing; it spreads the defaults over several subnets.
// `sharedPassword` (--password) protects the device unless a password key says otherwise.
bool BuildDeviceSetup(std::uint32_t id, std::size_t index, const DeviceKeys& keys,
                      const std::optional<std::string>& sharedPassword, DeviceSetup& setup, std::string& error);

// Decimal number from 0 to `max`, nothing else in the text.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value);

}  // namespace sim
