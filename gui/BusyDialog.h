#pragma once

#include <memory>
#include <wx/dialog.h>

#include "Operations.h"

class wxStaticText;

// Processes the events of these categories (wxEVT_CATEGORY_*) that are waiting, and no
// others, for an owner that blocks the event loop.
void LetEventsIn(long categories);

// Shows `dialog` and returns once it is on screen with its contents painted (or after a
// second), for a caller that blocks the event loop next.
void ShowPainted(wxDialog& dialog);

// Tells the user to wait while a protocol call blocks the GUI thread. The constructor
// shows and paints it, and it repaints itself while the protocol waits for answers; the
// owner destroys it when the call returns.
class BusyDialog : public wxDialog
{
public:
    BusyDialog() = default;
    BusyDialog(wxWindow* parent, const wxString& message, wxWindowID id, const wxString& title, const wxPoint& pos,
               const wxSize& size, long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);

    wxStaticText* GetMessageText() const { return messageText; }

    // Lets pending paint and size events run, for an owner that waits in slices rather
    // than in one blocking call. Input stays queued until the dialog has gone.
    static void KeepPainted();

private:
    void BuildControls();

    wxStaticText* messageText = nullptr;
    std::unique_ptr<ScopedWaitHandler> painting;

    wxDECLARE_DYNAMIC_CLASS(BusyDialog);
};
