#pragma once

// Handing out addresses to many converters at once: a bench of new devices that all answer
// at their factory address gets consecutive addresses from one first address. The plan is
// made and checked before anything is sent; then each device is written on its own, so that
// a failure leaves the others as they were meant to be.

#include <functional>
#include <optional>
#include <vector>
#include <wx/string.h>

#include "DeviceSettings.h"
#include "Operations.h"
#include "Result.h"

// The addresses as the person typed them. `first` and `netmask` are required: the mask
// bounds the range before anything is sent. An empty `gateway` or `dns` leaves each device
// its own (the commit still refuses a gateway outside the new network); a given one must be
// an address, the gateway one of the network's.
struct AddressRequest
{
    wxString first;
    wxString netmask;
    wxString gateway;
    wxString dns;
};

struct PlannedAddress
{
    DeviceIdentity device;
    wxString from;  // the address the device held when listed
    wxString to;
};

// Why a plan was refused, so that each tool can say it again in its own language.
enum class PlanRefusal
{
    None,
    Rule,                // the message alone says it
    LeavesNetwork,       // network, maskBits, fitting
    KeptGatewayOutside,  // network, maskBits, gatewayKeeper, keptGateway
    GatewayUnread,       // gatewayKeeper: its own gateway, which it would keep, could not be read
};

struct AddressPlan
{
    // When refused: the reason, an English format, and its arguments; Invalid, or with
    // GatewayUnread the code of the read's failure.
    Result result;
    PlanRefusal refusal = PlanRefusal::None;
    std::vector<PlannedAddress> devices;  // empty when refused
    // The new network's address and mask bits, when the refusal is about it.
    wxString network;
    int maskBits = 0;
    // When the addresses leave the network: how many of the chosen devices fit.
    size_t fitting = 0;
    // When an empty gateway would leave a device its own, and that is outside the network.
    DeviceIdentity gatewayKeeper;
    wxString keptGateway;
};

// The message of a range that leaves the network: an English format taking the first address,
// the network's address and mask bits, the devices that fit and those chosen (the arguments
// of the plan's result).
extern const char* const kLeavesNetworkMessage;

// The message of a device that would keep its own gateway outside the new network: an
// English format taking the device's serial number, its gateway, the network's address and
// mask bits (the arguments of the plan's result).
extern const char* const kKeptGatewayOutsideMessage;

// The message of a listed device whose address could not be read: an English format taking
// its serial number.
extern const char* const kAddressUnknownMessage;

// The message of a device whose own gateway could not be read: an English format taking the
// device's serial number and the failure.
extern const char* const kGatewayUnreadMessage;

// The gateway a device holds now, which an empty gateway in the request leaves it: its
// address; none when there is nothing to check (the device's write checks it again); or
// the failure of reading it.
struct OwnGatewayRead
{
    OwnGatewayRead(std::optional<wxString> read = std::nullopt) : address(std::move(read)) {}
    OwnGatewayRead(const Result& failed) : failure(failed) {}
    std::optional<wxString> address;
    Result failure;
};
using OwnGateway = std::function<OwnGatewayRead(const DeviceIdentity& device)>;
// Asks the device for it.
OwnGatewayRead ReadOwnGateway(const DeviceIdentity& device);

// Checks the request alone: four addresses as the text rules take them, a mask that is ones
// followed by zeros, a first address that is a host of its network, a gateway inside it.
Result CheckAddressRequest(const AddressRequest& request);

// Gives `chosen` consecutive addresses from `request.first`, in their order. `listed` is
// every device in the list (chosen ones included). An address is skipped when:
// - a listed device other than the one it would go to holds it, so that no two devices
//   share an address at any moment of the writing, nor after a write that failed. A
//   chosen device that already holds the address its turn comes to keeps it; the address
//   of a chosen device is not given to another one, even though it moves away;
// - it is the request's gateway or DNS address, or, when the request gives no gateway, a
//   chosen device's own gateway, which that device keeps;
// - it is the network's own or broadcast address (masks up to 30 bits).
// A listed device whose address is not known (empty) refuses the plan: it may hold any.
// Refused, with the number of devices that fit, when the addresses would leave the network.
// With an empty gateway in the request, `ownGateway` is asked for each chosen device's own
// (once each, in their order, once the request and the choice are found sound): the first
// one outside the new network refuses the plan, as the device's write would. So does one
// that could not be read (the address it keeps might be the one handed out), when nothing
// else refuses it; the devices after it are not asked. The DNS server may be anywhere.
AddressPlan PlanAddresses(const AddressRequest& request, const std::vector<DeviceIdentity>& chosen,
                          const std::vector<DeviceIdentity>& listed, const OwnGateway& ownGateway);

// The listed device other than `id` that holds `ipAddress`, or none.
const DeviceIdentity* FindAddressHolder(const wxString& ipAddress, DeviceId id,
                                        const std::vector<DeviceIdentity>& listed);
// The message of a clash: an English format taking the address and the holder's serial number.
extern const char* const kAddressHeldMessage;
// Ok, or {Invalid, kAddressHeldMessage, {address, serial number}} when another listed device
// holds the address.
Result CheckAddressFree(const wxString& ipAddress, DeviceId id, const std::vector<DeviceIdentity>& listed);

// The settings a device that held `loaded` is to hold: its own, with DHCP off and the
// planned address, the request's mask, and its gateway and DNS when given.
DeviceSettings AssignedSettings(const DeviceSettings& loaded, const PlannedAddress& planned,
                                const AddressRequest& request);
