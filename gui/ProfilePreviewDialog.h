#pragma once

#include <vector>
#include <wx/dialog.h>

#include "Workflow.h"

class wxButton;
class wxListCtrl;
class wxStaticText;

// What a profile would change on each chosen device, setting by setting from -> to, and
// which devices it cannot go to and why. Write ends it with wxID_OK.
class ProfilePreviewDialog : public wxDialog
{
public:
    enum
    {
        ID_SUMMARY = 10000,
        ID_CHANGE_LIST = 10001,
        ID_WRITE = 10002,
        ID_CANCEL = 10003,
    };
    enum
    {
        COLUMN_DEVICE,
        COLUMN_SETTING,
        COLUMN_FROM,
        COLUMN_TO,
        COLUMN_COUNT
    };

    // `devices` names each preview's device as the list does.
    ProfilePreviewDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& profileName,
                         const std::vector<ProfilePreview>& previews, const std::vector<wxString>& devices);

    wxListCtrl* GetChangeList() const { return changeList; }
    wxString GetSummary() const;
    bool CanWrite() const;
    // How many of the devices the profile would switch password protection off on (their
    // lines are marked): then the person is asked once more before anything is written.
    int ProtectionSwitchedOff() const { return protectionSwitchedOff; }

private:
    void BuildControls();
    void FillRows(const wxString& profileName, const std::vector<ProfilePreview>& previews,
                  const std::vector<wxString>& devices);

    wxStaticText* summaryText = nullptr;
    wxListCtrl* changeList = nullptr;
    wxButton* writeButton = nullptr;
    int protectionSwitchedOff = 0;
};
