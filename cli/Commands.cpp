#include "Commands.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "Assignment.h"
#include "Connections.h"
#include "Console.h"
#include "Device.h"
#include "DeviceSettings.h"
#include "ExitCodes.h"
#include "FirmwareUpload.h"
#include "Operations.h"
#include "Password.h"
#include "Profile.h"
#include "SettingKeys.h"

using nlohmann::json;

namespace {

const std::vector<KeyGroup> kAllGroups = {KeyGroup::Identity, KeyGroup::Network, KeyGroup::Serial, KeyGroup::Socket,
                                          KeyGroup::Device};

constexpr const char* kStatusKeys[StatusValueCount] = {
    "name", "model", "serial-number", "firmware-version", "power-up-time", "serial-bytes-sent", "serial-bytes-received",
};

std::string Text(const wxString& text) { return std::string(text.utf8_str()); }

std::string Serial(DeviceId id) { return Text(Device(id).GetSerialNumber()); }

json DeviceJson(DeviceId id) { return {{"id", id}, {"serial", Serial(id)}}; }

// A device ID from the command line; false after saying why it is none.
bool ParseIdArgument(const std::string& text, DeviceId& id)
{
    const std::optional<DeviceId> parsed = ParseDeviceId(text);
    if (!parsed)
        SayError("\"" + text +
                 "\" is not a device ID (a number from 0 to 4294967295, or the negative serial number search shows "
                 "for one above 2147483647)");
    id = parsed.value_or(0);
    return parsed.has_value();
}

// Device IDs from the command line, in their order; false after saying why one is none.
bool ParseIdArguments(const std::vector<std::string>& texts, std::vector<DeviceId>& ids)
{
    for (const std::string& text : texts)
    {
        DeviceId id = 0;
        if (!ParseIdArgument(text, id))
            return false;
        ids.push_back(id);
    }
    return true;
}

// Opens the transport for the one device a command names; the device itself is addressed
// directly, without a search.
int Reach(const CommandOptions& options, const std::string& idText, DeviceId& id)
{
    if (!ParseIdArgument(idText, id))
        return kExitUsage;
    return OpenTransport(options.tcp, {options.connectTimeoutMs, options.yes});
}

// Reads every setting; a failure (reported) gives the exit code. With `notFound`, these are
// the first requests to a device named on the command line, and one that never answers is
// reported as not found and sets it.
int ReadSettings(Device& device, DeviceSettings& settings, bool* notFound)
{
    FirstContact contact(device.GetId(), notFound != nullptr);
    try
    {
        if (ReadDeviceSettings(device, settings) == ReadResult::Ok)
            return kExitOk;
        return kExitDeviceError;
    }
    catch (int)
    {
        if (contact.NotFound())
        {
            *notFound = true;
            return kExitNotFound;
        }
        SayError("Get device parameter error.");
        return DeviceFailureCode();
    }
}

// Reaches the device a command names and reads its settings.
int ReachAndRead(const CommandOptions& options, const std::string& idText, DeviceId& id, DeviceSettings& settings)
{
    if (const int code = Reach(options, idText, id))
        return code;
    Device device(id);
    bool notFound = false;
    return ReadSettings(device, settings, &notFound);
}

// Unlocks and writes; the report goes into `report` (written, not-written, reset, error).
// Once an interrupt was asked for nothing more is written (kExitInterrupted), but a commit
// under way is finished.
int Commit(Device& device, const DeviceSettings& settings, const DeviceSettings& loaded, PasswordSource& passwords,
           bool reset, json& report)
{
    const int unlocked = Unlock(device, passwords, false);
    // Also when Ctrl-C ended the password prompt.
    if (InterruptRequested())
        return kExitInterrupted;
    if (unlocked != kExitOk)
        return unlocked;
    const CommitReport done = CommitSettings(device, settings, &loaded, reset);
    report.update({{"written", done.written}, {"not-written", done.notWritten}, {"reset", done.reset}});
    if (done.result.Ok())
        return kExitOk;
    // The device layer has said what was written and what was not.
    report["error"] = Text(done.result.message);
    return ExitCodeOf(done.result);
}

// A device's report for people: its result, then each change from and to.
void PrintReport(std::ostream& out, const json& report)
{
    out << ValueText(report["serial"]) << ": " << ValueText(report["result"])
        << (report.contains("error") ? ": " + ValueText(report["error"]) : "") << "\n";
    for (const json& change : report.value("changes", json::array()))
        out << "  " << ValueText(change["key"]) << ": " << ValueText(change["from"]) << " -> "
            << ValueText(change["to"]) << "\n";
}

// For the commands that go device by device: whether a device failed or was not found.
bool AnyFailed(const json& reports)
{
    return std::any_of(reports.begin(), reports.end(), [](const json& report) {
        return report["result"] == "failed" || report["result"] == "not-found";
    });
}

// Says how many devices were left after Ctrl-C; true when it was pressed.
bool SayIfInterrupted(const json& reports)
{
    if (!InterruptRequested())
        return false;
    const auto notAttempted = std::count_if(reports.begin(), reports.end(),
                                            [](const json& report) { return report["result"] == "not-attempted"; });
    SayError("interrupted; " + std::to_string(notAttempted) + " devices were not attempted");
    return true;
}

void PrintSettingsTable(std::ostream& out, const DeviceSettings& settings)
{
    for (const SettingKey& key : SettingKeys())
        out << "  " << std::left << std::setw(24) << key.name << ValueText(key.get(settings)) << "\n";
}

class FirmwareProgress : public UploadProgress
{
public:
    explicit FirmwareProgress(bool bar) : drawBar(bar) {}
    ~FirmwareProgress() override
    {
        if (drawBar && started)
            std::cerr << std::endl;
    }

