#include "ProfilePreviewDialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DevicePages.h"
#include "DialogCreation.h"
#include "Language.h"
#include "SettingKeys.h"
#include "ThemeColours.h"

namespace {

// A key as the configuration dialog labels it: the page or box it is on where the field's
// label alone is not enough, then the field.
struct KeyLabel
{
    const char* key;
    const char* place;  // nullptr: the field's label says it all
    const char* field;
};

const KeyLabel kKeyLabels[] = {
    {"mac", nullptr, "Mac Address"},
    {"dhcp", nullptr, "DHCP"},
    {"ip", nullptr, "IP Address"},
    {"netmask", nullptr, "Net Mask"},
    {"gateway", nullptr, "Gate Way"},
    {"dns", nullptr, "DNS"},
    {"baudrate", nullptr, "Baudrate"},
    {"databits", nullptr, "Data bits"},
    {"stopbits", nullptr, "Stop bits"},
    {"parity", nullptr, "Parity"},
    {"flowcontrol", nullptr, "Flow control"},
    {"mode", nullptr, "Mode"},
    {"listen-port", nullptr, "Listen Port"},
    {"servers", nullptr, "Server List"},
    {"udp-local-port", "UDP Mode", "Local Port"},
    {"udp-remote-ip", "UDP Mode", "Remote IP"},
    {"udp-remote-port", "UDP Mode", "Remote Port"},
    {"multicast-local-port", "UDP Mode(Multicast)", "Local Port"},
    {"multicast-ip", "UDP Mode(Multicast)", "Multicast IP"},
    {"multicast-remote-port", "UDP Mode(Multicast)", "Remote Port"},
    {"name", nullptr, "Name"},
    {"password-protection", "Password", "Status"},
    {"frame-split-interval", "Frame Split", "Max Interval (ms)"},
    {"frame-split-length", "Frame Split", "Max Length (bytes)"},
};

wxString KeyText(const std::string& key)
{
    for (const KeyLabel& label : kKeyLabels)
    {
        if (key == label.key)
            return label.place ? Translate(label.place) + ": " + Translate(label.field) : Translate(label.field);
    }
    return wxString::FromUTF8(key);
}

// A choice's value in the words of its control; any other value as the device holds it.
wxString ValueShown(const std::string& key, const nlohmann::json& value)
{
    const std::string text = ValueText(value);
    const SettingKey* setting = FindSettingKey(key);
    if (setting && setting->type == SettingType::WorkingMode)
        if (const std::optional<WorkingMode> mode = WorkingModeFromName(text))
            return Translate(WorkingModeLabel(*mode));
    if (setting && !setting->choices.empty())
        return Translate(wxString::FromUTF8(text));
    return wxString::FromUTF8(text);
}

}  // namespace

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
    // Writing starts from its button alone, never from Enter.
    EnterMovesToNextField(*this);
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
                addRow(devices[k], Translate("not written"), wxEmptyString, ResultText(preview.problem)),
                ReadableOn(*wxRED, changeList->GetBackgroundColour()));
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
            const std::string key = ValueText(change["key"]);
            const long row =
                addRow(devices[k], KeyText(key), ValueShown(key, change["from"]), ValueShown(key, change["to"]));
            // Among twenty other lines it would go unseen.
            if (change["key"] == "password-protection" && change["to"] == kDisabledEnabledItems[0])
            {
                changeList->SetItemTextColour(row, ReadableOn(*wxRED, changeList->GetBackgroundColour()));
                ++protectionSwitchedOff;
            }
        }
    }
    wxString summary = wxString::Format(Translate("%s changes %i of %i devices."), profileName, writable,
                                        static_cast<int>(previews.size()));
    if (protectionSwitchedOff > 0)
        summary += "\n" + wxString::Format(Translate("It switches password protection off on %i of them (in red)."),
                                           protectionSwitchedOff);
    summaryText->SetLabel(summary);
    writeButton->Enable(writable > 0);
}

wxString ProfilePreviewDialog::GetSummary() const { return summaryText->GetLabel(); }

bool ProfilePreviewDialog::CanWrite() const { return writeButton->IsEnabled(); }
