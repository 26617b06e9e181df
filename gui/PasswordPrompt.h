#pragma once

#include <optional>
#include <wx/string.h>

class wxWindow;

// Asks for a device's password, as every window of the program does; nullopt when the
// person cancels.
std::optional<wxString> AskDevicePassword(wxWindow* parent);

// The password of the devices of one batch: asked for at the first protected device and
// given to every later one, so that ten devices of one site cost one prompt. A cancelled
// prompt is not repeated either: the later devices go without.
class BatchPassword
{
public:
    explicit BatchPassword(wxWindow* promptParent) : parent(promptParent) {}
    ~BatchPassword();
    BatchPassword(const BatchPassword&) = delete;
    BatchPassword& operator=(const BatchPassword&) = delete;

    std::optional<wxString> Get();

private:
    wxWindow* parent;
    bool asked = false;
    std::optional<wxString> password;
};
