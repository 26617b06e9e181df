/*
 * Turns requests on one converter into VelmoraLib calls, and their outcome into a display value or
 * a thrown DeviceFailure. Getters pass the library's code through Check or CheckDelivered, which
 * record in `answered` whether the device was heard and then throw on failure, so the conversion
 * to text runs only after success. Setters keep a fixed order: parse, refuse a shared ID, send,
 * check; bad input or a shared ID therefore stops them before a request goes out. The ReadAhead
 * methods only ask early, and the getters run the same code with or without them. VerifyPassword
 * alone returns a refusal as a value instead of throwing it.
 */
#include "Device.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Payload.h"
#include "SecretMemory.h"
#include "TextRules.h"

namespace {

// The result of one request: Ok, or what failed. `answered` turns true once the device is
// heard answering, whatever it said.
Result RequestResult(int result, bool& answered)
{
    // With these three codes no reply was heard; any other code, a refusal included, counts as an
    // answer. The flag is set here but not cleared, so a timeout after one good get leaves it
    // true, which NeverAnswered relies on.
    if (result != VELMORALIB_ERR_TIMEOUT && result != VELMORALIB_ERR_CONNECTION && result != VELMORALIB_ERR_ABANDONED)
        answered = true;
    return result == VELMORALIB_OK ? Result() : ExchangeResult(result);
}

// A device may answer a get with a payload of the wrong length; the library then leaves
// the value unset, which must not reach the window as if the device had said it.
Result DeliveredResult(int result, bool& answered)
{
    Result checked = RequestResult(result, answered);
    // Delivery is asked about only after an Ok result. The question takes no ID, so it has to
    // follow its get directly, with no other request between. A get that delivered nothing still
    // counts as answered, but its result becomes a failure.
    if (checked.Ok() && !VelmoraLib_ValueDelivered())
        checked = LibraryResult(VELMORALIB_ERR_EXECUTE_FAILED);
    return checked;
}

// Devices answering as one ID cannot be told apart: a write would reach all of them, or
// whichever answers, not the one the person meant. Asked before anything is sent.
Result SharedIdResult(DeviceId id)
{
    // Counts of 0 and 1 both pass, so an ID for which no device is counted can still be written
    // to; the refusal starts at 2.
    if (VelmoraLib_AnsweringPeers(id) < 2)
        return {};
    return {ResultCode::SharedId, kSharedIdRefusal};
}

// The accessor's throwing face over the results above.
void Require(const Result& result)
{
    if (!result.Ok())
        throw DeviceFailure(result);
}

// For writes, and for the text and list getters, which do not use the delivery test of
// CheckDelivered.
void Check(int result, bool& answered) { Require(RequestResult(result, answered)); }

// For getters that hand the library a local to fill. Without the delivery test its starting value,
// such as 0, would be returned as a reading.
void CheckDelivered(int result, bool& answered) { Require(DeliveredResult(result, answered)); }

// Reports text that cannot be parsed or does not fit. It is thrown before the request is made, so
// `answered` keeps its value.
[[noreturn]] void FailFormat(const char* message) { throw DeviceFailure({ResultCode::Invalid, message}); }

// Setters call this after parsing and before sending, so a format error is reported ahead of a
// shared ID.
void RefuseSharedId(DeviceId id) { Require(SharedIdResult(id)); }

// Numbers of a device's values as text. The C library's printf, not wxString::Format, which
// parses the format as wide text with its own printf at several times the cost: reading a
// device formats a dozen numbers, and apply or assign read every device.
__attribute__((format(printf, 1, 2))) wxString FormatNumbers(const char* format, ...)
{
    char text[64];
    va_list values;
    va_start(values, format);
    const int length = std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    // vsnprintf returns the length the whole text would need, or a negative number on error. The
    // clamp turns 80 into 63 and -1 into 0, so the end pointer stays inside the characters
    // written.
    return AsciiText(text, text + std::clamp(length, 0, static_cast<int>(sizeof text) - 1));
}

// The commonest values, ports and addresses, are made without printf, whose parsing of the
// format costs more than the rest of making the text.
wxString FormatNumber(int number)
{
    // The longest int, -2147483648, takes 11 characters. to_chars writes no NUL; the pointer it
    // returns marks the end.
    char text[16];
    return AsciiText(text, std::to_chars(text, text + sizeof text, number).ptr);
}

wxString FormatAddress(const uint8_t* address)
{
    char text[16];
    char* end = text;
    for (int i = 0; i < 4; ++i)
    {
        const int part = address[i];
        if (i > 0)
            *end++ = '.';
        if (part >= 100)
            *end++ = static_cast<char>('0' + part / 100);
        // The test is on the whole part, not on its tens digit, so that 105 keeps its middle zero
        // while 7 gets no leading one.
        if (part >= 10)
            *end++ = static_cast<char>('0' + part / 10 % 10);
        *end++ = static_cast<char>('0' + part % 10);
    }
    return AsciiText(text, end);
}

using IntGetter = int (*)(DeviceId, int*);
using IntSetter = int (*)(DeviceId, unsigned int);
using AddressGetter = int (*)(DeviceId, const uint8_t**);
using AddressSetter = int (*)(DeviceId, const uint8_t*);
using CounterGetter = int (*)(DeviceId, uint32_t*);

int GetInt(DeviceId id, bool& answered, IntGetter get)
{
    int value = 0;
    CheckDelivered(get(id, &value), answered);
    return value;
}

// No range is checked here, and a negative value would become a large unsigned one; callers must
// pass a value that fits the setting.
void SetInt(DeviceId id, bool& answered, IntSetter set, int value)
{
    RefuseSharedId(id);
    Check(set(id, static_cast<unsigned int>(value)), answered);
}

wxString GetAddress(DeviceId id, bool& answered, AddressGetter get)
{
    const uint8_t* address = nullptr;
    CheckDelivered(get(id, &address), answered);
    // The pointer is followed only once CheckDelivered has passed, so the null it starts with is
    // not read after a failed get.
    return FormatAddress(address);
}

void SetAddress(DeviceId id, bool& answered, AddressSetter set, const wxString& text, const char* formatMessage)
{
    uint8_t address[4];
    if (!ParseIpAddress(text, address))
        FailFormat(formatMessage);
    RefuseSharedId(id);
    Check(set(id, address), answered);
}

uint32_t GetCounter(DeviceId id, bool& answered, CounterGetter get)
{
    uint32_t value = 0;
    CheckDelivered(get(id, &value), answered);
    return value;
}

}  // namespace

