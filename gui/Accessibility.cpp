#include "Accessibility.h"

#include <gtk/gtk.h>
#include <vector>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/window.h>

namespace {

// A control's outer widget and the one inside it that takes the focus (a text view in its
// scrolled window) each have an accessible object of their own.
// A control that wxWidgets draws itself (the device list) takes the focus in a window inside
// it, which a screen reader names too.
template <class Apply>
void ForEachAccessible(wxWindow* window, Apply apply)
{
    GtkWidget* outer = window->GetHandle();
    GtkWidget* focused = window->GetConnectWidget();
    if (outer)
        apply(gtk_widget_get_accessible(outer));
    if (focused && focused != outer)
        apply(gtk_widget_get_accessible(focused));
    if (!window->IsTopLevel())
        for (wxWindow* inside : window->GetChildren())
            if (inside->AcceptsFocus() && inside->GetHandle())
                apply(gtk_widget_get_accessible(inside->GetHandle()));
}

// "IP Address:" or "&Name" as a screen reader should say it.
wxString Spoken(const wxString& label)
{
    wxString text = wxStripMenuCodes(label).Trim().Trim(false);
    if (text.EndsWith(":") || text.EndsWith(wxString::FromUTF8("\xEF\xBC\x9A")))
        text.RemoveLast();
    return text;
}

// The controls that show no label of their own: what a person types or picks.
bool IsField(const wxWindow* window)
{
    return window->IsKindOf(wxCLASSINFO(wxTextCtrl)) || window->IsKindOf(wxCLASSINFO(wxComboBox)) ||
           window->IsKindOf(wxCLASSINFO(wxChoice)) || window->IsKindOf(wxCLASSINFO(wxSpinCtrl));
}

// A field laid out right after a text (in a row, or in the next cell of a grid of label and
// field pairs) is named by that text.
void LabelFieldsOf(wxSizer* sizer)
{
    const wxSizerItemList& list = sizer->GetChildren();
    const std::vector<wxSizerItem*> items(list.begin(), list.end());
    auto* grid = dynamic_cast<wxFlexGridSizer*>(sizer);
    // In a grid only a label cell and the cell beside it pair up, not the end of one row
    // and the start of the next.
    const size_t step = grid && grid->GetCols() % 2 == 0 ? 2 : 1;
    for (size_t i = 0; i + 1 < items.size(); i += step)
    {
        wxWindow* label = items[i]->GetWindow();
        wxWindow* field = items[i + 1]->GetWindow();
        if (label && field && label->IsKindOf(wxCLASSINFO(wxStaticText)) && IsField(field))
            SetAccessibleName(field, Spoken(label->GetLabel()));
    }
    for (wxSizerItem* item : items)
        if (item->GetSizer())
            LabelFieldsOf(item->GetSizer());
}

}  // namespace

void SetAccessibleName(wxWindow* window, const wxString& name)
{
    ForEachAccessible(window, [&](AtkObject* accessible) { atk_object_set_name(accessible, name.utf8_str()); });
}

void SetAccessibleDescription(wxWindow* window, const wxString& description)
{
    ForEachAccessible(window,
                      [&](AtkObject* accessible) { atk_object_set_description(accessible, description.utf8_str()); });
}

void LabelFieldsBesideTheirLabels(wxWindow* top)
{
    if (top->GetSizer())
        LabelFieldsOf(top->GetSizer());
    for (wxWindow* child : top->GetChildren())
        LabelFieldsBesideTheirLabels(child);
}