    void Started(size_t blockCount, const std::string& text) override
    {
        totalBlocks = blockCount;
        started = true;
        Show(0, text);
    }

    void BlockAccepted(size_t blocksDone, const std::string& text) override
    {
        if (text != shown)
            Show(blocksDone, text);
    }

private:
    void Show(size_t blocksDone, const std::string& text)
    {
        shown = text;
        if (!drawBar)
        {
            std::cerr << text << std::endl;
            return;
        }
        constexpr size_t kWidth = 40;
        const size_t filled = totalBlocks ? kWidth * blocksDone / totalBlocks : kWidth;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] " << text
                  << std::flush;
    }

    bool drawBar;
    bool started = false;
    size_t totalBlocks = 0;
    std::string shown;
};

}  // namespace

void PrintDocument(std::ostream& out, const json& document)
{
    // Texts from the command line need not be UTF-8; the document is printed all the same.
    out << document.dump(2, ' ', false, json::error_handler_t::replace) << std::endl;
}

json ReachJson()
{
    json list = json::array();
    for (const UnreachableTarget& target : UnreachableTargets())
        list.push_back({{"target", target.target}, {"error", target.error}});
    return {{"unreachable", list}, {"silent", SilentAddresses()}};
}

int RunSearch(const CommandOptions& options, std::ostream& out)
{
    const int transport = OpenTransport(options.tcp, {options.connectTimeoutMs, options.yes});
    if (transport == kExitUsage)
        return transport;
    // Where nothing could be reached nothing is searched, and the lists stay empty.
    const std::vector<DeviceId> ids = transport == kExitOk ? SearchDeviceIds() : std::vector<DeviceId>();
    if (ids.empty())
        SayError("No device found!");
    const Identities identities = IdentifyDevices(ids);
    const std::vector<SharedAddress> sharedAddresses = FindSharedAddresses(identities.listed);
    std::vector<bool> shared(identities.listed.size(), false);
    for (const SharedAddress& address : sharedAddresses)
    {
        for (size_t holder : address.holders)
            shared[holder] = true;
    }
    json devices = json::array();
    std::ostringstream table;
    for (size_t index = 0; index < identities.listed.size(); ++index)
    {
        const DeviceIdentity& identity = identities.listed[index];
        const std::array<std::string, 4> cells{Text(identity.model), Text(identity.name), Text(identity.ipAddress),
                                               Text(identity.macAddress)};
        json entry = DeviceJson(identity.id);
        entry.update({{"model", cells[0]},
                      {"name", cells[1]},
                      {"ip", cells[2]},
                      {"mac", cells[3]},
                      {"duplicate-ip", static_cast<bool>(shared[index])},
                      {"duplicate-id", DevicesSharingId(identity.id) > 0}});
        devices.push_back(entry);
        // The devices answering as one ID show as one row, marked: their answers mix.
        table << std::left << std::setw(12) << Serial(identity.id) << std::setw(12) << Printable(cells[0])
              << std::setw(24) << Printable(cells[1]) << std::setw(17) << cells[2] << cells[3]
              << (DevicesSharingId(identity.id) > 0 ? " !ID" : "") << (shared[index] ? " !" : "") << "\n";
    }
    for (const SharedAddress& address : sharedAddresses)
        SayInfo(std::to_string(address.holders.size()) + " devices share " + Text(address.ipAddress));
    for (const DeviceIdentity& identity : identities.listed)
    {
        if (const int sharing = DevicesSharingId(identity.id))
            SayInfo(std::to_string(sharing) + " devices answer as ID " + Serial(identity.id));
    }
    json failed = json::array();
    for (const IdentifyFailure& failure : identities.failed)
    {
        json entry = DeviceJson(failure.id);
        entry["error"] = Text(failure.result.message);
        failed.push_back(entry);
    }
    if (options.json)
    {
        json document = {{"devices", devices}, {"failed", failed}};
        document.update(ReachJson());
        if (DevicesLeftOut() > 0)
            document["overflow"] = DevicesLeftOut();
        PrintDocument(out, document);
    }
    else
    {
        out << std::left << std::setw(12) << "ID" << std::setw(12) << "MODEL" << std::setw(24) << "NAME"
            << std::setw(17) << "IP"
            << "MAC\n"
            << table.str();
    }
    if (ids.empty())
        return kExitNotFound;
    SayInfo(std::to_string(devices.size()) + " devices found");
    return failed.empty() && DevicesLeftOut() == 0 ? kExitOk : kExitDeviceError;
}

