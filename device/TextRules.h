#pragma once

// The rules for texts a person types or a profile gives: addresses, numbers and names.
// Pure functions: no device, no window.

#include <cstdint>
#include <string>
#include <wx/string.h>

// Four decimal parts 0..255 joined by dots, nothing else: no leading zeros ("010" could
// be meant as octal), signs, blanks or short forms, and a first part of 0 (FirstByteZero).
bool ParseIpAddress(const wxString& text, uint8_t* address = nullptr);
// Four such parts of which the first is 0: refused for a reason of its own, which the
// window says beside the field's refusal.
bool FirstByteZero(const wxString& text);
constexpr const char* kFirstByteZero = "The first byte of IP address should not be 0.";

// Text that is an address a person typed, never a host name: what the classic conversion
// would read as one ("10.020.1.8", "127.1", "0x7f.1"), or digits and dots alone ("256.0.0.1").
bool ReadsAsAddress(const wxString& text);

// A host name, or an address (text that ReadsAsAddress) as four plain decimals, the first
// not 0, which ParseIpAddress takes. An IPv6 address is neither. Logs nothing.
bool IsPlainHost(const wxString& text);

// Text that can only be meant as an IPv6 address ("::1", "[::1]"): no host name holds a
// colon or a bracket.
bool IsIpv6Text(const wxString& text);
constexpr const char* kIpv6Refusal = "The converters speak IPv4 only: an IPv6 address cannot be used.";

// An address a device may hold as its own: not in 0.x, loopback (127.x), multicast
// (224..239.x) or reserved (240.x and above, 255.255.255.255 included).
bool IsUnicastAddress(uint32_t address);
constexpr const char* kNotUnicastRefusal =
    "The IP address must not be a loopback (127.x.x.x), multicast (224-239.x.x.x) or reserved (240-255.x.x.x) "
    "address.";
// A device alone in a /32 network has no gateway in it: no address beside its own.
constexpr const char* kMaskAllOnesRefusal =
    "The net mask 255.255.255.255 leaves no address beside the device's own, not even for a gateway.";

// Six groups of one or two hexadecimal digits joined by single hyphens.
bool ParseMacAddress(const wxString& text, uint8_t* mac = nullptr);

// A whole text of decimal digits that fits a signed 32-bit number; no sign, no blanks.
bool ParseDecimalInt(const wxString& text, int32_t* value);

// A port text: a decimal integer from 1 to 65535. Null when it is one (stored in `port` if
// given), otherwise the English message that refuses it: "Port number format error!" or
// "Port should be between 1-65535".
const char* CheckPortText(const wxString& text, uint16_t* port = nullptr);

// Bytes below 0x80 as text, every one of them, as their UTF-8 decoding makes it but without
// its cost: a batch makes thousands of such values.
wxString AsciiText(const char* begin, const char* end);

// An IPv4 address as one number, first byte highest.
uint32_t AddressValue(const uint8_t address[4]);
// The other way: four dotted decimals.
std::string AddressText(uint32_t address);

// A net mask is a run of ones followed by zeros; false for 255.0.255.0.
bool IsContiguousNetMask(uint32_t mask);

// A MAC address a device may take as its own: not broadcast, not all zero, not a group
// address (lowest bit of the first byte set).
bool IsUnicastMac(const uint8_t mac[6]);

// A device name or password is sent as UTF-8 text.
constexpr size_t kMaxNameLength = 15;      // characters, as the dialog's field allows
constexpr size_t kMaxPasswordLength = 12;  // characters

// A new name: at most kMaxNameLength characters and no control characters. Null when it
// is one, otherwise the English message that refuses it.
const char* CheckNewName(const wxString& name);

// A new password: 1..kMaxPasswordLength characters, no control characters.
const char* CheckNewPassword(const wxString& password);

// Device texts that are not UTF-8 keep their bytes as private-use characters, which turn
// back into the same bytes when written: a text the person left alone goes back unchanged.
wxString DecodeDeviceText(const char* bytes, size_t length);
wxScopedCharBuffer EncodeDeviceText(const wxString& text);
// True when the text holds a byte that was not UTF-8 (a private-use stand-in).
bool HoldsForeignBytes(const wxString& text);
// Whether a character is such a stand-in.
bool IsForeignByte(wxUint32 c);

// A text from outside (an argument, a key of a profile) as a message names it: at most
// `limit` characters, and "..." when there were more, cut between UTF-8 sequences; control
// characters as '?', as Printable shows them.
std::string ShownInMessage(const std::string& text, size_t limit = 60);

// A device's text made harmless for a terminal: control characters (escape sequences
// included) become '?'; a byte that was not UTF-8 (see DecodeDeviceText) shows as \xHH.
std::string Printable(const std::string& text);
