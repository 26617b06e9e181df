#include "AboutDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "BuiltinImages.h"
#include "DialogCreation.h"

wxIMPLEMENT_DYNAMIC_CLASS(AboutDialog, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(AboutDialog, wxDialog)
    EVT_BUTTON(ID_OK_BUTTON, AboutDialog::OnOkClicked)
wxEND_EVENT_TABLE()
// clang-format on

const char* const AboutDialog::kAboutText = "VelmoraGUI for Quillon serial to ethernet converter.\n"
                                            "Version: " VELMORA_VERSION "\n"
                                            "2026, the VelmoraGUI developers";

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
{
    Create(parent, id, title, pos, size, style);
}

bool AboutDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
{
    CreateDialogWindow(*this, parent, id, title, pos, size, style, [this] { BuildControls(); });
    return true;
}

wxBitmap AboutDialog::GetBuiltinBitmap(const wxString& name) { return LoadBuiltinBitmap(name, {"quillon_logo.png"}); }

void AboutDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    column->Add(new wxStaticBitmap(this, wxID_STATIC, GetBuiltinBitmap("quillon_logo.png"), wxDefaultPosition,
                                   wxSize(430, 80), 0, "staticBitmap"),
                0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    column->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
                wxEXPAND | wxALL, 5);
    column->Add(new wxStaticText(this, wxID_STATIC, kAboutText, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
                wxEXPAND | wxALL, 5);
    column->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
                wxEXPAND | wxALL, 5);
    column->Add(
        new wxButton(this, ID_OK_BUTTON, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"), 0,
        wxEXPAND | wxALL, 5);
    PressOnEscape(*this, ID_OK_BUTTON);
}

void AboutDialog::OnOkClicked(wxCommandEvent&) { EndModal(0); }
