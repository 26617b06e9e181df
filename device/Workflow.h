#pragma once

// Every write to converters, for the window and `velmora` alike: one device's settings (the
// dialog's OK, `set`), a profile for many (Apply Profile, `apply`), addresses for many
// (Assign IP Addresses, `assign`), a reset or a return to factory settings. Each device's
// outcome is one report, which the tools only render.
//
// A write sends only what differs from what the device holds, with what the device needs
// alongside (KeysToWrite), and resets the device only when something was written. Just before
// writing, what the device holds is read again: a device changed meanwhile (by another
// person or tool) is not written. Each setting ends written, not written, or unconfirmed
// (sent without an answer); what was sent without an answer is read back before the reset,
// so that it is reported written only when the device holds it (and what was acknowledged,
// when the tool shows what the device holds: readBackAcknowledged). Once the devices
// of a batch were reset, they can be waited for and read back again (verifyTimeoutMs): what a
// device acknowledged but did not keep shows there.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Assignment.h"
#include "DeviceSettings.h"
#include "Result.h"
#include "SettingKeys.h"
#include "Verify.h"

enum class WriteOutcome
{
    Written,        // every setting due is written (and the device reset unless asked not to)
    PartlyWritten,  // some written or unconfirmed, others not: the device was not reset
    NotWritten,     // nothing was written
    Unchanged,      // the device held everything already: nothing sent, no reset
    WouldChange,    // a dry run: the device would be written
    NotFound,       // the device never answered
    NotAttempted,   // the batch stopped before its turn
    Failed,         // read, unlock or reset failed, or the settings were refused before anything was sent
};

// The stable word of an outcome: "written", "partly-written", "not-written"...
const char* OutcomeWord(WriteOutcome outcome);

// The device password, as each tool gets it (the window's prompt, a file, a terminal).
class PasswordSource
{
public:
    virtual ~PasswordSource() = default;
    // The password to try on device `id`; `refused` is why the previous try on it failed (Ok
    // at the first try). nullopt gives up: nothing is written to that device.
    virtual std::optional<wxString> Password(DeviceId id, const Result& refused) = 0;
    // Whether the person declined to give a password (a prompt cancelled) rather than none
    // being at hand: the devices it was for are not attempted, instead of refused.
    virtual bool Declined() const { return false; }
};

// A value that the tools do not hold whole and that a write replaces.
struct ValueLoss
{
    std::string key;  // "servers", or "name" (it goes on after a NUL)
    size_t held = 0;  // servers: the entries the device holds
    size_t kept = 0;  // and those the tools read of them
};

struct WriteOptions
{
    bool reset = true;    // reset the device once its settings are written
    bool dryRun = false;  // read and compare only
    // What the device acknowledged is read back too, so that WriteReport::holds tells what it
    // holds (a list row shows it). Without it only what went unanswered is read back, and
    // `holds` stays empty.
    bool readBackAcknowledged = true;
    // Asked before anything is sent when the write would lose values (see ValueLoss); without
    // it, or when it returns false, nothing is written (Declined).
    std::function<bool(DeviceId id, const std::vector<ValueLoss>& losses)> confirmLoss;
    // With a time-out, the devices a write reset are waited for once every reset of the batch
    // was sent, all at once, and read back (VerifyRestartedDevices); none: not verified.
    std::optional<int> verifyTimeoutMs;
    // Asked before the verification and between its rounds, with how many of the devices
    // waited for have their outcome; false skips or stops it: the devices left are
    // NotVerified (Interrupted).
    std::function<bool(size_t done, size_t count)> keepVerifying;
};

struct WriteReport
{
    DeviceId id = 0;
    WriteOutcome outcome = WriteOutcome::NotAttempted;
    Result error;                                      // Ok, or why the write stopped or failed
    std::optional<SettingsProblem> problem;            // a check refused the settings
    nlohmann::json changes = nlohmann::json::array();  // [{"key", "from", "to"}], as SettingChanges
    std::vector<std::string> written;                  // the device holds them (read back), or acknowledged
                                                       // ones that cannot be read back (a password)
    std::vector<std::string> notWritten;
    std::vector<std::string> unconfirmed;                  // sent without an answer, and not read back since
    bool reset = false;                                    // the reset request left
    std::optional<bool> verified;                          // after the restart; none when not verified
    nlohmann::json differences = nlohmann::json::array();  // [{"key", "expected", "found"}] after the restart
    bool passwordRefused = false;                          // no password given, or not the device's: nothing written
    bool passwordVerified = false;                         // the device took the password given for it
    std::optional<CommitReport> commit;                    // the writes, when they were begun
    Result readBack;                                       // why what was sent could not be read back
    std::optional<Result> restart;                         // the reset, when it was asked
    bool factoryDefault = false;                           // with a return to factory settings first
    std::vector<std::string> changedMeanwhile;             // keys the device changed between the read and the write
    std::vector<ValueLoss> losses;                         // what the write replaced that the tools do not hold whole
    // What the device held after the writes: as read before them, with what was sent read back
    // (see WriteOptions::readBackAcknowledged).
    std::optional<DeviceSettings> holds;
    // What the verifier is to find once the device is back, taken as its reset was sent.
    std::optional<VerifyRequest> toVerify;
    // What came of the verification; none when the device was not to be verified.
    std::optional<VerifyOutcome> verification;
};

