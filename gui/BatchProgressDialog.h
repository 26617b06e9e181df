#pragma once

#include <functional>
#include <string>
#include <vector>
#include <wx/dialog.h>

class wxButton;
class wxGauge;
class wxStaticText;

// What one device of a batch came to.
enum class BatchOutcome
{
    Written,
    Unchanged,  // it held the settings already: nothing was written
    NotWritten,
    NotAttempted,  // the batch was cancelled before its turn
};

struct BatchResult
{
    wxString device;  // as the list names it
    BatchOutcome outcome = BatchOutcome::NotAttempted;
    wxString why;                         // translated; empty but for NotWritten
    std::vector<std::string> written;     // setting keys the device acknowledged
    std::vector<std::string> notWritten;  // due but not written
};

// One device's turn: `run` works on the device and says how it went (its `device` is
// filled in from the job).
struct BatchJob
{
    wxString device;
    std::function<BatchResult()> run;
};

wxString OutcomeText(BatchOutcome outcome);
// One line for the log: device, result, why and the keys.
wxString DescribeBatchResult(const BatchResult& result);

// Works through a list of devices one at a time and shows which one is under way. Cancel
// stops the batch before the next device: the one under way is finished, for a device
// left half written is worse than one not touched. The rest of the program takes no input
// meanwhile.
class BatchProgressDialog : public wxDialog
{
public:
    enum
    {
        ID_MESSAGE = 10000,
        ID_GAUGE = 10001,
        ID_CANCEL = 10002,
    };

    BatchProgressDialog(wxWindow* parent, wxWindowID id, const wxString& title);

    // Runs every job in order, logging each result as it comes; one result per job.
    std::vector<BatchResult> Run(const std::vector<BatchJob>& jobs);

    bool IsCancelled() const { return cancelled; }

private:
    void BuildControls();
    void OnCancelClicked(wxCommandEvent& event);

    wxStaticText* messageText = nullptr;
    wxGauge* gauge = nullptr;
    wxButton* cancelButton = nullptr;
    bool cancelled = false;
};
