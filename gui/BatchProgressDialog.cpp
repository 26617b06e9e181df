#include "BatchProgressDialog.h"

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

wxString OutcomeText(BatchOutcome outcome)
{
    switch (outcome)
    {
    case BatchOutcome::Written: return Translate("written");
    case BatchOutcome::Unchanged: return Translate("unchanged");
    case BatchOutcome::NotWritten: return Translate("not written");
    case BatchOutcome::NotAttempted: break;
    }
    return Translate("not attempted");
}

wxString DescribeBatchResult(const BatchResult& result)
{
    wxString line = result.device + ": " + OutcomeText(result.outcome);
    if (!result.why.empty())
        line += ": " + result.why;
    if (!result.written.empty() || !result.notWritten.empty())
        line += "; " + Translate("Written:") + " " + JoinKeys(result.written) + "; " + Translate("Not written:") + " " +
                JoinKeys(result.notWritten);
    return line;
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

void BatchProgressDialog::OnCancelClicked(wxCommandEvent&)
{
    cancelled = true;
    cancelButton->Disable();
    messageText->SetLabel(stoppingText);
}

void BatchProgressDialog::Begin()
{
    others = std::make_unique<wxWindowDisabler>(this);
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

std::vector<BatchResult> BatchProgressDialog::Run(const std::vector<BatchJob>& jobs)
{
    Begin();
    std::vector<BatchResult> results;
    for (size_t k = 0; k < jobs.size(); ++k)
    {
        // Between two devices every event queued meanwhile is let in.
        if (k > 0)
            LetEventsIn(wxEVT_CATEGORY_ALL);
        BatchResult result;
        if (!cancelled)
        {
            const int count = static_cast<int>(jobs.size());
            ShowStep(wxString::Format(Translate("Device %i of %i: %s"), static_cast<int>(k + 1), count, jobs[k].device),
                     static_cast<int>(k), count);
            result = jobs[k].run();
        }
        result.device = jobs[k].device;
        LogMessage(DescribeBatchResult(result), result.outcome == BatchOutcome::NotWritten);
        results.push_back(result);
    }
    End();
    return results;
}
