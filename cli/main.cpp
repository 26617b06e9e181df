// velmora: finds, reads, configures and updates the converters from the command line.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <wx/init.h>

#include "Commands.h"
#include "Connections.h"
#include "Console.h"
#include "ExitCodes.h"

namespace {

constexpr const char* kExitCodesText =
    "Exit codes: 0 success, 1 device error or a --tcp target not reached, 2 usage error, 3 device not found or "
    "time-out, 4 password missing or wrong, 130 apply or assign interrupted.";

// What a command line that cannot be parsed is told.
std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& error)
{
    // An unknown command reaches CLI11 as a stray word beside a missing command.
    if (app.get_subcommands().empty() && !app.remaining().empty())
        return "unknown command \"" + app.remaining().front() + "\"; velmora --help lists the commands";
    return std::string(error.what()) + "; velmora --help tells more";
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk())
    {
        std::cerr << "velmora: cannot initialise wxWidgets" << std::endl;
        return kExitDeviceError;
    }

    CLI::App app("Finds serial-to-Ethernet converters, reads and changes their settings, "
                 "applies profiles and writes firmware.",
                 "velmora");
    app.footer(kExitCodesText);
    app.require_subcommand(1);
    app.set_version_flag("--version", "velmora " VELMORA_VERSION, "Print the version and exit");

    CommandOptions options;
    // Every command takes the common options, before or after its own arguments.
    auto addCommonOptions = [&](CLI::App* command) {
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
    };
    addCommonOptions(&app);

    std::string id;
    std::vector<std::string> assignments;
    std::vector<std::string> ids;
    std::string file;
    std::string port;
    bool all = false;
    bool dryRun = false;
    bool includeIp = false;
    std::function<int(std::ostream&)> run;

    CLI::App* search = app.add_subcommand("search", "List the devices found: ID, model, name, IP, MAC");
    search->callback([&] { run = [&](std::ostream& out) { return RunSearch(options, out); }; });

    CLI::App* show = app.add_subcommand("show", "Print every setting and status value of a device");
    show->add_option("ID", id, "Device ID as listed by search")->required();
    show->callback([&] { run = [&](std::ostream& out) { return RunShow(options, id, out); }; });

    auto addWriteOptions = [&](CLI::App* command) {
        command->add_flag("--no-reset", options.noReset, "Do not reset the device after writing");
        command
            ->add_option("--new-password-file", options.newPasswordFile,
                         "Give the device a new password, read from the first line of FILE (else "
                         "VELMORA_NEW_PASSWORD); turns password protection on")
            ->type_name("FILE");
    };
    CLI::App* set = app.add_subcommand("set", "Change settings of a device, then reset it");
    set->add_option("ID", id, "Device ID")->required();
    set->add_option("KEY=VALUE", assignments, "Settings to change (see velmora(1) for the keys)")->required();
    set->add_flag("--dry-run", dryRun, "Show what would change and write nothing");
    addWriteOptions(set);
    set->callback([&] { run = [&](std::ostream& out) { return RunSet(options, id, assignments, dryRun, out); }; });

    CLI::App* reset = app.add_subcommand("reset", "Restart a device");
    reset->add_option("ID", id, "Device ID")->required();
    reset->callback([&] { run = [&](std::ostream& out) { return RunReset(options, id, false, out); }; });

    CLI::App* factory = app.add_subcommand("factory-default", "Return a device to its factory settings");
    factory->add_option("ID", id, "Device ID")->required();
    factory->callback([&] { run = [&](std::ostream& out) { return RunReset(options, id, true, out); }; });

    CLI::App* exportCommand = app.add_subcommand("export", "Print a device's settings as a profile");
    exportCommand->add_option("ID", id, "Device ID")->required();
    exportCommand->add_flag("--include-ip", includeIp, "Also export DHCP, IP address, net mask, gateway and DNS");
    exportCommand->callback([&] { run = [&](std::ostream& out) { return RunExport(options, id, includeIp, out); }; });

    CLI::App* apply = app.add_subcommand("apply", "Write a profile into devices, one after the other");
    apply->add_option("FILE", file, "Profile written by export")->required();
    apply->add_option("ID", ids, "Device IDs");
    apply->add_flag("--all", all, "Every device found");
    apply->add_flag("--dry-run", dryRun, "Show what would change on each device and write nothing");
    addWriteOptions(apply);
    apply->callback([&] { run = [&](std::ostream& out) { return RunApply(options, file, ids, all, dryRun, out); }; });

    AssignArguments assignArguments;
    CLI::App* assign =
        app.add_subcommand("assign", "Give devices consecutive IP addresses with DHCP off, then reset them");
    assign->add_option("--start", assignArguments.start, "The first address")->required()->type_name("ADDR");
    assign->add_option("--netmask", assignArguments.netmask, "Net mask of the new addresses")
        ->default_val("255.255.255.0")
        ->type_name("MASK");
    assign->add_option("--gateway", assignArguments.gateway, "Gateway (else each device keeps its own)")
        ->type_name("ADDR");
    assign->add_option("--dns", assignArguments.dns, "DNS server (else each device keeps its own)")->type_name("ADDR");
    assign->add_option("ID", assignArguments.ids, "Device IDs, in the order of their new addresses");
    assign->add_flag("--duplicates", assignArguments.duplicates,
                     "Every device whose address another device holds as well, in ID order");
    assign->add_flag("--dry-run", assignArguments.dryRun, "Show the addresses each device would get and write nothing");
    assign->callback([&] { run = [&](std::ostream& out) { return RunAssign(options, assignArguments, out); }; });

    CLI::App* firmware = app.add_subcommand("firmware", "Write a firmware image through a serial port");
    firmware->add_option("--port", port, "Serial port device, such as /dev/ttyUSB0")->required()->type_name("PATH");
    firmware->add_option("FILE", file, "Firmware image")->required();
    firmware->callback([&] { run = [&](std::ostream& out) { return RunFirmware(options, port, file, out); }; });

    for (CLI::App* command : app.get_subcommands({}))
    {
        command->footer(kExitCodesText);
        if (command != firmware)
            addCommonOptions(command);
        else
            command->add_flag("--json", options.json, "Print one JSON document on standard output");
    }

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // --help and --version
        if (error.get_exit_code() == 0)
            return app.exit(error);
        SayError(ParseErrorText(app, error));
        // The flag itself may not have been parsed yet.
        if (std::find(argv + 1, argv + argc, std::string("--json")) != argv + argc)
            PrintDocument(std::cout, {{"error", LastErrorSaid()}, {"exit-code", kExitUsage}});
        return kExitUsage;
    }

    InstallLogSink(options.verbose);
    std::ostringstream out;
    int code = run(out);
    // A target not reached fails a run that did all it could with the others.
    if (code == kExitOk && !UnreachableTargets().empty())
        code = kExitDeviceError;
    // With --json, standard output holds one document even when the command failed.
    if (options.json && out.str().empty())
    {
        nlohmann::json document = {{"error", LastErrorSaid()}, {"exit-code", code}};
        if (!UnreachableTargets().empty() || SilentAddresses() > 0)
            document.update(ReachJson());
        PrintDocument(out, document);
    }
    std::cout << out.str() << std::flush;
    return code;
}
