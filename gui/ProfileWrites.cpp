#include "ProfileWrites.h"

#include "Language.h"
#include "Operations.h"
#include "PasswordPrompt.h"

ProfilePreview PreviewProfile(Device& device, const KeyValues& values)
{
    ProfilePreview preview;
    try
    {
        if (ReadDeviceSettings(device, preview.loaded) != ReadResult::Ok)
        {
            // The settings after the working mode are unread: merging into them would be a guess.
            preview.problem = Translate("Working mode error, should not happen!");
            return preview;
        }
    }
    catch (int)
    {
        preview.problem = Translate(LastDeviceFailure().message);
        return preview;
    }
    preview.merged = preview.loaded;
    if (const std::optional<std::string> refusal = MergeValues(preview.merged, values, std::nullopt))
    {
        preview.problem = wxString::FromUTF8(*refusal);
        return preview;
    }
    preview.changes = SettingChanges(preview.loaded, preview.merged, false);
    return preview;
}

BatchResult WriteProfile(Device& device, const ProfilePreview& previewed, const KeyValues& values,
                         BatchPassword& password)
{
    BatchResult result;
    result.outcome = BatchOutcome::NotWritten;
    const ProfilePreview now = PreviewProfile(device, values);
    if (!now.problem.empty())
    {
        result.why = now.problem;
        return result;
    }
    if (now.changes != previewed.changes)
    {
        result.why = Translate("The device's settings changed after the preview.");
        return result;
    }
    if (now.changes.empty())
    {
        result.outcome = BatchOutcome::Unchanged;
        return result;
    }
    if (now.loaded.passwordEnabled == 1)
    {
        const std::optional<wxString> given = password.Get();
        const Result verified =
            given ? VerifyPassword(device, *given) : LibraryResult(VELMORALIB_ERR_PASSWORD_REQUIRED);
        if (!verified.Ok())
        {
            result.why = Translate(verified.message);
            return result;
        }
    }
    const CommitReport report = CommitSettings(device, now.merged, &now.loaded);
    result.written = report.written;
    result.notWritten = report.notWritten;
    if (report.result.Ok())
        result.outcome = BatchOutcome::Written;
    else
        result.why = Translate(report.result.message);
    return result;
}