int RunShow(const CommandOptions& options, const std::string& idText, std::ostream& out)
{
    DeviceId id = 0;
    if (const int code = Reach(options, idText, id))
        return code;
    Device device(id);
    DeviceStatus status;
    {
        FirstContact contact(id, true);
        try
        {
            ReadDeviceStatus(device, status);
        }
        catch (int)
        {
            if (contact.NotFound())
                return kExitNotFound;
            SayError("Refresh status page error.");
            return DeviceFailureCode();
        }
    }
    DeviceSettings settings;
    if (const int code = ReadSettings(device, settings, nullptr))
        return code;

    json statusJson = json::object();
    for (int i = 0; i < StatusValueCount; ++i)
        statusJson[kStatusKeys[i]] = Text(status.values[i]);
    json connections = json::array();
    for (size_t i = 0; i < status.connections.addresses.size(); ++i)
        connections.push_back(
            {{"address", Text(status.connections.addresses[i])}, {"port", Text(status.connections.ports[i])}});
    if (options.json)
    {
        json document = DeviceJson(id);
        document.update(
            {{"settings", SettingsToJson(settings, kAllGroups)}, {"status", statusJson}, {"connections", connections}});
        document.update(ReachJson());
        PrintDocument(out, document);
        return kExitOk;
    }
    out << "Device " << Serial(id) << "\nStatus:\n";
    for (int i = 0; i < StatusValueCount; ++i)
        out << "  " << std::left << std::setw(24) << kStatusKeys[i] << Printable(Text(status.values[i])) << "\n";
    out << "Connections:\n";
    for (const json& connection : connections)
        out << "  " << ValueText(connection["address"]) << ":" << ValueText(connection["port"]) << "\n";
    out << "Settings:\n";
    PrintSettingsTable(out, settings);
    return kExitOk;
}

