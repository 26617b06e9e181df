#include "DeviceSetup.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace sim {

namespace {

constexpr std::size_t kDevicesPerSubnet = 200;
constexpr std::uint16_t kDefaultListenPort = 4001;
constexpr std::uint32_t kDefaultFirmware = 205;
constexpr std::uint8_t kDefaultBaudRate = 6;  // 9600
constexpr std::uint8_t kEightDataBits = 3;
constexpr std::size_t kServerNameSize = 128;
// As many connection entries as fit into one response payload.
constexpr std::uint64_t kMaxConnections = (kMaxResponsePayload - 1) / 6;
const char* const kDefaultPassword = "admin";
const char* const kModes[] = {"tcp-server", "tcp-client", "tcp-auto", "udp", "multicast"};

Bytes Text(const std::string& text, bool withNul)
{
    Bytes out(text.begin(), text.end());
    if (withNul)
        out.push_back(0);
    return out;
}

Bytes Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }

Bytes PortsAndAddress(std::uint16_t localPort, std::uint16_t remotePort, const Bytes& address)
{
    Bytes out;
    AppendBe16(out, localPort);
    AppendBe16(out, remotePort);
    out.insert(out.end(), address.begin(), address.end());
    return out;
}

void AppendServer(Bytes& list, const std::string& name, std::uint16_t port)
{
    Bytes entry(kServerNameSize, 0);
    std::memcpy(entry.data(), name.data(), std::min(name.size(), kServerNameSize));
    list.insert(list.end(), entry.begin(), entry.end());
    AppendBe16(list, port);
}

// Peers of the serial data connections, as a converter in TCP server mode would list them.
Bytes Connections(std::size_t count)
{
    Bytes out{static_cast<std::uint8_t>(count)};
    for (std::size_t k = 0; k < count; ++k)
    {
        Bytes peer = Ipv4(192, 168, 1, static_cast<std::uint8_t>(2 + k % 250));
        out.insert(out.end(), peer.begin(), peer.end());
        AppendBe16(out, static_cast<std::uint16_t>(50000 + k));
    }
    return out;
}

AttributeValues DefaultValues(std::uint32_t id, std::size_t index)
{
    auto subnet = static_cast<std::uint8_t>(1 + index / kDevicesPerSubnet % 254);
    auto host = static_cast<std::uint8_t>(10 + index % kDevicesPerSubnet);
    Bytes gateway = Ipv4(192, 168, subnet, 1);
    Bytes peer = Ipv4(192, 168, subnet, 2);
    Bytes servers;
    AppendBe16(servers, 2);
    AppendServer(servers, "192.168." + std::to_string(subnet) + ".2", kDefaultListenPort);
    AppendServer(servers, "logger.example.com", 9000);
    Bytes firmware, listenPort, frameSplit;
    AppendBe32(firmware, kDefaultFirmware);
    AppendBe16(listenPort, kDefaultListenPort);
    AppendBe16(frameSplit, 50);
    AppendBe16(frameSplit, 1024);
    return {
        {kAttrModel, Text("VS-100", false)},
        {kAttrName, Text("Converter " + std::to_string(id), true)},
        {kAttrFirmwareVersion, firmware},
        {kAttrPasswordEnabled, {0}},
        {kAttrNewPassword, Text(kDefaultPassword, true)},
        {kAttrMacAddress,
         {0x02, 0x56, 0x4d, static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id)}},
        {kAttrDhcp, {0}},
        {kAttrIpAddress, Ipv4(192, 168, subnet, host)},
        {kAttrNetMask, Ipv4(255, 255, 255, 0)},
        {kAttrGateway, gateway},
        {kAttrDns, gateway},
        {kAttrWorkingMode, {0}},
        {kAttrListenPort, listenPort},
        {kAttrServerList, servers},
        {kAttrUdpSettings, PortsAndAddress(kDefaultListenPort, kDefaultListenPort + 1, peer)},
        {kAttrMulticastSettings, PortsAndAddress(kDefaultListenPort, kDefaultListenPort, Ipv4(239, 0, 0, 1))},
        {kAttrConnections, Connections(1)},
        {kAttrBaudRate, {kDefaultBaudRate}},
        {kAttrDataBits, {kEightDataBits}},
        {kAttrStopBits, {0}},
        {kAttrParity, {0}},
        {kAttrFlowControl, {0}},
        {kAttrFrameSplit, frameSplit},
    };
}

bool ParseIpv4(const std::string& text, Bytes& out)
{
    out.assign(4, 0);
    return inet_pton(AF_INET, text.c_str(), out.data()) == 1;
}

// Six hexadecimal pairs separated by ':' or '-'.
bool ParseMac(const std::string& text, Bytes& out)
{
    if (text.size() != 17)
        return false;
    out.clear();
    for (std::size_t at = 0; at < text.size(); at += 3)
    {
        if (at > 0 && text[at - 1] != ':' && text[at - 1] != '-')
            return false;
        if (!std::isxdigit(static_cast<unsigned char>(text[at])) ||
            !std::isxdigit(static_cast<unsigned char>(text[at + 1])))
            return false;
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    }
    return true;
}

bool ParseByte(const std::string& text, std::uint64_t max, Bytes& out)
{
    std::uint64_t number = 0;
    if (!ParseNumber(text, max, number))
        return false;
    out = {static_cast<std::uint8_t>(number)};
    return true;
}

bool ParseMode(const std::string& text, Bytes& out)
{
    for (std::uint8_t index = 0; index < std::size(kModes); ++index)
    {
        if (text == kModes[index])
        {
            out = {index};
            return true;
        }
    }
    return ParseByte(text, std::size(kModes) - 1, out);
}

