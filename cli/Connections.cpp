#include "Connections.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "Console.h"
#include "ExitCodes.h"
#include "HostLookup.h"
#include "OperationLines.h"
#include "Operations.h"
#include "TextRules.h"

namespace {

// Whole decimal text within min..max, leading zeros allowed.
std::optional<unsigned long long> ParseBounded(const std::string& text, unsigned long long min, unsigned long long max)
{
    // Without this, empty text would come out as 0 and pass wherever min is 0, as it is for device
    // IDs.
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

// The IPv4 address of each single host (a name, or four plain decimals), looked up side by
// side, with the window's own lookup and its limit for them all; false for one not found.
std::vector<bool> ResolveHosts(std::vector<TcpTarget>& targets)
{
    std::vector<std::unique_ptr<HostLookup>> lookups;
    for (const TcpTarget& target : targets)
        lookups.push_back(target.IsSingleHost() ? std::make_unique<HostLookup>(target.host) : nullptr);
    // One deadline is shared, so several slow names together wait no longer than one. Blocks and
    // ranges have a null lookup and stay marked as found.
    const auto deadline = std::chrono::steady_clock::now() + kHostLookupLimit;
    std::vector<bool> found(targets.size(), true);
    for (size_t i = 0; i < targets.size(); ++i)
    {
        if (!lookups[i])
            continue;
        // Time left shrinks with each host waited for; once it is negative, it is clamped to zero
        // below.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        uint8_t address[4];
        found[i] = lookups[i]->WaitFor(std::max(left, std::chrono::milliseconds(0))) && lookups[i]->Result(address);
        if (found[i])
            targets[i].first = targets[i].last = AddressValue(address);
    }
    return found;
}

void ReportLibraryText(const char* text) { SayError(text); }

std::string libraryFailure;

// Every request after the first failure fails the same way: said once.
void NoteLibraryFailure(const char* text)
{
    if (libraryFailure != text)
        SayError(text);
    libraryFailure = text;
}

std::vector<UnreachableTarget> unreachable;
uint64_t silent = 0;
uint32_t leftOut = 0;
bool leftOutIsFloor = false;
std::vector<SharedId> sharedIds;

}  // namespace

std::string ParseTcpTarget(const std::string& text, TcpTarget& target)
{
    // "::1" and "[::1]:1982" would otherwise split at their last colon.
    if (IsIpv6Text(wxString::FromUTF8(text.substr(0, text.rfind(':')))))
        return kIpv6Refusal;
    const size_t colon = text.rfind(':');
    target.port = VELMORALIB_PORT_TCP_DEFAULT;
    if (colon != std::string::npos)
    {
        const std::optional<unsigned long long> port = ParseBounded(text.substr(colon + 1), 1, 65535);
        if (!port)
            return "the port must be a number from 1 to 65535";
        target.port = static_cast<int>(*port);
    }
    return ParseTcpAddresses(text.substr(0, colon), target);
}

std::optional<DeviceId> ParseDeviceId(const std::string& text)
{
    // IDs above 2147483647 show as negative serial numbers; both forms name the device.
    if (!text.empty() && text[0] == '-')
    {
        const std::optional<unsigned long long> negated = ParseBounded(text.substr(1), 1, 2147483648ULL);
        if (!negated)
            return std::nullopt;
        // Two's complement by hand: "-1" gives 4294967295 and "-2147483648" gives 2147483648. "-0"
        // was already refused by the minimum of 1.
        return static_cast<DeviceId>(4294967296ULL - *negated);
    }
    const std::optional<unsigned long long> id = ParseBounded(text, 0, UINT32_MAX);
    if (!id)
        return std::nullopt;
    return static_cast<DeviceId>(*id);
}

int OpenTransport(const std::vector<std::string>& tcpTargets, const ReachOptions& reach)
{
    // Every target is checked before the first connection is made; the refusal says it all.
    std::vector<TcpTarget> targets(tcpTargets.size());
    uint64_t addresses = 0;
    for (size_t i = 0; i < tcpTargets.size(); ++i)
    {
        if (const std::string problem = ParseTcpTarget(tcpTargets[i], targets[i]); !problem.empty())
        {
            // The converters' protocol is IPv4 alone: nothing else to expect of that address.
            SayError("--tcp " + ShownInMessage(tcpTargets[i]) + ": " + problem +
                     (problem == kIpv6Refusal
                          ? ""
                          : "; expected HOST, ADDRESS/PREFIX or FIRST-LAST, then :PORT if not 1982"));
            return kExitUsage;
        }
        addresses += targets[i].AddressCount();
    }
    if (addresses > kConfirmedTargetAddresses && !reach.yes)
    {
        SayError("--tcp names " + std::to_string(addresses) + " addresses, more than " +
                 std::to_string(kConfirmedTargetAddresses) + ": confirm the scan with --yes");
        return kExitUsage;
    }
    VelmoraLib_SetErrorHandler(ReportLibraryText);
    VelmoraLib_SetFatalErrorHandler(NoteLibraryFailure);
    StartDeviceAccess();
    if (tcpTargets.empty())
        return kExitOk;
    UseTcp();
    const std::vector<bool> found = ResolveHosts(targets);
    std::vector<TcpTarget> resolved;
    std::vector<size_t> given;  // the index in tcpTargets of each resolved target
    for (size_t i = 0; i < targets.size(); ++i)
    {
        if (!found[i])
        {
            SayError("cannot resolve " + targets[i].host);
            unreachable.push_back({tcpTargets[i], "cannot resolve the host name"});
            continue;
        }
        resolved.push_back(targets[i]);
        given.push_back(i);
    }
    // Each target not reached is said once, with the reason the device layer gives.
    const TcpReach reached = ConnectTcpTargets(resolved, reach.connectTimeoutMs.value_or(kHostConnectTimeoutMs),
                                               reach.connectTimeoutMs.value_or(kRangeConnectTimeoutMs));
    for (const TargetFailure& failure : reached.failed)
    {
        const std::string& text = tcpTargets[given[failure.target]];
        const std::string cause(failure.result.cause.utf8_str());
        const std::string message(failure.result.message.utf8_str());
        unreachable.push_back({text, message + (cause.empty() ? "" : " (" + cause + ")")});
        const TcpTarget& target = resolved[failure.target];
        SayError("cannot connect to " +
                 (target.IsSingleHost() ? target.host + ":" + std::to_string(target.port) : ShownInMessage(text)) +
                 ": " + (cause.empty() ? message : cause));
    }
    silent = reached.silent;
    const bool anyRange =
        std::any_of(targets.begin(), targets.end(), [](const TcpTarget& t) { return !t.IsSingleHost(); });
    if (anyRange)
        SayInfo(std::to_string(reached.tried) + " addresses tried: " + std::to_string(reached.answered) +
                " answered, " + std::to_string(reached.silent) + " silent");
    return reached.answered > 0 ? kExitOk : kExitNotFound;
}

const std::vector<UnreachableTarget>& UnreachableTargets() { return unreachable; }

uint64_t SilentAddresses() { return silent; }

std::vector<DeviceId> SearchDeviceIds()
{
    const FoundDevices found = FindDevices();
    SaySearch(found);
    leftOut = found.overflow;
    leftOutIsFloor = found.overflowCapped;
    sharedIds = found.sharedIds;
    return found.ids;
}

uint32_t DevicesLeftOut() { return leftOut; }

bool DevicesLeftOutIsFloor() { return leftOutIsFloor; }
const std::string& LibraryFailure() { return libraryFailure; }

// Gives 0, not 1, for an ID that the latest search did not list as shared.
int DevicesSharingId(DeviceId id)
{
    const auto shared =
        std::find_if(sharedIds.begin(), sharedIds.end(), [id](const SharedId& held) { return held.id == id; });
    return shared == sharedIds.end() ? 0 : shared->devices;
}

bool SayIfNotFound(const Device& device, const Result& failure)
{
    if (!NeverAnswered(device, failure))
        return false;
    SayError("device " + std::string(device.GetSerialNumber().utf8_str()) + " not found");
    return true;
}
