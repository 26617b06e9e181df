// The profile reader and the checks apply runs on a profile's values before anything is
// sent: a profile file may hold anything at all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto profile = ReadProfile(std::string(reinterpret_cast<const char*>(data), size));
    if (const auto* values = std::get_if<KeyValues>(&profile))
        PrecheckValues(*values, std::nullopt);
    return 0;
}
