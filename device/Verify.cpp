/*
 * Waits for restarted devices and compares what they hold with what they were sent.
 * MakeVerifyRequest fixes the expected values and the reset time; VerifyRestartedDevices then
 * works in rounds over a shrinking list of awaited devices. Over TCP a round first reconnects
 * those that lost their connection; in either mode it probes them all and reads back those that
 * answered. A device leaves the list once its read succeeds, whether or not the values match, and
 * whatever is left at the deadline or on a stop gets its final state after the loop.
 */
#include "Verify.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "SettingKeys.h"
#include "TextRules.h"

const char* const kNotReachableMessage = "cannot verify: %s is not reachable from this PC";
const char* const kPowerUpTimeKey = "power-up-time";
const char* const kAddressFromDhcpMessage = "cannot verify: the device takes its address from DHCP";

namespace {

using Clock = std::chrono::steady_clock;

// Each round asks every device still awaited once and waits this long for the answers: a
// device that is back is seen within a round, and a round costs no more than this.
constexpr int kRoundMs = 200;
// A reconnection attempt of one round; a device still restarting refuses or stays silent.
constexpr int kReconnectMs = 1000;
// A power-up time may run ahead of the clock here by its rounding and the request's way.
constexpr int64_t kPowerUpSlackSeconds = 2;
// Filled in before each probe; a device whose value stays at this is not checked for having
// restarted.
constexpr uint32_t kPowerUpUnknown = UINT32_MAX;

std::string EndpointText(const ConnectionEntry& where)
{
    return std::to_string(where.address[0]) + "." + std::to_string(where.address[1]) + "." +
           std::to_string(where.address[2]) + "." + std::to_string(where.address[3]) + ":" + std::to_string(where.port);
}

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The list of awaited devices shrinks from round to round, so each entry carries its position in
// the requests, which outcomes share.
struct Awaited
{
    size_t index;  // into the requests and outcomes
    ConnectionEntry where{};
    Result notConnected;  // this round's failed reconnection, Ok otherwise
};

// Notes `kind` unless the device already has a note of that kind.
void Note(VerifyOutcome& outcome, VerifyNoteKind kind, Clock::time_point began, const Result& result = {})
{
    if (std::any_of(outcome.notes.begin(), outcome.notes.end(),
                    [kind](const VerifyNote& note) { return note.kind == kind; }))
        return;
    // Counted from the start of the wait, including time spent in the progress callback, which the
    // deadline leaves out.
    const auto afterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    outcome.notes.push_back({kind, static_cast<int>(afterMs), result});
}

bool WasAway(const VerifyOutcome& outcome)
{
    return std::any_of(outcome.notes.begin(), outcome.notes.end(), [](const VerifyNote& note) {
        return note.kind == VerifyNoteKind::Silent || note.kind == VerifyNoteKind::NotConnected;
    });
}

// Where to look for the device over TCP; false (with the outcome filled in) when nowhere.
bool FindTcpEndpoint(const VerifyRequest& request, VerifyOutcome& outcome, ConnectionEntry& where)
{
    if (!request.reachedAt)
    {
        outcome.state = VerifyState::CannotVerify;
        outcome.result = LibraryResult(VELMORALIB_ERR_CONNECTION);
        return false;
    }
    where = *request.reachedAt;
    // Comes before the new address is looked at: with DHCP switched on, neither the old address
    // nor one sent along tells where the device will be.
    if (request.addressFromDhcp)
    {
        outcome.state = VerifyState::CannotVerify;
        outcome.result = {ResultCode::Connection, kAddressFromDhcpMessage};
        return false;
    }
    if (request.newAddress.empty())
        return true;
    uint8_t address[4];
    if (!ParseIpAddress(wxString::FromUTF8(request.newAddress), address) || !VelmoraLib_IsRoutable(address))
    {
        outcome.state = VerifyState::CannotVerify;
        outcome.result = {ResultCode::Connection, kNotReachableMessage};
        outcome.result.arguments = {wxString::FromUTF8(request.newAddress)};
        return false;
    }
    // Only the address changes; the port stays that of the connection used before the restart.
    std::copy(address, address + 4, where.address);
    return true;
}

// Reads the device back and compares, its power-up time `upSeconds` included; false (the
// failure in `outcome.result`) when the read failed, so that it is tried again next round.
bool ReadBack(const VerifyRequest& request, uint32_t upSeconds, VerifyOutcome& outcome)
{
    Device device(request.id);
    DeviceSettings found;
    // Only what is compared: the rest of the settings would be read for nothing.
    std::vector<std::string> keys;
    for (const auto& expected : request.expected)
        keys.push_back(expected.first);
    // Returns before any difference is added, so a retry in a later round starts with an empty
    // list and reports nothing twice.
    if (!(outcome.result = Attempt([&] { ReadDeviceKeys(device, keys, found); })).Ok())
        return false;
    for (const auto& [key, expected] : request.expected)
    {
        // Used without a null test: every expected key must be one that FindSettingKey knows,
        // which MakeVerifyRequest sees to.
        const SettingKey* setting = FindSettingKey(key);
        const std::string held = ValueText(setting->get(found));
        if (held != expected)
            outcome.differences.push_back({key, expected, held});
    }
    if (request.resetAt && upSeconds != kPowerUpUnknown)
    {
        // The longest uptime a restarted device can show. Ten seconds after the reset this is 12:
        // an uptime of 9 passes, while 5000 is reported as a difference against "0-12".
        const int64_t since =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *request.resetAt).count() +
            kPowerUpSlackSeconds;
        if (upSeconds > since)
            outcome.differences.push_back({kPowerUpTimeKey, "0-" + std::to_string(since), std::to_string(upSeconds)});
    }
    outcome.state = outcome.differences.empty() ? VerifyState::Verified : VerifyState::Differs;
    outcome.result = {};
    return true;
}

}  // namespace

