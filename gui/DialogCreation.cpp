#include "DialogCreation.h"

#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "Accessibility.h"
#include "Language.h"

void CreateDialogWindow(wxDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style, const std::function<void()>& buildControls)
{
    dialog.SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    dialog.Create(parent, id, title, pos, size, style, "dialog");
    buildControls();
    LabelFieldsBesideTheirLabels(&dialog);
    if (dialog.GetSizer())
        dialog.GetSizer()->SetSizeHints(&dialog);
    dialog.Centre(wxBOTH);
}

void PressOnEscape(wxDialog& dialog, int buttonId)
{
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog, buttonId](wxKeyEvent& event) {
        wxWindow* button = dialog.FindWindow(buttonId);
        if (event.GetKeyCode() != WXK_ESCAPE || event.HasAnyModifiers() || !button || !button->IsEnabled())
        {
            event.Skip();
            return;
        }
        wxCommandEvent click(wxEVT_BUTTON, buttonId);
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    });
}

void EnterMovesToNextField(wxDialog& dialog)
{
    dialog.SetDefaultItem(nullptr);
    dialog.Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
        // The key's own window: the one that has the focus.
        auto* focus = dynamic_cast<wxWindow*>(event.GetEventObject());
        const bool enter = event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER;
        const auto* text = dynamic_cast<wxTextCtrl*>(focus);
        const bool field =
            (text && !text->IsMultiLine()) || dynamic_cast<wxSpinCtrl*>(focus) || dynamic_cast<wxComboBox*>(focus);
        if (!enter || event.HasAnyModifiers() || !field)
        {
            event.Skip();
            return;
        }
        focus->Navigate(wxNavigationKeyEvent::IsForward);
    });
}

wxListCtrl* AddReportList(wxDialog& dialog, wxSizer& sizer, int id, const wxSize& size,
                          const std::vector<std::pair<const char*, int>>& columns)
{
    auto* list = new wxListCtrl(&dialog, id, wxDefaultPosition, size, wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME,
                                wxDefaultValidator, "listCtrl");
    for (const auto& [heading, width] : columns)
        list->InsertColumn(list->GetColumnCount(), Translate(heading), wxLIST_FORMAT_LEFT, width);
    sizer.Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    return list;
}
