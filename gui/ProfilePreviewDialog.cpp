#include "ProfilePreviewDialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DialogCreation.h"
#include "Language.h"
#include "WriteReportText.h"

ProfilePreviewDialog::ProfilePreviewDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                           const wxString& profileName, const std::vector<ProfilePreview>& previews,
                                           const std::vector<wxString>& devices)
{
    CreateDialogWindow(*this, parent, id, title, wxDefaultPosition, wxDefaultSize,
                       wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL, [&] {
                           BuildControls();
                           FillRows(profileName, previews, devices);
                       });
}

void ProfilePreviewDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    summaryText = new wxStaticText(this, ID_SUMMARY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    column->Add(summaryText, 0, wxEXPAND | wxALL, 10);
    changeList = AddReportList(*this, *column, ID_CHANGE_LIST, wxSize(700, 260),
                               {{"Device", 220}, {"Setting", 160}, {"From", 150}, {"To", 150}});

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    writeButton = new wxButton(this, ID_WRITE, Translate("Write"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "button");
    buttons->Add(writeButton, 0, wxALL, 5);
    auto* cancelButton = new wxButton(this, ID_CANCEL, Translate("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                      wxDefaultValidator, "button");
    buttons->Add(cancelButton, 0, wxALL, 5);
    writeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
    cancelButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    PressOnEscape(*this, ID_CANCEL);
}

void ProfilePreviewDialog::FillRows(const wxString& profileName, const std::vector<ProfilePreview>& previews,
                                    const std::vector<wxString>& devices)
{
    int writable = 0;
    auto addRow = [this](const wxString& device, const wxString& setting, const wxString& from, const wxString& to) {
        const long row = changeList->InsertItem(changeList->GetItemCount(), device);
        changeList->SetItem(row, COLUMN_SETTING, setting);
        changeList->SetItem(row, COLUMN_FROM, from);
        changeList->SetItem(row, COLUMN_TO, to);
        return row;
    };
    for (size_t k = 0; k < previews.size(); ++k)
    {
        const ProfilePreview& preview = previews[k];
        if (!preview.problem.Ok())
        {
            changeList->SetItemTextColour(
                addRow(devices[k], Translate("not written"), wxEmptyString, ResultText(preview.problem)), *wxRED);
            continue;
        }
        if (preview.changes.empty())
        {
            addRow(devices[k], Translate("unchanged"), wxEmptyString, wxEmptyString);
            continue;
        }
        ++writable;
        for (const nlohmann::json& change : preview.changes)
        {
            addRow(devices[k], wxString::FromUTF8(ValueText(change["key"])),
                   wxString::FromUTF8(ValueText(change["from"])), wxString::FromUTF8(ValueText(change["to"])));
        }
    }
    summaryText->SetLabel(wxString::Format(Translate("%s changes %i of %i devices."), profileName, writable,
                                           static_cast<int>(previews.size())));
    // Nothing to write: Cancel is what is left, and Enter presses it.
    writeButton->Enable(writable > 0);
    if (writable > 0)
        writeButton->SetDefault();
    else
        wxStaticCast(FindWindow(ID_CANCEL), wxButton)->SetDefault();
}

wxString ProfilePreviewDialog::GetSummary() const { return summaryText->GetLabel(); }

bool ProfilePreviewDialog::CanWrite() const { return writeButton->IsEnabled(); }
