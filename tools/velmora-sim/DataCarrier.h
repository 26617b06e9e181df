// The data side of the simulated converters: each carries serial bytes over the network by
// its working mode, to and from a serial line that is a loopback plug (what goes out comes
// back, at the pace of the configured baud rate and frame format) or a pseudo-terminal.
// Driven from the simulator's one poll loop.
#pragma once

#include "SimDevice.h"

#include <poll.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class DataFaultKind
{
    kDrop,     // every Nth byte towards the serial line is lost
    kCorrupt,  // every Nth byte towards the serial line is inverted
    kStall,    // after N bytes the line carries nothing for a while
    kClose,    // a connection is closed after N bytes came back, at a quiet moment
};

struct DataFault
{
    DataFaultKind kind = DataFaultKind::kDrop;
    std::optional<std::uint32_t> device;  // none: every device
    std::uint64_t count = 0;
    std::uint32_t milliseconds = 0;  // kStall only
};

// "drop:ID:N", "corrupt:ID:N", "stall:ID:AFTER:MS", "close:ID:AFTER"; ID is a device ID or *.
std::optional<DataFault> ParseDataFault(const std::string& text, std::string& error);

struct DataOptions
{
    enum class Place
    {
        kOff,
        kOwnAddress,  // each device on its configured IP address (a private network)
        kLoopback,    // everything on 127.0.0.1, each device's own ports from a base
    };
    Place place = Place::kOff;
    std::uint16_t basePort = 0;  // kLoopback: device i at BASE+i; 0 lets the system pick
    bool ptySerial = false;      // a pseudo-terminal per device instead of the loopback plug
    std::vector<DataFault> faults;
};

class DataCarrier
{
public:
    DataCarrier(DataOptions chosen, std::vector<SimDevice>& simulated, bool quietLog);
    ~DataCarrier();
    DataCarrier(const DataCarrier&) = delete;
    DataCarrier& operator=(const DataCarrier&) = delete;

    // Opens every device's data sockets (and pseudo-terminals) and prints a line for each.
    bool Open(std::string& error);
    // Appends what to wait for; Serve must get the same entries back after the poll.
    void Watch(std::vector<pollfd>& fds, Clock::time_point now);
    void Serve(const pollfd* fds, std::size_t count, Clock::time_point now);
    Clock::time_point NextWake(Clock::time_point now) const;

    struct Link;

private:
    struct Watched
    {
        Link* link;
        int role;  // see DataCarrier.cpp
        std::size_t peer;
    };

    DataOptions options;
    std::vector<SimDevice>& devices;
    bool quiet;
    std::vector<std::unique_ptr<Link>> links;
    std::vector<Watched> watched;
};

}  // namespace sim
