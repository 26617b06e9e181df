#pragma once

// After a restart: waits, for every restarted device at once, until it answers again, then
// reads back what was written and compares. Over the route each device answered on: by
// broadcast by its ID, or over TCP by reconnecting where it was (at its new address when
// the address changed and this PC has a route there).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceSettings.h"

struct SettingDifference
{
    std::string key;
    std::string expected;
    std::string found;
};

enum class VerifyState
{
    NotVerified,   // not looked at: stopped before its turn
    Verified,      // back, and holds every expected value
    Differs,       // back, and some values differ (`differences`)
    NotBack,       // did not answer again, or could not be read, in time
    CannotVerify,  // cannot be reached from here (`result` says why)
};

struct VerifyRequest
{
    DeviceId id = 0;
    // velmora keys -> value text as velmora shows it
    std::vector<std::pair<std::string, std::string>> expected;
    // Over TCP: the connection the device answered on before its restart (TcpRouteOf).
    std::optional<ConnectionEntry> reachedAt;
    // The IP address it was given, when it differs from the one it held; else empty.
    std::string newAddress;
    // DHCP was switched on: its address after the restart is the DHCP server's choice.
    bool addressFromDhcp = false;
    // When its reset was sent: a device whose power-up time goes back further did not
    // restart, and still runs what it ran before. None: not checked.
    std::optional<std::chrono::steady_clock::time_point> resetAt;
};

// What a device did while it was awaited, beyond its outcome. Each kind is noted once per
// device, when it first happens: a device silent for the whole wait is asked in every round,
// and a person wants to hear it once.
enum class VerifyNoteKind
{
    Silent,          // connected (or by broadcast), but no answer yet
    NotConnected,    // over TCP, it could not be connected to again yet (`result` says why)
    Back,            // it answered again after being silent or unconnected
    ReadBackFailed,  // it answered, but reading back what was written failed (`result`)
};

struct VerifyNote
{
    VerifyNoteKind kind;
    int afterMs;  // since the wait began
    Result result = {};
};

struct VerifyOutcome
{
    DeviceId id = 0;
    VerifyState state = VerifyState::NotVerified;
    std::vector<SettingDifference> differences;
    // Ok when verified or differing. NotBack: the time-out, or the last failure of reading it
    // back. CannotVerify: {Connection, kNotReachableMessage, {the address}}, or
    // {Connection, kAddressFromDhcpMessage}.
    // NotVerified: Interrupted.
    Result result;
    // Where it answered again: "broadcast", or "ADDRESS:PORT" over TCP; empty when it did not.
    std::string route;
    // In the order they happened, at most one of each kind.
    std::vector<VerifyNote> notes;
};

// The English format of a note: the device's serial, then for NotConnected and ReadBackFailed
// the failure, for Back the seconds (NoteSeconds).
const char* VerifyNoteFormat(VerifyNoteKind kind);
// Whether a device that is NotBack did answer again, and only reading it back failed
// (`result` holds the last failure).
bool OnlyReadBackFailed(const VerifyOutcome& outcome);
// A note's time in seconds as its line shows it: "1.2".
wxString NoteSeconds(const VerifyNote& note);

// How long restarted devices are waited for unless the person says otherwise.
constexpr int kDefaultVerifyTimeoutMs = 30000;

// An English format taking the address.
extern const char* const kNotReachableMessage;
// Why a device that now takes its address from DHCP cannot be found again over TCP.
extern const char* const kAddressFromDhcpMessage;
// The difference of a device that did not restart.
extern const char* const kPowerUpTimeKey;

// In TCP mode, the connection `id` answers on; none by broadcast. Taken before the restart.
std::optional<ConnectionEntry> TcpRouteOf(DeviceId id);

// What a device that held `before` and was sent `sent` should hold after its restart: each
// of `keys` that a read shows (a new password never is), as velmora shows it. Made just
// after the reset was sent.
VerifyRequest MakeVerifyRequest(DeviceId id, const DeviceSettings& before, const DeviceSettings& sent,
                                const std::vector<std::string>& keys, const std::optional<ConnectionEntry>& reachedAt);

// Waits, all devices at once, for each restarted device to answer again (bounded by
// timeoutMs), over the route it answered on, then reads back every expected setting and
// compares. A device whose power-up time shows that it did not restart differs in
// kPowerUpTimeKey: expected "0-N" (N the seconds since its reset, and a little), found its
// seconds. `progress` (when given) is asked between rounds, with how many devices have
// their outcome; false stops: the rest are NotVerified. The time it takes is not counted
// against timeoutMs. Outcomes in the requests' order.
std::vector<VerifyOutcome> VerifyRestartedDevices(const std::vector<VerifyRequest>& requests, int timeoutMs,
                                                  const std::function<bool(size_t done, size_t count)>& progress);
