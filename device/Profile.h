#pragma once

// A profile: the settings worth copying from one converter to others, as a JSON document
//   {"version": 1, "settings": {KEY: VALUE, ...}}
// It never holds the MAC address, the device name or a password; the network addresses
// only when asked for. Export keeps the keys that the device's working mode uses.

#include <string>
#include <variant>

#include "SettingKeys.h"

constexpr int kProfileVersion = 1;
// Far above any profile export writes (a few hundred bytes).
constexpr size_t kMaxProfileBytes = 1 << 20;
// A profile nests no deeper than its server entries: the document, "settings", "servers",
// one server.
constexpr int kMaxProfileDepth = 4;

// Password protection only when asked for: applied elsewhere, a profile saved from an
// unprotected device would switch the protection of others off.
nlohmann::json MakeProfile(const DeviceSettings& settings, bool includeNetwork, bool includePasswordProtection = false);

// The values of a profile text, or why it cannot be used (too large or too deeply nested,
// which is refused before parsing, malformed, another version, a key that does not exist
// or that a profile cannot carry).
std::variant<KeyValues, std::string> ReadProfile(const std::string& text);
// The same for a file, of which no more than kMaxProfileBytes + 1 bytes are read;
// kStandardInputName reads standard input.
constexpr const char* kStandardInputName = "-";
std::variant<KeyValues, std::string> ReadProfileFile(const std::string& path);

// Whether the values switch password protection off, which a profile does only when the
// person confirms it: one saved from an unprotected device would do it to protected ones.
bool SwitchesProtectionOff(const KeyValues& values);

// Whether the values set a device's IP address, which only one device may get.
bool SetsIpAddress(const KeyValues& values);
