#include "TcpTargets.h"

#include <algorithm>

#include "TextRules.h"

namespace {

// What starts a range as a person may type it, blanks and all (which the address then refuses).
bool LooksLikeAddress(const std::string& text)
{
    return text.find('.') != std::string::npos &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ' '; });
}

std::string ParseAddress(const std::string& text, uint32_t& value)
{
    uint8_t bytes[4];
    if (!ParseIpAddress(wxString::FromUTF8(text), bytes))
        return "\"" + ShownInMessage(text) +
               "\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0";
    value = AddressValue(bytes);
    return {};
}

std::string ParseBlock(const std::string& text, size_t slash, TcpTarget& target)
{
    const std::string prefixText = text.substr(slash + 1);
    const bool plainNumber =
        !prefixText.empty() && prefixText.size() <= 2 &&
        std::all_of(prefixText.begin(), prefixText.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        (prefixText.size() == 1 || prefixText[0] != '0');
    if (!plainNumber || std::stoi(prefixText) > 32)
        return "the prefix must be a number from 16 to 32";
    const int prefix = std::stoi(prefixText);
    if (prefix < 16)
        return "more than 65536 addresses: the prefix must be 16 or more";
    uint32_t base = 0;
    if (std::string problem = ParseAddress(text.substr(0, slash), base); !problem.empty())
        return problem;
    const uint32_t hostBits = prefix == 32 ? 0 : UINT32_MAX >> prefix;
    // "10.1.2.5/24" may be a slip for one address: scanning the block was not clearly meant.
    if (base & hostBits)
        return "no block starts there; the block that holds it is " + AddressText(base & ~hostBits) + "/" + prefixText;
    target.host.clear();
    target.first = base;
    target.last = base | hostBits;
    // The network and broadcast addresses of a subnet are no device's; a /31 (point to
    // point) and a /32 have neither.
    if (prefix <= 30)
    {
        ++target.first;
        --target.last;
    }
    return {};
}

std::string ParseRange(const std::string& text, size_t dash, TcpTarget& target)
{
    uint32_t first = 0;
    uint32_t last = 0;
    if (std::string problem = ParseAddress(text.substr(0, dash), first); !problem.empty())
        return problem;
    if (std::string problem = ParseAddress(text.substr(dash + 1), last); !problem.empty())
        return problem;
    if (first > last)
        return "the range ends before it starts";
    if (uint64_t(last) - first + 1 > kMaxTargetAddresses)
        return "the range holds more than 65536 addresses";
    target.host.clear();
    target.first = first;
    target.last = last;
    return {};
}

}  // namespace

std::string ParseTcpAddresses(const std::string& text, TcpTarget& target)
{
    if (text.empty())
        return "no host given";
    if (const size_t slash = text.find('/'); slash != std::string::npos)
        return ParseBlock(text, slash, target);
    // Host names may hold hyphens too ("plc-3.site"); a range starts with a dotted address.
    if (const size_t dash = text.find('-'); dash != std::string::npos && LooksLikeAddress(text.substr(0, dash)))
        return ParseRange(text, dash, target);
    const wxString host = wxString::FromUTF8(text);
    if (IsIpv6Text(host))
        return kIpv6Refusal;
    // Digits and dots are an address typed, never a name to look up.
    if (uint32_t ignored = 0; ReadsAsAddress(host))
    {
        if (std::string problem = ParseAddress(text, ignored); !problem.empty())
            return problem;
    }
    target.host = text;
    target.first = target.last = 0;
    return {};
}
