#include "PasswordPrompt.h"

#include <wx/textdlg.h>

#include "Language.h"
#include "SecretMemory.h"

std::optional<wxString> AskDevicePassword(wxWindow* parent)
{
    wxPasswordEntryDialog prompt(parent, Translate("Please enter password:"), Translate("Enter Password"), wxEmptyString,
                                 wxOK | wxCANCEL | wxCENTRE);
    if (prompt.ShowModal() != wxID_OK)
        return std::nullopt;
    return prompt.GetValue();
}

BatchPassword::~BatchPassword()
{
    if (password)
        WipeSecret(*password);
}

std::optional<wxString> BatchPassword::Get()
{
    if (!asked)
    {
        asked = true;
        password = AskDevicePassword(parent);
    }
    return password;
}