int RunSet(const CommandOptions& options, const std::string& idText, const std::vector<std::string>& assignments,
           bool dryRun, std::ostream& out)
{
    KeyValues values;
    for (const std::string& text : assignments)
    {
        const auto assignment = ParseAssignment(text);
        if (!assignment)
        {
            SayError("\"" + text + "\" is not KEY=VALUE");
            return kExitUsage;
        }
        values.push_back(*assignment);
    }
    std::optional<wxString> newPassword;
    if (!NewPassword(options.newPasswordFile, newPassword))
        return kExitUsage;
    if (std::optional<ValueProblem> problem = PrecheckValues(values, newPassword))
    {
        SayError(problem->Message());
        return kExitUsage;
    }
    PasswordSource passwords;
    if (!passwords.Load(options.passwordFile))
        return kExitUsage;

    DeviceId id = 0;
    DeviceSettings settings;
    if (const int code = ReachAndRead(options, idText, id, settings))
        return code;
    const DeviceSettings loaded = settings;
    if (const std::optional<std::string> refusal = MergeValues(settings, values, newPassword))
    {
        SayError(*refusal);
        return kExitUsage;
    }
    json document = DeviceJson(id);
    document["changes"] = SettingChanges(loaded, settings, newPassword.has_value());
    if (dryRun)
    {
        document.update({{"result", document["changes"].empty() ? "unchanged" : "would-change"},
                         {"written", json::array()},
                         {"not-written", json::array()},
                         {"reset", false}});
        document.update(ReachJson());
        if (options.json)
            PrintDocument(out, document);
        else
            PrintReport(out, document);
        return kExitOk;
    }
    Device device(id);
    const int code = Commit(device, settings, loaded, passwords, !options.noReset, document);
    if (code == kExitOk)
        SayInfo(Serial(id) + ": settings written" + (options.noReset ? "" : ", device reset"));
    if (options.json && document.contains("written"))
    {
        document["result"] = code == kExitOk ? "written" : "failed";
        document.update(ReachJson());
        PrintDocument(out, document);
    }
    return code;
}

int RunReset(const CommandOptions& options, const std::string& idText, bool factoryDefault, std::ostream& out)
{
    if (!options.yes && !StdinIsTerminal())
    {
        SayError("confirm with --yes when not asked on a terminal");
        return kExitUsage;
    }
    PasswordSource passwords;
    if (!passwords.Load(options.passwordFile))
        return kExitUsage;
    DeviceId id = 0;
    if (const int code = Reach(options, idText, id))
        return code;
    Device device(id);
    if (const int code = Unlock(device, passwords, true))
        return code;
    const std::string question = factoryDefault ? "Reset all settings of " + Serial(id) + " to factory default?"
                                                : "Reset device " + Serial(id) + "?";
    if (!options.yes && !Confirm(question))
    {
        SayError("nothing was done");
        return kExitUsage;
    }
    if (const Result restarted = RestartDevice(device, factoryDefault); !restarted.Ok())
        return ExitCodeOf(restarted);
    const char* result = factoryDefault ? "factory-default" : "reset";
    SayInfo(Serial(id) + ": " + result);
    if (options.json)
    {
        json document = DeviceJson(id);
        document["result"] = result;
        document.update(ReachJson());
        PrintDocument(out, document);
    }
    return kExitOk;
}

int RunExport(const CommandOptions& options, const std::string& idText, bool includeIp, std::ostream& out)
{
    DeviceId id = 0;
    DeviceSettings settings;
    if (const int code = ReachAndRead(options, idText, id, settings))
        return code;
    // The profile alone, so that apply takes it as it is; unreachable targets were said
    // on standard error and show in the exit code.
    PrintDocument(out, MakeProfile(settings, includeIp));
    return kExitOk;
}

