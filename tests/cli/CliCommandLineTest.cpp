// Command lines that velmora must refuse, or answer, before it sends anything: each gets a
// message and its exit code, never an abort, and the simulated device receives nothing.
#include "CliTestSupport.h"

#include <sys/stat.h>

class CliCommandLine : public CliTest
{
};

namespace {

const char* const kProfile = R"({"version": 1, "settings": {"baudrate": "115200"}})";

std::string Nested(int depth)
{
    return R"({"version": 1, "settings": )" + std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']') + "}";
}

}  // namespace

TEST_F(CliCommandLine, BadInputGetsAMessageAndItsExitCodeAndSendsNothing)
{
    StartSimulator({"--device", "42"});
    const std::string home = std::getenv("HOME");
    const std::string missing = home + "/no-such-file";
    // Within the limit the profile would be good: only its size is wrong.
    const std::string large = WriteTextFile("large.json", kProfile + std::string(1 << 20, ' '));
    const std::string profile = WriteTextFile("site.json", kProfile);
    // Nothing ever writes into it: opened as a file, it would be waited for forever.
    const std::string fifo = home + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string image = WriteTextFile("image.bin", std::string(2048, '\xff'));
    const std::string huge(100000, '7');
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;        // in standard error or, for --version, standard output
        bool reachesDevice = true;  // velmora is given the simulator's --tcp after the arguments
    };
    const std::vector<Case> cases = {
        // Numbers too large for any integer type.
        {{"show", "99999999999999999999"}, 2, "\"99999999999999999999\" is not a device ID"},
        // 2^64 + 42: 42 once it wraps.
        {{"show", "18446744073709551658"}, 2, "is not a device ID"},
        {{"show", "-99999999999999999999"}, 2, "is not a device ID"},
        {{"show", "4294967296"}, 2, "is not a device ID"},
        {{"show", "-0"}, 2, "\"-0\" is not a device ID"},
        {{"apply", profile, "42", "99999999999999999999"}, 2, "is not a device ID"},
        {{"show", "42", "--tcp", "127.0.0.1:99999999999999999999"}, 2, "--tcp 127.0.0.1:99999999999999999999"},
        {{"search", "--tcp", "127.0.0.1:70000"}, 2, "--tcp 127.0.0.1:70000"},
        // Text that is not UTF-8 still gives a JSON document.
        {{"show", "\xff", "--json"}, 2, "is not a device ID"},
        // Files that are no profile, or too much of one.
        {{"apply", home, "42"}, 2, home + ": cannot be read: Is a directory"},
        {{"apply", missing, "42"}, 2, missing + ": cannot be read: No such file or directory"},
        {{"apply", "/dev/zero", "42"}, 2, "larger than 1048576 bytes"},
        {{"apply", large, "42"}, 2, "large.json: larger than 1048576 bytes"},
        {{"apply", WriteTextFile("deep.json", Nested(100000)), "42"}, 2, "nested deeper than 4 levels"},
        // One level below a server entry is already too deep.
        {{"apply", WriteTextFile("five.json", R"({"version": 1, "settings": {"servers": [{"host": ["a"]}]}})"), "42"},
         2,
         "five.json: nested deeper than 4 levels"},
        // Password files: usage errors, found before any device is asked.
        {{"set", "42", "name=Hall", "--password-file", missing}, 2, "cannot read the password file " + missing},
        {{"reset", "42", "--yes", "--password-file", home}, 2, "cannot read the password file " + home},
        {{"apply", profile, "42", "--password-file", WriteTextFile("empty", "")}, 2, "is empty"},
        {{"factory-default", "42", "--yes", "--password-file", "/dev/zero"}, 2, "longer than 4096 bytes"},
        {{"set", "42", "name=Hall", "--new-password-file", home}, 2, "cannot read the password file " + home},
        // Addresses a device cannot hold as its own.
        {{"set", "42", "ip=224.0.0.5"},
         2,
         "ip=224.0.0.5 refused: The IP address must not be a loopback (127.x.x.x), "
         "multicast (224-239.x.x.x) or reserved (240-255.x.x.x) address."},
        {{"set", "42", "ip=127.0.0.5"}, 2, "ip=127.0.0.5 refused: The IP address must not be a loopback"},
        {{"set", "42", "ip=240.0.0.1"}, 2, "ip=240.0.0.1 refused: The IP address must not be a loopback"},
        {{"set", "42", "ip=255.255.255.255", "netmask=255.255.255.254", "gateway=255.255.255.254"},
         2,
         "ip=255.255.255.255 refused: The IP address must not be a loopback"},
        // One message, not the address rule's log line as well.
        {{"set", "42", "ip=0.1.2.3"}, 2, "velmora: ip=0.1.2.3 refused: IP address format error!\n"},
        {{"set", "42", "netmask=0.0.0.0"}, 2, "velmora: netmask=0.0.0.0 refused: Net mask format error!\n"},
        {{"set", "42", "netmask=255.255.255.255"}, 2, "netmask=255.255.255.255 refused: The net mask 255.255.255.255"},
        {{"assign", "--start", "10.0.0.5", "--netmask", "255.255.255.255", "42"},
         2,
         "--netmask 255.255.255.255: The net mask 255.255.255.255 leaves no address beside the device's own, not even "
         "for a gateway."},
        {{"assign", "--start", "2001", "42"}, 2, "velmora: --start 2001: IP address format error!\n"},
        {{"assign", "--start", "224.0.0.5", "42"}, 2, "--start 224.0.0.5: The IP address must not be a loopback"},
        {{"assign", "--start", "10.0.0.5", "--dns", "0.0.0.1", "42"}, 2, "velmora: --dns 0.0.0.1: DNS format error!\n"},
        // Digits and dots are an address typed, never a name for the resolver; IPv4 only.
        {{"show", "42", "--tcp", "127.1"}, 2, "--tcp 127.1: \"127.1\" is no IPv4 address"},
        {{"show", "42", "--tcp", "127.0.0.01:1982"}, 2, "--tcp 127.0.0.01:1982: \"127.0.0.01\" is no IPv4 address"},
        {{"search", "--tcp", "256.0.0.1"}, 2, "--tcp 256.0.0.1: \"256.0.0.1\" is no IPv4 address"},
        {{"show", "42", "--tcp", "::1"},
         2,
         "velmora: --tcp ::1: The converters speak IPv4 only: an IPv6 address cannot be used.\n"},
        {{"show", "42", "--tcp", "[::1]:1982"}, 2, "--tcp [::1]:1982: The converters speak IPv4 only"},
        {{"set", "42", "mode=tcp-client", "servers=[::1]:80"},
         2,
         "servers=[::1]:80 refused: The converters speak IPv4 only"},
        {{"set", "42", "mode=tcp-client", "servers=10.1:80"}, 2, "servers=10.1:80 refused: IP address format error!"},
        // Input that would hang or be taken silently.
        {{"apply", fifo, "42"}, 2, fifo + ": cannot be read: nothing came from it for 5 s (it is not a regular file)"},
        {{"set", "42", "name=Hall", "--password-file", fifo},
         2,
         "cannot read the password file " + fifo + ": nothing came"},
        {{"set", "42", "name=Hall", "parity=odd", "name=Store"}, 2, "velmora: name is given twice\n"},
        {{"apply", profile, "42", "00042"}, 2, "velmora: Device 00042 is chosen twice.\n"},
        {{"--tcp", "127.0.0.1:1982", "firmware", "--port", "/dev/null", image},
         2,
         "--tcp and --connect-timeout do not apply to it",
         false},
        {{"firmware", "--port", "/dev/null", image}, 2, "--tcp and --connect-timeout do not apply to it"},
        {{"firmware", "--port", "/dev/null", image, "--connect-timeout", "50"},
         2,
         "--tcp and --connect-timeout do not apply to it",
         false},
        // Messages that say what is wrong, and no more.
        {{"apply", profile}, 2, "velmora: apply needs device IDs or --all\n"},
        {{"apply", profile, "42", "--all"}, 2, "velmora: apply needs device IDs or --all, not both\n"},
        {{"show", huge}, 2, "\"" + huge.substr(0, 60) + "...\" is not a device ID"},
        {{"set", "42", "name=" + huge}, 2, "name=" + huge.substr(0, 60) + "... refused: The name may have"},
        {{"set", "42", huge}, 2, "\"" + huge.substr(0, 60) + "...\" is not KEY=VALUE"},
        {{"set", "42", huge + "=1"}, 2, "velmora: " + huge.substr(0, 60) + "...=1 refused: no such setting\n"},
        // No escape sequence from the command line reaches the terminal.
        {{"set", "42", "\x1b[2J=1"}, 2, "velmora: ?[2J=1 refused: no such setting\n"},
        {{"search", "--tcp", huge + ".1"}, 2, "--tcp " + huge.substr(0, 60) + "...: "},
        {{"show", "42", "--" + huge}, 2, "not expected: --" + huge.substr(0, 58) + "..."},
        {{huge}, 2, "unknown command \"" + huge.substr(0, 60) + "...\""},
        // The program's version, and a command that does not exist.
        {{"--version"}, 0, "velmora " VELMORA_VERSION "\n"},
        {{"foo"}, 2, "unknown command \"foo\""},
        {{"--json", "frobnicate"}, 2, "unknown command \"frobnicate\""},
    };
    for (const Case& c : cases)
    {
        std::string trace;
        for (const std::string& argument : c.arguments)
            trace += " " + argument.substr(0, 80);
        SCOPED_TRACE(trace);
        const VelmoraRun run =
            Run(c.reachesDevice ? std::vector<uint32_t>{42} : std::vector<uint32_t>{}, c.arguments, {}, KillAfter(20));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE((run.exitCode == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.out << run.err;
        // One line, and no argument of any length echoed whole.
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_LT(run.err.size(), 600u) << run.err.substr(0, 600);
        if (std::find(c.arguments.begin(), c.arguments.end(), "--json") != c.arguments.end())
        {
            EXPECT_EQ(ParseOutput(run)["exit-code"], c.exitCode);
        }
    }
    EXPECT_EQ(Requests(), std::vector<std::string>{}) << "the simulator received nothing at all";
}
