#pragma once

// The IDs collected by one search, kept in a caller's SearchResult.

#include <cstdint>

#include "VelmoraLib.h"

namespace velmoralib {

class SearchList
{
public:
    // Answers beyond the kept IDs are told apart up to this many; more are not counted.
    static constexpr uint32_t kMaxOverflowIds = 4096;

    void Start(SearchResult* found);
    // Appends an ID not seen before in this search; one that no longer fits is only counted.
    void Add(DeviceId id);
    // Writes the first IDs found (as many as a request carries), 4 bytes big-endian each.
    // Returns the payload length.
    int ListIds(uint8_t* payload) const;
    // Distinct IDs that answered beyond the ones kept.
    uint32_t Overflow() const { return overflowCount; }
    // Whether distinct IDs answered beyond the ones counted.
    bool OverflowCapped() const { return overflowCapped; }

private:
    SearchResult* result = nullptr;
    uint32_t overflowCount = 0;
    bool overflowCapped = false;
    DeviceId overflowIds[kMaxOverflowIds];
};

}  // namespace velmoralib
