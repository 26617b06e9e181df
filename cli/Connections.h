#pragma once

// How `velmora` reaches converters: by broadcast on every local network, or over the TCP
// connections given with --tcp. Either way a search tells which devices are there.

#include <optional>
#include <string>
#include <vector>

#include "VelmoraLib.h"

struct TcpTarget
{
    std::string host;
    int port = VELMORALIB_PORT_TCP_DEFAULT;
};

// "HOST" or "HOST:PORT" with a port from 1 to 65535.
std::optional<TcpTarget> ParseTcpTarget(const std::string& text);

// A device ID as the search shows it ("00042" or "42"): 0 to 4294967295, or the negative
// serial number that an ID above 2147483647 shows as ("-294967296" for 4000000000).
std::optional<DeviceId> ParseDeviceId(const std::string& text);

// Starts the library: broadcast mode without targets, otherwise one TCP connection per
// target. A target that cannot be reached is reported, kept in UnreachableTargets and left
// out; returns kExitOk, or kExitUsage (a target that is no HOST[:PORT]; nothing was
// connected) or kExitNotFound (no connection could be made).
int OpenTransport(const std::vector<std::string>& tcpTargets);

struct UnreachableTarget
{
    std::string target;  // as given
    std::string error;
};
const std::vector<UnreachableTarget>& UnreachableTargets();

// The IDs of every device that answers a search, in the order they answered; empty when
// none did. A failure of the library is reported, and so is a full list.
std::vector<DeviceId> SearchDeviceIds();
// How many devices answered the last search beyond those it can list (left out of it).
uint32_t DevicesLeftOut();

// Searches and reports each of `wanted` that did not answer ("device 00042 not found").
// Returns the IDs that did, in the order of `wanted`.
std::vector<DeviceId> LocateDevices(const std::vector<DeviceId>& wanted);
