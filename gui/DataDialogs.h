#pragma once

// What the serial terminal and the link test share: the device's data path as read from
// its settings, put into words for the window, and the place each dialog was left at.

#include <wx/string.h>

#include "DataPath.h"

class Device;
class wxChoice;
class wxDialog;
class wxSizer;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// Reads the settings the data path is worked out from; false after the failure was logged.
bool ReadDataPathSettings(Device& device, DeviceSettings& settings);

// Translated texts of the path, of what stops a plan, and of a failed open or lost connection.
wxString DescribeDataPlan(const DataPlan& plan);
wxString DataPlanProblem(const DataPlan& plan);
wxString DataOutcomeText(const velmoralib::DataOutcome& outcome, const velmoralib::DataEndpoint& endpoint);
// "115200 baud 8N1"
wxString LineFormatText(const velmoralib::LineFormat& line);

// The place and size a dialog had when it closed, under `key` in the settings; one that no
// screen shows any more is ignored.
void RestoreDialogPlace(wxDialog& dialog, const wxString& key);
void StoreDialogPlace(const wxDialog& dialog, const wxString& key);

// The way chosen by hand: a working mode (the first item: as the device is set), the
// device's side as IP:port, and a local port; empty fields leave the settings' choice.
struct PathControls
{
    wxStaticText* description = nullptr;  // the way the bytes go, as worked out
    wxChoice* mode = nullptr;
    wxTextCtrl* peer = nullptr;
    wxTextCtrl* localPort = nullptr;

    // Adds the description and, under it, a row of the labelled fields to `column`; the row
    // is returned for the dialog's own buttons beside them.
    wxSizer& Build(wxWindow* parent, wxSizer& column, int descriptionId, int modeId, int peerId, int localPortId);
    // False, with the reason, when a field holds no address or port.
    bool Read(DataOverride& chosen, wxString& problem) const;
};

// How long the window waits for a connection, or for the device to connect.
constexpr int kDataOpenWaitMs = 10000;
