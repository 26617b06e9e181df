#include "WriteReportText.h"

#include "Language.h"

wxString DescribeWrite(const WriteReport& report)
{
    switch (report.outcome)
    {
    case WriteOutcome::Unchanged: return Translate("Nothing to write");
    case WriteOutcome::Written:
        if (report.error.Ok())
            return Translate("Operation completed successfully!");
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
    return text;
}
