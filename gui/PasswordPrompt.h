#pragma once

#include <optional>
#include <utility>
#include <vector>
#include <wx/string.h>

#include "Workflow.h"

class wxWindow;

// Asks for a device's password, as every window of the program does; nullopt when the
// person cancels. `message` says what it is for.
std::optional<wxString> AskDevicePassword(wxWindow* parent, const wxString& message = wxString());

// The password of the devices of one batch: asked for at the first protected device and
// given to every later one, so that ten devices of one site cost one prompt. The prompt names
// the devices it is for. A device that refuses it is named, and another password may be
// typed, which the later devices get. A cancelled prompt is not repeated: the protected
// devices left are not attempted.
class BatchPassword : public PasswordSource
{
public:
    // `devices`, in the batch's order, with their labels: those the password may be for.
    BatchPassword(wxWindow* promptParent, std::vector<std::pair<DeviceId, wxString>> devices)
        : parent(promptParent), batch(std::move(devices))
    {
    }
    ~BatchPassword();
    BatchPassword(const BatchPassword&) = delete;
    BatchPassword& operator=(const BatchPassword&) = delete;

    std::optional<wxString> Password(DeviceId id, const Result& refused) override;
    bool Declined() const override { return declined; }

private:
    // The prompt's text: the devices from `id` on, shortened when many.
    wxString PromptText(DeviceId id) const;

    wxWindow* parent;
    std::vector<std::pair<DeviceId, wxString>> batch;
    bool asked = false;
    bool declined = false;
    std::optional<wxString> password;
};

// The password of one device, asked for each time: after a password of the wrong length the
// person may type another; a wrong one is said and ends the attempt.
class DevicePasswordPrompt : public PasswordSource
{
public:
    explicit DevicePasswordPrompt(wxWindow* promptParent) : parent(promptParent) {}

    std::optional<wxString> Password(DeviceId id, const Result& refused) override;

private:
    wxWindow* parent;
};
