// The bash completion of velmora, run in a real bash the way bash calls it on Tab (through
// complete.sh), against velmora's own tables and its --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "SerialPort.h"
#include "SettingKeys.h"
#include "VelmoraProcess.h"

namespace {

// What the completion function left: the options it asked for and COMPREPLY, sorted.
struct Completion
{
    std::string options;
    std::vector<std::string> replies;
};

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Runs complete.sh in `directory` with these arguments after the script; its standard output.
std::string RunHarness(const std::vector<std::string>& arguments, const std::string& directory = ".",
                       const std::string& environment = "")
{
    std::string command = "cd " + Quoted(directory) + " && " + environment + " bash " +
                          Quoted(VELMORA_COMPLETION_HARNESS) + " " + Quoted(VELMORA_COMPLETION_SCRIPT);
    for (const std::string& argument : arguments)
        command += " " + Quoted(argument);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    std::string out;
    std::array<char, 4096> buffer;
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), got);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return out;
}

// Tab at the end of `line`; `wordBreaks` replaces bash's COMP_WORDBREAKS when given.
Completion Complete(const std::string& line, const std::string& directory = ".", const std::string& environment = "",
                    const char* wordBreaks = nullptr)
{
    std::vector<std::string> arguments = {line};
    if (wordBreaks)
        arguments.push_back(wordBreaks);
    std::vector<std::string> lines = Lines(RunHarness(arguments, directory, environment));
    Completion completion;
    if (lines.empty())
        return completion;
    completion.options = lines.front();
    completion.replies.assign(lines.begin() + 1, lines.end());
    std::sort(completion.replies.begin(), completion.replies.end());
    return completion;
}

