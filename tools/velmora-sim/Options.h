// The command line of velmora-sim.
#pragma once

#include "DataCarrier.h"
#include "DeviceSetup.h"
#include "Faults.h"

#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DeviceSpec
{
    std::uint32_t id = 0;
    DeviceKeys keys;
};

struct Options
{
    bool udp = true;
    std::string udpBind = "0.0.0.0";
    std::uint16_t udpPort = 1983;
    std::string tcpBind = "127.0.0.1";
    std::optional<std::uint16_t> tcpBasePort;  // none: no TCP; 0: the system picks each port
    std::vector<DeviceSpec> devices;           // --device entries first, then the --devices range
    std::optional<std::string> password;
    FaultSet faults;
    std::string stateFile;
    std::string requestLog;  // one line per request received; none when empty
    bool quiet = false;
    // A device whose IP address changed listens at the new address (same port) once it
    // restarts, as a converter on a LAN would be found there.
    bool followIp = false;
    // Search answers sent per millisecond, so that a crowd of devices does not overrun the
    // requester's receive buffer in one burst; 0 sends them all at once.
    unsigned searchRate = 32;
    DataOptions data;  // the serial bytes each device carries (--data, --data-port, --serial, --data-fault)
};

extern const char* const kUsage;

// On failure `error` says why; the caller prints it with the usage and exits with 2.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace sim