void Device::ReadAheadStatus()
{
    using namespace velmoralib;
    // Keep this list in step with the getters ReadDeviceStatus calls. The serial number is absent
    // because it is made from the ID without a request.
    static const int attributes[] = {ATTR_NAME,
                                     ATTR_MODEL,
                                     ATTR_FIRMWARE_VERSION,
                                     ATTR_POWER_UP_TIME,
                                     ATTR_SERIAL_BYTES_SENT,
                                     ATTR_SERIAL_BYTES_RECEIVED,
                                     ATTR_CONNECTIONS};
    VelmoraLib_ReadAheadAttributes(id, attributes, static_cast<int>(std::size(attributes)));
}

void Device::ReadAheadSettings()
{
    using namespace velmoralib;
    static const int attributes[] = {ATTR_MAC_ADDRESS,  ATTR_DHCP,
                                     ATTR_IP_ADDRESS,   ATTR_NET_MASK,
                                     ATTR_GATEWAY,      ATTR_DNS,
                                     ATTR_BAUD_RATE,    ATTR_DATA_BITS,
                                     ATTR_STOP_BITS,    ATTR_PARITY,
                                     ATTR_FLOW_CONTROL, ATTR_WORKING_MODE,
                                     ATTR_LISTEN_PORT,  ATTR_SERVER_LIST,
                                     ATTR_UDP_SETTINGS, ATTR_UDP_MULTICAST_SETTINGS,
                                     ATTR_NAME,         ATTR_PASSWORD_ENABLED,
                                     ATTR_FRAME_SPLIT};
    // Nothing is checked here and `answered` is not touched; a failure comes up in the getter that
    // wants the value.
    VelmoraLib_ReadAheadAttributes(id, attributes, static_cast<int>(std::size(attributes)));
}

// ReadDeviceKeys calls this only for two or more attributes, since a single one would save no
// round trip.
void Device::ReadAhead(const std::vector<int>& attributes)
{
    VelmoraLib_ReadAheadAttributes(id, attributes.data(), static_cast<int>(attributes.size()));
}

