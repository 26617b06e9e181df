#pragma once

#include <wx/dialog.h>

class AboutDialog : public wxDialog
{
public:
    enum
    {
        ID_OK_BUTTON = 10039,
    };

    AboutDialog() = default;
    AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);

    static wxBitmap GetBuiltinBitmap(const wxString& name);

    // The fixed text under the logo; it reads the same in every language.
    static const char* const kAboutText;

private:
    void BuildControls();
    void OnOkClicked(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(AboutDialog);
    wxDECLARE_EVENT_TABLE();
};
