#pragma once

// Frames written byte by byte from the documented layout, independently of the
// library's own frame code, so that a misreading on one side shows.

#include <cstdint>
#include <vector>

#include "VelmoraLib.h"

inline void AppendBe(std::vector<uint8_t>& bytes, uint32_t value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        bytes.push_back(uint8_t(value >> shift));
}

inline std::vector<uint8_t> Response(int operation, uint32_t sequence, DeviceId id, int status, int attribute,
                                     const std::vector<uint8_t>& payload = {})
{
    std::vector<uint8_t> frame = {0x17, 0x99, uint8_t(operation)};
    AppendBe(frame, sequence, 4);
    AppendBe(frame, id, 4);
    frame.push_back(uint8_t(status));
    frame.push_back(uint8_t(attribute));
    AppendBe(frame, uint32_t(payload.size()), 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The fields of a request as a device reads them.
struct Request
{
    std::vector<uint8_t> bytes;

    int Operation() const { return bytes[2]; }
    uint32_t Sequence() const { return Be(3, 4); }
    DeviceId Id() const { return Be(7, 4); }
    int Attribute() const { return bytes[11]; }
    int PayloadLength() const { return int(Be(12, 2)); }
    std::vector<uint8_t> Payload() const { return {bytes.begin() + 14, bytes.end()}; }

    // The response a device would give to this request.
    std::vector<uint8_t> Answer(DeviceId id, int status, const std::vector<uint8_t>& payload = {}) const
    {
        return Response(Operation(), Sequence(), id, status, Attribute(), payload);
    }

private:
    uint32_t Be(int offset, int width) const
    {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | bytes[offset + i];
        return value;
    }
};