// The pairs below differ only in the library function they hand on; the delivery test and the
// shared-ID refusal come from GetInt and SetInt.
int Device::GetPasswordEnabled() { return GetInt(id, answered, VelmoraLib_GetPasswordEnabled); }
void Device::SetPasswordEnabled(int value) { SetInt(id, answered, VelmoraLib_SetPasswordEnabled, value); }
int Device::GetDhcp() { return GetInt(id, answered, VelmoraLib_GetDhcp); }
void Device::SetDhcp(int value) { SetInt(id, answered, VelmoraLib_SetDhcp, value); }
int Device::GetWorkingMode() { return GetInt(id, answered, VelmoraLib_GetWorkingMode); }
void Device::SetWorkingMode(int value) { SetInt(id, answered, VelmoraLib_SetWorkingMode, value); }
int Device::GetBaudRate() { return GetInt(id, answered, VelmoraLib_GetBaudRate); }
void Device::SetBaudRate(int value) { SetInt(id, answered, VelmoraLib_SetBaudRate, value); }
int Device::GetDataBits() { return GetInt(id, answered, VelmoraLib_GetDataBits); }
void Device::SetDataBits(int value) { SetInt(id, answered, VelmoraLib_SetDataBits, value); }
int Device::GetStopBits() { return GetInt(id, answered, VelmoraLib_GetStopBits); }
void Device::SetStopBits(int value) { SetInt(id, answered, VelmoraLib_SetStopBits, value); }
int Device::GetParity() { return GetInt(id, answered, VelmoraLib_GetParity); }
void Device::SetParity(int value) { SetInt(id, answered, VelmoraLib_SetParity, value); }
int Device::GetFlowControl() { return GetInt(id, answered, VelmoraLib_GetFlowControl); }
void Device::SetFlowControl(int value) { SetInt(id, answered, VelmoraLib_SetFlowControl, value); }

FrameSplit Device::GetFrameSplit()
{
    FrameSplit split{0, 0};
    CheckDelivered(VelmoraLib_GetFrameSplit(id, &split.maxInterval, &split.maxLength), answered);
    return split;
}

// Both limits travel in one request, so to change one of them the caller must send the other's
// current value along.
void Device::SetFrameSplit(FrameSplit split)
{
    RefuseSharedId(id);
    Check(VelmoraLib_SetFrameSplit(id, split.maxInterval, split.maxLength), answered);
}

// CommitSettings calls this after its last write, so a failure here leaves those writes done.
void Device::ResetDevice()
{
    RefuseSharedId(id);
    Check(VelmoraLib_ResetDevice(id), answered);
}

void Device::FactoryDefault()
{
    RefuseSharedId(id);
    Check(VelmoraLib_FactoryDefault(id), answered);
}

wxString Device::GetModel()
{
    const char* text = nullptr;
    Check(VelmoraLib_GetModel(id, &text), answered);
    // strlen relies on the library handing out NUL-terminated text once Check has passed.
    return DecodeDeviceText(text, std::strlen(text));
}

wxString Device::GetName(bool* whole)
{
    const char* text = nullptr;
    Check(VelmoraLib_GetName(id, &text), answered);
    // This question takes no ID either, so it is asked straight after the get, before another
    // request is made.
    if (whole)
        *whole = VelmoraLib_TextWhole();
    return DecodeDeviceText(text, std::strlen(text));
}

// Pads to five digits, so 42 reads 00042, and longer IDs are shown in full. No request is made, so
// `answered` is unaffected.
wxString Device::GetSerialNumber() const { return FormatNumbers("%05i", static_cast<int32_t>(id)); }

wxString Device::GetFirmwareVersion()
{
    const uint32_t version = GetCounter(id, answered, VelmoraLib_GetFirmwareVersion);
    // The last two decimal digits are the minor part: 1407 reads 14.07. Without the zero padding
    // it would read 14.7.
    return FormatNumbers("%i.%02i", static_cast<int>(version / 100), static_cast<int>(version % 100));
}

wxString Device::GetPowerUpTime()
{
    const uint32_t seconds = GetCounter(id, answered, VelmoraLib_GetPowerUpTime);
    // Hours are not folded into days: 90061 seconds read 25:01:01.
    return FormatNumbers("%02i:%02i:%02i", static_cast<int>(seconds / 3600), static_cast<int>((seconds % 3600) / 60),
                         static_cast<int>(seconds % 60));
}

