#pragma once

// A serial port of this machine as one end of a converter's serial line, for the link test
// with the converter wired to it: raw bytes in the converter's own frame format, held by
// this program alone, never waiting.

#include <string>

#include "DataLink.h"
#include "LinkTest.h"

namespace velmoralib {

class SerialLine : public ByteChannel
{
public:
    SerialLine() = default;
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // False, with Error() set, for a path that is no terminal, is held by another program,
    // or has no such speed.
    bool Open(const std::string& path, const LineFormat& format);
    int Error() const { return error; }

    int Descriptor() const override { return fd; }
    DataOutcome Send(const uint8_t* data, size_t size, size_t& done) override;
    DataOutcome Receive(uint8_t* data, size_t capacity, size_t& done) override;

private:
    int fd = -1;
    int error = 0;
};

}  // namespace velmoralib