// Silent takes one argument and the other kinds two, so the caller has to fill the format
// according to the kind.
const char* VerifyNoteFormat(VerifyNoteKind kind)
{
    switch (kind)
    {
    case VerifyNoteKind::Silent: return "%s: no answer since its reset; waiting for it";
    case VerifyNoteKind::NotConnected: return "%s: cannot connect to it again yet: %s";
    case VerifyNoteKind::Back: return "%s: answering again after %s s";
    case VerifyNoteKind::ReadBackFailed: return "%s: answers, but reading back what was written failed: %s";
    }
    return "%s";
}

bool OnlyReadBackFailed(const VerifyOutcome& outcome)
{
    // Goes by the note, which remains even if the device fell silent again in later rounds.
    return outcome.state == VerifyState::NotBack &&
           std::any_of(outcome.notes.begin(), outcome.notes.end(),
                       [](const VerifyNote& note) { return note.kind == VerifyNoteKind::ReadBackFailed; });
}

wxString NoteSeconds(const VerifyNote& note)
{
    // Cuts to tenths without rounding: 1234 ms gives "1.2" and 1999 ms gives "1.9".
    return wxString::Format("%d.%d", note.afterMs / 1000, note.afterMs % 1000 / 100);
}

std::optional<ConnectionEntry> TcpRouteOf(DeviceId id)
{
    ConnectionEntry where{};
    // Without a route, a TCP verification ends as CannotVerify in FindTcpEndpoint.
    if (VelmoraLib_TcpPeerOf(id, &where) != VELMORALIB_OK)
        return std::nullopt;
    return where;
}

VerifyRequest MakeVerifyRequest(DeviceId id, const DeviceSettings& before, const DeviceSettings& sent,
                                const std::vector<std::string>& keys, const std::optional<ConnectionEntry>& reachedAt)
{
    VerifyRequest request;
    request.id = id;
    request.reachedAt = reachedAt;
    // The uptime check counts from here. If this ran 5 s after the reset, then 20 s after the
    // reset the limit would be 15 + 2 = 17, and a device up for 19 s would wrongly seem not to
    // have restarted.
    request.resetAt = Clock::now();
    for (const std::string& key : keys)
    {
        // A key without a readable setting is left out of the comparison. Values are taken as text
        // from `sent`, in the same form ReadBack gives the values it finds.
        if (const SettingKey* setting = FindSettingKey(key))
            request.expected.emplace_back(key, ValueText(setting->get(sent)));
        // Only a real change counts; an unchanged address leaves newAddress empty, and the device
        // is sought where it was.
        if (key == "ip" && sent.ipAddress != before.ipAddress)
            request.newAddress = std::string(sent.ipAddress.utf8_str());
        if (key == "dhcp" && sent.dhcp == 1 && before.dhcp != 1)
            request.addressFromDhcp = true;
    }
    return request;
}

