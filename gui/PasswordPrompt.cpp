#include "PasswordPrompt.h"

#include <algorithm>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "Language.h"
#include "SecretMemory.h"

namespace {

// So many devices are named in a prompt; the rest are counted.
constexpr size_t kNamedDevices = 3;

}  // namespace

std::optional<wxString> AskDevicePassword(wxWindow* parent, const wxString& message)
{
    wxPasswordEntryDialog prompt(parent, message.empty() ? Translate("Please enter password:") : message,
                                 Translate("Enter Password"), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    if (prompt.ShowModal() != wxID_OK)
        return std::nullopt;
    return prompt.GetValue();
}

BatchPassword::~BatchPassword()
{
    if (password)
        WipeSecret(*password);
}

wxString BatchPassword::PromptText(DeviceId id) const
{
    auto from = std::find_if(batch.begin(), batch.end(), [id](const auto& device) { return device.first == id; });
    if (from == batch.end())
        from = batch.begin();
    wxString names;
    const auto named = std::min<size_t>(static_cast<size_t>(batch.end() - from), kNamedDevices);
    for (auto device = from; device != from + static_cast<long>(named); ++device)
        names += (names.empty() ? "" : ", ") + device->second;
    if (const auto more = static_cast<size_t>(batch.end() - from) - named; more > 0)
        names = wxString::Format(Translate("%s and %i more"), names, static_cast<int>(more));
    if (names.empty())
        return Translate("Please enter password:");
    return wxString::Format(Translate("Password for %s:"), names) + "\n" +
           Translate("The password will be used for each of them that asks for one.");
}

std::optional<wxString> BatchPassword::Password(DeviceId id, const Result& refused)
{
    if (declined)
        return std::nullopt;
    wxString message;
    if (refused.code == ResultCode::Invalid)
    {
        // Refused before it reached the device: not the device's doing.
        message = ResultText(refused) + "\n\n";
    }
    else if (!refused.Ok())
    {
        const auto device =
            std::find_if(batch.begin(), batch.end(), [id](const auto& entry) { return entry.first == id; });
        message = wxString::Format(Translate("%s did not accept the password: %s"),
                                   device == batch.end() ? wxString() : device->second, ResultText(refused)) +
                  "\n\n";
    }
    else if (asked)
        return password;
    asked = true;
    if (password)
        WipeSecret(*password);
    password = AskDevicePassword(parent, message + PromptText(id));
    declined = !password;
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