int RunApply(const CommandOptions& options, const std::string& profileFile, const std::vector<std::string>& idTexts,
             bool all, bool dryRun, std::ostream& out)
{
    if (all == !idTexts.empty())
    {
        SayError("apply needs device IDs or --all, not both");
        return kExitUsage;
    }
    std::vector<DeviceId> wanted;
    if (!ParseIdArguments(idTexts, wanted))
        return kExitUsage;
    const auto profile = ReadProfileFile(profileFile);
    if (const auto* problem = std::get_if<std::string>(&profile))
    {
        SayError(profileFile + ": " + *problem);
        return kExitUsage;
    }
    const KeyValues& values = std::get<KeyValues>(profile);
    std::optional<wxString> newPassword;
    if (!NewPassword(options.newPasswordFile, newPassword))
        return kExitUsage;
    if (std::optional<ValueProblem> problem = PrecheckValues(values, newPassword))
    {
        SayError(profileFile + ": " + problem->Message());
        return kExitUsage;
    }
    if (SetsIpAddress(values) && (all || wanted.size() > 1))
    {
        SayError(profileFile + ": a profile with an IP address goes to one device only");
        return kExitUsage;
    }
    PasswordSource passwords;
    if (!passwords.Load(options.passwordFile))
        return kExitUsage;

    // From here Ctrl-C stops between devices: no device is left half written, and the
    // report says how far the run got.
    InterruptGuard interruptGuard;
    if (const int code = OpenTransport(options.tcp, {options.connectTimeoutMs, options.yes}))
        return code;
    // Named devices are addressed directly; only --all needs the list a search gives.
    const std::vector<DeviceId> targets = all ? SearchDeviceIds() : wanted;
    if (all && targets.empty())
        SayError("No device found!");
    size_t notFoundCount = 0;
    json reports = json::array();
    for (DeviceId id : targets)
    {
        json report = DeviceJson(id);
        if (InterruptRequested())
        {
            report["result"] = "not-attempted";
            reports.push_back(report);
            continue;
        }
        Device device(id);
        DeviceSettings settings;
        bool notFound = false;
        int code = ReadSettings(device, settings, all ? nullptr : &notFound);
        if (notFound)
        {
            ++notFoundCount;
            report.update({{"result", "not-found"}, {"error", "not found"}});
            reports.push_back(report);
            continue;
        }
        const DeviceSettings loaded = settings;
        std::optional<std::string> refusal;
        if (code == kExitOk && (refusal = MergeValues(settings, values, newPassword)))
        {
            SayError(Serial(id) + ": " + *refusal);
            code = kExitUsage;
        }
        if (code != kExitOk)
        {
            report.update({{"result", "failed"}, {"error", refusal ? *refusal : LastFailure()}});
            reports.push_back(report);
            continue;
        }
        const json changes = SettingChanges(loaded, settings, newPassword.has_value());
        report["changes"] = changes;
        if (dryRun || changes.empty())
            report["result"] = changes.empty() ? "unchanged" : "would-change";
        else if ((code = Commit(device, settings, loaded, passwords, !options.noReset, report)) == kExitOk)
            report["result"] = "written";
        else if (code == kExitInterrupted)
            report["result"] = "not-attempted";
        else
        {
            report["result"] = "failed";
            if (!report.contains("error"))
                report["error"] = LastFailure();
        }
        reports.push_back(report);
    }

    for (const json& report : reports)
    {
        if (options.json)
            break;
        PrintReport(out, report);
    }
    const bool anyFailed = AnyFailed(reports);
    const bool interrupted = SayIfInterrupted(reports);
    if (options.json)
    {
        json document = {{"dry-run", dryRun}, {"interrupted", interrupted}, {"devices", reports}};
        document.update(ReachJson());
        if (DevicesLeftOut() > 0)
            document["overflow"] = DevicesLeftOut();
        PrintDocument(out, document);
    }
    if (interrupted)
        return kExitInterrupted;
    if (notFoundCount == targets.size())
        return kExitNotFound;
    return anyFailed || (all && DevicesLeftOut() > 0) ? kExitDeviceError : kExitOk;
}

