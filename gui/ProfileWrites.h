#pragma once

// A profile written to many devices from the window: each device is read and the profile
// merged into its settings for the preview (what would change, from what to what), then
// read again when its turn comes, so that what is written is what was previewed.

#include <nlohmann/json.hpp>

#include "BatchProgressDialog.h"
#include "DeviceSettings.h"
#include "SettingKeys.h"

class BatchPassword;

struct ProfilePreview
{
    wxString device;   // as the list names it
    wxString problem;  // why the profile cannot go to this device (translated); empty when it can
    DeviceSettings loaded;
    DeviceSettings merged;
    nlohmann::json changes = nlohmann::json::array();  // [{"key", "from", "to"}]
};

ProfilePreview PreviewProfile(Device& device, const KeyValues& values);

// Writes the profile when the device still gives the changes of `previewed`; asks for
// the batch's password at a protected device.
BatchResult WriteProfile(Device& device, const ProfilePreview& previewed, const KeyValues& values,
                         BatchPassword& password);
