#pragma once

// Which way a converter's serial bytes travel to this PC, worked out from its settings as
// read: whom to connect to, where to listen, which ports to use. The window and `velmora`
// open the same path; the result is a code and its values, put into words where shown.

#include <optional>
#include <vector>

#include "DataLink.h"
#include "DeviceSettings.h"
#include "LinkTest.h"

enum class DataPlanCode
{
    Ok,
    NoServerForThisPc,  // TCP client: no entry of the server list names an address of this PC
    UdpElsewhere,       // UDP: the device sends its bytes to another address (`elsewhere`)
    UnknownMode,        // the working mode is none of the five
    BadAddress,         // the device's own address, or a port, cannot be read
};

// What the person chose instead of what the settings say.
struct DataOverride
{
    std::optional<WorkingMode> mode;
    std::optional<uint32_t> peerAddress;
    std::optional<uint16_t> peerPort;
    std::optional<uint16_t> localPort;
};

struct DataPlan
{
    DataPlanCode code = DataPlanCode::Ok;
    std::optional<WorkingMode> mode;  // none: UnknownMode
    velmoralib::DataEndpoint endpoint;
    int serverEntry = -1;    // the server-list entry (from 0) that names this PC, or -1
    uint32_t elsewhere = 0;  // UdpElsewhere: the device's remote IP
    velmoralib::LineFormat line;

    bool Ok() const { return code == DataPlanCode::Ok; }
};

// `local`: this PC's addresses (velmoralib::LocalIpv4Addresses()).
DataPlan PlanDataPath(const DeviceSettings& settings, const DataOverride& chosen,
                      const std::vector<velmoralib::LocalAddress>& local);

// "ADDR:PORT" with a dotted IPv4 address and a port from 1 to 65535.
bool ParseDataPeer(const wxString& text, uint32_t& address, uint16_t& port);
// A port from 1 to 65535.
bool ParseDataPort(const wxString& text, uint16_t& port);

// The serial line's frame from the settings' choice indexes; 9600 8N1 where an index is
// outside its list.
velmoralib::LineFormat LineFormatOf(const DeviceSettings& settings);
