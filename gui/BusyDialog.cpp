#include "BusyDialog.h"

#include <memory>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/time.h>

#include "DialogCreation.h"

wxIMPLEMENT_DYNAMIC_CLASS(BusyDialog, wxDialog);

namespace {

// How long the dialog waits for the window system to put it on screen; a window manager
// that has not mapped it by then gets no more time.
constexpr int kFirstPaintLimitMs = 1000;

}  // namespace

BusyDialog::BusyDialog(wxWindow* parent, const wxString& message, wxWindowID id, const wxString& title,
                       const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, title, pos, size, style);
    messageText->SetLabel(message);
    // Fitted again to the real message, and only then centred, so the whole text shows
    // and the dialog sits in the middle of its parent at its final size.
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    ShowPainted(*this);
    painting = std::make_unique<ScopedWaitHandler>(KeepPainted);
}

bool BusyDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                        long style)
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
    messageText =
        new wxStaticText(this, wxID_STATIC, "Default Text", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    messageText->SetForegroundColour(wxColour(0, 0, 160));
    row->Add(messageText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(80, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    column->Add(5, 15, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void LetEventsIn(long categories)
{
    wxEventLoopGuarantor ensureLoop;
    wxEventLoopBase::GetActive()->YieldFor(categories);
}

// Only paint and size events are let through: a click must not start a second command
// meanwhile.
void BusyDialog::KeepPainted() { LetEventsIn(wxEVT_CATEGORY_UI); }

void ShowPainted(wxDialog& dialog)
{
    // The caller blocks the event loop next, so the dialog must be on screen with its
    // text before this returns. The window is mapped asynchronously (later still under a
    // window manager) and a paint before that is lost: wait for the first real one.
    auto painted = std::make_shared<bool>(false);
    dialog.Bind(wxEVT_PAINT, [painted](wxPaintEvent& event) {
        *painted = true;
        event.Skip();
    });
    dialog.Show(true);
    dialog.Enable(true);
    const wxLongLong deadline = wxGetLocalTimeMillis() + kFirstPaintLimitMs;
    while (!*painted && wxGetLocalTimeMillis() < deadline)
    {
        BusyDialog::KeepPainted();
        if (!*painted)
            wxMilliSleep(5);
    }
    // The paint may still sit in the connection to the display: one more round sends it.
    dialog.Update();
    BusyDialog::KeepPainted();
}
