#include "Connections.h"

#include <algorithm>

#include "Console.h"
#include "ExitCodes.h"
#include "HostLookup.h"
#include "Operations.h"

namespace {

// Whole decimal text within min..max, leading zeros allowed.
std::optional<unsigned long long> ParseBounded(const std::string& text, unsigned long long min, unsigned long long max)
{
    if (text.empty())
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
        // Checked at every digit, long before the value could wrap.
        if (value > max)
            return std::nullopt;
    }
    if (value < min)
        return std::nullopt;
    return value;
}

// The IPv4 address of a host name or four plain decimals; the lookup is the window's own.
bool Resolve(const std::string& host, uint8_t address[4])
{
    HostLookup lookup(host);
    return lookup.WaitFor(kHostLookupLimit) && lookup.Result(address);
}

void ReportLibraryText(const char* text) { SayError(text); }

std::vector<UnreachableTarget> unreachable;
uint32_t leftOut = 0;
std::vector<SharedId> sharedIds;

}  // namespace

std::optional<TcpTarget> ParseTcpTarget(const std::string& text)
{
    TcpTarget target;
    const size_t colon = text.rfind(':');
    target.host = text.substr(0, colon);
    if (colon != std::string::npos)
    {
        const std::optional<unsigned long long> port = ParseBounded(text.substr(colon + 1), 1, 65535);
        if (!port)
            return std::nullopt;
        target.port = static_cast<int>(*port);
    }
    if (target.host.empty())
        return std::nullopt;
    return target;
}

std::optional<DeviceId> ParseDeviceId(const std::string& text)
{
    // IDs above 2147483647 show as negative serial numbers; both forms name the device.
    if (!text.empty() && text[0] == '-')
    {
        const std::optional<unsigned long long> negated = ParseBounded(text.substr(1), 1, 2147483648ULL);
        if (!negated)
            return std::nullopt;
        return static_cast<DeviceId>(4294967296ULL - *negated);
    }
    const std::optional<unsigned long long> id = ParseBounded(text, 0, UINT32_MAX);
    if (!id)
        return std::nullopt;
    return static_cast<DeviceId>(*id);
}

int OpenTransport(const std::vector<std::string>& tcpTargets)
{
    // Every target is checked before the first connection is made.
    std::vector<TcpTarget> targets;
    for (const std::string& text : tcpTargets)
    {
        const std::optional<TcpTarget> target = ParseTcpTarget(text);
        if (!target)
        {
            SayError("--tcp " + text + ": expected HOST or HOST:PORT with a port from 1 to 65535");
            return kExitUsage;
        }
        targets.push_back(*target);
    }
    VelmoraLib_SetErrorHandler(ReportLibraryText);
    StartDeviceAccess();
    if (tcpTargets.empty())
        return kExitOk;
    UseTcp();
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const TcpTarget& target = targets[i];
        uint8_t address[4];
        if (!Resolve(target.host, address))
        {
            SayError("cannot resolve " + target.host);
            unreachable.push_back({tcpTargets[i], "cannot resolve the host name"});
            continue;
        }
        const Result connected = ConnectTcp(address, target.port);
        if (!connected.Ok())
        {
            unreachable.push_back({tcpTargets[i], std::string(connected.message.utf8_str())});
            SayError("cannot connect to " + target.host + ":" + std::to_string(target.port));
        }
    }
    return unreachable.size() < targets.size() ? kExitOk : kExitNotFound;
}

const std::vector<UnreachableTarget>& UnreachableTargets() { return unreachable; }

std::vector<DeviceId> SearchDeviceIds()
{
    const FoundDevices found = FindDevices();
    leftOut = found.overflow;
    sharedIds = found.sharedIds;
    return found.ids;
}

uint32_t DevicesLeftOut() { return leftOut; }

int DevicesSharingId(DeviceId id)
{
    const auto shared =
        std::find_if(sharedIds.begin(), sharedIds.end(), [id](const SharedId& held) { return held.id == id; });
    return shared == sharedIds.end() ? 0 : shared->devices;
}

FirstContact::FirstContact(DeviceId deviceId, bool isNamed)
    : id(deviceId), named(isNamed), answeredBefore(AnsweredRequests())
{
}

bool FirstContact::NotFound()
{
    if (!named || LastDeviceFailure().code != ResultCode::Timeout || AnsweredRequests() != answeredBefore)
    {
        held.Release();
        return false;
    }
    held.Drop();
    SayError("device " + std::string(Device(id).GetSerialNumber().utf8_str()) + " not found");
    return true;
}
