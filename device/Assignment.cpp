#include "Assignment.h"

#include <algorithm>
#include <map>

#include "TextRules.h"

const char* const kAddressHeldMessage = "The IP address %s is already held by device %s in the list.";
const char* const kLeavesNetworkMessage =
    "The addresses from %s leave the network %s/%d: only %lu of the %lu devices fit.";
const char* const kKeptGatewayOutsideMessage =
    "Device %s would keep its own gateway %s, which is outside the new network %s/%d: enter a gateway in that "
    "network.";
const char* const kAddressUnknownMessage =
    "The IP address of device %s is not known (it could not be read): the plan might hand it out. Search again.";
const char* const kGatewayUnreadMessage =
    "The gateway of device %s could not be read (%s): the plan might hand out that address. Enter a gateway, or try "
    "again.";

namespace {

// Only for texts ParseIpAddress has accepted.
uint32_t ValueOf(const wxString& text)
{
    uint8_t bytes[4] = {};
    ParseIpAddress(text, bytes);
    return AddressValue(bytes);
}

int MaskBits(uint32_t mask)
{
    int bits = 0;
    for (; mask != 0; mask <<= 1)
        ++bits;
    return bits;
}

// With 31 or 32 mask bits every address of the network is a host's.
bool HasNetworkAndBroadcast(uint32_t mask) { return mask < 0xFFFFFFFEu; }

// As the device's write checks it.
bool IsInNetwork(uint32_t address, uint32_t network, uint32_t mask) { return (address & mask) == network; }

Result Refuse(const wxString& message, std::vector<wxString> arguments = {})
{
    Result refusal{ResultCode::Invalid, message};
    refusal.arguments = std::move(arguments);
    return refusal;
}

wxString Number(unsigned long value) { return wxString::Format("%lu", value); }

// The write checks a gateway by the text rules: one they refuse (0.0.0.0, none set) fits no network.
bool KeptGatewayFits(const wxString& kept, uint32_t network, uint32_t mask)
{
    if (!ParseIpAddress(kept))
        return false;
    return IsInNetwork(ValueOf(kept), network, mask);
}

// The first planned device whose own gateway, kept by an empty gateway field, is outside the
// network. `kept` is in the planned devices' order.
void RefuseKeptGatewayOutside(AddressPlan& plan, const std::vector<std::optional<wxString>>& kept, uint32_t network,
                              uint32_t mask)
{
    for (size_t k = 0; k < plan.devices.size(); ++k)
    {
        if (!kept[k] || KeptGatewayFits(*kept[k], network, mask))
            continue;
        plan.refusal = PlanRefusal::KeptGatewayOutside;
        plan.network = AddressText(network);
        plan.maskBits = MaskBits(mask);
        plan.gatewayKeeper = plan.devices[k].device;
        plan.keptGateway = *kept[k];
        plan.result = Refuse(kKeptGatewayOutsideMessage, {Device(plan.gatewayKeeper.id).GetSerialNumber(),
                                                          plan.keptGateway, plan.network, Number(plan.maskBits)});
        plan.devices.clear();
        return;
    }
}

}  // namespace

Result CheckAddressRequest(const AddressRequest& request)
{
    if (!ParseIpAddress(request.first))
        return Refuse("IP address format error!");
    if (!ParseIpAddress(request.netmask))
        return Refuse("Net mask format error!");
    if (!request.gateway.empty() && !ParseIpAddress(request.gateway))
        return Refuse("Gate way format error!");
    if (!request.dns.empty() && !ParseIpAddress(request.dns))
        return Refuse("DNS format error!");
    const uint32_t mask = ValueOf(request.netmask);
    if (!IsContiguousNetMask(mask))
        return Refuse("The net mask must be ones followed by zeros, such as 255.255.255.0.");
    if (mask == 0xFFFFFFFFu)
        return Refuse(kMaskAllOnesRefusal);
    const uint32_t first = ValueOf(request.first);
    if (!IsUnicastAddress(first))
        return Refuse(kNotUnicastRefusal);
    const uint32_t host = first & ~mask;
    if (HasNetworkAndBroadcast(mask) && (host == 0 || host == ~mask))
        return Refuse("The IP address must not be the network or broadcast address of its network.");
    if (!request.gateway.empty() && !IsInNetwork(ValueOf(request.gateway), first & mask, mask))
        return Refuse("The gateway must be in the device's network.");
    return {};
}

