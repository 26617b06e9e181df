// velmora: finds, reads, configures and updates the converters from the command line.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <wx/init.h>

#include "Commands.h"
#include "Connections.h"
#include "Console.h"
#include "DataCommands.h"
#include "ExitCodes.h"
#include "SecretMemory.h"
#include "SettingKeys.h"
#include "Signals.h"
#include "TextRules.h"

namespace {

constexpr const char* kExitCodesText =
    "Exit codes: 0 success, 1 device error or a --tcp target not reached, 2 usage error, 3 device not found or "
    "time-out, 4 password missing or wrong, 5 written but not verified after the restart, 128+N set, apply or "
    "assign stopped by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP), 130 also a confirmation answered no.";

// A message of the parser, with each of the words it quotes from the command line cut short.
std::string ShortWords(const std::string& text)
{
    std::istringstream words(text);
    std::string shortened;
    for (std::string word; words >> word;)
        shortened += (shortened.empty() ? "" : " ") + ShownInMessage(word);
    return shortened;
}

// What a command line that cannot be parsed is told.
std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& error)
{
    // An unknown command reaches CLI11 as a stray word beside a missing command.
    if (app.get_subcommands().empty() && !app.remaining().empty())
        return "unknown command \"" + ShownInMessage(app.remaining().front()) + "\"; velmora --help lists the commands";
    return ShortWords(error.what()) + "; velmora --help tells more";
}

// What the command line sets, filled in by the parse, and the command it runs.
struct CommandLine
{
    CommandOptions options;
    std::string id;
    std::vector<std::string> assignments;
    std::vector<std::string> ids;
    std::string file;
    std::string port;
    bool all = false;
    bool dryRun = false;
    bool includeIp = false;
    bool includePasswordProtection = false;
    AssignArguments assign;
    DataArguments data;
    std::function<int(std::ostream&)> run;
};

// The program's description of its command line, with what the parse fills in.
struct Parser
{
    std::string command;  // the command whose options were described, when not all were
    CommandLine line;
    CLI::App app{"Finds serial-to-Ethernet converters, reads and changes their settings, applies profiles and writes "
                 "firmware.",
                 "velmora"};
};

// The keys `set` takes, each with its choices.
std::string KeysText()
{
    std::string text = "Keys:";
    for (const SettingKey& key : SettingKeys())
    {
        text += std::string("\n  ") + key.name;
        for (size_t i = 0; i < key.choices.size(); ++i)
            text += (i == 0 ? "  " : " | ") + key.choices[i];
    }
    return text;
}

// Every command takes the common options, before or after its own arguments.
void AddCommonOptions(CLI::App* command, CommandOptions& options)
{
    command->add_flag("--json", options.json, "Print one JSON document on standard output");
    command->add_flag("-v,--verbose", options.verbose, "Also print the device layer's progress lines");
    command
        ->add_option("--tcp", options.tcp,
                     "Reach devices over TCP connections instead of broadcasting: to one host, every address "
                     "of a CIDR block (10.1.2.0/24) or of a range (10.1.2.10-10.1.2.60), all tried at once; "
                     "port 1982 unless :PORT follows; repeatable")
        ->type_name("ADDRESSES[:PORT]")
        ->allow_extra_args(false);
    command
        ->add_option("--connect-timeout", options.connectTimeoutMs,
                     "Give up each connection attempt after MS milliseconds (default 1000 for the addresses of "
                     "a block or range, 10000 for a single host)")
        ->type_name("MS")
        ->check(CLI::Range(1, 600000));
    command->add_flag("-y,--yes", options.yes,
                      "Do not ask for confirmation; needed for --tcp with more than 4096 addresses");
    command
        ->add_option("--password-file", options.passwordFile,
                     "Read the device password from the first line of FILE (else VELMORA_PASSWORD, else a "
                     "prompt on a terminal)")
        ->type_name("FILE");
}

