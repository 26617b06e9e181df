#include "TextRules.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <iterator>

namespace {

int HexDigitValue(wxUniChar c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

bool IsDigit(wxUniChar c) { return c >= '0' && c <= '9'; }

// A byte that is not UTF-8 stands for itself as U+100000 + the byte, which the conversion
// turns back into the byte when a text is written.
constexpr wxUint32 kForeignByteBase = 0x100000;
const wxMBConvUTF8 deviceTextConversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);

// The length of the UTF-8 sequence at the start of `bytes` and the character it encodes, or
// 0 when it is none: a cut or overlong sequence, a surrogate, beyond U+10FFFF, or the code
// of a stand-in (which would go back as a single byte).
size_t Utf8Sequence(const unsigned char* bytes, size_t available, wxUint32* character)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
    {
        *character = lead;
        return 1;
    }
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || available < length)
        return 0;
    wxUint32 decoded = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i)
    {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        decoded = decoded << 6 | (bytes[i] & 0x3F);
    }
    static const wxUint32 kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (decoded < kSmallest[length] || decoded > 0x10FFFF || (decoded >= 0xD800 && decoded <= 0xDFFF) ||
        IsForeignByte(decoded))
        return 0;
    *character = decoded;
    return length;
}

bool HasControlCharacter(const wxString& text)
{
    for (wxUniChar c : text)
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            return true;
    return false;
}

}  // namespace

bool IsForeignByte(wxUint32 c) { return c >= kForeignByteBase && c < kForeignByteBase + 0x100; }

namespace {

// Four decimal parts 0..255 without leading zeros; the first may be 0.
bool ParseFourDecimals(const wxString& text, uint8_t bytes[4])
{
    size_t pos = 0;
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (pos >= text.length() || text[pos] != '.')
                return false;
            ++pos;
        }
        const size_t first = pos;
        int value = 0;
        while (pos < text.length() && IsDigit(text[pos]) && pos - first < 3)
            value = value * 10 + static_cast<int>(text[pos++] - '0');
        const size_t digits = pos - first;
        if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0'))
            return false;
        bytes[part] = static_cast<uint8_t>(value);
    }
    return pos == text.length();
}

}  // namespace

bool ParseIpAddress(const wxString& text, uint8_t* address)
{
    uint8_t bytes[4];
    if (!ParseFourDecimals(text, bytes) || bytes[0] == 0)
        return false;
    if (address)
        std::memcpy(address, bytes, sizeof bytes);
    return true;
}

bool FirstByteZero(const wxString& text)
{
    uint8_t bytes[4];
    return ParseFourDecimals(text, bytes) && bytes[0] == 0;
}

bool ReadsAsAddress(const wxString& text)
{
    in_addr numeric{};
    const bool digitsAndDots =
        !text.empty() && std::all_of(text.begin(), text.end(), [](wxUniChar c) { return IsDigit(c) || c == '.'; });
    return digitsAndDots || inet_aton(text.utf8_str(), &numeric);
}

bool IsPlainHost(const wxString& text)
{
    if (IsIpv6Text(text))
        return false;
    uint8_t bytes[4];
    return !ReadsAsAddress(text) || (ParseFourDecimals(text, bytes) && bytes[0] != 0);
}

bool IsIpv6Text(const wxString& text) { return text.find_first_of(":[]") != wxString::npos; }

bool IsUnicastAddress(uint32_t address)
{
    const uint32_t first = address >> 24;
    return first != 0 && first != 127 && first < 224;
}

bool ParseMacAddress(const wxString& text, uint8_t* mac)
{
    uint8_t bytes[6];
    size_t pos = 0;
    for (int group = 0; group < 6; ++group)
    {
        if (group > 0)
        {
            if (pos >= text.length() || text[pos] != '-')
                return false;
            ++pos;
        }
        int value = 0;
        int digits = 0;
        while (pos < text.length() && digits < 2 && HexDigitValue(text[pos]) >= 0)
        {
            value = value * 16 + HexDigitValue(text[pos]);
            ++digits;
            ++pos;
        }
        if (digits == 0)
            return false;
        bytes[group] = static_cast<uint8_t>(value);
    }
    if (pos != text.length())
        return false;
    if (mac)
        std::memcpy(mac, bytes, sizeof bytes);
    return true;
}

