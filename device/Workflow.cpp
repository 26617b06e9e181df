#include "Workflow.h"

#include <algorithm>

#include "Operations.h"

using nlohmann::json;

namespace {

// A person typing a password gets a few tries on one device; a tool with a fixed password
// gives up after its first refusal by returning none.
constexpr int kMaxPasswordTries = 3;

const char* const kPasswordRequired = "Password Required, verify password and try again!";
const char* const kChangedMeanwhile = "The device's settings changed since they were read: %s";
const char* const kLossDeclined = "Nothing was written: the write would lose settings the device holds.";
const char* const kNoPasswordGiven = "No password was given.";

WriteReport FailedReport(DeviceId id, WriteOutcome outcome, const Result& error)
{
    WriteReport report;
    report.id = id;
    report.outcome = outcome;
    report.error = error;
    return report;
}

Result Unlock(Device& device, bool isProtected, PasswordSource& passwords)
{
    if (!isProtected)
        return {};
    Result refused;
    for (int tries = 0; tries < kMaxPasswordTries; ++tries)
    {
        const std::optional<wxString> password = passwords.Password(device.GetId(), refused);
        if (!password && refused.Ok() && passwords.Declined())
            return {ResultCode::Declined, kNoPasswordGiven};
        if (!password)
            break;
        refused = VerifyPassword(device, *password);
        // A wrong or malformed password may be typed again; any other failure is the device's.
        if (refused.Ok() || (refused.code != ResultCode::PasswordRequired && refused.code != ResultCode::Invalid))
            return refused;
    }
    return refused.Ok() ? Result{ResultCode::PasswordRequired, kPasswordRequired} : refused;
}

bool IsPasswordRefusal(const Result& result)
{
    return result.code == ResultCode::PasswordRequired || result.code == ResultCode::Invalid;
}

// Device values in display form can be spelt more than one way (a MAC address in either
// case, a port with leading zeros); the device's own spelling is what a read gives.
bool SameValue(const json& a, const json& b)
{
    if (a == b)
        return true;
    if (!a.is_string() || !b.is_string())
        return false;
    const wxString x = wxString::FromUTF8(a.get<std::string>());
    const wxString y = wxString::FromUTF8(b.get<std::string>());
    unsigned long p = 0;
    unsigned long q = 0;
    if (x.ToULong(&p) && y.ToULong(&q))
        return p == q;
    return x.CmpNoCase(y) == 0;
}

bool Holds(const DeviceSettings& device, const DeviceSettings& wanted, const std::string& key)
{
    const SettingKey* setting = FindSettingKey(key);
    return setting && SameValue(setting->get(device), setting->get(wanted));
}

// The keys of `keys` whose values differ between the two.
std::vector<std::string> Changed(const std::vector<std::string>& keys, const DeviceSettings& a, const DeviceSettings& b)
{
    std::vector<std::string> changed;
    for (const std::string& key : keys)
        if (FindSettingKey(key) && !Holds(a, b, key))
            changed.push_back(key);
    return changed;
}

std::vector<ValueLoss> LossesOf(const std::vector<std::string>& keys, const DeviceSettings& loaded)
{
    std::vector<ValueLoss> losses;
    if (ServersCut(loaded) && std::find(keys.begin(), keys.end(), "servers") != keys.end())
        losses.push_back({"servers", loaded.serversHeld, loaded.servers.size()});
    if (!loaded.nameWhole && std::find(keys.begin(), keys.end(), "name") != keys.end())
        losses.push_back({"name", 0, 0});
    return losses;
}

bool Contains(const std::vector<std::string>& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Sorts the keys of the commit by what the device holds now, in the commit's order.
void SortByReadBack(WriteReport& report, const std::vector<std::string>& keys, const CommitReport& commit,
                    const DeviceSettings& wanted, const DeviceSettings& now)
{
    for (const std::string& key : keys)
    {
        // Acknowledged is written: whether the device keeps it through its restart is for the
        // verification after it (WriteOptions::verifyTimeoutMs).
        if (Contains(commit.written, key))
            report.written.push_back(key);
        else if (!Contains(commit.unconfirmed, key))
            report.notWritten.push_back(key);
        // Sent without an answer: what the device holds now says whether it was carried out.
        else if (!FindSettingKey(key))
            report.unconfirmed.push_back(key);
        else
            (Holds(now, wanted, key) ? report.written : report.notWritten).push_back(key);
    }
}

WriteOutcome OutcomeOf(const WriteReport& report)
{
    if (report.notWritten.empty() && report.unconfirmed.empty())
        return WriteOutcome::Written;
    if (report.written.empty() && report.unconfirmed.empty())
        return WriteOutcome::NotWritten;
    return WriteOutcome::PartlyWritten;
}

// What the verifier found of one device, in the report's terms: verified true when the device
// is back holding every value, false when it is not back or differs, none when it could not
// be looked at.
void FillVerification(WriteReport& report, const VerifyOutcome& outcome)
{
    report.verification = outcome;
    report.differences = json::array();
    for (const SettingDifference& difference : outcome.differences)
    {
        report.differences.push_back(
            {{"key", difference.key}, {"expected", difference.expected}, {"found", difference.found}});
        // What the device was found to hold is what it holds, whatever it acknowledged.
        if (const SettingKey* setting = FindSettingKey(difference.key); setting && report.holds)
            setting->set(*report.holds, difference.found);
    }
    switch (outcome.state)
    {
    case VerifyState::Verified: report.verified = true; break;
    case VerifyState::Differs:
    case VerifyState::NotBack: report.verified = false; break;
    case VerifyState::CannotVerify:
    case VerifyState::NotVerified: report.verified.reset(); break;
    }
}

// Waits for every device of `reports` that was reset, all at once, and reads it back.
void VerifyResets(std::vector<WriteReport>& reports, const WriteOptions& options)
{
    std::vector<VerifyRequest> requests;
    std::vector<size_t> reportOf;
    for (size_t k = 0; k < reports.size(); ++k)
    {
        if (!reports[k].toVerify)
            continue;
        requests.push_back(*reports[k].toVerify);
        reportOf.push_back(k);
    }
    if (requests.empty() || !options.verifyTimeoutMs)
        return;
    std::vector<VerifyOutcome> outcomes;
    if (options.keepVerifying && !options.keepVerifying(0, requests.size()))
    {
        for (const VerifyRequest& request : requests)
        {
            VerifyOutcome skipped;
            skipped.id = request.id;
            skipped.result = {ResultCode::Interrupted, ""};
            outcomes.push_back(skipped);
        }
    }
    else
        outcomes = VerifyRestartedDevices(requests, *options.verifyTimeoutMs, [&options](size_t done, size_t count) {
            return !options.keepVerifying || options.keepVerifying(done, count);
        });
    for (size_t i = 0; i < outcomes.size() && i < reportOf.size(); ++i)
        FillVerification(reports[reportOf[i]], outcomes[i]);
}

// Runs `write` for each of `count` devices in turn, stopping where `progress` says so, then
// verifies the devices reset when `options` asks for it.
std::vector<WriteReport> RunBatch(const std::vector<DeviceId>& ids, const std::function<WriteReport(size_t)>& write,
                                  const BatchProgress& progress, const WriteOptions& options)
{
    std::vector<WriteReport> reports;
    // A report holds several copies of a device's settings: none is copied to make room.
    reports.reserve(ids.size());
    bool stopped = false;
    for (size_t k = 0; k < ids.size(); ++k)
    {
        stopped = stopped || (progress && !progress(k, ids.size(), ids[k]));
        reports.push_back(stopped ? FailedReport(ids[k], WriteOutcome::NotAttempted, {}) : write(k));
    }
    if (progress)
        progress(ids.size(), ids.size(), 0);
    // Every reset of the batch has been sent: their restarts overlap.
    VerifyResets(reports, options);
    return reports;
}

}  // namespace

const char* OutcomeWord(WriteOutcome outcome)
{
    switch (outcome)
    {
    case WriteOutcome::Written: return "written";
    case WriteOutcome::PartlyWritten: return "partly-written";
    case WriteOutcome::NotWritten: return "not-written";
    case WriteOutcome::Unchanged: return "unchanged";
    case WriteOutcome::WouldChange: return "would-change";
    case WriteOutcome::NotFound: return "not-found";
    case WriteOutcome::NotAttempted: return "not-attempted";
    case WriteOutcome::Failed: break;
    }
    return "failed";
}

namespace {

// A failure of the device that no step of the write carries, as opposed to a refusal the
// report names.
bool IsDeviceFailure(const WriteReport& report)
{
    switch (report.error.code)
    {
    case ResultCode::Ok:
    case ResultCode::Invalid:
    case ResultCode::Declined:
    case ResultCode::Changed: return false;
    default: return !report.passwordRefused && !report.commit && !report.restart;
    }
}

}  // namespace

const char* const kReadBackFailedNote =
    "What was sent without an answer could not be read back: whether the device holds it is not known.";

std::vector<WriteStep> WriteSteps(const WriteReport& report)
{
    std::vector<WriteStep> steps;
    if (report.passwordVerified)
        steps.push_back({WriteStepKind::PasswordVerified});
    if (IsDeviceFailure(report))
        steps.push_back({WriteStepKind::Failed, report.error});
    if (const std::optional<CommitReport>& commit = report.commit)
    {
        steps.push_back({WriteStepKind::Writing});
        for (const ChoiceOutOfList& choice : commit->kept)
            steps.push_back({WriteStepKind::ChoiceKept, {}, choice});
        steps.push_back(commit->result.Ok() ? WriteStep{WriteStepKind::Written}
                                            : WriteStep{WriteStepKind::WritingFailed, commit->result, {}, &*commit});
        if (!report.readBack.Ok())
            steps.push_back({WriteStepKind::ReadBackFailed, report.readBack});
    }
    if (report.restart)
    {
        steps.push_back({WriteStepKind::Restarting});
        if (!report.restart->Ok())
            steps.push_back({WriteStepKind::RestartFailed, *report.restart});
    }
    return steps;
}

Result ReadForWrite(Device& device, DeviceSettings& settings, bool* answered)
{
    // A handle of the read's own: whether the device answered is this read's, not that of
    // earlier calls through the caller's handle.
    Device reader(device.GetId());
    // The settings after an unknown working mode are unread: writing them back would be a guess.
    const Result result = ReadSettingsResult(reader, settings);
    if (answered)
        *answered = !NeverAnswered(reader, result);
    return result;
}

namespace {

Result ReadKeys(Device& device, const std::vector<std::string>& keys, DeviceSettings& settings)
{
    return Attempt([&] { ReadDeviceKeys(device, keys, settings); });
}

// `changes`, when given, are SettingChanges(loaded, wanted, newPassword), as a preview made them.
WriteReport WriteDevice(Device& device, const DeviceSettings& loaded, const DeviceSettings& wanted, bool newPassword,
                        PasswordSource& passwords, const WriteOptions& options, const json* changes = nullptr)
{
    WriteReport report;
    report.id = device.GetId();
    report.changes = changes ? *changes : SettingChanges(loaded, wanted, newPassword);
    if ((report.problem = ValidateSettings(wanted, &loaded)))
    {
        report.outcome = WriteOutcome::Failed;
        report.error = {ResultCode::Invalid, report.problem->message};
        return report;
    }
    const std::vector<std::string> keys = KeysToWrite(wanted, &loaded);
    if (keys.empty())
    {
        report.outcome = WriteOutcome::Unchanged;
        return report;
    }
    report.losses = LossesOf(keys, loaded);
    report.notWritten = keys;
    if (options.dryRun)
    {
        // Verifying the password writes nothing, and a dry run that passes where the write
        // would be refused would promise what cannot be done.
        report.notWritten.clear();
        report.outcome = WriteOutcome::WouldChange;
        if (!(report.error = Unlock(device, loaded.passwordEnabled == 1, passwords)).Ok())
        {
            report.outcome = WriteOutcome::NotWritten;
            report.passwordRefused = IsPasswordRefusal(report.error);
        }
        report.passwordVerified = report.error.Ok() && loaded.passwordEnabled == 1;
        return report;
    }
    report.outcome = WriteOutcome::NotWritten;
    if (!report.losses.empty() && !(options.confirmLoss && options.confirmLoss(report.id, report.losses)))
    {
        report.error = {ResultCode::Declined, kLossDeclined};
        return report;
    }
    if (!(report.error = Unlock(device, loaded.passwordEnabled == 1, passwords)).Ok())
    {
        report.passwordRefused = IsPasswordRefusal(report.error);
        // Nothing was tried on it: the person chose to leave the protected devices alone.
        if (report.error.code == ResultCode::Declined)
            report.outcome = WriteOutcome::NotAttempted;
        return report;
    }
    report.passwordVerified = loaded.passwordEnabled == 1;
    // What is about to be replaced, read again after the prompts: another person or tool may
    // have written the device since.
    DeviceSettings fresh = loaded;
    if (!(report.error = ReadKeys(device, keys, fresh)).Ok())
        return report;
    if (!(report.changedMeanwhile = Changed(keys, loaded, fresh)).empty())
    {
        report.error = {ResultCode::Changed, kChangedMeanwhile};
        report.error.arguments = {JoinKeys(report.changedMeanwhile)};
        report.holds = fresh;
        return report;
    }
    const CommitReport& commit = *(report.commit = CommitSettings(device, wanted, &loaded, false));
    report.error = commit.result;
    report.notWritten.clear();
    DeviceSettings now = std::move(fresh);
    std::vector<std::string> sent = options.readBackAcknowledged ? commit.written : std::vector<std::string>();
    sent.insert(sent.end(), commit.unconfirmed.begin(), commit.unconfirmed.end());
    if (sent.empty() || (report.readBack = ReadKeys(device, sent, now)).Ok())
    {
        SortByReadBack(report, keys, commit, wanted, now);
        if (options.readBackAcknowledged)
            report.holds = now;
    }
    else
    {
        report.written = commit.written;
        report.notWritten = commit.notWritten;
        report.unconfirmed = commit.unconfirmed;
    }
    // Only a device holding every setting due is restarted: half a change taking effect could
    // cut it off (a new address with the old gateway).
    if ((report.outcome = OutcomeOf(report)) != WriteOutcome::Written)
        return report;
    // A lost answer that the read-back showed carried out is no failure.
    report.error = {};
    if (options.reset)
    {
        // The route is the one the device answers on now: after its reset it is gone.
        std::optional<ConnectionEntry> route;
        if (options.verifyTimeoutMs)
            route = TcpRouteOf(report.id);
        report.error = *(report.restart = RestartDevice(device, false));
        report.reset = report.error.Ok();
        // What to expect of it once back: its written keys, with the values sent.
        if (report.reset && options.verifyTimeoutMs)
            report.toVerify = MakeVerifyRequest(report.id, loaded, wanted, report.written, route);
        // Everything is written, but takes effect only once the device restarts.
        if (!report.reset)
            report.outcome = WriteOutcome::Failed;
    }
    return report;
}

}  // namespace

WriteReport CommitDevice(Device& device, const DeviceSettings& loaded, const DeviceSettings& wanted, bool newPassword,
                         PasswordSource& passwords, const WriteOptions& options)
{
    // A batch of one, so that a single device is verified as a batch's are.
    return RunBatch(
               {device.GetId()},
               [&](size_t) { return WriteDevice(device, loaded, wanted, newPassword, passwords, options); }, {},
               options)
        .front();
}

ProfilePreview PreviewProfile(Device& device, const KeyValues& values, const std::optional<wxString>& newPassword)
{
    ProfilePreview preview;
    preview.id = device.GetId();
    if (!(preview.problem = ReadForWrite(device, preview.loaded, &preview.answered)).Ok())
        return preview;
    preview.merged = preview.loaded;
    if (const std::optional<std::string> refusal = MergeValues(preview.merged, values, newPassword))
    {
        preview.problem = {ResultCode::Invalid, wxString::FromUTF8(*refusal)};
        return preview;
    }
    preview.changes = SettingChanges(preview.loaded, preview.merged, newPassword.has_value());
    return preview;
}

namespace {

WriteReport WritePreviewed(const ProfilePreview& preview, const std::optional<wxString>& newPassword,
                           PasswordSource& passwords, const WriteOptions& options)
{
    if (!preview.answered)
        return FailedReport(preview.id, WriteOutcome::NotFound, preview.problem);
    if (!preview.problem.Ok())
        return FailedReport(preview.id, WriteOutcome::Failed, preview.problem);
    Device device(preview.id);
    return WriteDevice(device, preview.loaded, preview.merged, newPassword.has_value(), passwords, options,
                       &preview.changes);
}

template <typename Item>
std::vector<DeviceId> IdsOf(const std::vector<Item>& items, DeviceId (*id)(const Item&))
{
    std::vector<DeviceId> ids;
    std::transform(items.begin(), items.end(), std::back_inserter(ids), id);
    return ids;
}

}  // namespace

std::vector<WriteReport> WriteProfiles(const std::vector<ProfilePreview>& previews,
                                       const std::optional<wxString>& newPassword, PasswordSource& passwords,
                                       const WriteOptions& options, const BatchProgress& progress)
{
    return RunBatch(
        IdsOf<ProfilePreview>(previews, [](const ProfilePreview& p) { return p.id; }),
        [&](size_t k) { return WritePreviewed(previews[k], newPassword, passwords, options); }, progress, options);
}

std::vector<WriteReport> ApplyProfile(const std::vector<DeviceId>& ids, const KeyValues& values,
                                      const std::optional<wxString>& newPassword, PasswordSource& passwords,
                                      const WriteOptions& options, const BatchProgress& progress)
{
    return RunBatch(
        ids,
        [&](size_t k) {
            Device device(ids[k]);
            return WritePreviewed(PreviewProfile(device, values, newPassword), newPassword, passwords, options);
        },
        progress, options);
}

std::vector<WriteReport> AssignAddresses(const std::vector<PlannedAddress>& planned, const AddressRequest& request,
                                         PasswordSource& passwords, const WriteOptions& options,
                                         const BatchProgress& progress)
{
    return RunBatch(
        IdsOf<PlannedAddress>(planned, [](const PlannedAddress& p) { return p.device.id; }),
        [&](size_t k) {
            Device device(planned[k].device.id);
            DeviceSettings loaded;
            bool answered = true;
            if (const Result read = ReadForWrite(device, loaded, &answered); !read.Ok())
                return FailedReport(device.GetId(), answered ? WriteOutcome::Failed : WriteOutcome::NotFound, read);
            return WriteDevice(device, loaded, AssignedSettings(loaded, planned[k], request), false, passwords,
                               options);
        },
        progress, options);
}

WriteReport RestartUnlocked(Device& device, bool factoryDefault, PasswordSource& passwords,
                            const std::function<bool()>& confirm)
{
    WriteReport report;
    report.id = device.GetId();
    report.outcome = WriteOutcome::NotWritten;
    bool isProtected = false;
    if (!(report.error = NeedsPassword(device, isProtected)).Ok())
    {
        // One request: its time-out without any answer is the device's absence.
        if (report.error.code == ResultCode::Timeout)
            report.outcome = WriteOutcome::NotFound;
        return report;
    }
    if (!(report.error = Unlock(device, isProtected, passwords)).Ok())
    {
        report.passwordRefused = IsPasswordRefusal(report.error);
        return report;
    }
    report.passwordVerified = isProtected;
    if (confirm && !confirm())
    {
        report.error = {ResultCode::Declined, "Nothing was done."};
        return report;
    }
    report.factoryDefault = factoryDefault;
    if (!(report.error = *(report.restart = RestartDevice(device, factoryDefault))).Ok())
    {
        report.outcome = WriteOutcome::Failed;
        return report;
    }
    report.outcome = WriteOutcome::Written;
    report.reset = true;
    return report;
}
