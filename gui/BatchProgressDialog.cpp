#include "BatchProgressDialog.h"

#include <wx/button.h>
#include <wx/evtloop.h>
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
    messageText->SetLabel(Translate("Stopping after the device under way..."));
}

std::vector<BatchResult> BatchProgressDialog::Run(const std::vector<BatchJob>& jobs)
{
    // Only this dialog takes input while it runs: its Cancel button.
    wxWindowDisabler others(this);
    gauge->SetRange(static_cast<int>(std::max<size_t>(jobs.size(), 1)));
    gauge->SetValue(0);
    ShowPainted(*this);
    std::vector<BatchResult> results;
    for (size_t k = 0; k < jobs.size(); ++k)
    {
        if (k > 0)
        {
            // A device's exchange blocks the event loop; between two devices the dialog
            // repaints and a click on Cancel, queued meanwhile, is seen.
            wxEventLoopGuarantor ensureLoop;
            wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        }
        BatchResult result;
        if (!cancelled)
        {
            messageText->SetLabel(wxString::Format(Translate("Device %i of %i: %s"), static_cast<int>(k + 1),
                                                   static_cast<int>(jobs.size()), jobs[k].device));
            gauge->SetValue(static_cast<int>(k));
            Update();
            BusyDialog::KeepPainted();
            result = jobs[k].run();
        }
        result.device = jobs[k].device;
        LogMessage(DescribeBatchResult(result), result.outcome == BatchOutcome::NotWritten);
        results.push_back(result);
    }
    gauge->SetValue(gauge->GetRange());
    Hide();
    return results;
}
