#pragma once

// Listed devices for the tests that work on identities alone.

#include <vector>

#include "Operations.h"

// One device per address given, with IDs 1, 2, 3... in that order.
inline std::vector<DeviceIdentity> DevicesAt(const std::vector<const char*>& addresses)
{
    std::vector<DeviceIdentity> devices;
    for (const char* address : addresses)
        devices.push_back({static_cast<DeviceId>(devices.size() + 1), "VS-100", "", address, ""});
    return devices;
}
