#include "BatchResultDialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DeviceSettings.h"
#include "DialogCreation.h"
#include "Language.h"

BatchResultDialog::BatchResultDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                     const std::vector<BatchResult>& results)
{
    CreateDialogWindow(*this, parent, id, title, wxDefaultPosition, wxDefaultSize,
                       wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL, [this, &results] {
                           BuildControls();
                           FillRows(results);
                       });
}

void BatchResultDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    summaryText = new wxStaticText(this, ID_SUMMARY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    column->Add(summaryText, 0, wxEXPAND | wxALL, 10);
    resultList = AddReportList(*this, *column, ID_RESULT_LIST, wxSize(870, 220),
                               {{"Device", 200},
                                {"Result", 90},
                                {"Reason", 170},
                                {"Written:", 150},
                                {"Not written:", 150},
                                {"Unconfirmed:", 110}});
    auto* closeButton = new wxButton(this, ID_CLOSE, Translate("Close"), wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, "button");
    closeButton->SetDefault();
    closeButton->SetFocus();
    closeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
    column->Add(closeButton, 0, wxALIGN_RIGHT | wxALL, 10);
    PressOnEscape(*this, ID_CLOSE);
}

void BatchResultDialog::FillRows(const std::vector<BatchResult>& results)
{
    int counts[5] = {};
    for (const BatchResult& result : results)
    {
        ++counts[static_cast<int>(result.outcome)];
        const long row = resultList->InsertItem(resultList->GetItemCount(), result.device);
        resultList->SetItem(row, COLUMN_RESULT, OutcomeText(result.outcome));
        resultList->SetItem(row, COLUMN_WHY, result.why);
        const bool anyKeys = !result.written.empty() || !result.notWritten.empty() || !result.unconfirmed.empty();
        resultList->SetItem(row, COLUMN_WRITTEN, anyKeys ? JoinKeys(result.written) : wxString());
        resultList->SetItem(row, COLUMN_NOT_WRITTEN, anyKeys ? JoinKeys(result.notWritten) : wxString());
        resultList->SetItem(row, COLUMN_UNCONFIRMED, anyKeys ? JoinKeys(result.unconfirmed) : wxString());
        // A device that was not written, or only in part, stands out from the rest.
        if (result.outcome == BatchOutcome::NotWritten || result.outcome == BatchOutcome::PartlyWritten)
            resultList->SetItemTextColour(row, *wxRED);
    }
    summaryText->SetLabel(wxString::Format(
        Translate("%i written, %i partly written, %i unchanged, %i not written, %i not attempted"),
        counts[static_cast<int>(BatchOutcome::Written)], counts[static_cast<int>(BatchOutcome::PartlyWritten)],
        counts[static_cast<int>(BatchOutcome::Unchanged)], counts[static_cast<int>(BatchOutcome::NotWritten)],
        counts[static_cast<int>(BatchOutcome::NotAttempted)]));
}

wxString BatchResultDialog::GetSummary() const { return summaryText->GetLabel(); }
