#pragma once

#include <functional>
#include <utility>
#include <vector>
#include <wx/dialog.h>

class wxListCtrl;
class wxSizer;

// The creation step every dialog of the program shares: command events stay inside the
// dialog, the window is named "dialog", its controls are built, and it is fitted to them
// (which also makes that its minimum size) and centred over its parent.
void CreateDialogWindow(wxDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style, const std::function<void()>& buildControls);

// Escape presses this button, as a user expects of a dialog's Cancel or Close. The toolkit
// looks only for its standard ids, which these dialogs do not use; the close box keeps
// its own meaning.
void PressOnEscape(wxDialog& dialog, int buttonId);

// Enter in a text field, spin box or choice moves to the next control instead of pressing a
// default button: a dialog that writes to devices does so from its button alone. Enter on a
// button or a list keeps its own meaning.
void EnterMovesToNextField(wxDialog& dialog);

// A list of rows with one heading per column (English, translated here; the width in
// pixels), added to `sizer` to take the room the dialog has to spare.
wxListCtrl* AddReportList(wxDialog& dialog, wxSizer& sizer, int id, const wxSize& size,
                          const std::vector<std::pair<const char*, int>>& columns);
