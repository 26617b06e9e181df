#pragma once

#include <wx/dialog.h>

class wxComboBox;
class wxFilePickerCtrl;

// Picks a serial port and a firmware file and writes the file into the converter's boot
// loader. Stays open after every outcome, so the user can retry.
class UpdateDialog : public wxDialog
{
public:
    enum
    {
        ID_PORT_LIST = 10071,
        ID_FIRMWARE_PICKER = 10072,
        ID_PROGRAM_BUTTON = 10074,
        ID_FINISH_BUTTON = 10075,
        ID_REFRESH_BUTTON = 10078,
    };

    UpdateDialog() = default;
    UpdateDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                 long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);

    static wxBitmap GetBuiltinBitmap(const wxString& name);

    // The note at the top; also its translation key.
    static const char* const kNoteText;

    // Lists the serial ports that open now; says so when there is none. The port chosen
    // before stays chosen; when it is gone, none is, and a message says so. The first port
    // is chosen only when the list was empty before (as it is when the dialog opens).
    void RefreshPortList();

    wxComboBox* GetPortList() const { return portList; }
    wxFilePickerCtrl* GetFirmwarePicker() const { return firmwarePicker; }

private:
    void BuildControls();
    void OnRefresh(wxCommandEvent& event);
    void OnProgram(wxCommandEvent& event);
    void OnFinish(wxCommandEvent& event);

    wxComboBox* portList = nullptr;
    wxFilePickerCtrl* firmwarePicker = nullptr;

    wxDECLARE_DYNAMIC_CLASS(UpdateDialog);
    wxDECLARE_EVENT_TABLE();
};
