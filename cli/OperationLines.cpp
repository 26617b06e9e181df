/*
 * Words what operations on devices returned as progress and error lines for the person at the
 * terminal. FailureText composes the text of one failed Result and SayFailure decides whether it
 * is said; the search, identify and write reports pass their failures through that pair. The
 * functions keep no state of their own, so the order of the lines follows the report handed in.
 */
#include "OperationLines.h"

#include "Console.h"

namespace {

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

std::string FailureText(const Result& failure)
{
    // The arguments are filled in before the cause is appended, so a cause is never read as a
    // format. Message "A" with cause "B" gives "A (B)".
    const std::string message = Utf8(FillArguments(failure.message, failure.arguments));
    return failure.cause.empty() ? message : message + " (" + Utf8(failure.cause) + ")";
}

void SayFailure(const Result& failure)
{
    // A successful Result is not silent here: it prints "Unknown error!". Callers that may hold a
    // success test Ok() first, as SaySearch does.
    if (failure.code != ResultCode::Interrupted)
        SayError(failure.Ok() ? "Unknown error!" : FailureText(failure));
}

void SaySearch(const FoundDevices& found)
{
    if (!found.misanswer.Ok())
        SayFailure(found.misanswer);
    // A search that ended by time-out is not reported as a failure. After any other failure, the
    // devices heard until then are still listed below.
    if (found.result.code != ResultCode::Timeout && !found.result.Ok())
        SayFailure(found.result);
    for (DeviceId id : found.ids)
        SayStep("Device found, ID: " + std::to_string(static_cast<int>(id)));
    for (const SharedId& shared : found.sharedIds)
        SayStep(std::to_string(shared.devices) + " devices answer as ID " + Utf8(Device(shared.id).GetSerialNumber()));
    // With overflowCapped the count is a lower bound: an overflow of 12 is then said as "At least
    // 12 more devices".
    if (found.overflow > 0)
        SayError(std::string(found.overflowCapped ? "At least " : "") + std::to_string(found.overflow) +
                 " more devices answered than can be listed; they were left out.");
}

void SayIdentifyFailures(const Identities& identities)
{
    for (const IdentifyFailure& failure : identities.failed)
    {
        SayFailure(failure.result);
        SayError("Failed to get device information, ID: " + Utf8(Device(failure.id).GetSerialNumber()));
    }
}

void SayRead(ReadResult read, const DeviceSettings& settings)
{
    for (const ChoiceOutOfList& choice : ChoicesOutOfList(settings))
        SayError(std::string("The device reports ") + choice.name + " " + std::to_string(choice.value) +
                 ", which is not in the list: nothing is selected.");
    if (read == ReadResult::WorkingModeError)
    {
        SayError("Working mode error, should not happen!");
        SayError("The device reports working mode " + std::to_string(settings.modeNumber) +
                 ", which is not in the list: the settings after it were not read.");
    }
}

void SayWriteSteps(const WriteReport& report)
{
    // Without --verbose even the failed steps are silent here, so a caller cannot count on this
    // function to report a failed write.
    if (!Verbose())
        return;
    for (const WriteStep& step : WriteSteps(report))
    {
        switch (step.kind)
        {
        case WriteStepKind::PasswordVerified: SayInfo("Password verified successfully!"); break;
        case WriteStepKind::Failed: SayFailure(step.result); break;
        case WriteStepKind::ReadBackFailed:
            SayFailure(step.result);
            SayError(kReadBackFailedNote);
            break;
        case WriteStepKind::Writing: SayInfo("Validation has been completed, committing changes..."); break;
        case WriteStepKind::ChoiceKept:
            SayInfo(std::string("No ") + step.choice.name + " selected: the device keeps its own.");
            break;
        case WriteStepKind::Written: SayInfo("Settings committed successfully!"); break;
        case WriteStepKind::WritingFailed:
            SayFailure(step.result);
            SayError("Set device parameter error.");
            // The step's commit is followed without a test, so a WritingFailed step must carry
            // one.
            SayError("Written: " + Utf8(JoinKeys(step.commit->written)) +
                     "; unconfirmed: " + Utf8(JoinKeys(step.commit->unconfirmed)) +
                     "; not written: " + Utf8(JoinKeys(step.commit->notWritten)) + "; the device was not reset.");
            break;
        case WriteStepKind::Restarting:
            SayInfo(report.factoryDefault ? "Return to default and reset device." : "Resetting device...");
            break;
        case WriteStepKind::RestartFailed:
            SayFailure(step.result);
            SayError(report.factoryDefault ? "Failed to set device to factory default." : "Failed to reset device.");
            break;
        }
    }
}

void SayVerifyNotes(const VerifyOutcome& outcome)
{
    if (!Verbose())
        return;
    const wxString serial = Device(outcome.id).GetSerialNumber();
    for (const VerifyNote& note : outcome.notes)
    {
        // The argument list holds wxString, so the UTF-8 text of FailureText is converted back
        // before it joins the serial number.
        const wxString detail =
            note.kind == VerifyNoteKind::Back ? NoteSeconds(note) : wxString::FromUTF8(FailureText(note.result));
        SayInfo(Utf8(FillArguments(VerifyNoteFormat(note.kind), {serial, detail})));
    }
}
