// Address texts and result messages: no device, no network, no root needed.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "Device.h"
#include "Language.h"
#include "Settings.h"
#include "TextRules.h"

namespace {

using Bytes = std::array<int, 4>;

}  // namespace

// Every text goes through two functions that must agree: ParseIpAddress says whether it is an
// address, and FirstByteZero whether the refusal has that one special reason. A new row needs a
// first part other than a plain 0, because the loop expects FirstByteZero to be false for each
// row.
TEST(AddressParsing, IpAddressIsFourPlainDecimals)
{
    // A person means four decimal numbers: short forms, octal and hexadecimal, which the
    // classic conversion would read, are refused rather than turned into another address.
    const struct
    {
        const char* text;
        std::optional<Bytes> bytes;  // none: refused
    } cases[] = {
        {"1.2.3.4", Bytes{1, 2, 3, 4}},
        {"192.168.1.200", Bytes{192, 168, 1, 200}},
        {"255.255.255.255", Bytes{255, 255, 255, 255}},
        {"10.0.0.0", Bytes{10, 0, 0, 0}},
        {"100.200.250.255", Bytes{100, 200, 250, 255}},
        {"10.020.1.8", std::nullopt},  // would be 10.16.1.8
        {"192.168.001.010", std::nullopt},
        {"1.2.3.04", std::nullopt},
        {"1.2.3.00", std::nullopt},
        {"1.2.3", std::nullopt},  // would be 1.2.0.3
        {"1.2", std::nullopt},
        {"16909060", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"0X7F.0.0.1", std::nullopt},
        {"017.0.0.1", std::nullopt},
        {"10.0.0.1 hello", std::nullopt},
        {"10.0.0.1\tx", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"1.2.3.4\n", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1. 2.3.4", std::nullopt},
        {"1.2.3.4x", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {".1.2.3.4", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2.3", std::nullopt},
        {"", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"1.2.3.2555", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.+2.3.4", std::nullopt},
        {"4294967295", std::nullopt},
        {"0xff.0xff.0xff.0xff", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        uint8_t parsed[4] = {9, 9, 9, 9};
        ASSERT_EQ(ParseIpAddress(c.text, parsed), c.bytes.has_value());
        EXPECT_FALSE(FirstByteZero(c.text)) << "refused for a reason of their own";
        if (c.bytes)
            EXPECT_EQ((Bytes{parsed[0], parsed[1], parsed[2], parsed[3]}), *c.bytes);
        else
            EXPECT_EQ((Bytes{parsed[0], parsed[1], parsed[2], parsed[3]}), (Bytes{9, 9, 9, 9})) << "left alone";
    }

    // A zero first byte is refused, and told apart from the other refusals.
    EXPECT_FALSE(ParseIpAddress("0.1.2.3"));
    EXPECT_TRUE(FirstByteZero("0.1.2.3"));
    EXPECT_TRUE(FirstByteZero("0.0.0.0"));
    // FirstByteZero asks for an otherwise well-formed address. These begin with a zero but also
    // break another rule: a doubled zero, three parts, a part above 255, a trailing blank.
    for (const char* text : {"00.1.2.3", "0.1.2", "0.1.2.256", "0.1.2.3 "})
        EXPECT_FALSE(FirstByteZero(text)) << text;
    EXPECT_FALSE(ParseIpAddress(wxString::FromUTF8("\xEF\xBC\x91.2.3.4")));  // a full-width digit
    // The length is given so that the NUL and the x after it belong to the text: seven characters,
    // the NUL and the x make 9. A parser that stopped at the NUL would wrongly see 1.2.3.4.
    EXPECT_FALSE(ParseIpAddress(wxString("1.2.3.4\0x", 9)));
}

TEST(AddressParsing, HostsAndAddressesADeviceMayHold)
{
    // Texts of digits and dots alone, such as "127.1" and "12345", are not taken as names: they
    // must be four plain decimals or they are no plain host. IPv6 texts are recognised with or
    // without brackets and with a zone, and are never plain hosts.
    const struct
    {
        const char* text;
        bool plainHost;  // a name, or an address as four plain decimals
        bool ipv6;
    } hosts[] = {
        {"plc-3.site", true, false}, {"10.1.2.3", true, false},     {"10.1.2.03", false, false},
        {"127.1", false, false},     {"256.0.0.1", false, false},   {"1.2.3.4.5", false, false},
        {"12345", false, false},     {"0x7f.0.0.1", false, false},  {"::1", false, true},
        {"[::1]", false, true},      {"fe80::1%eth0", false, true}, {"2001:db8::1", false, true},
    };
    for (const auto& host : hosts)
    {
        SCOPED_TRACE(host.text);
        EXPECT_EQ(IsPlainHost(host.text), host.plainHost);
        EXPECT_EQ(IsIpv6Text(host.text), host.ipv6);
    }
    // The edges of the blocks no device may hold as its own.
    const struct
    {
        const char* text;
        bool unicast;
    } addresses[] = {
        {"0.255.255.255", false},   {"1.0.0.0", true},    {"126.255.255.255", true},  {"127.0.0.0", false},
        {"127.255.255.255", false}, {"128.0.0.0", true},  {"223.255.255.255", true},  {"224.0.0.0", false},
        {"239.255.255.255", false}, {"240.0.0.0", false}, {"255.255.255.255", false},
    };
    for (const auto& address : addresses)
    {
        SCOPED_TRACE(address.text);
        const std::string text = address.text;
        uint32_t value = 0;
        for (size_t start = 0, part = 0; part < 4; ++part)
        {
            // For the fourth part no dot is found and the position is npos. The substring then
            // runs to the end of the text, and start wraps round to 0, which does no harm because
            // the loop ends there.
            const size_t dot = text.find('.', start);
            value = value << 8 | static_cast<uint32_t>(std::stoul(text.substr(start, dot - start)));
            start = dot + 1;
        }
        EXPECT_EQ(IsUnicastAddress(value), address.unicast);
    }
}

TEST(AddressParsing, LongArgumentsAreCutInMessages)
{
    // Without a second argument the limit is 60 characters. A text of exactly 60 stays whole; the
    // dots are added only when something was cut, and come on top of the limit.
    EXPECT_EQ(ShownInMessage(std::string(60, 'a')), std::string(60, 'a'));
    EXPECT_EQ(ShownInMessage(std::string(100000, 'a')), std::string(60, 'a') + "...");
    EXPECT_EQ(ShownInMessage("abcdef", 3), "abc...");
    EXPECT_EQ(ShownInMessage("", 3), "");
    // Between characters, never inside one: 61 characters of two bytes each.
    std::string wide;
    for (int i = 0; i < 61; ++i)
        wide += "\xC3\xA9";
    // The 61 characters take 122 bytes. The limit counts characters, so 60 of them, 120 bytes, are
    // kept; a cut at byte 60 would have kept only 30.
    EXPECT_EQ(ShownInMessage(wide), wide.substr(0, 120) + "...");
    EXPECT_EQ(ShownInMessage("a\x1b[2Jb"), "a?[2Jb");
    // Each control character becomes one '?' and counts as one character, so 70 of them are cut at
    // 60 like plain letters.
    EXPECT_EQ(ShownInMessage(std::string(70, '\x1b')), std::string(60, '?') + "...");
}

// What a device holds, as a person is shown it: control characters as '?', each byte that
// is not UTF-8 as \xHH, whatever sequence it broke; valid text as it is.
TEST(DeviceTexts, AreShownWithoutControlsAndWithTheBytesThatAreNotUtf8)
{
    // The first literal is split after \xFF because a hexadecimal escape takes in every hex digit
    // that follows, and B is one. Keep such a split whenever the next character is 0-9 or A-F.
    const struct
    {
        std::string held;
        std::string shown;
    } cases[] = {
        {"A\xFF"
         "B",
         "A\\xFFB"},
        {"\x80", "\\x80"},
        {"\xC3(", "\\xC3("},
        {"\xE4\xBD", "\\xE4\\xBD"},
        // The stand-ins' own bytes, held by the device, are four bytes, not one.
        {"\xF4\x80\x83\xBF", "\\xF4\\x80\\x83\\xBF"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"A\x1B\xFF\x7F", "A?\\xFF?"},
        {"\xC2\x85", "?"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        // The held bytes may not be valid UTF-8, so the trace prints them escaped instead of raw.
        SCOPED_TRACE(testing::PrintToString(c.held));
        EXPECT_EQ(Printable(DecodeDeviceText(c.held.data(), c.held.size()).utf8_string()), c.shown);
    }
}

TEST(AddressParsing, MacAddressTakesSixGroupsOfOneOrTwoHexDigits)
{
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"00-1A-2B-3C-4D-5E", true},   {"00-1a-2b-3c-4d-5e", true},   {"0-1-2-3-4-5", true},
        {"00:1A:2B:3C:4D:5E", false},  {"00-1A-2B-3C-4D", false},     {"00-1A-2B-3C-4D-5E-6F", false},
        {"00-1A-2B-3C-4D-5E ", false}, {" 00-1A-2B-3C-4D-5E", false}, {"00-1A-2B-3C-4D-5G", false},
        {"000-1A-2B-3C-4D-5E", false}, {"00--1A-2B-3C-4D-5E", false}, {"", false},
        {"+0-1-2-3-4-5", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseMacAddress(c.text), c.valid);
    }
    // The groups mix one and two digits and both cases. A single digit is the low half of its
    // byte, so "c" gives 0x0c. The bytes are compared as ints so that a failure prints numbers
    // rather than characters.
    uint8_t mac[6] = {};
    ASSERT_TRUE(ParseMacAddress("0-1a-2B-c-dD-ff", mac));
    EXPECT_EQ(std::vector<int>(mac, mac + 6), (std::vector<int>{0x00, 0x1a, 0x2b, 0x0c, 0xdd, 0xff}));
}

// Short texts are widened on the stack, longer ones otherwise: both as the UTF-8 decoding
// makes them, at the border, with a NUL inside and empty.
TEST(AddressParsing, AsciiBytesBecomeTheSameText)
{
    // The last text needs its explicit length of 10, four letters, the NUL and five more; without
    // it the string would end at "port" and the NUL would not be tested.
    for (const std::string& bytes : {std::string(), std::string("0"), std::string("203.0.113.255"),
                                     std::string(63, 'a'), std::string(64, 'b'), std::string(65, 'c'),
                                     std::string(200, 'd'), std::string("port\0after", 10)})
    {
        const wxString text = AsciiText(bytes.data(), bytes.data() + bytes.size());
        // One ASCII byte makes one character, so the lengths must match. A conversion that stopped
        // at the NUL would give 4 instead of 10.
        EXPECT_EQ(text.length(), bytes.size());
        EXPECT_EQ(text, wxString::FromUTF8(bytes.data(), bytes.size())) << bytes.size();
    }
}

TEST(ResultMessages, EachCodeHasItsText)
{
    const struct
    {
        const char* language;
        int code;
        ResultCode result;
        const char* text;
    } cases[] = {
        {"en_us", -1, ResultCode::Timeout, "Command Timeout, device offline?"},
        {"en_us", -2, ResultCode::PasswordRequired, "Password Required, verify password and try again!"},
        {"en_us", -3, ResultCode::ExecuteFailed, "Command Execute Failed!"},
        {"en_us", -4, ResultCode::Parameter, "Command Parameter Error!"},
        {"en_us", -5, ResultCode::Connection, "Connection error!"},
        {"en_us", -6, ResultCode::Connection, "Connection error!"},  // no broadcast socket
        {"en_us", -8, ResultCode::Unknown, "Unknown error!"},
        {"en_us", VELMORALIB_ERR_ABANDONED, ResultCode::Interrupted, "Stopped."},
        {"zh_cn", -1, ResultCode::Timeout, "命令超时，设备可能已经掉线。"},
        {"zh_tw", -5, ResultCode::Connection, "連接錯誤！"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The setting has to be written before LoadLanguage, which reads it; ResultText then
        // answers in that language. The result code must come out the same whatever the language.
        OpenSettings()->Write("Language", wxString(c.language));
        LoadLanguage();
        const Result result = LibraryResult(c.code);
        EXPECT_EQ(result.code, c.result);
        EXPECT_EQ(ResultText(result), wxString::FromUTF8(c.text));
    }
    // Puts English back, since the setting and the loaded language outlast this test and later
    // ones compare English texts. The loop uses only EXPECT, so a failed row still gets here.
    OpenSettings()->Write("Language", wxString("en_us"));
    LoadLanguage();
    EXPECT_TRUE(LibraryResult(VELMORALIB_OK).Ok());
}