namespace {

// Every device whose address another one holds as well, in ID order.
std::vector<DeviceIdentity> HoldersOfSharedAddresses(const std::vector<DeviceIdentity>& listed)
{
    std::vector<DeviceIdentity> holders;
    for (const SharedAddress& address : FindSharedAddresses(listed))
    {
        for (size_t holder : address.holders)
            holders.push_back(listed[holder]);
    }
    std::sort(holders.begin(), holders.end(),
              [](const DeviceIdentity& a, const DeviceIdentity& b) { return a.id < b.id; });
    return holders;
}

DeviceId IdOf(const DeviceIdentity& device) { return device.id; }
DeviceId IdOf(const PlannedAddress& planned) { return planned.device.id; }

template <typename Item>
auto FindId(const std::vector<Item>& items, DeviceId id)
{
    return std::find_if(items.begin(), items.end(), [id](const Item& item) { return IdOf(item) == id; });
}

}  // namespace

int RunAssign(const CommandOptions& options, const AssignArguments& arguments, std::ostream& out)
{
    if (arguments.duplicates == !arguments.ids.empty())
    {
        SayError("assign needs device IDs or --duplicates, not both");
        return kExitUsage;
    }
    std::vector<DeviceId> wanted;
    if (!ParseIdArguments(arguments.ids, wanted))
        return kExitUsage;
    const AddressRequest request{wxString::FromUTF8(arguments.start), wxString::FromUTF8(arguments.netmask),
                                 wxString::FromUTF8(arguments.gateway), wxString::FromUTF8(arguments.dns)};
    if (const Result checked = CheckAddressRequest(request); !checked.Ok())
    {
        SayError(Text(checked.message));
        return kExitUsage;
    }
    PasswordSource passwords;
    if (!passwords.Load(options.passwordFile))
        return kExitUsage;

    InterruptGuard interruptGuard;
    if (const int code = OpenTransport(options.tcp))
        return code;
    // The whole list: the addresses it holds are skipped, and --duplicates chooses from it.
    const std::vector<DeviceId> found = SearchDeviceIds();
    if (found.empty())
    {
        SayError("No device found!");
        return kExitNotFound;
    }
    const Identities identities = IdentifyDevices(found);
    // An address nobody could read may be the very one the plan hands out.
    if (!identities.failed.empty() || DevicesLeftOut() > 0)
    {
        SayError(std::to_string(identities.failed.size() + DevicesLeftOut()) +
                 " devices answered whose address is not known; nothing was written");
        return kExitDeviceError;
    }
    std::vector<DeviceIdentity> chosen;
    if (arguments.duplicates)
        chosen = HoldersOfSharedAddresses(identities.listed);
    for (DeviceId id : wanted)
    {
        if (const auto listed = FindId(identities.listed, id); listed != identities.listed.end())
            chosen.push_back(*listed);
    }
    const AddressPlan plan = PlanAddresses(request, chosen, identities.listed);
    if (!plan.result.Ok())
    {
        SayError(Text(plan.result.message) + "; nothing was written");
        return kExitUsage;
    }
    if (arguments.duplicates && chosen.empty())
        SayInfo("no two devices share an address");

    std::vector<DeviceId> order = wanted;
    if (arguments.duplicates)
        std::transform(chosen.begin(), chosen.end(), std::back_inserter(order),
                       [](const DeviceIdentity& device) { return device.id; });
    const PasswordPrompt password = [&passwords] { return passwords.Get(); };
    size_t notFoundCount = 0;
    json reports = json::array();
    for (DeviceId id : order)
    {
        json report = DeviceJson(id);
        report.update({{"from", nullptr}, {"to", nullptr}, {"written", json::array()}, {"not-written", json::array()}});
        const auto planned = FindId(plan.devices, id);
        if (planned == plan.devices.end())
        {
            ++notFoundCount;
            SayError("device " + Serial(id) + " not found");
            report.update({{"result", "not-found"}, {"error", "not found"}});
            reports.push_back(report);
            continue;
        }
        report.update({{"from", Text(planned->from)}, {"to", Text(planned->to)}});
        if (InterruptRequested())
        {
            report["result"] = "not-attempted";
            reports.push_back(report);
            continue;
        }
        Device device(id);
        const AssignReport done = AssignAddress(device, *planned, request, password, arguments.dryRun);
        report.update({{"written", done.commit.written}, {"not-written", done.commit.notWritten}});
        if (done.commit.result.Ok())
            report["result"] = done.unchanged ? "unchanged" : arguments.dryRun ? "would-change" : "written";
        // Ctrl-C at the password prompt: nothing was sent to it.
        else if (InterruptRequested() && done.commit.written.empty())
            report["result"] = "not-attempted";
        else
        {
            report.update({{"result", "failed"}, {"error", Text(done.commit.result.message)}});
            SayError(Serial(id) + ": " + Text(done.commit.result.message));
        }
        reports.push_back(report);
    }

    for (const json& report : reports)
    {
        if (options.json)
            break;
        out << ValueText(report["serial"]) << ": ";
        if (!report["to"].is_null())
            out << ValueText(report["from"]) << " -> " << ValueText(report["to"]) << ": ";
        out << ValueText(report["result"]) << (report.contains("error") ? ": " + ValueText(report["error"]) : "")
            << "\n";
    }
    const bool anyFailed = AnyFailed(reports);
    const bool interrupted = SayIfInterrupted(reports);
    if (options.json)
    {
        json document = {{"dry-run", arguments.dryRun}, {"interrupted", interrupted}, {"devices", reports}};
        document.update(ReachJson());
        PrintDocument(out, document);
    }
    if (interrupted)
        return kExitInterrupted;
    if (!order.empty() && notFoundCount == order.size())
        return kExitNotFound;
    return anyFailed ? kExitDeviceError : kExitOk;
}

