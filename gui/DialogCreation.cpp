#include "DialogCreation.h"

#include <wx/sizer.h>

void CreateDialogWindow(wxDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& title,
                        const wxPoint& pos, const wxSize& size, long style,
                        const std::function<void()>& buildControls)
{
    dialog.SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    dialog.Create(parent, id, title, pos, size, style, "dialog");
    buildControls();
    if (dialog.GetSizer())
        dialog.GetSizer()->SetSizeHints(&dialog);
    dialog.Centre(wxBOTH);
}
