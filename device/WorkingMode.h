#pragma once

// The five working modes a converter knows, and which socket settings each one uses. The
// device stores a mode as its number 0..4; `velmora` names it ("tcp-server"...).

#include <optional>
#include <string>

enum class WorkingMode
{
    TcpServer = 0,
    TcpClient = 1,
    TcpAuto = 2,
    Udp = 3,
    Multicast = 4,
};

// The socket settings a mode uses; the others are neither written nor checked in that mode.
enum class ModeUse
{
    ListenPort,
    ServerList,
    Udp,        // the UDP local port, remote IP and remote port
    Multicast,  // the multicast local port, group and remote port
};

// False for no mode (a device reporting a number outside 0..4, a selection not made).
bool ModeUses(std::optional<WorkingMode> mode, ModeUse use);

// The mode the device stores as `value`; none outside 0..4.
std::optional<WorkingMode> WorkingModeFromDevice(int value);
inline int DeviceValue(WorkingMode mode) { return static_cast<int>(mode); }

// "tcp-server", "tcp-client", "tcp-auto", "udp", "multicast".
const char* WorkingModeName(WorkingMode mode);
std::optional<WorkingMode> WorkingModeFromName(const std::string& name);

// Every mode, in the device's order.
constexpr WorkingMode kWorkingModes[] = {WorkingMode::TcpServer, WorkingMode::TcpClient, WorkingMode::TcpAuto,
                                         WorkingMode::Udp, WorkingMode::Multicast};
