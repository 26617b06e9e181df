#pragma once

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>
#include <wx/string.h>

#include "Result.h"
#include "TextRules.h"
#include "VelmoraLib.h"

// Why every write to an ID that more than one device answers as is refused (until a search
// finds one device only).
constexpr const char* kSharedIdRefusal =
    "More than one device answers as this ID; nothing is written to it until a search finds only one.";

// A failed request of the Device accessor, with its result: one catch abandons a whole read
// or write, and whoever shows the failure says it from the result.
class DeviceFailure : public std::exception
{
public:
    explicit DeviceFailure(Result failure) : result(std::move(failure)) {}
    const char* what() const noexcept override { return "device request failed"; }

    Result result;
};

// The GUI's handle on one converter. Getters return display texts (or a choice index),
// setters parse what the user typed. Every failure throws a DeviceFailure and logs nothing.
// VerifyPassword differs: false for a wrong password. Port texts must be whole decimals
// from 1 to 65535; anything else is refused rather than cut to 16 bits. Every write is
// refused, before anything is sent, while more than one device answers as the ID.

struct FrameSplit
{
    uint16_t maxInterval;  // ms
    uint16_t maxLength;    // bytes
};

struct ConnectionTexts
{
    std::vector<wxString> addresses;
    std::vector<wxString> ports;
};

struct UdpSettingsText
{
    wxString localPort;
    wxString remotePort;
    wxString address;
    uint8_t which = 0;  // 0 UDP, 1 multicast
};

constexpr int MaxServers = 8;

struct ServerRecord
{
    int used = 0;
    wxString url;
    wxString portText;
    uint16_t port = 0;
};

class Device
{
public:
    explicit Device(DeviceId deviceId) : id(deviceId) {}

    DeviceId GetId() const { return id; }
    // Whether the device answered any request made through this handle, even with a refusal:
    // a first request that timed out without it means the device is not there.
    bool Answered() const { return answered; }

    // Ask for every value of ReadDeviceStatus, or of ReadDeviceSettings, at once; the
    // getters that follow take the answers in any order, each once, as if from the device.
    void ReadAheadStatus();
    void ReadAheadSettings();
    // The same for these attributes.
    void ReadAhead(const std::vector<int>& attributes);

    int GetPasswordEnabled();
    void SetPasswordEnabled(int value);
    int GetDhcp();
    void SetDhcp(int value);
    int GetWorkingMode();
    void SetWorkingMode(int value);
    int GetBaudRate();
    void SetBaudRate(int value);
    int GetDataBits();
    void SetDataBits(int value);
    int GetStopBits();
    void SetStopBits(int value);
    int GetParity();
    void SetParity(int value);
    int GetFlowControl();
    void SetFlowControl(int value);
    FrameSplit GetFrameSplit();
    void SetFrameSplit(FrameSplit split);

    void ResetDevice();
    void FactoryDefault();

    wxString GetModel();
    // `whole`, when given, is false when the device's name holds a NUL: the text returned
    // ends there, and writing it back would cut the name.
    wxString GetName(bool* whole = nullptr);
    wxString GetSerialNumber() const;
    wxString GetFirmwareVersion();
    wxString GetPowerUpTime();
    wxString GetSerialBytesSent();
    wxString GetSerialBytesReceived();
    wxString GetListenPort();
    wxString GetIpAddress();
    wxString GetNetMask();
    wxString GetGateway();
    wxString GetDns();
    wxString GetMacAddress();

    ConnectionTexts GetConnections();
    UdpSettingsText GetUdpSettings(int which);
    // At least MaxServers rows, unused ones after those the device lists; more when the device
    // lists more.
    std::vector<ServerRecord> GetServerList();

    void SetName(const wxString& text);
    void SetPassword(const wxString& text);
    void SetIpAddress(const wxString& text);
    void SetNetMask(const wxString& text);
    void SetGateway(const wxString& text);
    void SetDns(const wxString& text);
    void SetMacAddress(const wxString& text);
    void SetListenPort(const wxString& text);
    void SetUdpSettings(const UdpSettingsText& settings);
    void SetServerList(const std::vector<ServerRecord>& rows);

    bool VerifyPassword(const wxString& text);

private:
    DeviceId id;
    bool answered = false;
};

// Runs accessor calls: Ok, or the result of the first that failed. For callers that carry
// results on rather than catch.
template <typename Calls>
Result Attempt(Calls calls)
{
    try
    {
        calls();
        return {};
    }
    catch (const DeviceFailure& failure)
    {
        return failure.result;
    }
}

// Whether a failed first contact with a named device says that it is not there: it timed
// out without any answer, as opposed to answering wrongly or refusing.
bool NeverAnswered(const Device& device, const Result& failure);
