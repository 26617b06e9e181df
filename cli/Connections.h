#pragma once

// How `velmora` reaches converters: by broadcast on every local network, or over the TCP
// connections given with --tcp. A device named by its ID is addressed directly: its first
// request tells whether it is there. Only a search lists the devices.

#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Device.h"
#include "TcpTargets.h"
#include "VelmoraLib.h"

// "ADDRESSES" or "ADDRESSES:PORT" with a port from 1 to 65535, where ADDRESSES is one host,
// a CIDR block or a range (see ParseTcpAddresses). Returns the English reason a text is
// refused, or an empty text.
std::string ParseTcpTarget(const std::string& text, TcpTarget& target);

// A device ID as the search shows it ("00042" or "42"): 0 to 4294967295, or the negative
// serial number that an ID above 2147483647 shows as ("-294967296" for 4000000000).
std::optional<DeviceId> ParseDeviceId(const std::string& text);

struct ReachOptions
{
    std::optional<int> connectTimeoutMs;  // every attempt's; else each kind's default
    bool yes = false;                     // more than kConfirmedTargetAddresses may be tried
};

// Starts the library: broadcast mode without targets, otherwise one TCP connection per
// address of the targets, all tried at once. A single host that cannot be reached is
// reported, kept in UnreachableTargets and left out; the addresses of blocks and ranges
// where nothing listens are only counted (SilentAddresses). Returns kExitOk, or kExitUsage
// (a target that is no ADDRESSES[:PORT], or too many addresses without `yes`; nothing was
// connected) or kExitNotFound (no connection could be made).
int OpenTransport(const std::vector<std::string>& tcpTargets, const ReachOptions& reach = {});

struct UnreachableTarget
{
    std::string target;  // as given
    std::string error;
};
const std::vector<UnreachableTarget>& UnreachableTargets();
uint64_t SilentAddresses();

// The IDs of every device that answers a search, in the order they answered; empty when
// none did. A failure of the library is reported, and so is a full list.
std::vector<DeviceId> SearchDeviceIds();
// The text of the library's failure to open its broadcast sockets ("Bind socket failed!"),
// said when it happened; empty when there was none.
const std::string& LibraryFailure();
// How many devices answered the last search beyond those it can list (left out of it).
uint32_t DevicesLeftOut();
// Whether yet more answered than DevicesLeftOut counts.
bool DevicesLeftOutIsFloor();
// How many devices answered the last search as this ID when more than one did, else 0.
int DevicesSharingId(DeviceId id);

// After the first requests to a device named on the command line failed: true, after saying
// "device 00042 not found", when it never answered at all; false, saying nothing, when it
// is there and failing.
bool SayIfNotFound(const Device& device, const Result& failure);
