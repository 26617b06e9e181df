#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// Looks a host name (or dotted text) up as an IPv4 address on a thread of its own, so
// that the caller's window stays painted meanwhile. Dotted text must be four plain decimals
// (see IsPlainHost); short, octal and hexadecimal forms, other digits and dots and IPv6
// text find nothing, without a lookup. A lookup cannot be stopped once it
// runs; one that the caller stops waiting for finishes on its own and is forgotten.
// How long a person waits for a name server before the lookup is given up.
constexpr std::chrono::seconds kHostLookupLimit{5};

class HostLookup
{
public:
    explicit HostLookup(const std::string& name);

    // Waits at most `limit` for the answer; true once it is in, found or not.
    bool WaitFor(std::chrono::milliseconds limit);

    // After WaitFor returned true: the address in network byte order, or false when the
    // name has none.
    bool Result(uint8_t address[4]) const;

    struct State;

private:
    std::shared_ptr<State> state;
};
