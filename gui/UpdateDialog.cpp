#include "UpdateDialog.h"

#include <memory>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "BuiltinImages.h"
#include "DialogCreation.h"
#include "FirmwareUpload.h"
#include "Language.h"
#include "Log.h"
#include "SerialPort.h"

wxIMPLEMENT_DYNAMIC_CLASS(UpdateDialog, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(UpdateDialog, wxDialog)
    EVT_BUTTON(ID_REFRESH_BUTTON, UpdateDialog::OnRefresh)
    EVT_BUTTON(ID_PROGRAM_BUTTON, UpdateDialog::OnProgram)
    EVT_BUTTON(ID_FINISH_BUTTON, UpdateDialog::OnFinish)
wxEND_EVENT_TABLE()
// clang-format on

const char* const UpdateDialog::kNoteText =
    "NOTE:\n1: Set the RS-232 port to 115200, n, 8, 1.\n2: Disconnect all connector expect for RS-232.";

namespace {

void ShowMessage(const wxString& text) { wxMessageBox(Translate(text), "Message", wxOK | wxCENTRE); }

wxString Shown(const FirmwareMessage& message)
{
    return wxString::FromUTF8(FillIn(Translate(wxString::FromUTF8(message.text)).utf8_string(), message.arguments));
}

// The upload's progress as an application-modal window that hides itself at the last block.
class ProgressWindow : public UploadProgress
{
public:
    void Started(size_t blockCount, const std::string& text) override
    {
        window = std::make_unique<wxProgressDialog>(Translate("Progress..."), text, static_cast<int>(blockCount),
                                                    nullptr, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    }
    void BlockAccepted(size_t blocksDone, const std::string& text) override
    {
        window->Update(static_cast<int>(blocksDone), text);
    }

private:
    std::unique_ptr<wxProgressDialog> window;
};

}  // namespace

UpdateDialog::UpdateDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
{
    Create(parent, id, title, pos, size, style);
}

bool UpdateDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                          const wxSize& size, long style)
{
    CreateDialogWindow(*this, parent, id, title, pos, size, style, [this] { BuildControls(); });
    RefreshPortList();
    return true;
}

wxBitmap UpdateDialog::GetBuiltinBitmap(const wxString& name)
{
    return LoadBuiltinBitmap(name, {"icons/update48.png"});
}

void UpdateDialog::BuildControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* header = new wxBoxSizer(wxHORIZONTAL);
    column->Add(header, 0, wxEXPAND | wxALL, 5);
    header->Add(new wxStaticBitmap(this, wxID_STATIC, GetBuiltinBitmap("icons/update48.png"), wxDefaultPosition,
                                   wxSize(48, 48), 0, "staticBitmap"),
                0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    header->Add(
        new wxStaticText(this, wxID_STATIC, Translate(kNoteText), wxDefaultPosition, wxDefaultSize, 0, "staticText"), 1,
        wxALIGN_CENTER_VERTICAL | wxALL, 5);

    column->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
                wxEXPAND | wxALL, 0);

    auto* grid = new wxFlexGridSizer(2, 0, 0);
    column->Add(grid, 0, wxEXPAND | wxALL, 5);
    grid->Add(
        new wxStaticText(this, wxID_STATIC, Translate("Serial"), wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
        wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* portRow = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(portRow, 0, wxEXPAND | wxALL, 0);
    portList = new wxComboBox(this, ID_PORT_LIST, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                              wxCB_READONLY, wxDefaultValidator, "comboBox");
    portRow->Add(portList, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 5);
    portRow->Add(new wxButton(this, ID_REFRESH_BUTTON, Translate("Refresh"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button"),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(
        new wxStaticText(this, wxID_STATIC, Translate("Firmware"), wxDefaultPosition, wxDefaultSize, 0, "staticText"),
        0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    firmwarePicker = new wxFilePickerCtrl(
        this, ID_FIRMWARE_PICKER, wxEmptyString, wxEmptyString, wxEmptyString, wxDefaultPosition, wxSize(300, 25),
        wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL, wxDefaultValidator, "filePicker");
    grid->Add(firmwarePicker, 0, wxEXPAND | wxFIXED_MINSIZE | wxALL, 5);

    column->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
                wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttons, 0, wxEXPAND | wxALL, 0);
    auto* program = new wxButton(this, ID_PROGRAM_BUTTON, Translate("Program"), wxDefaultPosition, wxSize(-1, 40), 0,
                                 wxDefaultValidator, "button");
    buttons->Add(program, 1, wxEXPAND | wxALL, 5);
    auto* finish = new wxButton(this, ID_FINISH_BUTTON, Translate("Finish"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    // Enter never starts a firmware write: only a click on Program does.
    finish->SetDefault();
    buttons->Add(finish, 0, wxEXPAND | wxALL, 5);
    PressOnEscape(*this, ID_FINISH_BUTTON);
}

void UpdateDialog::RefreshPortList()
{
    const bool listedBefore = portList->GetCount() > 0;
    const wxString chosen = portList->GetStringSelection();
    portList->Clear();
    for (const std::string& port : ListSerialPorts(SerialPortPatterns()))
        portList->Append(wxString(port.c_str(), *wxConvFileName));
    if (portList->GetCount() == 0)
    {
        ShowMessage("Serial port not avaliable!");
        return;
    }
    // The first port is taken only when there was none to choose from; otherwise the
    // choice stays with its port wherever the list puts it, and a port that is gone is
    // replaced by none, so that Program never writes to a port nobody chose.
    if (!listedBefore)
    {
        portList->SetSelection(0);
        return;
    }
    const int kept = chosen.empty() ? wxNOT_FOUND : portList->FindString(chosen, true);
    portList->SetSelection(kept);
    if (kept == wxNOT_FOUND && !chosen.empty())
        ShowMessage(
            wxString::Format(Translate("The serial port %s is no longer listed; choose the port to program."), chosen));
}

void UpdateDialog::OnRefresh(wxCommandEvent&) { RefreshPortList(); }

void UpdateDialog::OnProgram(wxCommandEvent&)
{
    if (portList->GetCount() == 0)
    {
        ShowMessage("Serial port not avaliable!");
        return;
    }
    if (portList->GetSelection() == wxNOT_FOUND)
    {
        ShowMessage("Choose the serial port to program.");
        return;
    }
    // Refused and failed updates go to the log as well, so that Save Log... keeps a record
    // of every attempt.
    auto tell = [](const wxString& text, long icon = 0) {
        ::LogMessage(text, true);
        wxMessageBox(text, "Message", wxOK | wxCENTRE | icon);
    };
    for (const FirmwareMessage& warning : SecretsFileWarnings(FirmwareSecretsFiles()))
        tell(Shown(warning), wxICON_WARNING);
    // Checked before the port is touched, so a missing key sends nothing.
    FirmwareSecrets secrets;
    std::string problem;
    if (!LoadFirmwareSecrets(FirmwareSecretsFiles(), secrets, problem))
    {
        tell(wxString::FromUTF8(problem));
        return;
    }
    // The port before the file: a wrong port is told before a large file is read.
    const std::string port(portList->GetStringSelection().fn_str());
    if (const PortOpening opening = CheckSerialPort(port); !opening)
    {
        tell(Shown(DescribePortOpening(opening, port)));
        return;
    }
    const std::string path(firmwarePicker->GetPath().fn_str());
    FirmwareImage image;
    if (const FirmwareMessage refused = LoadFirmwareImage(path, image); !refused.Empty())
    {
        tell(Shown(refused));
        return;
    }
    ::LogMessage(wxString::Format(Translate("Firmware update through %s: %s, %s bytes, %s blocks."),
                                  wxString::FromUTF8(port), wxString::FromUTF8(path),
                                  wxString(std::to_string(image.size)), wxString(std::to_string(image.BlockCount()))),
                 false);
    UploadResult result;
    {
        ProgressWindow progress;  // closed before the message is shown
        result = UploadFirmware(port, image, secrets, progress);
    }
    const wxString said = Shown(DescribeUpload(result, port));
    ::LogMessage(said, !result.Succeeded());
    wxMessageBox(said, "Message", wxOK | wxCENTRE);
}

void UpdateDialog::OnFinish(wxCommandEvent&) { Close(false); }
