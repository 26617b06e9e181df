#pragma once

// The operations on devices that the window and `velmora` share: reaching devices, finding
// and identifying them, unlocking, resetting. Each returns what came of it (a Result, or a
// report with them) and logs nothing: the window and velmora say it. Settings are read and
// committed in DeviceSettings.

#include <cstdint>
#include <functional>
#include <vector>
#include <wx/string.h>

#include "Device.h"
#include "TcpTargets.h"

// Starts the protocol library in broadcast mode. Once, before anything else.
void StartDeviceAccess();

// Broadcast reaches every converter on the local networks; TCP only those connected to.
// Switching closes every TCP connection.
void UseBroadcast();
void UseTcp();
// One more TCP connection (in TCP mode): Ok, or why none was made.
Result ConnectTcp(const uint8_t address[4], int port);

// How long one connection attempt may take. A host the person named gets long enough for
// a slow link; the addresses of a block or range are a scan, where most never answer.
constexpr int kHostConnectTimeoutMs = 10000;
constexpr int kRangeConnectTimeoutMs = 1000;

struct TargetFailure
{
    size_t target = 0;  // index into the targets given
    Result result;
};

struct TcpReach
{
    uint64_t tried = 0;     // addresses
    uint64_t answered = 0;  // connections made
    uint64_t silent = 0;    // addresses of blocks and ranges that made none: no error
    bool stopped = false;   // `progress` asked to stop: the addresses not tried are not counted
    // Single hosts not reached, and blocks or ranges of which an address could not even be
    // tried for want of a socket; each once.
    std::vector<TargetFailure> failed;
};
// Tells how many addresses have been tried of how many; false stops the attempts.
using ConnectProgress = std::function<bool(uint64_t tried, uint64_t count)>;
// Connects to every address of every target at once (in TCP mode), a bounded number of
// attempts under way. A single host's address must already be resolved into `first`.
// `progress`, when given, runs every 50 ms or so meanwhile.
TcpReach ConnectTcpTargets(const std::vector<TcpTarget>& targets, int hostTimeoutMs, int rangeTimeoutMs,
                           const ConnectProgress& progress = {});

// While it lives, `wait` runs every 50 ms or so whenever the protocol waits for an answer
// (a window keeps itself painted there); it must not reach devices itself, but may give up
// the call under way (AbandonDeviceCall). The handler made before it is back once it goes.
class ScopedWaitHandler
{
public:
    explicit ScopedWaitHandler(std::function<void()> wait);
    ~ScopedWaitHandler();
    ScopedWaitHandler(const ScopedWaitHandler&) = delete;
    ScopedWaitHandler& operator=(const ScopedWaitHandler&) = delete;

private:
    static void Run(void* handler);

    std::function<void()> wait;
    ScopedWaitHandler* previous;
};

// From inside a wait: the device call under way ends at once, its result Interrupted
// ("Stopped.", which the tools do not say as a failure), and a read under way stops at the
// first value not yet read.
void AbandonDeviceCall();

struct SharedId
{
    DeviceId id = 0;
    int devices = 0;  // how many answered as it
};

// A search that found an answer holding no device at all.
constexpr const char* kNoDevicesCounted = "Device number is 0, it should not happen.";

struct FoundDevices
{
    Result result;                // Timeout when nothing answered as asked (callers say "No device found!")
    Result misanswer;             // with Timeout: what was heard instead (Misanswered...); Ok when nothing was
    std::vector<DeviceId> ids;    // in the order they answered
    uint32_t overflow = 0;        // devices that answered beyond what the list holds
    bool overflowCapped = false;  // yet more answered than `overflow` counts: it is a lower bound
    // IDs that more than one device answered as, in the order of `ids`; every write to them
    // is refused until a search finds one device only.
    std::vector<SharedId> sharedIds;
};
// Asks every device that can be reached for its ID.
FoundDevices FindDevices();

struct DeviceIdentity
{
    DeviceId id = 0;
    wxString model;
    wxString name;
    wxString ipAddress;
    wxString macAddress;
};

struct IdentifyFailure
{
    DeviceId id = 0;
    Result result;
};

struct Identities
{
    std::vector<DeviceIdentity> listed;  // in the order of the IDs given
    std::vector<IdentifyFailure> failed;
};
// Reads model, name, IP and MAC of each device, their reads overlapping.
Identities IdentifyDevices(const std::vector<DeviceId>& ids);

struct SharedAddress
{
    wxString ipAddress;
    std::vector<size_t> holders;  // indexes into the devices given, in their order
};
// The IP addresses that more than one of the devices holds, in the order of their first
// holders. New converters all answer at their factory address, so a site often has some.
// A device whose address could not be read (empty) shares nothing.
std::vector<SharedAddress> FindSharedAddresses(const std::vector<DeviceIdentity>& devices);

// Whether the device asks for its password before it takes a write.
Result NeedsPassword(Device& device, bool& needed);
// Verifies the password; a wrong one is {PasswordRequired, "Password error!"}, one of the
// wrong length is refused without asking the device.
Result VerifyPassword(Device& device, const wxString& password);

// Restarts the device, after returning it to its factory settings if asked. The device does
// not answer a restart, so success means the request left.
Result RestartDevice(Device& device, bool factoryDefault);
