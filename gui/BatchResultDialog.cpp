#include "BatchResultDialog.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DeviceSettings.h"
#include "DialogCreation.h"
#include "Language.h"
#include "ThemeColours.h"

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
                                {"Unconfirmed:", 110},
                                {"After the restart:", 170}});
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
    const bool assigned = std::any_of(results.begin(), results.end(),
                                      [](const BatchResult& result) { return !result.newAddress.empty(); });
    if (assigned)
        resultList->InsertColumn(COLUMN_NEW_ADDRESS, Translate("New IP Address"), wxLIST_FORMAT_LEFT);
    int counts[5] = {};
    int verified = 0;
    int wrong = 0;
    int unchecked = 0;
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
        resultList->SetItem(row, COLUMN_AFTER_RESTART, result.afterRestart);
        if (result.verified)
            ++(*result.verified ? verified : wrong);
        else if (!result.afterRestart.empty())
            ++unchecked;
        if (assigned)
            resultList->SetItem(row, COLUMN_NEW_ADDRESS, result.newAddress);
        // A device that was not written, or only in part, or holds other values after its
        // restart, stands out from the rest.
        if (result.outcome == BatchOutcome::NotWritten || result.outcome == BatchOutcome::PartlyWritten ||
            (result.verified && !*result.verified))
            resultList->SetItemTextColour(row, ReadableOn(*wxRED, resultList->GetBackgroundColour()));
    }
    summaryText->SetLabel(wxString::Format(
        Translate("%i written, %i partly written, %i unchanged, %i not written, %i not attempted"),
        counts[static_cast<int>(BatchOutcome::Written)], counts[static_cast<int>(BatchOutcome::PartlyWritten)],
        counts[static_cast<int>(BatchOutcome::Unchanged)], counts[static_cast<int>(BatchOutcome::NotWritten)],
        counts[static_cast<int>(BatchOutcome::NotAttempted)]));
    if (verified + wrong + unchecked > 0)
        summaryText->SetLabel(
            summaryText->GetLabel() + "; " +
            wxString::Format(Translate("after the restart: %i verified, %i wrong or missing, %i unchecked"), verified,
                             wrong, unchecked));
    FitColumns();
}

void BatchResultDialog::FitColumns()
{
    const int limit = FromDIP(360);
    for (int column = 0; column < resultList->GetColumnCount(); ++column)
    {
        resultList->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        const int heading = resultList->GetColumnWidth(column);
        resultList->SetColumnWidth(column, wxLIST_AUTOSIZE);
        resultList->SetColumnWidth(column, std::min(limit, std::max(heading, resultList->GetColumnWidth(column))));
    }
    // The rows are drawn by the list's public implementation window, which takes the tooltip.
    reinterpret_cast<wxWindow*>(resultList->m_mainWin)->Bind(wxEVT_MOTION, &BatchResultDialog::OnRowsMotion, this);
}

void BatchResultDialog::OnRowsMotion(wxMouseEvent& event)
{
    event.Skip();
    int flags = 0;
    const long row = resultList->HitTest(event.GetPosition(), flags);
    wxString tip;
    for (int column = 0; row >= 0 && column < resultList->GetColumnCount(); ++column)
    {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        resultList->GetColumn(column, heading);
        const wxString text = resultList->GetItemText(row, column);
        if (!text.empty())
            tip +=
                (tip.empty() ? "" : "\n") + heading.GetText() + (heading.GetText().EndsWith(":") ? " " : ": ") + text;
    }
    auto* rows = static_cast<wxWindow*>(event.GetEventObject());
    if (rows->GetToolTipText() != tip)
        rows->SetToolTip(tip);
}

wxString BatchResultDialog::GetSummary() const { return summaryText->GetLabel(); }
