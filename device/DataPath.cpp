#include "DataPath.h"

#include "TextRules.h"

namespace {

using velmoralib::DataRoute;

bool ReadAddress(const wxString& text, uint32_t& address)
{
    uint8_t bytes[4] = {};
    if (!ParseIpAddress(text, bytes))
        return false;
    address = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
              static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    return true;
}

bool ReadPort(const wxString& text, uint16_t& port)
{
    unsigned long value = 0;
    if (!text.ToULong(&value) || value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// The first server entry that names this PC by one of its addresses; a name is not looked up.
int ServerForThisPc(const DeviceSettings& settings, const std::vector<velmoralib::LocalAddress>& local, uint16_t& port)
{
    for (size_t entry = 0; entry < settings.servers.size(); ++entry)
    {
        uint32_t address = 0;
        const ServerText& server = settings.servers[entry];
        if (IsPlainHost(server.host) && ReadAddress(server.host, address) &&
            velmoralib::IsLocalAddress(address, local) && ReadPort(server.port, port))
            return static_cast<int>(entry);
    }
    return -1;
}

}  // namespace

bool ParseDataPeer(const wxString& text, uint32_t& address, uint16_t& port)
{
    const int colon = text.Find(':', true);
    return colon != wxNOT_FOUND && ReadAddress(text.Left(static_cast<size_t>(colon)), address) &&
           ReadPort(text.Mid(static_cast<size_t>(colon) + 1), port);
}

bool ParseDataPort(const wxString& text, uint16_t& port) { return ReadPort(text, port); }

velmoralib::LineFormat LineFormatOf(const DeviceSettings& settings)
{
    static constexpr double kStopBits[] = {1, 1.5, 2};
    velmoralib::LineFormat line;
    unsigned long baud = 0;
    if (IsChoiceIndex(settings.baudRate, kBaudRateItems.size()))
        wxString(kBaudRateItems[static_cast<size_t>(settings.baudRate)]).ToULong(&baud);
    line.baudRate = baud ? static_cast<unsigned>(baud) : 9600;
    line.dataBits = IsChoiceIndex(settings.dataBits, kDataBitsItems.size()) ? 5 + settings.dataBits : 8;
    line.parity = IsChoiceIndex(settings.parity, kParityItems.size()) && settings.parity != 0;
    line.stopBits = IsChoiceIndex(settings.stopBits, kStopBitsItems.size()) ? kStopBits[settings.stopBits] : 1;
    return line;
}

DataPlan PlanDataPath(const DeviceSettings& settings, const DataOverride& chosen,
                      const std::vector<velmoralib::LocalAddress>& local)
{
    DataPlan plan;
    plan.line = LineFormatOf(settings);
    plan.mode = chosen.mode ? chosen.mode : settings.mode;
    velmoralib::DataEndpoint& endpoint = plan.endpoint;
    uint32_t deviceAddress = 0;
    if (!chosen.peerAddress && !ReadAddress(settings.ipAddress, deviceAddress))
    {
        plan.code = DataPlanCode::BadAddress;
        return plan;
    }
    endpoint.deviceAddress = chosen.peerAddress.value_or(deviceAddress);

    uint16_t serverPort = 0;
    const int serverEntry = ServerForThisPc(settings, local, serverPort);
    if (!plan.mode)
    {
        plan.code = DataPlanCode::UnknownMode;
        return plan;
    }
    switch (*plan.mode)
    {
    case WorkingMode::TcpServer:
    case WorkingMode::TcpAuto:
    {
        endpoint.route = plan.mode == WorkingMode::TcpServer ? DataRoute::TcpConnect : DataRoute::TcpEither;
        uint16_t listenPort = 0;
        if (!chosen.peerPort && !ReadPort(settings.listenPort, listenPort))
        {
            plan.code = DataPlanCode::BadAddress;
            return plan;
        }
        endpoint.devicePort = chosen.peerPort.value_or(listenPort);
        if (plan.mode == WorkingMode::TcpAuto)
        {
            plan.serverEntry = serverEntry;
            endpoint.localPort = chosen.localPort.value_or(serverPort);
            // Without a port of ours the device cannot come to us: only connect.
            if (endpoint.localPort == 0)
                endpoint.route = DataRoute::TcpConnect;
        }
        return plan;
    }
    case WorkingMode::TcpClient:
        endpoint.route = DataRoute::TcpListen;
        plan.serverEntry = serverEntry;
        endpoint.localPort = chosen.localPort.value_or(serverPort);
        if (endpoint.localPort == 0)
            plan.code = DataPlanCode::NoServerForThisPc;
        return plan;
    case WorkingMode::Udp:
    case WorkingMode::Multicast:
    {
        const UdpSettingsText& udp = plan.mode == WorkingMode::Udp ? settings.udp : settings.multicast;
        endpoint.route = plan.mode == WorkingMode::Udp ? DataRoute::Udp : DataRoute::Multicast;
        uint16_t devicePort = 0, remotePort = 0;
        uint32_t remote = 0;
        if ((!chosen.peerPort && !ReadPort(udp.localPort, devicePort)) ||
            (!chosen.localPort && !ReadPort(udp.remotePort, remotePort)) || !ReadAddress(udp.address, remote))
        {
            plan.code = DataPlanCode::BadAddress;
            return plan;
        }
        endpoint.devicePort = chosen.peerPort.value_or(devicePort);
        endpoint.localPort = chosen.localPort.value_or(remotePort);
        if (plan.mode == WorkingMode::Multicast)
            endpoint.group = remote;
        else if (!chosen.localPort && !velmoralib::IsLocalAddress(remote, local))
        {
            plan.code = DataPlanCode::UdpElsewhere;
            plan.elsewhere = remote;
        }
        return plan;
    }
    }
    plan.code = DataPlanCode::UnknownMode;
    return plan;
}
