#include "AssignAddressDialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "Device.h"
#include "DialogCreation.h"
#include "Language.h"
#include "ThemeColours.h"

AssignAddressDialog::AssignAddressDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                         std::vector<DeviceIdentity> chosen, std::vector<DeviceIdentity> listed)
    : chosenDevices(std::move(chosen)), listedDevices(std::move(listed))
{
    CreateDialogWindow(*this, parent, id, title, wxDefaultPosition, wxDefaultSize,
                       wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL, [this] {
                           BuildControls();
                           UpdatePlan();
                       });
}

void AssignAddressDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* grid = new wxFlexGridSizer(2, 4, 5, 10);
    column->Add(grid, 0, wxALL, 10);
    const struct
    {
        int id;
        const char* label;
        const char* initial;
    } texts[] = {{ID_FIRST_ADDRESS, "First IP Address", ""},
                 {ID_NET_MASK, "Net Mask", "255.255.255.0"},
                 {ID_GATEWAY, "Gate Way", ""},
                 {ID_DNS, "DNS", ""}};
    for (int k = 0; k < 4; ++k)
    {
        grid->Add(new wxStaticText(this, wxID_STATIC, Translate(texts[k].label), wxDefaultPosition, wxDefaultSize, 0,
                                   "staticText"),
                  0, wxALIGN_CENTER_VERTICAL);
        fields[k] = new wxTextCtrl(this, texts[k].id, texts[k].initial, wxDefaultPosition, wxSize(150, -1), 0,
                                   wxDefaultValidator, "text");
        fields[k]->SetMaxLength(15);
        fields[k]->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdatePlan(); });
        grid->Add(fields[k], 0, wxALIGN_CENTER_VERTICAL);
    }
    column->Add(new wxStaticText(this, ID_KEEPS_OWN_HINT, Translate("An empty gateway or DNS keeps each device's own."),
                                 wxDefaultPosition, wxDefaultSize, 0, "staticText"),
                0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

    planList =
        AddReportList(*this, *column, ID_PLAN_LIST, wxSize(720, 200),
                      {{"Model", 100}, {"Name", 120}, {"ID", 100}, {"Mac", 150}, {"IP", 120}, {"New IP Address", 120}});
    reasonText = new wxStaticText(this, ID_REASON, wxEmptyString, wxDefaultPosition, wxSize(720, 2 * GetCharHeight()),
                                  wxST_NO_AUTORESIZE, "staticText");
    reasonText->SetForegroundColour(ReadableOn(*wxRED, GetBackgroundColour()));
    column->Add(reasonText, 0, wxEXPAND | wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    okButton =
        new wxButton(this, ID_OK, Translate("OK"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    buttons->Add(okButton, 0, wxALL, 5);
    auto* cancelButton = new wxButton(this, ID_CANCEL, Translate("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                      wxDefaultValidator, "button");
    buttons->Add(cancelButton, 0, wxALL, 5);
    okButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (okButton->IsEnabled())
            EndModal(wxID_OK);
    });
    cancelButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    PressOnEscape(*this, ID_CANCEL);
    // OK writes and resets every device chosen: never on Enter, which goes to the next field.
    EnterMovesToNextField(*this);
    fields[0]->SetFocus();
}

AddressRequest AssignAddressDialog::GetRequest() const
{
    return {fields[0]->GetValue().Strip(wxString::both), fields[1]->GetValue().Strip(wxString::both),
            fields[2]->GetValue().Strip(wxString::both), fields[3]->GetValue().Strip(wxString::both)};
}

wxString AssignAddressDialog::GetReason() const { return reason; }

void AssignAddressDialog::UpdatePlan()
{
    const AddressRequest request = GetRequest();
    if (request.first.empty())
    {
        plan = AddressPlan();
        plan.result = {ResultCode::Invalid, "Enter the first IP address."};
        plan.refusal = PlanRefusal::Rule;
    }
    else
        plan = PlanAddresses(request, chosenDevices, listedDevices,
                             [this](const DeviceIdentity& device) { return OwnGateway(device); });
    planList->DeleteAllItems();
    // Without a plan the rows still name the chosen devices, with no new address.
    for (size_t k = 0; k < chosenDevices.size(); ++k)
    {
        const bool planned = plan.result.Ok() && k < plan.devices.size();
        const DeviceIdentity& device = planned ? plan.devices[k].device : chosenDevices[k];
        const long row = planList->InsertItem(planList->GetItemCount(), device.model);
        planList->SetItem(row, COLUMN_NAME, device.name);
        planList->SetItem(row, COLUMN_ID, Device(device.id).GetSerialNumber());
        planList->SetItem(row, COLUMN_MAC, device.macAddress);
        planList->SetItem(row, COLUMN_FROM, device.ipAddress);
        planList->SetItem(row, COLUMN_TO, planned ? plan.devices[k].to : wxString());
    }
    reason = plan.result.Ok() ? wxString() : ResultText(plan.result);
    // Wrapped to the width the dialog gives it, in the two lines kept for it: a reason cut
    // off at the dialog's edge would not say it.
    reasonText->SetLabel(reason);
    reasonText->Wrap(reasonText->GetSize().x);
    okButton->Enable(plan.result.Ok());
    Layout();
}

OwnGatewayRead AssignAddressDialog::OwnGateway(const DeviceIdentity& device)
{
    const auto read = ownGateways.find(device.id);
    if (read != ownGateways.end())
        return read->second;
    wxBusyCursor busy;
    return ownGateways[device.id] = ReadOwnGateway(device);
}