AddressPlan PlanAddresses(const AddressRequest& request, const std::vector<DeviceIdentity>& chosen,
                          const std::vector<DeviceIdentity>& listed, const OwnGateway& ownGateway)
{
    AddressPlan plan;
    if (!(plan.result = CheckAddressRequest(request)).Ok())
    {
        plan.refusal = PlanRefusal::Rule;
        return plan;
    }
    // Who holds each address; a chosen device counts even where the list left it out.
    std::map<wxString, std::vector<DeviceId>> holders;
    for (const std::vector<DeviceIdentity>* devices : {&listed, &chosen})
    {
        for (const DeviceIdentity& device : *devices)
        {
            // Not read (its identity failed): it may hold the very address handed out.
            if (device.ipAddress.empty())
            {
                plan.result = Refuse(kAddressUnknownMessage, {Device(device.id).GetSerialNumber()});
                plan.refusal = PlanRefusal::Rule;
                return plan;
            }
            holders[device.ipAddress].push_back(device.id);
        }
    }
    std::vector<DeviceId> seen;
    for (const DeviceIdentity& device : chosen)
    {
        if (std::find(seen.begin(), seen.end(), device.id) != seen.end())
        {
            plan.result = Refuse("Device %s is chosen twice.", {Device(device.id).GetSerialNumber()});
            plan.refusal = PlanRefusal::Rule;
            return plan;
        }
        seen.push_back(device.id);
    }
    // An empty gateway leaves each device its own: no device is given one of those either.
    std::vector<std::optional<wxString>> keptGateways(chosen.size());
    // The first gateway that cannot be read refuses the plan, unless it is refused anyway:
    // the devices after it are not asked (each may cost a time-out).
    std::optional<size_t> unread;
    Result unreadFailure;
    for (size_t k = 0; k < chosen.size() && request.gateway.empty() && !unread; ++k)
    {
        OwnGatewayRead read = ownGateway(chosen[k]);
        if (read.failure.Ok())
            keptGateways[k] = std::move(read.address);
        else
        {
            unread = k;
            unreadFailure = read.failure;
        }
    }
    const auto isKeptGateway = [&keptGateways](const wxString& address) {
        return std::find(keptGateways.begin(), keptGateways.end(), address) != keptGateways.end();
    };
    const uint32_t mask = ValueOf(request.netmask);
    const uint32_t network = ValueOf(request.first) & mask;
    // 64 bits: counting past 255.255.255.255 must not wrap round to 0.0.0.0.
    const uint64_t last = (network | ~mask) - (HasNetworkAndBroadcast(mask) ? 1 : 0);
    const auto skipped = [&](const wxString& address, DeviceId id) {
        if (address == request.gateway || address == request.dns || isKeptGateway(address))
            return true;
        const auto held = holders.find(address);
        return held != holders.end() &&
               std::any_of(held->second.begin(), held->second.end(), [id](DeviceId holder) { return holder != id; });
    };
    uint64_t next = ValueOf(request.first);
    for (const DeviceIdentity& device : chosen)
    {
        // A wide network may hold loopback or multicast addresses, which no device takes.
        while (next <= last && (!IsUnicastAddress(static_cast<uint32_t>(next)) ||
                                skipped(AddressText(static_cast<uint32_t>(next)), device.id)))
            ++next;
        if (next > last)
        {
            plan.refusal = PlanRefusal::LeavesNetwork;
            plan.network = AddressText(network);
            plan.maskBits = MaskBits(mask);
            plan.fitting = plan.devices.size();
            plan.result = Refuse(kLeavesNetworkMessage, {request.first, plan.network, Number(plan.maskBits),
                                                         Number(plan.fitting), Number(chosen.size())});
            plan.devices.clear();
            return plan;
        }
        plan.devices.push_back({device, device.ipAddress, AddressText(static_cast<uint32_t>(next++))});
    }
    RefuseKeptGatewayOutside(plan, keptGateways, network, mask);
    if (plan.result.Ok() && unread)
    {
        plan.refusal = PlanRefusal::GatewayUnread;
        plan.gatewayKeeper = chosen[*unread];
        plan.result = {unreadFailure.code, kGatewayUnreadMessage};
        plan.result.arguments = {Device(chosen[*unread].id).GetSerialNumber(), ResultText(unreadFailure)};
        plan.devices.clear();
    }
    return plan;
}

OwnGatewayRead ReadOwnGateway(const DeviceIdentity& device)
{
    Device reader(device.id);
    wxString gateway;
    if (const Result read = Attempt([&] { gateway = reader.GetGateway(); }); !read.Ok())
        return read;
    return std::optional<wxString>(gateway);
}

const DeviceIdentity* FindAddressHolder(const wxString& ipAddress, DeviceId id,
                                        const std::vector<DeviceIdentity>& listed)
{
    // The pointer returned points into `listed`, so it holds only while that vector is unchanged.
    // An empty address clashes with nobody.
    for (const DeviceIdentity& device : listed)
    {
        if (device.id != id && !ipAddress.empty() && device.ipAddress == ipAddress)
            return &device;
    }
    return nullptr;
}

Result CheckAddressFree(const wxString& ipAddress, DeviceId id, const std::vector<DeviceIdentity>& listed)
{
    if (const DeviceIdentity* holder = FindAddressHolder(ipAddress, id, listed))
        return Refuse(kAddressHeldMessage, {ipAddress, Device(holder->id).GetSerialNumber()});
    return {};
}

// The settings the device is to hold: its own, with DHCP off and the request's addresses.
DeviceSettings AssignedSettings(const DeviceSettings& loaded, const PlannedAddress& planned,
                                const AddressRequest& request)
{
    DeviceSettings settings = loaded;
    settings.dhcp = 0;
    settings.ipAddress = planned.to;
    settings.netMask = request.netmask;
    if (!request.gateway.empty())
        settings.gateway = request.gateway;
    if (!request.dns.empty())
        settings.dns = request.dns;
    return settings;
}
