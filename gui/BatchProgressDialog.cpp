#include "BatchProgressDialog.h"

#include <utility>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "BusyDialog.h"
#include "DeviceSettings.h"
#include "DialogCreation.h"
#include "Language.h"
#include "Log.h"
#include "WriteReportText.h"

wxString OutcomeText(BatchOutcome outcome)
{
    switch (outcome)
    {
    case BatchOutcome::Written: return Translate("written");
    case BatchOutcome::Unchanged: return Translate("unchanged");
    case BatchOutcome::NotWritten: return Translate("not written");
    case BatchOutcome::PartlyWritten: return Translate("partly written");
    case BatchOutcome::NotAttempted: break;
    }
    return Translate("not attempted");
}

wxString DescribeBatchResult(const BatchResult& result)
{
    wxString line = result.device + ": " + OutcomeText(result.outcome);
    if (!result.why.empty())
        line += ": " + result.why;
    if (!result.written.empty() || !result.notWritten.empty() || !result.unconfirmed.empty())
        line += "; " + Translate("Written:") + " " + JoinKeys(result.written) + "; " + Translate("Unconfirmed:") + " " +
                JoinKeys(result.unconfirmed) + "; " + Translate("Not written:") + " " + JoinKeys(result.notWritten);
    if (!result.afterRestart.empty())
        line += "; " + Translate("After the restart:") + " " + result.afterRestart;
    return line;
}

BatchResult ToBatchResult(const wxString& device, const WriteReport& report)
{
    BatchResult result;
    result.device = device;
    result.written = report.written;
    result.notWritten = report.notWritten;
    result.unconfirmed = report.unconfirmed;
    if (report.verification)
        result.afterRestart = VerificationText(*report.verification);
    result.verified = report.verified;
    switch (report.outcome)
    {
    case WriteOutcome::Written:
    case WriteOutcome::WouldChange: result.outcome = BatchOutcome::Written; break;
    case WriteOutcome::Unchanged: result.outcome = BatchOutcome::Unchanged; break;
    case WriteOutcome::NotAttempted: result.outcome = BatchOutcome::NotAttempted; break;
    case WriteOutcome::PartlyWritten: result.outcome = BatchOutcome::PartlyWritten; break;
    case WriteOutcome::NotWritten:
    case WriteOutcome::NotFound: result.outcome = BatchOutcome::NotWritten; break;
    // Settings written before a failed reset are the device's all the same.
    case WriteOutcome::Failed:
        result.outcome = report.written.empty() ? BatchOutcome::NotWritten : BatchOutcome::PartlyWritten;
        break;
    }
    if (!report.error.Ok())
        result.why = ResultText(report.error);
    if (result.outcome == BatchOutcome::PartlyWritten)
        result.why += (result.why.empty() ? "" : " ") + Translate("The device was not reset.");
    return result;
}

BatchProgressDialog::BatchProgressDialog(wxWindow* parent, wxWindowID id, const wxString& title)
    : stoppingText(Translate("Stopping after the device under way..."))
{
    CreateDialogWindow(*this, parent, id, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxTAB_TRAVERSAL,
                       [this] { BuildControls(); });
}

void BatchProgressDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    // Wide enough for a long device label, so that the dialog does not jump in size.
    messageText = new wxStaticText(this, ID_MESSAGE, wxEmptyString, wxDefaultPosition, wxSize(420, -1),
                                   wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END, "staticText");
    column->Add(messageText, 0, wxEXPAND | wxALL, 10);
    gauge = new wxGauge(this, ID_GAUGE, 1, wxDefaultPosition, wxSize(420, -1), wxGA_HORIZONTAL | wxGA_SMOOTH,
                        wxDefaultValidator, "gauge");
    column->Add(gauge, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    cancelButton = new wxButton(this, ID_CANCEL, Translate("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    cancelButton->SetDefault();
    column->Add(cancelButton, 0, wxALIGN_RIGHT | wxALL, 10);
    cancelButton->Bind(wxEVT_BUTTON, &BatchProgressDialog::OnCancelClicked, this);
    PressOnEscape(*this, ID_CANCEL);
}

void BatchProgressDialog::OnCancelClicked(wxCommandEvent&) { Stop(stoppingText); }

void BatchProgressDialog::Stop(const wxString& text)
{
    cancelled = true;
    cancelButton->Disable();
    messageText->SetLabel(text);
}

void BatchProgressDialog::Begin(wxWindow* closable)
{
    others = std::make_unique<wxWindowDisabler>(this, closable);
    // A disabled window ignores its close box: the closable one keeps itself enabled and
    // has everything in it disabled instead.
    if (closable)
    {
        for (wxWindow* child : closable->GetChildren())
        {
            if (child->IsTopLevel() || !child->IsEnabled())
                continue;
            child->Disable();
            disabledContents.push_back(child);
        }
    }
    ShowPainted(*this);
    // While a device works, the protocol's waits let in paints and this dialog's input:
    // every other window is disabled, so no second command can start.
    painting = std::make_unique<ScopedWaitHandler>([] { LetEventsIn(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT); });
}

void BatchProgressDialog::End()
{
    gauge->SetValue(gauge->GetRange());
    painting.reset();
    Hide();
    for (wxWindow* child : disabledContents)
        child->Enable();
    disabledContents.clear();
    others.reset();
}

void BatchProgressDialog::ShowStep(const wxString& text, int done, int total)
{
    messageText->SetLabel(text);
    gauge->SetRange(std::max(total, 1));
    gauge->SetValue(done);
    Update();
    BusyDialog::KeepPainted();
}

bool BatchProgressDialog::Advance(const wxString& text, int done, int total)
{
    LetEventsIn(wxEVT_CATEGORY_ALL);
    if (!cancelled)
        ShowStep(text, done, total);
    return !cancelled;
}

BatchProgress BatchProgressDialog::DeviceProgress(const std::function<wxString(DeviceId)>& label)
{
    return [this, label](size_t done, size_t count, DeviceId next) {
        const int total = static_cast<int>(count);
        if (done == count)
            return Advance(messageText->GetLabel(), total, total);
        const wxString text =
            wxString::Format(Translate("Device %i of %i: %s"), static_cast<int>(done + 1), total, label(next));
        // Between two devices every event queued meanwhile is let in.
        if (done > 0)
            return Advance(text, static_cast<int>(done), total);
        ShowStep(text, 0, total);
        return !cancelled;
    };
}

std::function<bool(size_t done, size_t count)> BatchProgressDialog::RestartProgress()
{
    return [this](size_t done, size_t count) {
        if (!others)
            Begin();
        // What Cancel stops now is the wait, at once.
        waitingForRestarts = true;
        stoppingText = Translate("Stopping...");
        if (pendingQuestion)
            std::exchange(pendingQuestion, nullptr)();
        const size_t awaited = count - std::min(done, count);
        const wxString text =
            count == 1 ? Translate("Waiting for the device to come back after its restart...")
                       : wxString::Format(Translate("Waiting for %i of %i devices to come back after their restart..."),
                                          static_cast<int>(awaited), static_cast<int>(count));
        return Advance(text, static_cast<int>(done), static_cast<int>(count));
    };
}
