#pragma once

// The five pages of the configuration dialog. Each builds its own controls, moves values
// between them and the settings core's values (SettingsPage) and enables its controls as its
// own selections decide; the dialog owns the behaviour behind them.

#include <array>
#include <wx/choicebk.h>
#include <wx/panel.h>

#include "DeviceSettings.h"

class wxCheckBox;
class wxComboBox;
class wxListCtrl;
class wxRadioButton;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

// The two directions every page moves the settings in; the dialog runs them page by page.
class SettingsPage
{
public:
    // Fills the page's controls from `settings`.
    virtual void InitValues(const DeviceSettings& settings) = 0;
    // Stores the page's controls into `settings`, leaving alone every value the page does not show.
    virtual void SaveValues(DeviceSettings& settings) const = 0;

protected:
    ~SettingsPage() = default;  // pages are windows, destroyed as such
};

class StatusPage : public wxPanel, public SettingsPage
{
public:
    explicit StatusPage(wxWindow* parent);
    // The page shows what the device reports (ShowStatus), none of its settings.
    void InitValues(const DeviceSettings&) override {}
    void SaveValues(DeviceSettings&) const override {}

    // The values read so far, and the connections with the device's last one on top. A value
    // of any length stays within the page, on one line: cut short, and whole in its tooltip.
    void ShowStatus(const DeviceStatus& status);

    std::array<wxStaticText*, StatusValueCount> values{};
    wxListCtrl* connectionList = nullptr;
    wxCheckBox* autoRefresh = nullptr;
};

class NetworkPage : public wxPanel, public SettingsPage
{
public:
    explicit NetworkPage(wxWindow* parent);
    void InitValues(const DeviceSettings& settings) override;
    void SaveValues(DeviceSettings& settings) const override;

    wxTextCtrl* macAddress = nullptr;
    wxComboBox* dhcp = nullptr;
    wxTextCtrl* ipAddress = nullptr;
    wxTextCtrl* netMask = nullptr;
    wxTextCtrl* gateway = nullptr;
    wxTextCtrl* dns = nullptr;
};

class SerialPage : public wxPanel, public SettingsPage
{
public:
    explicit SerialPage(wxWindow* parent);
    void InitValues(const DeviceSettings& settings) override;
    void SaveValues(DeviceSettings& settings) const override;

    wxComboBox* baudRate = nullptr;
    wxComboBox* dataBits = nullptr;
    wxComboBox* stopBits = nullptr;
    wxComboBox* parity = nullptr;
    wxComboBox* flowControl = nullptr;
};

// The Sockets page: one page per family of working modes.
class SocketsBook : public wxChoicebook, public SettingsPage
{
public:
    explicit SocketsBook(wxWindow* parent);
    // The working mode chooses a page, and on the TCP page a radio button.
    void InitValues(const DeviceSettings& settings) override;
    void SaveValues(DeviceSettings& settings) const override;

    wxRadioButton* tcpAuto = nullptr;
    wxRadioButton* tcpServer = nullptr;
    wxRadioButton* tcpClient = nullptr;
    wxTextCtrl* listenPort = nullptr;
    wxListCtrl* serverList = nullptr;
    std::array<wxWindow*, 4> serverButtons{};  // Add, Edit, Remove, Clear
    wxTextCtrl* udpLocalPort = nullptr;
    wxTextCtrl* udpRemoteIp = nullptr;
    wxTextCtrl* udpRemotePort = nullptr;
    wxTextCtrl* multicastLocalPort = nullptr;
    wxTextCtrl* multicastIp = nullptr;
    wxTextCtrl* multicastRemotePort = nullptr;

private:
    wxPanel* BuildTcpPage();
    wxPanel* BuildUdpPage(int panelId, const char* title, const char* addressLabel, const int (&ids)[3],
                          wxTextCtrl** fields[3]);
};

class DevicePage : public wxPanel, public SettingsPage
{
public:
    explicit DevicePage(wxWindow* parent);
    void InitValues(const DeviceSettings& settings) override;
    void SaveValues(DeviceSettings& settings) const override;

    wxTextCtrl* name = nullptr;
    wxComboBox* passwordStatus = nullptr;
    wxCheckBox* modifyPassword = nullptr;
    wxTextCtrl* newPassword = nullptr;
    wxTextCtrl* confirmPassword = nullptr;
    wxSpinCtrl* splitInterval = nullptr;
    wxSpinCtrl* splitLength = nullptr;
    // What the controls cannot say themselves: a field full, a device value out of range.
    wxStaticText* nameNote = nullptr;
    wxStaticText* passwordNote = nullptr;
    wxStaticText* splitNote = nullptr;

private:
    int shownSplitLength = 0;  // what the length control showed when filled
};

// The working mode as the Sockets page labels it ("TCP Server", "UDP Mode"...), an English key.
const char* WorkingModeLabel(WorkingMode mode);

// A device's text on one line: control characters, line breaks among them, become '?'.
wxString OneLineDeviceText(const wxString& text);
// The same, cut to a length that a message or a question can show whole.
wxString ShortDeviceText(const wxString& text);

// Replaces a read-only choice's items; the keys are translated when `translate` is set.
void FillChoice(wxComboBox* choice, const char* const* items, size_t count, bool translate);
template <size_t N>
void FillChoice(wxComboBox* choice, const std::array<const char*, N>& items, bool translate)
{
    FillChoice(choice, items.data(), N, translate);
}
