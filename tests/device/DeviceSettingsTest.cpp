// The settings core without a device: the checks, the number rule, the control rules and
// the working-mode table. Needs neither a display nor a network.
#include <functional>
#include <gtest/gtest.h>

#include "DeviceSettings.h"
#include "SampleSettings.h"
#include "TextRules.h"

namespace {

// Pairs the control a problem must point at with the exact text it must show. Both halves are
// compared, so a check that finds the right fault but names the wrong field still fails the test.
struct Expected
{
    SettingsField field;
    const char* message;
};

// These messages are compared as text, not by pointer, so a change of wording in the settings
// core, even of one character, has to be made here as well.
const char* const kMacError = "Mac address format error!";
// Shared by several fields: the device's own address, the UDP remote address, the multicast
// address and the server list. The field in Expected is what tells these cases apart.
const char* const kIpError = "IP address format error!";
// Meant for text that does not parse as a decimal int32_t: "80a", "-1", " 80", the empty string
// and 2147483648, which is one more than the type can hold.
const char* const kPortFormat = "Port number format error!";
// Meant for text that parses but lies outside 1 to 65535, so "0" and "65536" get this message
// while "-1", whose sign is not a digit, gets the format message.
const char* const kPortRange = "Port should be between 1-65535";
const char* const kMulticastRange = "Multicast address should between 224.0.1.0 - 238.255.255.255";
const char* const kMaskHoles = "The net mask must be ones followed by zeros, such as 255.255.255.0.";
const char* const kNotHost = "The IP address must not be the network or broadcast address of its network.";
const char* const kGatewayOutside = "The gateway must be in the device's network.";
// A group address has the lowest bit of its first byte set, as in 01 or 03. The next bit only
// marks a locally administered address, so 02-00-00-00-00-01 passes.
const char* const kMacNotUnicast = "The MAC address must not be a broadcast, group or all-zero address.";
// Also the answer to a control character in a password whose length is fine: "pass\nword" has nine
// characters and still gets this message.
const char* const kPasswordLength = "Password length should between 1-12 characters!";
// The limit counts characters, not bytes: fifteen Chinese characters pass although they take 45
// bytes in UTF-8. There is no lower limit, so an empty name passes too.
const char* const kNameRule = "The name may have at most 15 characters, without control characters.";

// One row of the table: a change made to a valid set of settings, and the first problem that must
// then be reported. Keep every value the row does not test valid, or an earlier check may answer
// in place of the one under test.
struct ValidationCase
{
    const char* what;
    // Works in place on a fresh copy of the sample, so a row names only what differs from it and
    // cannot affect the rows after it.
    std::function<void(DeviceSettings&)> edit;
    std::optional<Expected> problem;  // none: every check passes
};

void OnUdp(DeviceSettings& s) { s.mode = WorkingMode::Udp; }
void OnMulticast(DeviceSettings& s) { s.mode = WorkingMode::Multicast; }
// Sets both switches that make the password checks run, then the two entries. A row that wants one
// switch off has to clear it after this call, because the call turns both on.
void ChangingPassword(DeviceSettings& s, const char* first, const char* second)
{
    s.passwordEnabled = 1;
    s.modifyPassword = true;
    s.newPassword = first;
    s.confirmPassword = second;
}

// Rows that leave the mode alone rely on the sample's mode using both the listen port and the
// server list, and those on addresses rely on its DHCP being off. Changing the sample in either
// respect would make checks skip and rows fail.
const ValidationCase kValidationCases[] = {
    {"valid as loaded", [](DeviceSettings&) {}, std::nullopt},

    // MAC: six groups of one or two hex digits and hyphens, nothing else.
    {"mac one digit in a group", [](DeviceSettings& s) { s.macAddress = "00-11-22-33-44-5"; }, std::nullopt},
    {"mac seven groups", [](DeviceSettings& s) { s.macAddress = "00-11-22-33-44-55-66"; },
     Expected{SettingsField::MacAddress, kMacError}},
    {"mac colons", [](DeviceSettings& s) { s.macAddress = "00:11:22:33:44:55"; },
     Expected{SettingsField::MacAddress, kMacError}},
    {"mac first even with DHCP on and other faults",
     [](DeviceSettings& s) {
         // The MAC address is checked whatever dhcp holds. DHCP on hides only the address faults,
         // so the bad IP address set here plays no part in the result.
         s.macAddress = "";
         s.dhcp = 1;
         s.ipAddress = "x";
     },
     Expected{SettingsField::MacAddress, kMacError}},

    // Addresses: only checked with DHCP disabled, each with its own message.
    {"ip of three parts", [](DeviceSettings& s) { s.ipAddress = "203.0.113"; },
     Expected{SettingsField::IpAddress, kIpError}},
    {"ip with a leading zero", [](DeviceSettings& s) { s.ipAddress = "203.0.113.020"; },
     Expected{SettingsField::IpAddress, kIpError}},
    {"ip empty", [](DeviceSettings& s) { s.ipAddress = ""; }, Expected{SettingsField::IpAddress, kIpError}},
    {"net mask zero",
     [](DeviceSettings& s) { s.netMask = "0.0.0.0"; },
     Expected{SettingsField::NetMask, "Net mask format error!"}},
    {"net mask all ones", [](DeviceSettings& s) { s.netMask = "255.255.255.255"; },
     Expected{SettingsField::NetMask, kMaskAllOnesRefusal}},
    {"ip loopback", [](DeviceSettings& s) { s.ipAddress = "127.0.0.5"; },
     Expected{SettingsField::IpAddress, kNotUnicastRefusal}},
    {"ip multicast, with a mask that holds it",
     [](DeviceSettings& s) {
         s.ipAddress = "224.0.0.5";
         s.netMask = "128.0.0.0";
     },
     Expected{SettingsField::IpAddress, kNotUnicastRefusal}},
    {"ip of class E", [](DeviceSettings& s) { s.ipAddress = "240.0.0.5"; },
     Expected{SettingsField::IpAddress, kNotUnicastRefusal}},
    {"ip the limited broadcast address, a host of its /31",
     [](DeviceSettings& s) {
         s.ipAddress = "255.255.255.255";
         s.netMask = "255.255.255.254";
         s.gateway = "255.255.255.254";
     },
     Expected{SettingsField::IpAddress, kNotUnicastRefusal}},
    {"ip at the top of the unicast space",
     [](DeviceSettings& s) {
         // 223 is the last first byte before the multicast space begins at 224, so this pins the
         // upper edge of the rule from the accepted side.
         s.ipAddress = "223.255.255.254";
         s.gateway = "223.255.255.1";
     },
     std::nullopt},
    {"net mask of 31 bits, either address",
     [](DeviceSettings& s) {
         s.netMask = "255.255.255.254";
         s.ipAddress = "203.0.113.0";
         s.gateway = "203.0.113.1";
     },
     std::nullopt},
    {"net mask with holes", [](DeviceSettings& s) { s.netMask = "255.0.255.0"; },
     Expected{SettingsField::NetMask, kMaskHoles}},
    {"net mask with a hole at the end", [](DeviceSettings& s) { s.netMask = "255.255.255.253"; },
     Expected{SettingsField::NetMask, kMaskHoles}},
    {"net mask of one bit",
     [](DeviceSettings& s) {
         // One mask bit splits the whole address space in two. 200 and the sample's 203 both have
         // their top bit set, so the gateway counts as being in the device's network despite
         // sharing no full byte with it.
         s.netMask = "128.0.0.0";
         s.gateway = "200.1.2.3";
     },
     std::nullopt},
    {"ip is the network address", [](DeviceSettings& s) { s.ipAddress = "203.0.113.0"; },
     Expected{SettingsField::IpAddress, kNotHost}},
    {"ip is the broadcast address", [](DeviceSettings& s) { s.ipAddress = "203.0.113.255"; },
     Expected{SettingsField::IpAddress, kNotHost}},
    {"ip is the broadcast address of a /20",
     [](DeviceSettings& s) {
         s.netMask = "255.255.240.0";
         s.ipAddress = "203.0.127.255";
         s.gateway = "203.0.112.1";
     },
     Expected{SettingsField::IpAddress, kNotHost}},
    {"ip ending in 255 inside a /20",
     [](DeviceSettings& s) {
         s.netMask = "255.255.240.0";
         s.ipAddress = "203.0.113.255";
     },
     std::nullopt},
    {"gateway outside the network", [](DeviceSettings& s) { s.gateway = "203.0.114.1"; },
     Expected{SettingsField::Gateway, kGatewayOutside}},
    {"gateway outside, first byte", [](DeviceSettings& s) { s.gateway = "198.0.113.1"; },
     Expected{SettingsField::Gateway, kGatewayOutside}},
    {"address rules skipped with DHCP on",
     [](DeviceSettings& s) {
         // With DHCP off, the mask's holes would be reported; with it on, neither the mask nor the
         // gateway is looked at.
         s.dhcp = 1;
         s.netMask = "255.0.255.0";
         s.gateway = "9.9.9.9";
     },
     std::nullopt},
    {"mac broadcast", [](DeviceSettings& s) { s.macAddress = "FF-FF-FF-FF-FF-FF"; },
     Expected{SettingsField::MacAddress, kMacNotUnicast}},
    {"mac all zero", [](DeviceSettings& s) { s.macAddress = "00-00-00-00-00-00"; },
     Expected{SettingsField::MacAddress, kMacNotUnicast}},
    {"mac group address", [](DeviceSettings& s) { s.macAddress = "01-00-5E-00-00-01"; },
     Expected{SettingsField::MacAddress, kMacNotUnicast}},
    {"mac locally administered", [](DeviceSettings& s) { s.macAddress = "02-00-00-00-00-01"; }, std::nullopt},
    {"gateway", [](DeviceSettings& s) { s.gateway = "1.2.3.256"; },
     Expected{SettingsField::Gateway, "Gate way format error!"}},
    {"dns", [](DeviceSettings& s) { s.dns = "dns"; }, Expected{SettingsField::Dns, "DNS format error!"}},
    {"dhcp enabled skips the addresses",
     [](DeviceSettings& s) {
         s.dhcp = 1;
         s.ipAddress = s.netMask = s.gateway = s.dns = "";
     },
     std::nullopt},
    {"ip before net mask",
     [](DeviceSettings& s) {
         s.ipAddress = "";
         s.netMask = "";
     },
     Expected{SettingsField::IpAddress, kIpError}},

    // Listen port: TCP page, auto or server only.
    {"listen port range", [](DeviceSettings& s) { s.listenPort = "70000"; },
     Expected{SettingsField::ListenPort, kPortRange}},
    {"listen port zero on server",
     [](DeviceSettings& s) {
         // "0" is a number, so the fault is its range and not its format. The row also shows that
         // a pure server needs a listen port just as the automatic mode does.
         s.mode = WorkingMode::TcpServer;
         s.listenPort = "0";
     },
     Expected{SettingsField::ListenPort, kPortRange}},
    {"listen port format", [](DeviceSettings& s) { s.listenPort = "80a"; },
     Expected{SettingsField::ListenPort, kPortFormat}},
    {"listen port unused by a client",
     [](DeviceSettings& s) {
         s.mode = WorkingMode::TcpClient;
         s.listenPort = "-1";
     },
     std::nullopt},
    {"listen port unused on the UDP page",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.listenPort = "";
     },
     std::nullopt},
    {"listen port after the addresses",
     [](DeviceSettings& s) {
         s.dns = "";
         s.listenPort = "";
     },
     Expected{SettingsField::Dns, "DNS format error!"}},

