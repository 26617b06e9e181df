#include "Operations.h"

#include <algorithm>
#include <array>
#include <utility>

void StartDeviceAccess() { VelmoraLib_Init(); }

void UseBroadcast() { VelmoraLib_SetMode(VELMORALIB_UDP_MODE); }

void UseTcp() { VelmoraLib_SetMode(VELMORALIB_TCP_MODE); }

Result ConnectTcp(const uint8_t address[4], int port)
{
    const int code = VelmoraLib_Connect(address, port);
    return ConnectionResult(code, VelmoraLib_ConnectError());
}

namespace {

struct ProgressCall
{
    const ConnectProgress& progress;
    bool stopped = false;
};

bool RunProgress(void* context, int finished, int count)
{
    auto* call = static_cast<ProgressCall*>(context);
    call->stopped = !call->progress(static_cast<uint64_t>(finished), static_cast<uint64_t>(count));
    return !call->stopped;
}

ScopedWaitHandler* currentWaitHandler = nullptr;

}  // namespace

ScopedWaitHandler::ScopedWaitHandler(std::function<void()> handler)
    : wait(std::move(handler)), previous(currentWaitHandler)
{
    currentWaitHandler = this;
    VelmoraLib_SetWaitHandler(Run, this);
}

ScopedWaitHandler::~ScopedWaitHandler()
{
    currentWaitHandler = previous;
    VelmoraLib_SetWaitHandler(previous ? Run : nullptr, previous);
}

void ScopedWaitHandler::Run(void* handler) { static_cast<ScopedWaitHandler*>(handler)->wait(); }

void AbandonDeviceCall() { VelmoraLib_Abandon(); }

TcpReach ConnectTcpTargets(const std::vector<TcpTarget>& targets, int hostTimeoutMs, int rangeTimeoutMs,
                           const ConnectProgress& progress)
{
    std::vector<VelmoraLibConnectTarget> addresses;
    std::vector<size_t> owners;  // the target of each address
    for (size_t index = 0; index < targets.size(); ++index)
    {
        const TcpTarget& target = targets[index];
        const int timeoutMs = std::max(1, target.IsSingleHost() ? hostTimeoutMs : rangeTimeoutMs);
        for (uint64_t address = target.first; address <= target.last; ++address)
        {
            VelmoraLibConnectTarget entry{};
            const uint32_t value = static_cast<uint32_t>(address);
            const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
            std::copy(bytes, bytes + 4, entry.where.address);
            entry.where.port = static_cast<uint16_t>(target.port);
            entry.timeoutMs = timeoutMs;
            addresses.push_back(entry);
            owners.push_back(index);
        }
    }
    ProgressCall call{progress};
    VelmoraLib_ConnectAll(addresses.data(), static_cast<int>(addresses.size()), progress ? RunProgress : nullptr,
                          &call);
    TcpReach reach;
    reach.stopped = call.stopped;
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        const int result = addresses[i].result;
        if (result == VELMORALIB_ERR_TIMEOUT)
            continue;  // given up when asked to stop
        ++reach.tried;
        if (result == VELMORALIB_OK)
            ++reach.answered;
        else if (result == VELMORALIB_ERR_CONNECTION && !targets[owners[i]].IsSingleHost())
            ++reach.silent;
        else if (reach.failed.empty() || reach.failed.back().target != owners[i])
            reach.failed.push_back({owners[i], ConnectionResult(result, addresses[i].error)});
    }
    return reach;
}

FoundDevices FindDevices()
{
    FoundDevices found;
    SearchResult* result = nullptr;
    const int code = VelmoraLib_Search(&result);
    found.result = LibraryResult(code);
    if (code == VELMORALIB_ERR_TIMEOUT)
    {
        if (VelmoraLib_LastHeard() != VELMORALIB_HEARD_NOTHING)
            found.misanswer = ExchangeResult(code);
        return found;
    }
    if (code != VELMORALIB_OK)
        return found;
    if (result->count == 0)
    {
        found.result = {ResultCode::Unknown, kNoDevicesCounted};
        return found;
    }
    // The IDs live in the library's shared buffer, which the next request overwrites.
    found.overflow = VelmoraLib_SearchOverflow();
    found.overflowCapped = VelmoraLib_SearchOverflowCapped();
    found.ids.assign(result->ids, result->ids + result->count);
    for (DeviceId id : found.ids)
    {
        const int peers = VelmoraLib_AnsweringPeers(id);
        if (peers >= 2)
            found.sharedIds.push_back({id, peers});
    }
    return found;
}

Identities IdentifyDevices(const std::vector<DeviceId>& ids)
{
    // The devices' identity reads overlap; the reads below take the answers in turn.
    VelmoraLib_ReadAheadIdentities(ids.data(), static_cast<int>(ids.size()));
    Identities identities;
    for (DeviceId id : ids)
    {
        Device device(id);
        DeviceIdentity identity{id, {}, {}, {}, {}};
        const Result result = Attempt([&] {
            // In this order: model, name, IP, MAC.
            identity.model = device.GetModel();
            identity.name = device.GetName();
            identity.ipAddress = device.GetIpAddress();
            identity.macAddress = device.GetMacAddress();
        });
        if (result.Ok())
            identities.listed.push_back(identity);
        else
            identities.failed.push_back({id, result});
    }
    return identities;
}

std::vector<SharedAddress> FindSharedAddresses(const std::vector<DeviceIdentity>& devices)
{
    std::vector<SharedAddress> addresses;
    for (size_t index = 0; index < devices.size(); ++index)
    {
        const wxString& ip = devices[index].ipAddress;
        if (ip.empty())
            continue;
        auto address = std::find_if(addresses.begin(), addresses.end(),
                                    [&](const SharedAddress& held) { return held.ipAddress == ip; });
        if (address == addresses.end())
            addresses.push_back({ip, {index}});
        else
            address->holders.push_back(index);
    }
    addresses.erase(std::remove_if(addresses.begin(), addresses.end(),
                                   [](const SharedAddress& held) { return held.holders.size() < 2; }),
                    addresses.end());
    return addresses;
}

Result NeedsPassword(Device& device, bool& needed)
{
    return Attempt([&] { needed = device.GetPasswordEnabled() == 1; });
}

Result VerifyPassword(Device& device, const wxString& password)
{
    if (password.empty() || password.length() > kMaxPasswordLength)
        return {ResultCode::Invalid, "Password length should between 1-12 characters!"};
    bool verified = false;
    const Result result = Attempt([&] { verified = device.VerifyPassword(password); });
    if (!result.Ok())
        return result;
    if (!verified)
        return {ResultCode::PasswordRequired, "Password error!"};
    return {};
}

Result RestartDevice(Device& device, bool factoryDefault)
{
    return Attempt([&] {
        if (factoryDefault)
            device.FactoryDefault();
        device.ResetDevice();
    });
}
