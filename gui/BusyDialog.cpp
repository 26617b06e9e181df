#include "BusyDialog.h"

#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DialogCreation.h"

wxIMPLEMENT_DYNAMIC_CLASS(BusyDialog, wxDialog);

BusyDialog::BusyDialog(wxWindow* parent, const wxString& message, wxWindowID id, const wxString& title,
                       const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, title, pos, size, style);
    // Not fitted again: the dialog keeps the size fitted to the placeholder label.
    messageText->SetLabel(message);
    Show(true);
    Enable(true);
    // The caller blocks the event loop next, so draw now or never. Only paint and size
    // events are let through: a click must not start a second command meanwhile.
    Update();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI);
}

bool BusyDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style)
{
    CreateDialogWindow(*this, parent, id, title, pos, size, style, [this] { BuildControls(); });
    return true;
}

void BusyDialog::BuildControls()
{
    SetBackgroundColour(wxColour(240, 240, 240));
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    column->Add(5, 15, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    row->Add(80, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    messageText = new wxStaticText(this, wxID_STATIC, "Default Text", wxDefaultPosition, wxDefaultSize, 0,
                                   "staticText");
    messageText->SetForegroundColour(wxColour(0, 0, 160));
    row->Add(messageText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(80, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    column->Add(5, 15, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}
