/*
 * Reads the command line into an Options record and refuses settings that contradict each other.
 * ParseOptions walks the arguments once and hands device, fault and data fault texts to their own
 * parsers. Whatever depends on several options waits until the loop is over: the device range is
 * expanded, an empty list gets device 1, and CheckDevices compares IDs, ports and faults with the
 * finished list. A false result comes with an error text, except for --help, which leaves it
 * empty.
 */
#include "Options.h"

#include <set>

namespace sim {

const char* const kUsage =
    "usage: velmora-sim [--udp-bind ADDR] [--udp-port N] [--no-udp] [--tcp-bind ADDR]\n"
    "                   [--tcp-port BASE] [--device ID[:key=value,...]]... [--devices N --first-id ID]\n"
    "                   [--password TEXT] [--fault FAULT]... [--state-file PATH] [--request-log PATH]\n"
    "                   [--search-rate N] [--follow-ip] [--quiet]\n"
    "device keys: name model ip mask gateway dns mac mode dhcp port baud firmware connections uptime password\n"
    "faults: silent:ID:WHAT wrong-seq:ID:WHAT status:ID:WHAT:CODE bad-length:ID:WHAT twice:ID\n"
    "        delay:ID:MS overcount:ID:ATTR[:COUNT] flood:MS tcp-stall:ID frame-too-long:ID:WHAT\n"
    "        raw:ID:ATTR:HEX reboot:ID:MS reset-drops:ID lost-answer:ID:WHAT not-kept:ID:WHAT\n"
    "        (ID may be *, WHAT is an attribute number, search or all)\n"
    "        after-reset:FAULT is FAULT once the device has restarted\n"
    "data:   [--data own|loopback] [--data-port BASE] [--serial loopback|pty] [--data-fault FAULT]...\n"
    "        data faults: drop:ID:N corrupt:ID:N stall:ID:AFTER:MS close:ID:AFTER\n"
    "        data keys: databits stopbits parity server=HOST:PORT udp=LOCAL:REMOTE:IP multicast=LOCAL:REMOTE:GROUP\n";

namespace {

// Bounds the number given to --devices; devices named one by one with --device are not counted
// against it.
constexpr std::uint64_t kMaxDevices = 65535;

// "7:name=a,port=5000" gives ID 7 and two pairs. Only the form is checked here; whether a key
// exists and its value fits is found out by BuildDeviceSetup.
bool ParseDeviceSpec(const std::string& text, DeviceSpec& device)
{
    std::size_t colon = text.find(':');
    std::uint64_t id = 0;
    // ID 0 is an ID like any other: a search is told by its operation, not by its ID.
    if (!ParseNumber(text.substr(0, colon), 0xffffffff, id))
        return false;
    device.id = static_cast<std::uint32_t>(id);
    if (colon == std::string::npos)
        return true;
    std::string rest = text.substr(colon + 1);
    std::size_t start = 0;
    // The bound includes rest.size() so that the empty piece after "7:" or after a final comma is
    // still looked at and refused for its missing '='.
    while (start <= rest.size())
    {
        std::size_t comma = rest.find(',', start);
        std::string pair = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The first '=' ends the key, so a value may contain further ones, and colons too. A comma
        // always starts the next pair and cannot be part of a value.
        std::size_t equals = pair.find('=');
        if (equals == std::string::npos)
            return false;
        device.keys.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

// Port 0 is accepted as well.
bool ParsePort(const std::string& text, std::uint16_t& port)
{
    std::uint64_t number = 0;
    if (!ParseNumber(text, 0xffff, number))
        return false;
    port = static_cast<std::uint16_t>(number);
    return true;
}

// The count must be at least 1, which the caller checks. Six IDs from 4294967290 end at 4294967295
// and pass; a seventh is refused.
bool AddDeviceRange(Options& options, std::uint64_t count, std::uint64_t firstId, std::string& error)
{
    if (firstId + count - 1 > 0xffffffff)
    {
        error = "--first-id: IDs must lie between 0 and 4294967295";
        return false;
    }
    // The counter has 64 bits because a range ending at 4294967295 has its end mark at 4294967296,
    // which a 32-bit counter would never reach.
    for (std::uint64_t id = firstId; id < firstId + count; ++id)
        options.devices.push_back({static_cast<std::uint32_t>(id), {}});
    return true;
}

bool CheckDevices(const Options& options, std::string& error)
{
    // Finds repeated IDs first and then, once complete, serves as the lookup for both fault checks
    // below.
    std::set<std::uint32_t> ids;
    for (const DeviceSpec& device : options.devices)
    {
        if (!ids.insert(device.id).second)
        {
            error = "device ID " + std::to_string(device.id) + " given twice";
            return false;
        }
    }
    // The last port needed is BASE + devices - 1: BASE 65000 with 536 devices ends at 65535 and
    // passes, with 537 it is refused. BASE 0 skips the check. The subtraction relies on a list
    // that is not empty, which ParseOptions ensures.
    if (options.tcpBasePort && *options.tcpBasePort != 0 && *options.tcpBasePort + options.devices.size() - 1 > 0xffff)
    {
        error = "--tcp-port: BASE + number of devices exceeds 65535";
        return false;
    }
    for (std::uint32_t id : options.faults.NamedDevices())
    {
        if (!ids.count(id))
        {
            error = "--fault names device " + std::to_string(id) + ", which is not simulated";
            return false;
        }
    }
    for (const DataFault& fault : options.data.faults)
    {
        if (fault.device && !ids.count(*fault.device))
        {
            error = "--data-fault names device " + std::to_string(*fault.device) + ", which is not simulated";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    std::uint64_t rangeCount = 0;
    std::uint64_t firstId = 1;
    for (int index = 1; index < argc; ++index)
    {
        std::string option = argv[index];
        std::string value;
        std::size_t equals = option.find('=');
        // Splitting at the first '=' keeps later ones in the value, so "--device=7:name=a" yields
        // "7:name=a".
        if (option.rfind("--", 0) == 0 && equals != std::string::npos)
        {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        else if (option != "--no-udp" && option != "--quiet" && option != "--follow-ip" && option != "--help")
        {
            if (index + 1 >= argc)
            {
                error = option + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like, even with leading
            // dashes. Advancing the index keeps the loop from reading it again as an option.
            value = argv[++index];
        }
        // Tested only after the branches, when a refused value may already be stored, so the
        // options are usable only if the function returns true.
        bool ok = true;
        std::uint64_t number = 0;
        if (option == "--help")
        {
            // Cleared explicitly because an earlier --fault leaves text in it even when it was
            // parsed successfully.
            error = "";
            return false;
        }
        else if (option == "--no-udp")
        {
            options.udp = false;
        }
        else if (option == "--quiet")
        {
            options.quiet = true;
        }
        else if (option == "--follow-ip")
        {
            options.followIp = true;
        }
        else if (option == "--udp-bind")
        {
            options.udpBind = value;
        }
        else if (option == "--udp-port")
        {
            ok = ParsePort(value, options.udpPort);
        }
        else if (option == "--tcp-bind")
        {
            options.tcpBind = value;
        }
        else if (option == "--tcp-port")
        {
            std::uint16_t port = 0;
            ok = ParsePort(value, port);
            options.tcpBasePort = port;
        }
        else if (option == "--device")
        {
            DeviceSpec device;
            ok = ParseDeviceSpec(value, device);
            options.devices.push_back(device);
        }
        else if (option == "--devices")
        {
            ok = ParseNumber(value, kMaxDevices, rangeCount);
        }
        else if (option == "--first-id")
        {
            ok = ParseNumber(value, 0xffffffff, firstId);
        }
        else if (option == "--password")
        {
            options.password = value;
        }
        else if (option == "--fault")
        {
            // ParseFault words its own error, so a failure returns at once; going through `ok`
            // would replace that text with the general one.
            std::optional<Fault> fault = ParseFault(value, error);
            if (!fault)
                return false;
            options.faults.Add(*fault);
        }
        else if (option == "--data")
        {
            ok = value == "own" || value == "loopback";
            options.data.place = value == "own" ? DataOptions::Place::kOwnAddress : DataOptions::Place::kLoopback;
        }
        else if (option == "--data-port")
        {
            ok = ParsePort(value, options.data.basePort);
        }
        else if (option == "--serial")
        {
            ok = value == "loopback" || value == "pty";
            options.data.ptySerial = value == "pty";
        }
        else if (option == "--data-fault")
        {
            std::optional<DataFault> fault = ParseDataFault(value, error);
            if (!fault)
                return false;
            options.data.faults.push_back(*fault);
        }
        else if (option == "--state-file")
        {
            options.stateFile = value;
        }
        else if (option == "--request-log")
        {
            options.requestLog = value;
        }
        else if (option == "--search-rate")
        {
            ok = ParseNumber(value, 1000000, number);
            options.searchRate = static_cast<unsigned>(number);
        }
        else
        {
            error = "unknown option " + option;
            return false;
        }
        if (!ok)
        {
            error = "bad value for " + option + ": '" + value + "'";
            return false;
        }
    }
    // Expanded after the loop so that --devices and --first-id work in either order. These devices
    // follow all those given with --device, and --first-id has no effect without a count.
    if (rangeCount > 0 && !AddDeviceRange(options, rangeCount, firstId, error))
        return false;
    // Started by hand without devices, it simulates one.
    if (options.devices.empty())
        options.devices.push_back({1, {}});
    // Runs last because a fault may be given before the device it names.
    return CheckDevices(options, error);
}

}  // namespace sim
