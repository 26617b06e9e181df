#include "WriteReportText.h"

#include "Language.h"

wxString VerificationText(const VerifyOutcome& outcome)
{
    switch (outcome.state)
    {
    case VerifyState::Verified:
        return outcome.route == "broadcast" ? Translate("verified by broadcast")
                                            : wxString::Format(Translate("verified at %s"), outcome.route);
    case VerifyState::Differs:
    {
        wxString text;
        for (const SettingDifference& difference : outcome.differences)
            text +=
                (text.empty() ? "" : "; ") +
                (difference.key == kPowerUpTimeKey
                     ? wxString::Format(Translate("did not restart: it has been up for %s s"),
                                        wxString::FromUTF8(difference.found))
                     : wxString::Format(Translate("%s is %s, not %s"), wxString::FromUTF8(difference.key),
                                        wxString::FromUTF8(difference.found), wxString::FromUTF8(difference.expected)));
        return Translate("not as written:") + " " + text;
    }
    case VerifyState::NotBack:
        if (OnlyReadBackFailed(outcome))
            return FillArguments(Translate("came back, but could not be read back within %i s after its reset: %s"),
                                 {wxString::Format("%i", kDefaultVerifyTimeoutMs / 1000), ResultText(outcome.result)});
        return wxString::Format(Translate("did not come back within %i s after its reset"),
                                kDefaultVerifyTimeoutMs / 1000);
    case VerifyState::CannotVerify: return ResultText(outcome.result);
    case VerifyState::NotVerified: break;
    }
    return Translate("not verified: stopped");
}

wxString DescribeWrite(const WriteReport& report)
{
    // After the restart: what the device holds now, which says more than what it acknowledged.
    const wxString verified =
        report.verification ? "\n\n" + Translate("After the restart:") + " " + VerificationText(*report.verification)
                            : wxString();
    switch (report.outcome)
    {
    case WriteOutcome::Unchanged: return Translate("Nothing to write");
    case WriteOutcome::Written:
        if (report.error.Ok())
            return Translate("Operation completed successfully!") + verified;
        break;
    case WriteOutcome::NotWritten:
        if (report.written.empty() && report.unconfirmed.empty())
            return ResultText(report.error);
        break;
    default: break;
    }
    wxString text = report.error.Ok() ? wxString() : ResultText(report.error) + "\n\n";
    text += Translate("Written:") + " " + JoinKeys(report.written) + "\n";
    if (!report.unconfirmed.empty())
        text += Translate("Unconfirmed:") + " " + JoinKeys(report.unconfirmed) + "\n";
    text += Translate("Not written:") + " " + JoinKeys(report.notWritten) + "\n";
    if (!report.reset)
        text += Translate("The device was not reset; the settings written take effect at its next reset.");
    return text + verified;
}