bool ParseDecimalInt(const wxString& text, int32_t* value)
{
    if (text.empty())
        return false;
    int64_t number = 0;
    for (wxUniChar c : text)
    {
        if (!IsDigit(c))
            return false;
        number = number * 10 + static_cast<int>(c - '0');
        if (number > INT32_MAX)
            return false;
    }
    *value = static_cast<int32_t>(number);
    return true;
}

const char* CheckPortText(const wxString& text, uint16_t* port)
{
    int32_t value = 0;
    if (!ParseDecimalInt(text, &value))
        return "Port number format error!";
    if (value < 1 || value > 65535)
        return "Port should be between 1-65535";
    if (port)
        *port = static_cast<uint16_t>(value);
    return nullptr;
}

wxString AsciiText(const char* begin, const char* end)
{
    // Widened on the stack when short, as device values are: the text is then allocated once.
    wchar_t wide[64];
    const size_t length = static_cast<size_t>(end - begin);
    if (length > std::size(wide))
        return wxString(std::wstring(begin, end));
    std::copy(begin, end, wide);
    return wxString(wide, length);
}

uint32_t AddressValue(const uint8_t address[4])
{
    return static_cast<uint32_t>(address[0]) << 24 | static_cast<uint32_t>(address[1]) << 16 |
           static_cast<uint32_t>(address[2]) << 8 | address[3];
}

std::string AddressText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xff) + "." +
           std::to_string(address >> 8 & 0xff) + "." + std::to_string(address & 0xff);
}

bool IsContiguousNetMask(uint32_t mask)
{
    const uint32_t hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}

bool IsUnicastMac(const uint8_t mac[6])
{
    static const uint8_t zero[6] = {};
    return (mac[0] & 1) == 0 && std::memcmp(mac, zero, sizeof zero) != 0;
}

const char* CheckNewName(const wxString& name)
{
    if (name.length() > kMaxNameLength || HasControlCharacter(name) || HoldsForeignBytes(name))
        return "The name may have at most 15 characters, without control characters.";
    return nullptr;
}

const char* CheckNewPassword(const wxString& password)
{
    if (password.empty() || password.length() > kMaxPasswordLength || HasControlCharacter(password))
        return "Password length should between 1-12 characters!";
    return nullptr;
}

// Not the conversion's own decoding: it takes surrogates and values beyond U+10FFFF, which
// no text may hold (they cannot be shown, nor written out as UTF-8).
wxString DecodeDeviceText(const char* bytes, size_t length)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    wxString text;
    for (size_t pos = 0; pos < length;)
    {
        wxUint32 character = 0;
        size_t used = Utf8Sequence(data + pos, length - pos, &character);
        if (used == 0)
        {
            character = kForeignByteBase + data[pos];
            used = 1;
        }
        text += wxUniChar(character);
        pos += used;
    }
    return text;
}

wxScopedCharBuffer EncodeDeviceText(const wxString& text) { return text.mb_str(deviceTextConversion); }

bool HoldsForeignBytes(const wxString& text)
{
    for (wxUniChar c : text)
        if (IsForeignByte(c.GetValue()))
            return true;
    return false;
}

std::string ShownInMessage(const std::string& text, size_t limit)
{
    size_t end = 0;
    for (size_t characters = 0; end < text.size(); ++characters)
    {
        if (characters == limit)
            return Printable(text.substr(0, end)) + "...";
        // Past the lead byte and its continuation bytes.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return Printable(text);
}

std::string Printable(const std::string& text)
{
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080..U+009F, in UTF-8 the byte 0xC2 and a byte 0x80..0x9F.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        // A byte that was not UTF-8 is held as U+100000 + the byte: F4 80, then 80..83, then 80..BF.
        const bool foreign = byte == 0xF4 && i + 3 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                             (static_cast<unsigned char>(text[i + 2]) & 0xFC) == 0x80 &&
                             (static_cast<unsigned char>(text[i + 3]) & 0xC0) == 0x80;
        if (byte < 0x20 || byte == 0x7F || c1)
        {
            shown.push_back('?');
            i += c1;
        }
        else if (foreign)
        {
            static const char kHex[] = "0123456789ABCDEF";
            const int held = (text[i + 2] & 0x03) << 6 | (text[i + 3] & 0x3F);
            shown += {'\\', 'x', kHex[held >> 4], kHex[held & 0x0F]};
            i += 3;
        }
        else
            shown.push_back(text[i]);
    }
    return shown;
}