    // UDP page.
    {"udp remote ip of three parts",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.address = "203.0.113";
     },
     Expected{SettingsField::UdpRemoteIp, kIpError}},
    {"udp remote ip first",
     [](DeviceSettings& s) {
         OnUdp(s);
         // Two faults on one page: the remote address is reported although the local port is bad
         // as well, which fixes the order of the checks within the page.
         s.udp.address = "";
         s.udp.localPort = "x";
     },
     Expected{SettingsField::UdpRemoteIp, kIpError}},
    {"udp local port 0",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.localPort = "0";
     },
     Expected{SettingsField::UdpLocalPort, kPortRange}},
    {"udp local port -1",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.localPort = "-1";
     },
     Expected{SettingsField::UdpLocalPort, kPortFormat}},
    {"udp local port 65536",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.localPort = "65536";
     },
     Expected{SettingsField::UdpLocalPort, kPortRange}},
    {"udp local port 12a",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.localPort = "12a";
     },
     Expected{SettingsField::UdpLocalPort, kPortFormat}},
    {"udp local port empty",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.localPort = "";
     },
     Expected{SettingsField::UdpLocalPort, kPortFormat}},
    {"udp ports 80, 1 and 65535",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.localPort = "80";
         s.udp.remotePort = "65535";
         s.udp.address = "1.0.0.1";
     },
     std::nullopt},
    {"udp local port with a sign",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.localPort = "+80";
     },
     Expected{SettingsField::UdpLocalPort, kPortFormat}},
    {"udp local port with a blank",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.localPort = " 80";
     },
     Expected{SettingsField::UdpLocalPort, kPortFormat}},
    {"udp remote port",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.remotePort = "65536";
     },
     Expected{SettingsField::UdpRemotePort, kPortRange}},
    {"udp remote port format",
     [](DeviceSettings& s) {
         OnUdp(s);
         s.udp.remotePort = "80 ";
     },
     Expected{SettingsField::UdpRemotePort, kPortFormat}},
    {"udp page ignores multicast fields",
     [](DeviceSettings& s) {
         // Empty strings would fail the address and port checks if this page were examined, so a
         // pass proves that the mode decides which page is checked.
         OnUdp(s);
         s.multicast = {"", "", "", 1};
     },
     std::nullopt},

    // Multicast page: the range compares the address in network order.
    {"multicast 224.0.0.5",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.address = "224.0.0.5";
     },
     Expected{SettingsField::MulticastIp, kMulticastRange}},
    {"multicast 224.0.0.255",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.address = "224.0.0.255";
     },
     Expected{SettingsField::MulticastIp, kMulticastRange}},
    {"multicast 239.1.1.1",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.address = "239.1.1.1";
     },
     Expected{SettingsField::MulticastIp, kMulticastRange}},
    {"multicast 239.0.0.0",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.address = "239.0.0.0";
     },
     Expected{SettingsField::MulticastIp, kMulticastRange}},
    {"multicast 5.1.0.224, whose bytes reversed would pass",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.address = "5.1.0.224";
     },
     Expected{SettingsField::MulticastIp, kMulticastRange}},
    {"multicast 224.0.1.0",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.address = "224.0.1.0";
     },
     std::nullopt},
    {"multicast 238.255.255.255",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.address = "238.255.255.255";
     },
     std::nullopt},
    {"multicast not an address",
     [](DeviceSettings& s) {
         OnMulticast(s);
         // A first byte of zero is refused as an address before the range is weighed, hence the
         // address message and not the multicast one.
         s.multicast.address = "0.1.2.3";
     },
     Expected{SettingsField::MulticastIp, kIpError}},
    {"multicast local port",
     [](DeviceSettings& s) {
         OnMulticast(s);
         // One above the largest int32_t, so it does not parse and counts as a format error. The
         // next row uses the largest value itself, which parses and fails on range.
         s.multicast.localPort = "2147483648";
     },
     Expected{SettingsField::MulticastLocalPort, kPortFormat}},
    {"multicast local port range",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.localPort = "2147483647";
     },
     Expected{SettingsField::MulticastLocalPort, kPortRange}},
    {"multicast remote port format",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.remotePort = "+";
     },
     Expected{SettingsField::MulticastRemotePort, kPortFormat}},
    {"multicast remote port range",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.multicast.remotePort = "0";
     },
     Expected{SettingsField::MulticastRemotePort, kPortRange}},
    {"multicast page ignores udp fields",
     [](DeviceSettings& s) {
         OnMulticast(s);
         s.udp = {"", "", "", 0};
     },
     std::nullopt},

    // Passwords: only when protection is enabled and Modify is checked.
    {"passwords differ", [](DeviceSettings& s) { ChangingPassword(s, "secret", "Secret"); },
     Expected{SettingsField::NewPassword, "Two password field not match!"}},
    {"passwords empty", [](DeviceSettings& s) { ChangingPassword(s, "", ""); },
     Expected{SettingsField::NewPassword, "Please fill in the password."}},
    {"mismatch before emptiness", [](DeviceSettings& s) { ChangingPassword(s, "", "x"); },
     Expected{SettingsField::NewPassword, "Two password field not match!"}},
    {"passwords equal", [](DeviceSettings& s) { ChangingPassword(s, "secret", "secret"); }, std::nullopt},
    {"password of 12", [](DeviceSettings& s) { ChangingPassword(s, "123456789012", "123456789012"); }, std::nullopt},
    {"password of 13", [](DeviceSettings& s) { ChangingPassword(s, "1234567890123", "1234567890123"); },
     Expected{SettingsField::NewPassword, kPasswordLength}},
    {"password of 12 Chinese characters",
     [](DeviceSettings& s) {
         // Twelve characters but 36 bytes in UTF-8, so this passes only if the limit counts
         // characters. The text is built with FromUTF8 because a plain char string would be
         // converted by the current locale.
         const wxString twelve = wxString::FromUTF8("密码密码密码密码密码密码");
         // Called only for its two switches; the empty entries are replaced on the next line.
         ChangingPassword(s, "", "");
         s.newPassword = s.confirmPassword = twelve;
     },
     std::nullopt},
    {"password with a line feed", [](DeviceSettings& s) { ChangingPassword(s, "pass\nword", "pass\nword"); },
     Expected{SettingsField::NewPassword, kPasswordLength}},
    {"name of 15", [](DeviceSettings& s) { s.name = "123456789012345"; }, std::nullopt},
    {"name of 15 Chinese characters", [](DeviceSettings& s) { s.name = wxString(wxUniChar(0x6CF5), 15); },
     std::nullopt},
    {"name of 16", [](DeviceSettings& s) { s.name = "1234567890123456"; }, Expected{SettingsField::Name, kNameRule}},
    {"name with an escape", [](DeviceSettings& s) { s.name = "Pump\x1b[2J"; },
     Expected{SettingsField::Name, kNameRule}},
    {"name with a C1 control", [](DeviceSettings& s) { s.name = wxString("Pump") + wxUniChar(0x9B); },
     Expected{SettingsField::Name, kNameRule}},
    {"empty name", [](DeviceSettings& s) { s.name = ""; }, std::nullopt},
    {"passwords ignored without Modify",
     [](DeviceSettings& s) {
         // The entries differ, which would be refused if they were looked at. The switch is
         // cleared after the call because the helper has just set it.
         ChangingPassword(s, "a", "b");
         s.modifyPassword = false;
     },
     std::nullopt},
    {"passwords ignored with protection disabled",
     [](DeviceSettings& s) {
         ChangingPassword(s, "a", "b");
         s.passwordEnabled = 0;
     },
     std::nullopt},

    // Values the dialog's own controls cannot produce but another caller can.
    {"nine servers",
     [](DeviceSettings& s) {
         // resize keeps the sample's own servers and fills up with valid ones, so the count is the
         // only fault.
         s.servers.resize(9, {"h", "1"});
     },
     Expected{SettingsField::ServerList, "Server list is full!"}},
    {"eight servers",
     [](DeviceSettings& s) {
         s.servers.resize(8, {"h", "1"});
     },
     std::nullopt},
    {"server port format", [](DeviceSettings& s) { s.servers[1].port = "4001x"; },
     Expected{SettingsField::ServerList, kPortFormat}},
    {"server port range", [](DeviceSettings& s) { s.servers[1].port = "65536"; },
     Expected{SettingsField::ServerList, kPortRange}},
    {"server host that reads as another address", [](DeviceSettings& s) { s.servers[1].host = "203.0.113.010"; },
     Expected{SettingsField::ServerList, kIpError}},
    {"server host of short form", [](DeviceSettings& s) { s.servers[1].host = "127.1"; },
     Expected{SettingsField::ServerList, kIpError}},
    {"server host name with digits", [](DeviceSettings& s) { s.servers[1].host = "10.example"; }, std::nullopt},
    {"server host of 127 bytes", [](DeviceSettings& s) { s.servers[0].host = wxString('h', 127); }, std::nullopt},
    {"server host of 128 bytes", [](DeviceSettings& s) { s.servers[0].host = wxString('h', 128); },
     Expected{SettingsField::ServerList, "URL string too long!"}},
    {"server host of 43 Chinese characters, 129 bytes",
     [](DeviceSettings& s) { s.servers[0].host = wxString(wxUniChar(0x6CF5), 43); },
     Expected{SettingsField::ServerList, "URL string too long!"}},
    {"servers unused by a server",
     [](DeviceSettings& s) {
         s.mode = WorkingMode::TcpServer;
         // Nine entries and ports of 0 are two faults at once, and neither may be reported, since
         // a pure server does not use the list.
         s.servers.resize(9, {"h", "0"});
     },
     std::nullopt},
    {"frame split interval", [](DeviceSettings& s) { s.frameSplitInterval = 65536; },
     Expected{SettingsField::FrameSplitInterval, "Max interval should be between 0-65535"}},
    {"frame split length 0", [](DeviceSettings& s) { s.frameSplitLength = 0; },
     Expected{SettingsField::FrameSplitLength, "Max length should be between 1-1024"}},
    {"frame split length 1025", [](DeviceSettings& s) { s.frameSplitLength = 1025; },
     Expected{SettingsField::FrameSplitLength, "Max length should be between 1-1024"}},
    {"frame split edges",
     [](DeviceSettings& s) {
         // The two limits differ at the lower end: the interval may be 0, but the length must be
         // at least 1.
         s.frameSplitInterval = 65535;
         s.frameSplitLength = 1;
     },
     std::nullopt},
};

}  // namespace

