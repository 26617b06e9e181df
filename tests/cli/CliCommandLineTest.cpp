// Command lines that velmora must refuse, or answer, before it sends anything: each gets a
// message and its exit code, never an abort, and the simulated device receives nothing.
#include "CliTestSupport.h"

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
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;  // in standard error or, for --version, standard output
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
        // The program's version, and a command that does not exist.
        {{"--version"}, 0, "velmora " VELMORA_VERSION "\n"},
        {{"foo"}, 2, "unknown command \"foo\""},
        {{"--json", "frobnicate"}, 2, "unknown command \"frobnicate\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const VelmoraRun run = Run({42}, c.arguments, {}, KillAfter(20));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE((run.exitCode == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.out << run.err;
        if (std::find(c.arguments.begin(), c.arguments.end(), "--json") != c.arguments.end())
        {
            EXPECT_EQ(ParseOutput(run)["exit-code"], c.exitCode);
        }
    }
    EXPECT_EQ(Requests(), std::vector<std::string>{}) << "the simulator received nothing at all";
}