int RunFirmware(const CommandOptions& options, const std::string& port, const std::string& file, std::ostream& out)
{
    FirmwareSecrets secrets;
    std::string problem;
    if (!LoadFirmwareSecrets(FirmwareSecretsFiles(), secrets, problem))
    {
        SayError(problem);
        return kExitUsage;
    }
    FirmwareImage image;
    if (const char* message = LoadFirmwareImage(file, image))
    {
        SayError(file + ": " + message);
        return kExitUsage;
    }
    UploadOutcome outcome;
    {
        FirmwareProgress progress(StderrIsTerminal());
        outcome = UploadFirmware(port, image, secrets, progress);
    }
    const char* message = UploadOutcomeMessage(outcome);
    const bool succeeded = outcome == UploadOutcome::Succeeded;
    if (succeeded)
        SayInfo(message);
    else
        SayError(port + ": " + message);
    if (outcome == UploadOutcome::NoAnswer)
        SayError("the boot loader did not answer in time");
    if (options.json)
    {
        json document = {{"port", port}, {"blocks", image.BlockCount()}, {"result", succeeded ? "ok" : "failed"}};
        if (!succeeded)
            document["error"] = message;
        PrintDocument(out, document);
    }
    if (succeeded)
        return kExitOk;
    // A port that is not there and a boot loader that does not answer are both not found.
    return outcome == UploadOutcome::PortFailed ? kExitDeviceError : kExitNotFound;
}

// For the data commands (DataCommands.cpp), which reach a device and write its settings
// the way these commands do.
int ReachAndReadDevice(const CommandOptions& options, const std::string& idText, DeviceId& id, DeviceSettings& settings)
{
    return ReachAndRead(options, idText, id, settings);
}

int CommitDeviceSettings(Device& device, const DeviceSettings& settings, const DeviceSettings& loaded,
                         PasswordSource& passwords, json& report)
{
    return Commit(device, settings, loaded, passwords, true, report);
}
