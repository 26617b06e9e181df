/*
 * Turns what the operations on devices return into lines of the log, each marked as an error or as
 * information. Failures that stand on their own pass through LogFailure, so its silence about an
 * interrupted call holds for searches, reads of identity and writes alike. LogWrite replays the
 * steps of one device's write and then hands its verification, if it has one, to LogVerifyNotes.
 * Nothing is kept here between calls: the lines come in the order the callers report.
 */
#include "OperationLog.h"

#include "Language.h"
#include "Log.h"

// The call to itself ends after one turn, since it passes Unknown, which must never count as Ok.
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
    // What answered wrongly and how the search ended are separate results, so one search can log
    // both.
    if (!found.misanswer.Ok())
        LogFailure(found.misanswer);
    // A Timeout gets no error line here; an interrupted search gets none either, because
    // LogFailure drops it.
    if (found.result.code != ResultCode::Timeout && !found.result.Ok())
        LogFailure(found.result);
    for (DeviceId id : found.ids)
        LogMessage(wxString::Format("Device found, ID: %d", static_cast<int>(id)), false);
    for (const SharedId& shared : found.sharedIds)
        LogMessage(wxString::Format(Translate("%i devices answer as ID %s"), shared.devices,
                                    Device(shared.id).GetSerialNumber()),
                   false);
    // Devices left out make an error line, unlike shared IDs, because the list is then incomplete.
    // With overflowCapped the count is only a lower bound: an overflow of 5 reads "At least 5 more
    // devices", otherwise "5 more devices".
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
        // The reason comes first, then the device it belongs to. An interrupted read logs no
        // reason, but its device is still named.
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
    // This check does not depend on `read`: a choice outside its list is reported even when the
    // read went well, one line for each.
    for (const ChoiceOutOfList& choice : ChoicesOutOfList(settings))
        LogMessage(wxString::Format("The device reports %s %d, which is not in the list: nothing is selected.",
                                    choice.name, choice.value),
                   true);
    if (read == ReadResult::WorkingModeError)
        LogMessage("Working mode error, should not happen!", true);
}

void LogWrite(const WriteReport& report)
{
    // WriteSteps sets which steps there are and their order; this loop only puts them into words.
    // A kind added there needs a case here, or it passes without a line.
    for (const WriteStep& step : WriteSteps(report))
    {
        switch (step.kind)
        {
        case WriteStepKind::PasswordVerified: LogMessage(Translate("Password verified successfully!"), false); break;
        case WriteStepKind::Failed: LogFailure(step.result); break;
        case WriteStepKind::ReadBackFailed:
            LogFailure(step.result);
            LogMessage(Translate(kReadBackFailedNote), true);
            break;
        case WriteStepKind::Writing: LogMessage("Validation has been completed, committing changes...", false); break;
        case WriteStepKind::ChoiceKept:
            LogMessage(wxString::Format("No %s selected: the device keeps its own.", step.choice.name), false);
            break;
        case WriteStepKind::Written: LogMessage("Settings committed successfully!", false); break;
        case WriteStepKind::WritingFailed:
            LogFailure(step.result);
            LogMessage("Set device parameter error.", true);
            // A failed commit may have changed part of the settings, so the keys are listed in
            // three groups. The step must carry its commit: it is dereferenced without a check.
            LogMessage("Written: " + JoinKeys(step.commit->written) +
                           "; unconfirmed: " + JoinKeys(step.commit->unconfirmed) +
                           "; not written: " + JoinKeys(step.commit->notWritten) + "; the device was not reset.",
                       true);
            break;
        case WriteStepKind::Restarting:
            LogMessage(report.factoryDefault ? "Return to default and reset device." : "Resetting device...", false);
            break;
        case WriteStepKind::RestartFailed:
            LogFailure(step.result);
            LogMessage(report.factoryDefault ? "Failed to set device to factory default." : "Failed to reset device.",
                       true);
            break;
        }
    }
    // The notes come after all steps, since the device is awaited only once it was told to
    // restart.
    if (report.verification)
        LogVerifyNotes(*report.verification);
}

void LogVerifyNotes(const VerifyOutcome& outcome)
{
    const wxString serial = Device(outcome.id).GetSerialNumber();
    for (const VerifyNote& note : outcome.notes)
    {
        // Only a Back note carries a duration; the other kinds are explained by their result. All
        // are logged as information, even where that result is a failure.
        const wxString detail = note.kind == VerifyNoteKind::Back ? NoteSeconds(note) : ResultText(note.result);
        LogMessage(FillArguments(Translate(VerifyNoteFormat(note.kind)), {serial, detail}), false);
    }
}