std::vector<std::string> Sorted(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::string WithoutBlanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// A directory of the test's HOME holding these files (a name ending in '/' is a directory).
std::string Directory(const std::string& name, const std::vector<std::string>& files)
{
    const std::string directory = std::string(std::getenv("HOME")) + "/" + name;
    mkdir(directory.c_str(), 0700);
    for (const std::string& file : files)
    {
        if (file.back() == '/')
            mkdir((directory + "/" + file).c_str(), 0700);
        else
            std::ofstream(directory + "/" + file) << "x";
    }
    return directory;
}

// The words of a --help section ("Subcommands:", "Options:") that match `item` at the
// start of a line.
std::vector<std::string> HelpItems(const std::vector<std::string>& arguments, const std::string& section,
                                   const std::regex& item)
{
    const VelmoraRun run = RunVelmora(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> items;
    bool inSection = false;
    for (const std::string& line : Lines(run.out))
    {
        if (!line.empty() && line[0] != ' ')
            inSection = line.rfind(section, 0) == 0;
        std::smatch match;
        if (inSection && std::regex_search(line, match, item))
        {
            // "-v,--verbose" names two options.
            const std::string names = match[1];
            size_t start = 0;
            while (start <= names.size())
            {
                const size_t comma = std::min(names.find(',', start), names.size());
                items.push_back(names.substr(start, comma - start));
                start = comma + 1;
            }
        }
    }
    return Sorted(items);
}

}  // namespace

TEST(Completion, CompletesCommandsOptionsKeysValuesFilesAndPorts)
{
    const std::string files = Directory("profiles", {"site.json", "spare.json", "old/"});
    const std::string ports = Directory("ports", {"ttyUSB0", "ttyUSB1", "ttyS0"});
    const std::string portList = "VELMORA_SERIAL_PORTS=" + Quoted(ports + "/ttyUSB*:" + ports + "/ttyS*");
    // As a user may set it, without '=': a reply then holds the whole word.
    const char* breaksWithoutEquals = " \t\n\"'@><;|&(:";
    struct Case
    {
        std::string line;
        std::vector<std::string> replies;
        std::string options = "";
        std::string environment = "";
        const char* wordBreaks = nullptr;
    };
    const std::vector<Case> cases = {
        {"velmora s", {"search", "set", "show"}},
        {"velmora f", {"factory-default", "firmware"}},
        // Option values and options are no command.
        {"velmora --tcp 127.0.0.1:5000 --json sh", {"show"}},
        {"velmora --tcp ", {}},
        {"velmora --connect-timeout 300 --tcp 10.1.2.0/24 se", {"search", "set"}},
        {"velmora --connect-timeout ", {}},
        {"velmora search --c", {"--connect-timeout"}},
        {"velmora show ", {}},
        // The device ID comes before any key.
        {"velmora set ", {}},
        {"velmora set 42 ba", {"baudrate="}, "nospace"},
        {"velmora set 42 baudrate=9600 st", {"stopbits="}, "nospace"},
        {"velmora set 42 --no-reset pa", {"parity=", "password-protection="}, "nospace"},
        {"velmora set 42 parity=odd --d", {"--dry-run"}},
        {"velmora set 42 parity=", {"even", "mark", "none", "odd", "space"}},
        {"velmora set 42 parity=o", {"parity=odd"}, "", "", breaksWithoutEquals},
        {"velmora set 42 mode=tcp-", {"tcp-auto", "tcp-client", "tcp-server"}},
        {"velmora set 42 mode=TCP-S", {"tcp-server"}},
        {"velmora set 42 stopbits=1", {"1", "1.5"}},
        {"velmora set 42 baudrate=11", {"110", "115200"}},
        // Case and blanks do not matter, as to velmora.
        {"velmora set 42 dhcp=e", {"Enabled"}},
        {"velmora set 42 flowcontrol=xon/", {"Xon/Xoff"}},
        {"velmora set 42 flowcontrol=x", {"flowcontrol=Xon/Xoff"}, "", "", breaksWithoutEquals},
        {"velmora set 42 name=", {}},
        {"velmora set 42 baudrate=9601", {}},
        {"velmora apply ", {"old", "site.json", "spare.json"}, "filenames"},
        {"velmora apply s", {"site.json", "spare.json"}, "filenames"},
        {"velmora apply site.json ", {}},
        {"velmora apply site.json --d", {"--dry-run"}},
        {"velmora apply site.json 42 --n", {"--new-password-file", "--no-reset", "--no-verify"}},
        {"velmora apply site.json --new-password-file sp", {"spare.json"}, "filenames"},
        {"velmora a", {"apply", "assign"}},
        {"velmora assign --d", {"--dns", "--dry-run", "--duplicates"}},
        // An address is typed, not completed; it is no command or ID either.
        {"velmora assign --start ", {}},
        {"velmora assign --netmask 255.255.255.0 --g", {"--gateway"}},
        {"velmora show 42 --password-file si", {"site.json"}, "filenames"},
        {"velmora --password-file old/ s", {"search", "set", "show"}},
        {"velmora reset 42 --y", {"--yes"}},
        {"velmora export 42 --i", {"--include-ip", "--include-password-protection"}},
        {"velmora firmware --port ", {ports + "/ttyS0", ports + "/ttyUSB0", ports + "/ttyUSB1"}, "", portList},
        {"velmora firmware --port " + ports + "/ttyU", {ports + "/ttyUSB0", ports + "/ttyUSB1"}, "", portList},
        {"velmora firmware --port " + ports + "/ttyUSB0 s", {"site.json", "spare.json"}, "filenames", portList},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const Completion completion = Complete(c.line, files, c.environment, c.wordBreaks);
        EXPECT_EQ(completion.replies, Sorted(c.replies));
        EXPECT_EQ(completion.options, c.options);
    }
}

// Every key of velmora's table, and no other, as KEY= with no space after it.
TEST(Completion, OffersEverySettingKey)
{
    std::vector<std::string> keys;
    for (const SettingKey& key : SettingKeys())
        keys.push_back(std::string(key.name) + "=");
    const Completion completion = Complete("velmora set 42 ");
    EXPECT_EQ(completion.replies, Sorted(keys));
    EXPECT_EQ(completion.options, "nospace");
}

// Each choice key offers exactly its values, in a form velmora takes back as the same value.
TEST(Completion, OffersTheValuesOfEachChoiceKeyAsVelmoraTakesThem)
{
    for (const SettingKey& key : SettingKeys())
    {
        SCOPED_TRACE(key.name);
        std::vector<std::string> expected;
        for (const std::string& choice : key.choices)
            expected.push_back(WithoutBlanks(choice));
        const Completion completion = Complete("velmora set 42 " + std::string(key.name) + "=");
        EXPECT_EQ(completion.replies, Sorted(expected));
        for (const std::string& reply : completion.replies)
        {
            DeviceSettings settings;
            EXPECT_EQ(key.set(settings, reply), std::nullopt) << reply;
            const nlohmann::json value = key.get(settings);
            EXPECT_TRUE(value.is_string() && WithoutBlanks(value.get<std::string>()) == reply) << value.dump();
        }
    }
}

// The commands and each command's options, as velmora --help lists them.
TEST(Completion, OffersTheCommandsAndOptionsOfHelp)
{
    const std::vector<std::string> commands = HelpItems({"--help"}, "Subcommands:", std::regex("^  ([a-z-]+)"));
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(Complete("velmora ").replies, commands);
    const std::regex option("^  ((-[a-z]|--[a-z-]+)(,--[a-z-]+)?)");
    EXPECT_EQ(Complete("velmora -").replies, HelpItems({"--help"}, "Options:", option));
    for (const std::string& command : commands)
    {
        SCOPED_TRACE(command);
        const std::vector<std::string> options = HelpItems({command, "--help"}, "Options:", option);
        EXPECT_TRUE(std::find(options.begin(), options.end(), "--help") != options.end());
        EXPECT_EQ(Complete("velmora " + command + " -").replies, options);
    }
}

// Without VELMORA_SERIAL_PORTS, the ports velmora and VelmoraGUI would list.
TEST(Completion, LooksForSerialPortsWhereVelmoraDoes)
{
    unsetenv("VELMORA_SERIAL_PORTS");
    std::vector<std::string> patterns = Lines(RunHarness({"--variable", "_velmora_port_patterns"}));
    ASSERT_EQ(patterns.size(), 1u);
    std::istringstream words(patterns.front());
    patterns.assign(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    EXPECT_EQ(Sorted(patterns), Sorted(SerialPortPatterns()));
}
