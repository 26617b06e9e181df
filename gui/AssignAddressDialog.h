#pragma once

#include <map>
#include <optional>
#include <vector>
#include <wx/dialog.h>

#include "Assignment.h"

class wxButton;
class wxListCtrl;
class wxStaticText;
class wxTextCtrl;

// Asks for the first address, net mask, gateway and DNS that the chosen devices are to
// get, and shows as they are typed which device gets which address. A request the plan
// refuses keeps OK disabled, with the reason shown. The devices' own gateways, which an
// empty gateway keeps, are read from them the first time the plan needs them.
class AssignAddressDialog : public wxDialog
{
public:
    enum
    {
        ID_FIRST_ADDRESS = 10000,
        ID_NET_MASK = 10001,
        ID_GATEWAY = 10002,
        ID_DNS = 10003,
        ID_PLAN_LIST = 10004,
        ID_REASON = 10005,
        ID_OK = 10006,
        ID_CANCEL = 10007,
        ID_KEEPS_OWN_HINT = 10008,
    };
    enum
    {
        COLUMN_MODEL,
        COLUMN_NAME,
        COLUMN_ID,
        COLUMN_MAC,
        COLUMN_FROM,
        COLUMN_TO,
        COLUMN_COUNT
    };

    // `chosen` in the list's order; `listed` every device of the list.
    AssignAddressDialog(wxWindow* parent, wxWindowID id, const wxString& title, std::vector<DeviceIdentity> chosen,
                        std::vector<DeviceIdentity> listed);

    AddressRequest GetRequest() const;
    const AddressPlan& GetPlan() const { return plan; }
    wxListCtrl* GetPlanList() const { return planList; }
    wxString GetReason() const;  // whole, as the reason line shows it wrapped

private:
    void BuildControls();
    void UpdatePlan();
    OwnGatewayRead OwnGateway(const DeviceIdentity& device);

    std::vector<DeviceIdentity> chosenDevices;
    std::vector<DeviceIdentity> listedDevices;
    AddressPlan plan;
    std::map<DeviceId, OwnGatewayRead> ownGateways;  // as read, unreadable ones too
    wxTextCtrl* fields[4] = {};                               // first address, net mask, gateway, DNS
    wxListCtrl* planList = nullptr;
    wxStaticText* reasonText = nullptr;
    wxString reason;
    wxButton* okButton = nullptr;
};