// For the commands that reset what they wrote.
void AddVerifyOptions(CLI::App* command, CommandOptions& options)
{
    command->add_flag("--no-verify", options.noVerify,
                      "Do not wait for a reset device to answer again and read back what was written");
    command
        ->add_option("--verify-timeout", options.verifyTimeoutSeconds,
                     "Wait up to SECONDS for the reset devices to answer again (default 30)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 600.0));
}

void AddWriteOptions(CLI::App* command, CommandOptions& options)
{
    command->add_flag("--no-reset", options.noReset, "Do not reset the device after writing");
    AddVerifyOptions(command, options);
    command
        ->add_option("--new-password-file", options.newPasswordFile,
                     "Give the device a new password, read from the first line of FILE (else "
                     "VELMORA_NEW_PASSWORD); turns password protection on")
        ->type_name("FILE");
}

// How the data commands reach the device's serial line, when not as its settings say.
void AddDataPathOptions(CLI::App* command, DataArguments& data)
{
    command
        ->add_option("--mode", data.mode,
                     "Use this working mode's path: tcp-server, tcp-client, tcp-auto, udp, "
                     "multicast (default: the device's)")
        ->type_name("MODE");
    command->add_option("--peer", data.peer, "Connect or send to ADDR:PORT instead of the device's address and port")
        ->type_name("ADDR:PORT");
    command->add_option("--local-port", data.localPort, "Listen or receive on this port of this PC")
        ->type_name("PORT")
        ->check(CLI::Range(1, 65535));
    command
        ->add_option("--wait", data.waitMs,
                     "Wait at most MS milliseconds for the connection or for the device to connect (default 10000)")
        ->type_name("MS")
        ->check(CLI::Range(1, 3600000));
}

// The word that names the command: the first that is neither an option of the program's
// own nor the value of one; empty when there is none.
std::string CommandWord(const CLI::App& app, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word == "--")
            break;
        if (word.size() < 2 || word[0] != '-')
            return word;
        const CLI::Option* option = word.find('=') == std::string::npos ? app.get_option_no_throw(word) : nullptr;
        if (option && option->get_expected_min() > 0)
            ++i;
    }
    return {};
}

