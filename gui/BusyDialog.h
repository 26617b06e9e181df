#pragma once

#include <wx/dialog.h>

class wxStaticText;

// Tells the user to wait while a protocol call blocks the GUI thread. The constructor
// shows and paints it; the owner destroys it when the call returns.
class BusyDialog : public wxDialog
{
public:
    BusyDialog() = default;
    BusyDialog(wxWindow* parent, const wxString& message, wxWindowID id, const wxString& title,
               const wxPoint& pos, const wxSize& size, long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);

    wxStaticText* GetMessageText() const { return messageText; }

private:
    void BuildControls();

    wxStaticText* messageText = nullptr;

    wxDECLARE_DYNAMIC_CLASS(BusyDialog);
};
