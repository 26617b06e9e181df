#pragma once

#include <vector>
#include <wx/dialog.h>

#include "BatchProgressDialog.h"

class wxListCtrl;
class wxStaticText;

// What a batch did, one row per device: its result, why, which settings were written, which
// were not, which were sent without an answer, and what the device held after its restart.
class BatchResultDialog : public wxDialog
{
public:
    enum
    {
        ID_SUMMARY = 10000,
        ID_RESULT_LIST = 10001,
        ID_CLOSE = 10002,
    };
    // The list's columns.
    enum
    {
        COLUMN_DEVICE,
        COLUMN_RESULT,
        COLUMN_WHY,
        COLUMN_WRITTEN,
        COLUMN_NOT_WRITTEN,
        COLUMN_UNCONFIRMED,
        COLUMN_AFTER_RESTART,
        COLUMN_NEW_ADDRESS,  // only for an assignment
        COLUMN_COUNT
    };

    BatchResultDialog(wxWindow* parent, wxWindowID id, const wxString& title, const std::vector<BatchResult>& results);

    wxListCtrl* GetResultList() const { return resultList; }
    wxString GetSummary() const;

private:
    void BuildControls();
    void FillRows(const std::vector<BatchResult>& results);
    // Each column as wide as its widest text, up to a limit; a text cut short there is
    // whole in the row's tooltip.
    void FitColumns();
    void OnRowsMotion(wxMouseEvent& event);

    wxStaticText* summaryText = nullptr;
    wxListCtrl* resultList = nullptr;
};