// The program's options and its commands, and each command's own options and what it runs:
// of every command, or else of the one the command line names. CLI11 makes several objects
// and strings for every option, a noticeable part of a short run, which needs only its own
// command's.
std::unique_ptr<Parser> DescribeCommandLine(int argc, char** argv, bool everyCommand)
{
    auto parser = std::make_unique<Parser>();
    CLI::App& app = parser->app;
    CommandLine& line = parser->line;
    CommandOptions& options = line.options;
    app.footer(kExitCodesText);
    app.require_subcommand(1);
    app.set_version_flag("--version", "velmora " VELMORA_VERSION, "Print the version and exit");
    AddCommonOptions(&app, options);
    if (!everyCommand)
        parser->command = CommandWord(app, argc, argv);

    struct Command
    {
        const char* name;
        const char* description;
        std::function<void(CLI::App*)> describe;
    };
    const Command commands[] = {
        {"search", "List the devices found: ID, model, name, IP, MAC",
         [&](CLI::App* command) {
             command->callback([&] { line.run = [&](std::ostream& out) { return RunSearch(options, out); }; });
         }},
        {"show", "Print every setting and status value of a device",
         [&](CLI::App* command) {
             command->add_option("ID", line.id, "Device ID as listed by search")->required();
             command->callback([&] { line.run = [&](std::ostream& out) { return RunShow(options, line.id, out); }; });
         }},
        {"set", "Change settings of a device, then reset it",
         [&](CLI::App* command) {
             command->add_option("ID", line.id, "Device ID")->required();
             command->add_option("KEY=VALUE", line.assignments, "Settings to change; the keys are listed below")
                 ->required();
             command->add_flag("--dry-run", line.dryRun, "Show what would change and write nothing");
             AddWriteOptions(command, options);
             command->footer(KeysText() + "\n\n" + command->get_footer());
             command->callback([&] {
                 line.run = [&](std::ostream& out) {
                     return RunSet(options, line.id, line.assignments, line.dryRun, out);
                 };
             });
         }},
        {"reset", "Restart a device",
         [&](CLI::App* command) {
             command->add_option("ID", line.id, "Device ID")->required();
             command->callback(
                 [&] { line.run = [&](std::ostream& out) { return RunReset(options, line.id, false, out); }; });
         }},
        {"factory-default", "Return a device to its factory settings",
         [&](CLI::App* command) {
             command->add_option("ID", line.id, "Device ID")->required();
             command->callback(
                 [&] { line.run = [&](std::ostream& out) { return RunReset(options, line.id, true, out); }; });
         }},
        {"export", "Print a device's settings as a profile",
         [&](CLI::App* command) {
             command->add_option("ID", line.id, "Device ID")->required();
             command->add_flag("--include-ip", line.includeIp,
                               "Also export DHCP, IP address, net mask, gateway and DNS");
             command->add_flag("--include-password-protection", line.includePasswordProtection,
                               "Also export whether password protection is on: applied, the profile switches it "
                               "on or off");
             command->callback([&] {
                 line.run = [&](std::ostream& out) {
                     return RunExport(options, line.id, line.includeIp, line.includePasswordProtection, out);
                 };
             });
         }},
        {"apply", "Write a profile into devices, one after the other",
         [&](CLI::App* command) {
             command->add_option("FILE", line.file, "Profile written by export; - reads it from standard input")
                 ->required();
             command->add_option("ID", line.ids, "Device IDs");
             command->add_flag("--all", line.all, "Every device found");
             command->add_flag("--allow-protection-off", options.allowProtectionOff,
                               "Apply a profile that switches password protection off (\"password-protection\": "
                               "\"Disabled\"); refused without it");
             command->add_flag("--dry-run", line.dryRun, "Show what would change on each device and write nothing");
             AddWriteOptions(command, options);
             command->callback([&] {
                 line.run = [&](std::ostream& out) {
                     return RunApply(options, line.file, line.ids, line.all, line.dryRun, out);
                 };
             });
         }},
        {"assign", "Give devices consecutive IP addresses with DHCP off, then reset them",
         [&](CLI::App* command) {
             AssignArguments& assign = line.assign;
             command->add_option("--start", assign.start, "The first address")->required()->type_name("ADDR");
             command->add_option("--netmask", assign.netmask, "Net mask of the new addresses")
                 ->default_val("255.255.255.0")
                 ->type_name("MASK");
             command->add_option("--gateway", assign.gateway, "Gateway (else each device keeps its own)")
                 ->type_name("ADDR");
             command->add_option("--dns", assign.dns, "DNS server (else each device keeps its own)")->type_name("ADDR");
             command->add_option("ID", assign.ids, "Device IDs, in the order of their new addresses");
             command->add_flag("--duplicates", assign.duplicates,
                               "Every device whose address another device holds as well, in ID order");
             command->add_flag("--dry-run", assign.dryRun,
                               "Show the addresses each device would get and write nothing");
             AddVerifyOptions(command, options);
             command->callback(
                 [&] { line.run = [&](std::ostream& out) { return RunAssign(options, line.assign, out); }; });
         }},
        {"firmware", "Write a firmware image through a serial port",
         [&](CLI::App* command) {
             command->add_option("--port", line.port, "Serial port device, such as /dev/ttyUSB0")
                 ->required()
                 ->type_name("PATH");
             command->add_option("FILE", line.file, "Firmware image")->required();
             // Taken only to be refused in so many words: firmware reaches no device over the network.
             command->add_option("--tcp", options.tcp)->group("")->allow_extra_args(false);
             command->add_option("--connect-timeout", options.connectTimeoutMs)->group("");
             command->callback([&] {
                 line.run = [&](std::ostream& out) { return RunFirmware(options, line.port, line.file, out); };
             });
         }},
        // The commands that carry serial bytes.
        {"terminal", "Join standard input and output to a device's serial line",
         [&](CLI::App* command) {
             command->add_option("ID", line.id, "Device ID")->required();
             AddDataPathOptions(command, line.data);
             command->add_flag("--hex", line.data.hex, "Print what arrives as a hexadecimal dump");
             command
                 ->add_option("--linger", line.data.lingerMs,
                              "After the end of standard input, wait MS milliseconds of quiet for what is still "
                              "coming (default 1000)")
                 ->type_name("MS")
                 ->check(CLI::Range(0, 600000));
             command->callback(
                 [&] { line.run = [&](std::ostream&) { return RunTerminal(options, line.id, line.data); }; });
         }},
        {"link-test", "Send a pattern through a loopback plug on a device's serial port and check what comes back",
         [&](CLI::App* command) {
             command->add_option("ID", line.id, "Device ID")->required();
             AddDataPathOptions(command, line.data);
             command
                 ->add_option("--bytes", line.data.bytes,
                              "Bytes of the pattern (default: what the line carries in five seconds)")
                 ->type_name("N")
                 ->check(CLI::Range(static_cast<size_t>(1), static_cast<size_t>(1) << 30));
             command
                 ->add_option("--serial-port", line.data.serialPort,
                              "The device's serial port is wired to this port of this PC: test each way on its own")
                 ->type_name("PATH");
             command->add_option("--probes", line.data.probes, "Round trips of small probes (default 100)")
                 ->type_name("N")
                 ->check(CLI::Range(0, 100000));
             command->callback(
                 [&] { line.run = [&](std::ostream& out) { return RunLinkTest(options, line.id, line.data, out); }; });
         }},
        {"tty", "Open a pseudo-terminal joined to a device's serial line, for other serial programs",
         [&](CLI::App* command) {
             command->add_option("ID", line.id, "Device ID")->required();
             AddDataPathOptions(command, line.data);
             command->add_option("--link", line.data.link, "Also make PATH a symbolic link to the pseudo-terminal")
                 ->type_name("PATH");
             command->add_flag("--follow-line-settings", line.data.followLineSettings,
                               "Write the baud rate and frame format the program sets to the device (it restarts)");
             command->callback([&] { line.run = [&](std::ostream&) { return RunTty(options, line.id, line.data); }; });
         }},
    };
    for (const Command& command : commands)
    {
        CLI::App* subcommand = app.add_subcommand(command.name, command.description);
        if (!everyCommand && command.name != parser->command)
            continue;
        subcommand->footer(kExitCodesText);
        command.describe(subcommand);
        // Firmware reaches no device over the network.
        if (std::string(command.name) != "firmware")
            AddCommonOptions(subcommand, options);
        else
            subcommand->add_flag("--json", options.json, "Print one JSON document on standard output");
    }
    return parser;
}