// Runs each row of the table on its own copy of the sample, without a record of what the device
// holds, so that every value counts as new and is checked.
TEST(ValidateSettings, ReportsTheFirstFailingCheck)
{
    for (const ValidationCase& c : kValidationCases)
    {
        SCOPED_TRACE(c.what);
        DeviceSettings settings = SampleSettings();
        c.edit(settings);
        const std::optional<SettingsProblem> problem = ValidateSettings(settings);
        // This has to be an ASSERT: once both sides agree on whether there is a problem, the block
        // below can read c.problem without a check. It also means that the first row to disagree
        // ends the whole test.
        ASSERT_EQ(problem.has_value(), c.problem.has_value()) << (problem ? problem->message : "passed");
        if (problem)
        {
            EXPECT_EQ(problem->field, c.problem->field);
            EXPECT_STREQ(problem->message, c.problem->message);
        }
    }
}

// Passes the device's settings as a second argument to ValidateSettings, which then objects only
// to values that differ from them. Four values are spoiled so that each kind of check has
// something to overlook.
TEST(ValidateSettings, LeavesWhatTheDeviceHoldsAlone)
{
    // A device may hold what no control can produce: it goes back unchanged and unchecked,
    // while the same value typed anew is refused.
    DeviceSettings held = SampleSettings();
    held.name = "A name much longer than fifteen";
    held.frameSplitLength = 2000;
    held.macAddress = "01-00-5E-00-00-01";
    // The addresses are judged together: when a row edits only the gateway, this untouched mask is
    // reported, because the new gateway has to be weighed against it.
    held.netMask = "255.0.255.0";
    const struct
    {
        const char* what;
        std::function<void(DeviceSettings&)> edit;
        // The row that rewrites the MAC address with a small "e" expects null, so a change of
        // letter case alone does not count as an edit.
        const char* message;  // null: passes
    } cases[] = {
        {"untouched", [](DeviceSettings&) {}, nullptr},
        {"only the baud rate changed", [](DeviceSettings& s) { s.baudRate = 3; }, nullptr},
        {"name edited", [](DeviceSettings& s) { s.name = "A name much longer than fifteen!"; }, kNameRule},
        {"frame split length edited", [](DeviceSettings& s) { s.frameSplitLength = 2001; },
         "Max length should be between 1-1024"},
        {"mac edited", [](DeviceSettings& s) { s.macAddress = "03-00-5E-00-00-01"; }, kMacNotUnicast},
        {"mac in other letters", [](DeviceSettings& s) { s.macAddress = "01-00-5e-00-00-01"; }, nullptr},
        {"gateway edited", [](DeviceSettings& s) { s.gateway = "203.0.113.2"; }, kMaskHoles},
        {"dhcp switched off", [](DeviceSettings&) {}, nullptr},
        {"protection on without a new password", [](DeviceSettings& s) { s.passwordEnabled = 1; },
         "Set a new password to turn password protection on."},
        {"protection on with a new password", [](DeviceSettings& s) { ChangingPassword(s, "k3y", "k3y"); }, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The starting point is the spoiled set and not the sample, so a row without an edit is
        // identical to what the device holds.
        DeviceSettings settings = held;
        c.edit(settings);
        const std::optional<SettingsProblem> problem = ValidateSettings(settings, &held);
        if (c.message)
        {
            ASSERT_TRUE(problem);
            EXPECT_STREQ(problem->message, c.message);
        }
        else
            EXPECT_FALSE(problem) << problem->message;
    }

    // DHCP switched off makes the held addresses new: they are checked.
    DeviceSettings onDhcp = held;
    onDhcp.dhcp = 1;
    // The roles are swapped here: the device has DHCP on, and the settings to check have it off.
    // The group MAC address is the same on both sides, so it stays exempt and the mask is the
    // first thing reported.
    const std::optional<SettingsProblem> problem = ValidateSettings(held, &onDhcp);
    ASSERT_TRUE(problem);
    EXPECT_STREQ(problem->message, kMaskHoles);
}

// Compares the full check with CheckScope::ValuesAlone, which drops the rules that relate one
// address to another but keeps those a single value can break.
TEST(ValidateSettings, ValuesAloneLeaveOutWhatNeedsTheDevice)
{
    // Before a device is read, an address cannot be weighed against its gateway; each value
    // on its own still is checked.
    DeviceSettings settings = SampleSettings();
    // A sound address in a different network from the sample's gateway, so only the relation
    // between the two is at fault.
    settings.ipAddress = "198.51.100.20";
    EXPECT_TRUE(ValidateSettings(settings));
    EXPECT_FALSE(ValidateSettings(settings, nullptr, CheckScope::ValuesAlone));
    // Holes can be seen from the mask alone, so this is refused even in the narrower scope.
    settings.netMask = "255.0.255.0";
    const std::optional<SettingsProblem> problem = ValidateSettings(settings, nullptr, CheckScope::ValuesAlone);
    ASSERT_TRUE(problem);
    EXPECT_STREQ(problem->message, kMaskHoles);
}

// Settles which text counts as a number at all; the port checks build their split between format
// and range on it. Leading zeros are allowed and stay decimal, so "007" is 7.
TEST(ParseDecimalInt, TakesDigitsOnly)
{
    const struct
    {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"80", 80},
        {"007", 7},
        {"2147483647", 2147483647},
        {"+80", std::nullopt},
        {"-1", std::nullopt},
        {" 42", std::nullopt},
        {"\t\n42", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"42 ", std::nullopt},
        {"4 2", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A start value that no row expects. With 0 here, a parser that reported success for "0"
        // without writing a result would go unnoticed.
        int32_t value = 12345;
        EXPECT_EQ(ParseDecimalInt(c.text, &value), c.value.has_value());
        if (c.value)
        {
            EXPECT_EQ(value, *c.value);
        }
    }
    // Digits of other scripts and a NUL inside the text are not decimal digits.
    int32_t value = 0;
    // These are the full-width forms of 4 and 2. A test based on Unicode digit classes would take
    // them, so the parser has to compare with '0' to '9'.
    EXPECT_FALSE(ParseDecimalInt(wxString::FromUTF8("４２"), &value));
    // The length of 3 is given because the text would otherwise end at the NUL and parse as 4. The
    // literal is split because "\02" would be read as one octal escape.
    EXPECT_FALSE(ParseDecimalInt(wxString("4\0"
                                          "2",
                                          3),
                                 &value));
}

// CheckPortText returns null for a good port and the message otherwise. 4294967297 is 2 to the
// power of 32 plus 1: cut to 32 bits it would become port 1, so it must fail as a format error.
TEST(CheckPortText, AcceptsOneTo65535Only)
{
    const struct
    {
        const char* text;
        const char* message;
        // Compared only in rows without a message; the zeros in the refused rows say nothing about
        // what is left in the output.
        uint16_t port;
    } cases[] = {
        {"1", nullptr, 1},
        {"65535", nullptr, 65535},
        {"08080", nullptr, 8080},
        {"0", kPortRange, 0},
        {"65536", kPortRange, 0},
        {"70000", kPortRange, 0},
        {"-1", kPortFormat, 0},
        {"", kPortFormat, 0},
        {" 80", kPortFormat, 0},
        {"+80", kPortFormat, 0},
        {"80 ", kPortFormat, 0},
        {"80a", kPortFormat, 0},
        {"4294967297", kPortFormat, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        uint16_t port = 0;
        const char* message = CheckPortText(c.text, &port);
        if (c.message)
        {
            EXPECT_STREQ(message, c.message);
        }
        else
        {
            EXPECT_EQ(message, nullptr);
            EXPECT_EQ(port, c.port);
        }
    }
}

// Whatever bytes a device holds, its text holds Unicode characters only (so that it can be
// shown and written out as UTF-8), and goes back to the device byte for byte.
TEST(DeviceText, HoldsCharactersOnlyAndKeepsItsBytes)
{
    const struct
    {
        const char* what;
        std::string bytes;
        // A byte that is not part of a valid sequence becomes one character of its own, so a
        // broken sequence counts its bytes: the cut "\xE6\xB3" gives 2, while the complete
        // "\xE6\xB3\xB5" gives 1.
        size_t characters;  // how many characters the text has
        bool foreign;       // whether any byte stands for itself
    } cases[] = {
        {"plain", "Pump hall", 9, false},
        {"Chinese", "\xE6\xB3\xB5\xE6\x88\xBF", 2, false},
        {"the highest character", "\xF4\x8F\xBF\xBF", 1, false},
        {"Latin-1", "caf\xE9", 4, true},
        {"cut sequence", "\xE6\xB3", 2, true},
        {"overlong", "\xC0\x80", 2, true},
        {"surrogate", "\xED\xA0\x80", 3, true},
        {"surrogate pair", "\xED\xA0\x80\xED\xB0\x80", 6, true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4, true},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 5, true},
        {"six-byte form", "\xFC\x84\x80\x80\x80\x80", 6, true},
        // Well-formed, but the code of a stand-in: taken as bytes, or it would go back as one.
        {"stand-in range", "\xF4\x80\x81\x81", 4, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The size is passed explicitly, so decoding does not depend on a terminating NUL.
        const wxString text = DecodeDeviceText(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text.length(), c.characters);
        EXPECT_EQ(HoldsForeignBytes(text), c.foreign);
        for (wxUniChar character : text)
        {
            // Surrogate codes from D800 to DFFF are not characters and cannot be written as UTF-8,
            // so a foreign byte must not be represented by one of them.
            const wxUint32 value = character.GetValue();
            EXPECT_TRUE(value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) << std::hex << value;
        }
        // Shows that the text survives ordinary UTF-8 output and input, foreign bytes included.
        // This is separate from EncodeDeviceText below, which restores the device's original
        // bytes.
        EXPECT_EQ(wxString::FromUTF8(text.utf8_str()), text);
        const wxScopedCharBuffer encoded = EncodeDeviceText(text);
        EXPECT_EQ(std::string(encoded.data(), encoded.length()), c.bytes);
    }
}

// Takes each mode through its device number and its name in both directions, then asks which parts
// of the settings it uses. The automatic TCP mode is the one that uses two of them, the listen
// port and the server list.
TEST(WorkingMode, DeviceValuesNamesAndWhatEachModeUses)
{
    const struct
    {
        int value;
        const char* name;
        WorkingMode mode;
        bool listenPort, serverList, udp, multicast;
    } table[] = {
        {0, "tcp-server", WorkingMode::TcpServer, true, false, false, false},
        {1, "tcp-client", WorkingMode::TcpClient, false, true, false, false},
        {2, "tcp-auto", WorkingMode::TcpAuto, true, true, false, false},
        {3, "udp", WorkingMode::Udp, false, false, true, false},
        {4, "multicast", WorkingMode::Multicast, false, false, false, true},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WorkingModeFromDevice(row.value), row.mode);
        EXPECT_EQ(DeviceValue(row.mode), row.value);
        EXPECT_STREQ(WorkingModeName(row.mode), row.name);
        EXPECT_EQ(WorkingModeFromName(row.name), row.mode);
        EXPECT_EQ(ModeUses(row.mode, ModeUse::ListenPort), row.listenPort);
        EXPECT_EQ(ModeUses(row.mode, ModeUse::ServerList), row.serverList);
        EXPECT_EQ(ModeUses(row.mode, ModeUse::Udp), row.udp);
        EXPECT_EQ(ModeUses(row.mode, ModeUse::Multicast), row.multicast);
    }
    // Numbers just outside 0 to 4 and some further away must give no mode, so that an unknown
    // value from a device is not mistaken for a real one.
    for (int value : {-1, 5, 7, 255})
        EXPECT_EQ(WorkingModeFromDevice(value), std::nullopt) << value;
    // Only the exact names in the table are accepted, not a form with capitals and a blank.
    EXPECT_EQ(WorkingModeFromName("TCP Server"), std::nullopt);
    // With no known mode, nothing counts as used, so callers can pass the result of a failed
    // lookup straight on.
    for (ModeUse use : {ModeUse::ListenPort, ModeUse::ServerList, ModeUse::Udp, ModeUse::Multicast})
        EXPECT_FALSE(ModeUses(std::nullopt, use));
}

// The position of an entry is the number stored in the settings, so inserting or reordering items
// would change the meaning of stored values. The samples here catch a shift in the lists.
TEST(ChoiceLists, HoldTheDeviceIndexes)
{
    EXPECT_STREQ(kBaudRateItems[0], "110");
    EXPECT_STREQ(kBaudRateItems[6], "9600");
    EXPECT_STREQ(kBaudRateItems[12], "115200");
    EXPECT_STREQ(kBaudRateItems[15], "921600");
    EXPECT_STREQ(kDataBitsItems[3], "8");
    EXPECT_STREQ(kStopBitsItems[1], "1.5");
    EXPECT_STREQ(kParityItems[2], "odd");
    EXPECT_STREQ(kFlowControlItems[1], "Xon / Xoff");
    EXPECT_STREQ(kDisabledEnabledItems[1], "Enabled");
    // The baud rate list has sixteen entries, so 15 is the last valid index and 16, equal to the
    // size, is already outside.
    EXPECT_TRUE(IsChoiceIndex(15, kBaudRateItems.size()));
    EXPECT_FALSE(IsChoiceIndex(16, kBaudRateItems.size()));
    EXPECT_FALSE(IsChoiceIndex(-1, kBaudRateItems.size()));
}
