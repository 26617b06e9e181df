#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wx/dialog.h>
#include <wx/utils.h>

#include "Operations.h"
#include "Workflow.h"

class wxButton;
class wxGauge;
class wxStaticText;

// What one device of a batch came to.
enum class BatchOutcome
{
    Written,
    Unchanged,  // it held the settings already: nothing was written
    NotWritten,
    NotAttempted,   // the batch was cancelled before its turn
    PartlyWritten,  // some settings written or unconfirmed, the others not; not reset
};

struct BatchResult
{
    wxString device;  // as the list names it
    BatchOutcome outcome = BatchOutcome::NotAttempted;
    wxString why;                          // translated; empty when written or unchanged
    std::vector<std::string> written;      // setting keys the device holds
    std::vector<std::string> notWritten;   // due but not written
    std::vector<std::string> unconfirmed;  // sent without an answer, not read back since
    wxString newAddress;                   // what an assignment gives the device, else empty
    wxString afterRestart;                 // what came of its verification; empty when not waited for
    std::optional<bool> verified;          // as the report's: none when it could not be looked at
};

// A device's report as the batch result shows it.
BatchResult ToBatchResult(const wxString& device, const WriteReport& report);

wxString OutcomeText(BatchOutcome outcome);
// One line for the log: device, result, why and the keys.
wxString DescribeBatchResult(const BatchResult& result);

// Works through a list of devices one at a time and shows which one is under way. Cancel
// stops the batch before the next device: the one under way is finished, for a device
// left half written is worse than one not touched. The rest of the program takes no input
// meanwhile; the dialog stays painted and takes the click on Cancel while a device works.
// It also shows the progress of other long work that can stop at any point (`Begin`,
// `Advance`, `End`).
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

    // The progress of a batch of writes: shows which device is next (named by `label`), and
    // stops the batch once cancelled. Between `Begin` and `End`.
    BatchProgress DeviceProgress(const std::function<wxString(DeviceId)>& label);

    // The progress of waiting for restarted devices (WriteOptions::keepVerifying): says how
    // many are still awaited, and stops the wait once cancelled. Shows the dialog if it is
    // not shown yet; `End` hides it.
    std::function<bool(size_t done, size_t count)> RestartProgress();

    // Shows the dialog, the only window that takes input until `End`. The close box of
    // `closable` (the main window) still works meanwhile, its contents disabled instead.
    void Begin(wxWindow* closable = nullptr);
    // Shows `text` and `done` of `total` on the gauge, and lets events in; false once
    // cancelled.
    bool Advance(const wxString& text, int done, int total);
    void End();

    // What the dialog says once Cancel is pressed.
    void SetStoppingText(const wxString& text) { stoppingText = text; }

    bool IsCancelled() const { return cancelled; }
    // Whether the writes are done and the restarted devices are being waited for.
    bool IsWaitingForRestarts() const { return waitingForRestarts; }
    // Stops as Cancel does, saying `text`.
    void Stop(const wxString& text);
    // Runs `question` once, at the end of the current round of the wait for restarts: the
    // wait does not count the time it takes.
    void AskBeforeNextRound(std::function<void()> question) { pendingQuestion = std::move(question); }
    // Whether a question is still waiting for its round (the wait ended first).
    bool HasPendingQuestion() const { return static_cast<bool>(pendingQuestion); }

private:
    void BuildControls();
    void OnCancelClicked(wxCommandEvent& event);
    void ShowStep(const wxString& text, int done, int total);

    wxStaticText* messageText = nullptr;
    wxGauge* gauge = nullptr;
    wxButton* cancelButton = nullptr;
    wxString stoppingText;
    bool cancelled = false;
    bool waitingForRestarts = false;
    std::function<void()> pendingQuestion;
    std::unique_ptr<wxWindowDisabler> others;
    std::vector<wxWindow*> disabledContents;  // of the closable window, enabled again at `End`
    std::unique_ptr<ScopedWaitHandler> painting;
};