// One step of a write as the tools tell it (the window's log, velmora --verbose), in order.
enum class WriteStepKind
{
    PasswordVerified,
    Failed,          // the device failed (`result`) before any setting was sent
    Writing,         // the settings are about to be sent
    ChoiceKept,      // `choice` is outside its list: the device keeps its own
    Written,         // every setting due was acknowledged
    WritingFailed,   // `result` stopped the writes; `commit` says what each setting became
    ReadBackFailed,  // `result`: what was sent could not be read back
    Restarting,      // the reset (after a return to factory settings, when the report says so)
    RestartFailed,   // `result`
};

struct WriteStep
{
    WriteStepKind kind;
    Result result = {};
    ChoiceOutOfList choice = {nullptr, 0};
    const CommitReport* commit = nullptr;  // points into the report
};

// What a ReadBackFailed step means, said after its failure.
extern const char* const kReadBackFailedNote;

// The steps of `report`. A refusal that the report itself names (a password not given or
// wrong, a check, a loss declined, a change meanwhile) is no step.
std::vector<WriteStep> WriteSteps(const WriteReport& report);

// Reads every setting of a device for a write: Ok, or the failure. `answered`, when given,
// tells whether the device answered any request of the read (false: it is not there).
Result ReadForWrite(Device& device, DeviceSettings& settings, bool* answered = nullptr);

// Writes `wanted` to a device that held `loaded` when read (see the top of this file).
// `newPassword` says that `wanted` sets a new password.
WriteReport CommitDevice(Device& device, const DeviceSettings& loaded, const DeviceSettings& wanted, bool newPassword,
                         PasswordSource& passwords, const WriteOptions& options);

// A profile merged into what one device holds.
struct ProfilePreview
{
    DeviceId id = 0;
    Result problem;  // why the profile cannot go to this device; Ok when it can
    bool answered = true;
    DeviceSettings loaded;
    DeviceSettings merged;
    nlohmann::json changes = nlohmann::json::array();  // [{"key", "from", "to"}]
};
ProfilePreview PreviewProfile(Device& device, const KeyValues& values, const std::optional<wxString>& newPassword);

// Tells that device `done` of `count` is next (`done` == `count` at the end); false stops
// the batch before that device: it and the rest are not attempted.
using BatchProgress = std::function<bool(size_t done, size_t count, DeviceId next)>;

// Writes each previewed profile, one device after the other; the device changed since its
// preview is not written. One report per preview, in their order.
std::vector<WriteReport> WriteProfiles(const std::vector<ProfilePreview>& previews,
                                       const std::optional<wxString>& newPassword, PasswordSource& passwords,
                                       const WriteOptions& options, const BatchProgress& progress = {});
// Reads, merges and writes the profile device by device.
std::vector<WriteReport> ApplyProfile(const std::vector<DeviceId>& ids, const KeyValues& values,
                                      const std::optional<wxString>& newPassword, PasswordSource& passwords,
                                      const WriteOptions& options, const BatchProgress& progress = {});

// Gives each planned device its address (DHCP off, the request's mask, gateway and DNS when
// given), one device after the other.
std::vector<WriteReport> AssignAddresses(const std::vector<PlannedAddress>& planned, const AddressRequest& request,
                                         PasswordSource& passwords, const WriteOptions& options,
                                         const BatchProgress& progress = {});

// Restarts the device, after returning it to its factory settings if asked; unlocks it first
// and then asks `confirm`, when given, whose false sends nothing (Declined). Written when the
// request left; Failed when it failed; NotWritten (or NotFound) when it was never sent.
WriteReport RestartUnlocked(Device& device, bool factoryDefault, PasswordSource& passwords,
                            const std::function<bool()>& confirm = {});