wxString Device::GetSerialBytesSent()
{
    return FormatNumber(static_cast<int32_t>(GetCounter(id, answered, VelmoraLib_GetSerialBytesSent)));
}

wxString Device::GetSerialBytesReceived()
{
    return FormatNumber(static_cast<int32_t>(GetCounter(id, answered, VelmoraLib_GetSerialBytesReceived)));
}

wxString Device::GetListenPort() { return FormatNumber(GetInt(id, answered, VelmoraLib_GetListenPort)); }

wxString Device::GetIpAddress() { return GetAddress(id, answered, VelmoraLib_GetIpAddress); }
wxString Device::GetNetMask() { return GetAddress(id, answered, VelmoraLib_GetNetMask); }
wxString Device::GetGateway() { return GetAddress(id, answered, VelmoraLib_GetGateway); }
wxString Device::GetDns() { return GetAddress(id, answered, VelmoraLib_GetDns); }

wxString Device::GetMacAddress()
{
    const uint8_t* mac = nullptr;
    CheckDelivered(VelmoraLib_GetMacAddress(id, &mac), answered);
    return FormatNumbers("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

ConnectionTexts Device::GetConnections()
{
    const ConnectionList* list = nullptr;
    Check(VelmoraLib_GetConnections(id, &list), answered);
    // The two vectors run in parallel: one index names the address and the port of the same
    // connection. No connections give two empty vectors.
    ConnectionTexts texts;
    for (uint32_t i = 0; i < list->count; ++i)
    {
        const ConnectionEntry& entry = list->entries[i];
        texts.addresses.push_back(FormatAddress(entry.address));
        texts.ports.push_back(FormatNumber(static_cast<int>(entry.port)));
    }
    return texts;
}

UdpSettingsText Device::GetUdpSettings(int which)
{
    UdpSettings settings{};
    CheckDelivered(VelmoraLib_GetUdpSettings(id, &settings, static_cast<unsigned int>(which)), answered);
    UdpSettingsText text;
    text.localPort = FormatNumber(static_cast<int>(settings.localPort));
    text.remotePort = FormatNumber(static_cast<int>(settings.remotePort));
    text.address = FormatAddress(settings.address);
    // Carried along so that SetUdpSettings, given this text back, writes to the same one of the
    // two settings.
    text.which = static_cast<uint8_t>(which);
    return text;
}

std::vector<ServerRecord> Device::GetServerList()
{
    const ServerList* list = nullptr;
    Check(VelmoraLib_GetServerList(id, &list), answered);
    // Tested here rather than through CheckDelivered, so that the failure names the malformed list
    // instead of a general execution error.
    if (!VelmoraLib_ValueDelivered())
        throw DeviceFailure(
            {ResultCode::Misanswered, "The device's server list is malformed: its count disagrees with its entries."});
    // A delivered null list is read as an empty one.
    const uint32_t count = list ? list->count : 0;
    // Three servers give 8 rows, five of them unused; ten servers give 10 rows, so none is
    // dropped.
    std::vector<ServerRecord> rows(std::max<size_t>(MaxServers, count));
    for (uint32_t i = 0; i < count; ++i)
    {
        const ServerEntry& entry = list->entries[i];
        ServerRecord& row = rows[i];
        row.used = 1;
        // A name that fills its whole field has no NUL, so the search for one stops at the field's
        // size.
        row.url = DecodeDeviceText(entry.name, strnlen(entry.name, sizeof entry.name));
        // SetServerList sends this number and ignores `portText`, so an edit has to change it and
        // not just the text.
        row.port = entry.port;
        row.portText = FormatNumber(static_cast<int>(entry.port));
    }
    return rows;
}

void Device::SetName(const wxString& text)
{
    RefuseSharedId(id);
    // The encoded text is a temporary that lives until the call returns. No name rule is applied
    // here; ValidateSettings holds those.
    Check(VelmoraLib_SetName(id, EncodeDeviceText(text)), answered);
}

void Device::SetPassword(const wxString& text)
{
    RefuseSharedId(id);
    // Made after the refusal, so no further copy of the password arises for a write that will not
    // be sent. As a named local it outlives the library call.
    SecretText utf8(text);
    Check(VelmoraLib_SetPassword(id, utf8.Text()), answered);
}

void Device::SetIpAddress(const wxString& text)
{
    SetAddress(id, answered, VelmoraLib_SetIpAddress, text, "IP address format error!");
}

void Device::SetNetMask(const wxString& text)
{
    SetAddress(id, answered, VelmoraLib_SetNetMask, text, "NetMask format error");
}

void Device::SetGateway(const wxString& text)
{
    SetAddress(id, answered, VelmoraLib_SetGateway, text, "GateWay format error");
}

void Device::SetDns(const wxString& text) { SetAddress(id, answered, VelmoraLib_SetDns, text, "DNS format error!"); }

void Device::SetMacAddress(const wxString& text)
{
    uint8_t mac[6];
    if (!ParseMacAddress(text, mac))
        FailFormat("Mac address format error!");
    RefuseSharedId(id);
    Check(VelmoraLib_SetMacAddress(id, mac), answered);
}

void Device::SetListenPort(const wxString& text)
{
    uint16_t port = 0;
    // CheckPortText is true on a bad port, the opposite of the Parse functions. Text such as 70000
    // stops here; cut to 16 bits it would be port 4464.
    if (CheckPortText(text, &port))
        FailFormat("Port format error!");
    RefuseSharedId(id);
    Check(VelmoraLib_SetListenPort(id, port), answered);
}

void Device::SetUdpSettings(const UdpSettingsText& text)
{
    UdpSettings settings{};
    // The first bad field ends the parsing, and the partly filled struct is dropped unsent. One
    // message covers all three fields.
    if (CheckPortText(text.localPort, &settings.localPort) || CheckPortText(text.remotePort, &settings.remotePort) ||
        !ParseIpAddress(text.address, settings.address))
        FailFormat("UDP Info error!");
    RefuseSharedId(id);
    Check(VelmoraLib_SetUdpSettings(id, settings, text.which), answered);
}

void Device::SetServerList(const std::vector<ServerRecord>& rows)
{
    constexpr size_t kEntrySize = sizeof(ServerEntry);
    // Builds the library's ServerList as raw bytes: a count, then the entries. The count's four
    // bytes are held free here and filled in once the rows have been counted.
    std::vector<unsigned char> packed(sizeof(uint32_t), 0);
    uint32_t count = 0;
    for (const ServerRecord& row : rows)
    {
        // Skipping unused rows closes the gaps: used, unused, used is sent as two adjacent
        // entries.
        if (!row.used)
            continue;
        const wxScopedCharBuffer url = EncodeDeviceText(row.url);
        // Measured in encoded bytes, not characters, with one byte kept for the NUL: a 128-byte
        // field takes at most 127.
        if (url.length() + 1 > sizeof(ServerEntry::name))
            FailFormat("URL string too long!");
        // Zeroed first, which gives the copied name its NUL and clears the rest of the field.
        ServerEntry entry{};
        std::memcpy(entry.name, url.data(), url.length());
        entry.port = row.port;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&entry);
        // Entries are laid end to end right after the count, which has to match how ServerList
        // places them.
        packed.insert(packed.end(), bytes, bytes + kEntrySize);
        ++count;
    }
    // Reached only when every used row fits, so a URL too long in the last row stops the whole
    // list before sending.
    RefuseSharedId(id);
    if (count == 0)
    {
        // An empty list is sent as a null pointer, not as a count of 0.
        Check(VelmoraLib_SetServerList(id, nullptr), answered);
        return;
    }
    std::memcpy(packed.data(), &count, sizeof count);
    Check(VelmoraLib_SetServerList(id, reinterpret_cast<const ServerList*>(packed.data())), answered);
}

bool Device::VerifyPassword(const wxString& text)
{
    // There is no shared-ID refusal, as this is no write. The temporary SecretText lives until the
    // call has returned.
    const int result = VelmoraLib_VerifyPassword(id, SecretText(text).Text());
    if (result == VELMORALIB_ERR_EXECUTE_FAILED)
    {
        // This code is taken as the device rejecting the password. The early return bypasses
        // Check, so the flag is set by hand.
        answered = true;
        return false;
    }
    // Other failures throw here, so false means a wrong password and not, say, a timeout.
    Check(result, answered);
    return true;
}

bool NeverAnswered(const Device& device, const Result& failure)
{
    // Both parts are needed: a timeout after an earlier answer is a lost reply from a device that
    // is there, and a connection failure is not counted as absence.
    return failure.code == ResultCode::Timeout && !device.Answered();
}