// Whether the command line was parsed as naming `command`.
bool Chose(const CLI::App& app, const std::string& command)
{
    const auto chosen = app.get_subcommands();
    return chosen.size() == 1 && chosen.front()->get_name() == command;
}

}  // namespace

int main(int argc, char** argv)
{
    KeepSecretsOutOfCoreDumps();
    ProtectStandardStreams();
    wxInitializer initializer;
    if (!initializer.IsOk())
    {
        std::cerr << "velmora: cannot initialise wxWidgets" << std::endl;
        return kExitDeviceError;
    }

    // First with the options of the command named alone. Anything but that command parsed
    // (--help, a mistake, a word taken for the command that was none) is parsed again with
    // every command described, so that what is printed is what the whole description says.
    std::unique_ptr<Parser> parser = DescribeCommandLine(argc, argv, false);
    bool parsed = false;
    try
    {
        parser->app.parse(argc, argv);
        parsed = Chose(parser->app, parser->command);
    }
    catch (const CLI::CallForVersion& version)
    {
        return parser->app.exit(version);
    }
    catch (const CLI::ParseError&)
    {
    }
    if (!parsed)
    {
        parser = DescribeCommandLine(argc, argv, true);
        try
        {
            parser->app.parse(argc, argv);
        }
        catch (const CLI::ParseError& error)
        {
            // --help and --version
            if (error.get_exit_code() == 0)
                return parser->app.exit(error);
            SayError(ParseErrorText(parser->app, error));
            // The flag itself may not have been parsed yet.
            if (std::find(argv + 1, argv + argc, std::string("--json")) != argv + argc)
                PrintDocument(std::cout, {{"error", LastErrorSaid()}, {"exit-code", kExitUsage}});
            return kExitUsage;
        }
    }

    const CommandLine& line = parser->line;
    SetVerbose(line.options.verbose);
    std::ostringstream out;
    int code = line.run(out);
    // Stopped by a signal: the report so far is printed, the exit code says which signal.
    if (StopRequested())
        code = kExitStopped + StopSignal();
    // Without its sockets nothing could be reached: that is the result, not what followed.
    if (!LibraryFailure().empty())
    {
        code = kExitDeviceError;
        out.str("");
    }
    // A target not reached fails a run that did all it could with the others.
    if (code == kExitOk && !UnreachableTargets().empty())
        code = kExitDeviceError;
    // With --json, standard output holds one document even when the command failed.
    if (line.options.json && out.str().empty())
    {
        nlohmann::json document = {{"error", LibraryFailure().empty() ? LastErrorSaid() : LibraryFailure()},
                                   {"exit-code", code}};
        if (!UnreachableTargets().empty() || SilentAddresses() > 0)
            document.update(ReachJson());
        PrintDocument(out, document);
    }
    std::cout << out.str() << std::flush;
    return code;
}
