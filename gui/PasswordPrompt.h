#pragma once

#include <optional>
#include <wx/string.h>

#include "Workflow.h"

class wxWindow;

// Asks for a device's password, as every window of the program does; nullopt when the
// person cancels.
std::optional<wxString> AskDevicePassword(wxWindow* parent);

// The password of the devices of one batch: asked for at the first protected device and
// given to every later one, so that ten devices of one site cost one prompt. A cancelled
// prompt is not repeated either: the later devices go without. A device that refuses it
// is not asked again.
class BatchPassword : public PasswordSource
{
public:
    explicit BatchPassword(wxWindow* promptParent) : parent(promptParent) {}
    ~BatchPassword();
    BatchPassword(const BatchPassword&) = delete;
    BatchPassword& operator=(const BatchPassword&) = delete;

    std::optional<wxString> Password(DeviceId id, const Result& refused) override;

private:
    wxWindow* parent;
    bool asked = false;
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