bool ParseBe(const std::string& text, std::uint64_t max, Bytes& out)
{
    std::uint64_t number = 0;
    if (!ParseNumber(text, max, number))
        return false;
    out.clear();
    if (max > 0xffff)
        AppendBe32(out, static_cast<std::uint32_t>(number));
    else
        AppendBe16(out, static_cast<std::uint16_t>(number));
    return true;
}

bool ParseConnectionCount(const std::string& text, Bytes& out)
{
    std::uint64_t count = 0;
    if (!ParseNumber(text, kMaxConnections, count))
        return false;
    out = Connections(count);
    return true;
}

// "PORT:PORT:IPV4": the local port, the remote port and the remote (or group) address.
bool ParsePortsAndAddress(const std::string& text, Bytes& out)
{
    std::size_t first = text.find(':');
    std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    std::uint64_t local = 0, remote = 0;
    Bytes address;
    if (second == std::string::npos || !ParseNumber(text.substr(0, first), 0xffff, local) ||
        !ParseNumber(text.substr(first + 1, second - first - 1), 0xffff, remote) ||
        !ParseIpv4(text.substr(second + 1), address))
        return false;
    out = PortsAndAddress(static_cast<std::uint16_t>(local), static_cast<std::uint16_t>(remote), address);
    return true;
}

// "HOST:PORT": a server list of this one entry.
bool ParseOneServer(const std::string& text, Bytes& out)
{
    std::size_t colon = text.rfind(':');
    std::uint64_t port = 0;
    if (colon == std::string::npos || colon == 0 || colon > kServerNameSize ||
        !ParseNumber(text.substr(colon + 1), 0xffff, port))
        return false;
    out.clear();
    AppendBe16(out, 1);
    AppendServer(out, text.substr(0, colon), static_cast<std::uint16_t>(port));
    return true;
}

using ValueParser = bool (*)(const std::string& text, Bytes& out);

struct KeyRule
{
    const char* key;
    Attribute attribute;
    ValueParser parse;
};

const KeyRule kKeyRules[] = {
    {"name", kAttrName,
     [](const std::string& text, Bytes& out) {
         out = Text(text, true);
         return true;
     }},
    {"model", kAttrModel,
     [](const std::string& text, Bytes& out) {
         out = Text(text, false);
         return true;
     }},
    {"mac", kAttrMacAddress, ParseMac},
    {"ip", kAttrIpAddress, ParseIpv4},
    {"mask", kAttrNetMask, ParseIpv4},
    {"gateway", kAttrGateway, ParseIpv4},
    {"dns", kAttrDns, ParseIpv4},
    {"mode", kAttrWorkingMode, ParseMode},
    {"dhcp", kAttrDhcp, [](const std::string& text, Bytes& out) { return ParseByte(text, 1, out); }},
    {"baud", kAttrBaudRate, [](const std::string& text, Bytes& out) { return ParseByte(text, 15, out); }},
    {"port", kAttrListenPort, [](const std::string& text, Bytes& out) { return ParseBe(text, 0xffff, out); }},
    {"firmware", kAttrFirmwareVersion,
     [](const std::string& text, Bytes& out) { return ParseBe(text, 0xffffffff, out); }},
    {"connections", kAttrConnections, ParseConnectionCount},
    // The serial line and the data path's peers, for the tests that carry data.
    {"databits", kAttrDataBits, [](const std::string& text, Bytes& out) { return ParseByte(text, 3, out); }},
    {"stopbits", kAttrStopBits, [](const std::string& text, Bytes& out) { return ParseByte(text, 2, out); }},
    {"parity", kAttrParity, [](const std::string& text, Bytes& out) { return ParseByte(text, 4, out); }},
    {"server", kAttrServerList, ParseOneServer},
    {"udp", kAttrUdpSettings, ParsePortsAndAddress},
    {"multicast", kAttrMulticastSettings, ParsePortsAndAddress},
};

void SetPassword(AttributeValues& values, const std::string& password)
{
    values[kAttrNewPassword] = Text(password, true);
    values[kAttrPasswordEnabled] = {static_cast<std::uint8_t>(password.empty() ? 0 : 1)};
}

bool ApplyKey(DeviceSetup& setup, const std::string& key, const std::string& value)
{
    if (key == "password")
    {
        SetPassword(setup.values, value);
        return true;
    }
    if (key == "uptime")
    {
        std::uint64_t seconds = 0;
        if (!ParseNumber(value, 0xffffffff, seconds))
            return false;
        setup.upSecondsAtStart = static_cast<std::uint32_t>(seconds);
        return true;
    }
    for (const KeyRule& rule : kKeyRules)
        if (key == rule.key)
            return rule.parse(value, setup.values[rule.attribute]);
    return false;
}

}  // namespace

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return value <= max;
}

bool BuildDeviceSetup(std::uint32_t id, std::size_t index, const DeviceKeys& keys,
                      const std::optional<std::string>& sharedPassword, DeviceSetup& setup, std::string& error)
{
    setup.id = id;
    setup.values = DefaultValues(id, index);
    // Spread over a day so that a list of devices does not show one power-up time.
    setup.upSecondsAtStart = 3600 + id * 7919u % 86400;
    if (sharedPassword)
        SetPassword(setup.values, *sharedPassword);
    for (const auto& [key, value] : keys)
    {
        if (!ApplyKey(setup, key, value))
        {
            error = "device " + std::to_string(id) + ": bad or unknown key '" + key + "=" + value + "'";
            return false;
        }
    }
    return true;
}

}  // namespace sim
