#pragma once

// What a person may name as the far end of TCP connections: one host (a name or an
// address), a CIDR block ("10.1.2.0/24") or a range of addresses ("10.1.2.10-10.1.2.60").
// Pure functions: no lookup, no socket.

#include <cstdint>
#include <string>

#include "VelmoraLib.h"

// A block or range holds at most a /16; scanning more would take the better part of an hour.
constexpr uint32_t kMaxTargetAddresses = 65536;
// Beyond this many addresses in all, the person confirms the scan first.
constexpr uint64_t kConfirmedTargetAddresses = 4096;

struct TcpTarget
{
    std::string host;    // a single host as given: a name or an address; empty for a block or range
    uint32_t first = 0;  // a block's or range's addresses, first byte highest
    uint32_t last = 0;
    int port = VELMORALIB_PORT_TCP_DEFAULT;

    bool IsSingleHost() const { return !host.empty(); }
    uint32_t AddressCount() const { return IsSingleHost() ? 1 : last - first + 1; }
};

// Reads the address part of a target (no port). A block of /30 or shorter leaves out its
// network and broadcast addresses; a /31 or /32 keeps every address. Returns the English
// reason a text is refused, or an empty text when `target` was filled.
std::string ParseTcpAddresses(const std::string& text, TcpTarget& target);
