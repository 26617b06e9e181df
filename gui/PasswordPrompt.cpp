#include "PasswordPrompt.h"

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "Language.h"
#include "SecretMemory.h"

std::optional<wxString> AskDevicePassword(wxWindow* parent)
{
    wxPasswordEntryDialog prompt(parent, Translate("Please enter password:"), Translate("Enter Password"),
                                 wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    if (prompt.ShowModal() != wxID_OK)
        return std::nullopt;
    return prompt.GetValue();
}

BatchPassword::~BatchPassword()
{
    if (password)
        WipeSecret(*password);
}

std::optional<wxString> BatchPassword::Password(DeviceId, const Result& refused)
{
    if (!refused.Ok())
        return std::nullopt;
    if (!asked)
    {
        asked = true;
        password = AskDevicePassword(parent);
    }
    return password;
}

std::optional<wxString> DevicePasswordPrompt::Password(DeviceId, const Result& refused)
{
    if (!refused.Ok())
    {
        wxMessageBox(ResultText(refused), "Message", wxOK | wxCENTRE, parent);
        if (refused.code != ResultCode::Invalid)
            return std::nullopt;
    }
    return AskDevicePassword(parent);
}