std::vector<VerifyOutcome> VerifyRestartedDevices(const std::vector<VerifyRequest>& requests, int timeoutMs,
                                                  const std::function<bool(size_t done, size_t count)>& progress)
{
    const bool tcp = VelmoraLib_GetMode() == VELMORALIB_TCP_MODE;
    const Clock::time_point began = Clock::now();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<VerifyOutcome> outcomes(requests.size());
    std::vector<Awaited> awaited;
    for (size_t i = 0; i < requests.size(); ++i)
    {
        outcomes[i].id = requests[i].id;
        // Stands for a device that never answers; a failed read replaces it with its own error.
        outcomes[i].result = LibraryResult(VELMORALIB_ERR_TIMEOUT);
        Awaited device{i, {}, {}};
        // A device that FindTcpEndpoint turns down already has its final outcome and is never
        // awaited. By broadcast no endpoint is needed, and `where` stays empty.
        if (!tcp || FindTcpEndpoint(requests[i], outcomes[i], device.where))
            awaited.push_back(device);
    }
    bool stopped = false;
    while (!awaited.empty() && RemainingMs(deadline) > 0)
    {
        const Clock::time_point asked = Clock::now();
        // Devices that cannot be verified count as done from the first call. With no device
        // awaited, the callback is not called at all.
        if (progress && !progress(requests.size() - awaited.size(), requests.size()))
        {
            stopped = true;
            break;
        }
        // Time the caller took (a person answering a question) is no time waited for the devices.
        deadline += Clock::now() - asked;
        if (tcp)
        {
            // A device drops its connections when it restarts: all are made again at once.
            std::vector<VelmoraLibConnectTarget> targets;
            // Runs parallel to `targets`, so that results find their devices. The pointers hold
            // because `awaited` is not changed until the round ends.
            std::vector<Awaited*> connecting;
            for (Awaited& device : awaited)
            {
                // Last round's failure must be cleared, or a device connected since would still be
                // treated as unconnected.
                device.notConnected = {};
                if (VelmoraLib_IsConnected(&device.where))
                    continue;
                // Near the deadline the attempt gets only the time left: with 300 ms to go, 300
                // instead of 1000.
                targets.push_back({device.where, std::min(kReconnectMs, RemainingMs(deadline)), 0, 0});
                connecting.push_back(&device);
            }
            if (!targets.empty())
                VelmoraLib_ConnectAll(targets.data(), static_cast<int>(targets.size()));
            for (size_t i = 0; i < targets.size(); ++i)
                if (targets[i].result != VELMORALIB_OK)
                    connecting[i]->notConnected = ConnectionResult(targets[i].result, targets[i].error);
        }
        std::vector<DeviceId> ids;
        std::vector<ConnectionEntry> at;
        for (const Awaited& device : awaited)
        {
            ids.push_back(requests[device.index].id);
            at.push_back(device.where);
        }
        // These arrays follow the order of `awaited`, which the loop below relies on when it uses
        // one index for all of them.
        std::vector<uint8_t> answered(ids.size(), 0);
        std::vector<uint32_t> upSeconds(ids.size(), kPowerUpUnknown);
        VelmoraLib_ProbeDevices(ids.data(), static_cast<int>(ids.size()), std::min(kRoundMs, RemainingMs(deadline)),
                                answered.data(), upSeconds.data(), tcp ? at.data() : nullptr);
        std::vector<Awaited> still;
        for (size_t i = 0; i < awaited.size(); ++i)
        {
            VerifyOutcome& outcome = outcomes[awaited[i].index];
            // A failed connection is noted as such and not also as silence. Back needs an earlier
            // note of absence, so a device that answers in the first round gets none.
            if (!awaited[i].notConnected.Ok())
                Note(outcome, VerifyNoteKind::NotConnected, began, awaited[i].notConnected);
            else if (!answered[i])
                Note(outcome, VerifyNoteKind::Silent, began);
            else if (WasAway(outcome))
                Note(outcome, VerifyNoteKind::Back, began);
            // Differing values also end the wait for this device; only a failed read keeps it in
            // the list.
            if (answered[i] && ReadBack(requests[awaited[i].index], upSeconds[i], outcome))
                outcome.route = tcp ? EndpointText(awaited[i].where) : "broadcast";
            else
            {
                // ReadBack has just put its failure in outcome.result, which the note copies; only
                // the first such failure is noted, while the result follows the latest.
                if (answered[i])
                    Note(outcome, VerifyNoteKind::ReadBackFailed, began, outcome.result);
                still.push_back(awaited[i]);
            }
        }
        awaited = std::move(still);
    }
    // Only devices without a finished read are left here. On a time-out their result stays as it
    // is, the time-out or the last read failure; on a stop it becomes Interrupted.
    for (const Awaited& device : awaited)
    {
        VerifyOutcome& outcome = outcomes[device.index];
        outcome.state = stopped ? VerifyState::NotVerified : VerifyState::NotBack;
        if (stopped)
            outcome.result = {ResultCode::Interrupted, ""};
    }
    return outcomes;
}
