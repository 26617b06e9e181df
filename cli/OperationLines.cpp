#include "OperationLines.h"

#include "Console.h"

namespace {

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

std::string FailureText(const Result& failure)
{
    const std::string message = Utf8(FillArguments(failure.message, failure.arguments));
    return failure.cause.empty() ? message : message + " (" + Utf8(failure.cause) + ")";
}

void SayFailure(const Result& failure)
{
    if (failure.code != ResultCode::Interrupted)
        SayError(failure.Ok() ? "Unknown error!" : FailureText(failure));
}

void SaySearch(const FoundDevices& found)
{
    if (!found.misanswer.Ok())
        SayFailure(found.misanswer);
    if (found.result.code != ResultCode::Timeout && !found.result.Ok())
        SayFailure(found.result);
    for (DeviceId id : found.ids)
        SayStep("Device found, ID: " + std::to_string(static_cast<int>(id)));
    for (const SharedId& shared : found.sharedIds)
        SayStep(std::to_string(shared.devices) + " devices answer as ID " + Utf8(Device(shared.id).GetSerialNumber()));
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
        SayError("Working mode error, should not happen!");
}

void SayWriteSteps(const WriteReport& report, bool factoryDefault)
{
    if (!Verbose())
        return;
    if (report.passwordVerified)
        SayStep("Password verified successfully!");
    if (const std::optional<CommitReport>& commit = report.commit; commit && !commit->problem)
    {
        SayStep("Validation has been completed, committing changes...");
        for (const ChoiceOutOfList& choice : commit->kept)
            SayStep(std::string("No ") + choice.name + " selected: the device keeps its own.");
        if (commit->result.Ok())
            SayStep("Settings committed successfully!");
        else
            SayStep("Set device parameter error: " + FailureText(commit->result));
    }
    if (report.restart)
        SayStep(std::string(factoryDefault ? "Return to default and reset device" : "Resetting device") +
                (report.restart->Ok() ? "." : ": " + FailureText(*report.restart)));
}
