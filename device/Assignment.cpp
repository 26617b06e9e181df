#include "Assignment.h"

#include <algorithm>
#include <map>

#include "Log.h"
#include "TextRules.h"

const char* const kAddressHeldMessage = "The IP address %s is already held by device %s in the list.";
const char* const kLeavesNetworkMessage =
    "The addresses from %s leave the network %s/%d: only %lu of the %lu devices fit.";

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

Result Refuse(const wxString& message) { return {ResultCode::Invalid, message}; }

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
    const uint32_t first = ValueOf(request.first);
    const uint32_t host = first & ~mask;
    if (HasNetworkAndBroadcast(mask) && (host == 0 || host == ~mask))
        return Refuse("The IP address must not be the network or broadcast address of its network.");
    if (!request.gateway.empty() && mask != 0xFFFFFFFFu && (ValueOf(request.gateway) & mask) != (first & mask))
        return Refuse("The gateway must be in the device's network.");
    return {};
}

AddressPlan PlanAddresses(const AddressRequest& request, const std::vector<DeviceIdentity>& chosen,
                          const std::vector<DeviceIdentity>& listed)
{
    AddressPlan plan;
    if (!(plan.result = CheckAddressRequest(request)).Ok())
        return plan;
    // Who holds each address; a chosen device counts even where the list left it out.
    std::map<wxString, std::vector<DeviceId>> holders;
    for (const std::vector<DeviceIdentity>* devices : {&listed, &chosen})
    {
        for (const DeviceIdentity& device : *devices)
        {
            if (!device.ipAddress.empty())
                holders[device.ipAddress].push_back(device.id);
        }
    }
    std::vector<DeviceId> seen;
    for (const DeviceIdentity& device : chosen)
    {
        if (std::find(seen.begin(), seen.end(), device.id) != seen.end())
        {
            plan.result = Refuse("Device " + Device(device.id).GetSerialNumber() + " is chosen twice.");
            return plan;
        }
        seen.push_back(device.id);
    }
    const uint32_t mask = ValueOf(request.netmask);
    const uint32_t network = ValueOf(request.first) & mask;
    // 64 bits: counting past 255.255.255.255 must not wrap round to 0.0.0.0.
    const uint64_t last = (network | ~mask) - (HasNetworkAndBroadcast(mask) ? 1 : 0);
    const auto skipped = [&](const wxString& address, DeviceId id) {
        if (address == request.gateway || address == request.dns)
            return true;
        const auto held = holders.find(address);
        return held != holders.end() &&
               std::any_of(held->second.begin(), held->second.end(), [id](DeviceId holder) { return holder != id; });
    };
    uint64_t next = ValueOf(request.first);
    for (const DeviceIdentity& device : chosen)
    {
        while (next <= last && skipped(AddressText(static_cast<uint32_t>(next)), device.id))
            ++next;
        if (next > last)
        {
            plan.network = AddressText(network);
            plan.maskBits = MaskBits(mask);
            plan.fitting = plan.devices.size();
            plan.result = Refuse(LeavesNetworkText(kLeavesNetworkMessage, request.first, plan, chosen.size()));
            plan.devices.clear();
            return plan;
        }
        plan.devices.push_back({device, device.ipAddress, AddressText(static_cast<uint32_t>(next++))});
    }
    return plan;
}

wxString LeavesNetworkText(const wxString& format, const wxString& first, const AddressPlan& plan, size_t chosen)
{
    return wxString::Format(format, first, plan.network, plan.maskBits, static_cast<unsigned long>(plan.fitting),
                            static_cast<unsigned long>(chosen));
}

const DeviceIdentity* FindAddressHolder(const wxString& ipAddress, DeviceId id,
                                        const std::vector<DeviceIdentity>& listed)
{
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
        return Refuse(wxString::Format(kAddressHeldMessage, ipAddress, Device(holder->id).GetSerialNumber()));
    return {};
}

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
