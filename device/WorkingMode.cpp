#include "WorkingMode.h"

#include <iterator>

namespace {

struct ModeRow
{
    WorkingMode mode;
    const char* name;
    bool listenPort;
    bool serverList;
    bool udp;
    bool multicast;
};

// In the device's order. A client connects out to its servers, a server listens, auto does both.
constexpr ModeRow kModes[] = {
    {WorkingMode::TcpServer, "tcp-server", true, false, false, false},
    {WorkingMode::TcpClient, "tcp-client", false, true, false, false},
    {WorkingMode::TcpAuto, "tcp-auto", true, true, false, false},
    {WorkingMode::Udp, "udp", false, false, true, false},
    {WorkingMode::Multicast, "multicast", false, false, false, true},
};

const ModeRow& RowOf(WorkingMode mode) { return kModes[static_cast<size_t>(mode)]; }

}  // namespace

bool ModeUses(std::optional<WorkingMode> mode, ModeUse use)
{
    if (!mode)
        return false;
    const ModeRow& row = RowOf(*mode);
    switch (use)
    {
    case ModeUse::ListenPort: return row.listenPort;
    case ModeUse::ServerList: return row.serverList;
    case ModeUse::Udp: return row.udp;
    case ModeUse::Multicast: return row.multicast;
    }
    return false;
}

std::optional<WorkingMode> WorkingModeFromDevice(int value)
{
    if (value < 0 || value >= static_cast<int>(std::size(kModes)))
        return std::nullopt;
    return kModes[value].mode;
}

const char* WorkingModeName(WorkingMode mode) { return RowOf(mode).name; }

std::optional<WorkingMode> WorkingModeFromName(const std::string& name)
{
    for (const ModeRow& row : kModes)
        if (name == row.name)
            return row.mode;
    return std::nullopt;
}
