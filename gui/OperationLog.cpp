#include "OperationLog.h"

#include "Language.h"
#include "Log.h"

void LogFailure(const Result& failure)
{
    // Code 0 reaching here is itself a fault: it is said, never taken for success.
    if (failure.Ok())
        LogFailure({ResultCode::Unknown, "Unknown error!"});
    else if (failure.code != ResultCode::Interrupted)
        LogMessage(ResultText(failure), true);
}

void LogSearch(const FoundDevices& found)
{
    if (!found.misanswer.Ok())
        LogFailure(found.misanswer);
    if (found.result.code != ResultCode::Timeout && !found.result.Ok())
        LogFailure(found.result);
    for (DeviceId id : found.ids)
        LogMessage(wxString::Format("Device found, ID: %d", static_cast<int>(id)), false);
    for (const SharedId& shared : found.sharedIds)
        LogMessage(wxString::Format(Translate("%i devices answer as ID %s"), shared.devices,
                                    Device(shared.id).GetSerialNumber()),
                   false);
    if (found.overflow > 0)
        LogMessage(wxString::Format(found.overflowCapped
                                        ? Translate("At least %u more devices answered than can be listed; they were "
                                                    "left out.")
                                        : wxString("%u more devices answered than can be listed; they were left out."),
                                    static_cast<unsigned>(found.overflow)),
                   true);
}

void LogIdentifyFailures(const Identities& identities)
{
    for (const IdentifyFailure& failure : identities.failed)
    {
        LogFailure(failure.result);
        LogMessage("Failed to get device information, ID: " + Device(failure.id).GetSerialNumber(), true);
    }
}

void LogUnreached(const TcpReach& reach)
{
    for (const TargetFailure& failure : reach.failed)
        LogFailure(failure.result);
}

void LogRead(ReadResult read, const DeviceSettings& settings)
{
    for (const ChoiceOutOfList& choice : ChoicesOutOfList(settings))
        LogMessage(wxString::Format("The device reports %s %d, which is not in the list: nothing is selected.",
                                    choice.name, choice.value),
                   true);
    if (read == ReadResult::WorkingModeError)
        LogMessage("Working mode error, should not happen!", true);
}

namespace {

// A failure that a write's own steps do not say: the device's, not a refusal that the
// window shows otherwise (a password, a check, a loss declined, a change meanwhile).
bool IsUnsaidFailure(const WriteReport& report)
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

void LogCommit(const CommitReport& commit)
{
    if (commit.problem)
    {
        LogMessage(Translate(commit.problem->message), true);
        return;
    }
    LogMessage("Validation has been completed, committing changes...", false);
    for (const ChoiceOutOfList& choice : commit.kept)
        LogMessage(wxString::Format("No %s selected: the device keeps its own.", choice.name), false);
    if (commit.reset)
        LogMessage("Reset device.", false);
    if (commit.result.Ok())
    {
        LogMessage("Settings committed successfully!", false);
        return;
    }
    LogFailure(commit.result);
    LogMessage("Set device parameter error.", true);
    LogMessage("Written: " + JoinKeys(commit.written) + "; unconfirmed: " + JoinKeys(commit.unconfirmed) +
                   "; not written: " + JoinKeys(commit.notWritten) + "; the device was not reset.",
               true);
}

}  // namespace

void LogWrite(const WriteReport& report, bool factoryDefault)
{
    if (report.passwordVerified)
        LogMessage(Translate("Password verified successfully!"), false);
    if (IsUnsaidFailure(report))
        LogFailure(report.error);
    if (report.commit)
        LogCommit(*report.commit);
    if (!report.restart)
        return;
    LogMessage(factoryDefault ? "Return to default and reset device." : "Resetting device...", false);
    if (report.restart->Ok())
        return;
    LogFailure(*report.restart);
    LogMessage(factoryDefault ? "Failed to set device to factory default." : "Failed to reset device.", true);
}
