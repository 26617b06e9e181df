/*
 * Runs the subcommands of velmora: the Run functions for network devices open a transport, read or
 * write devices through it and turn what came of that into an exit code. Tables, reports and JSON
 * documents go to the stream passed as out, messages through SayInfo and SayError. A write yields
 * a WriteReport, which ReportJson turns into JSON; the printed report and the failure tests of
 * apply and assign read that JSON, so its keys and result words matter inside the code too. Search
 * state sits behind free functions, so DevicesLeftOut and DevicesSharingId are asked after
 * SearchDeviceIds.
 */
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
#include "OperationLines.h"
#include "Operations.h"
#include "Password.h"
#include "Profile.h"
#include "SettingKeys.h"
#include "Signals.h"
#include "TextRules.h"
#include "Verify.h"
#include "Workflow.h"

using nlohmann::json;

namespace {

// Only the JSON form of show uses this list. Its text form walks SettingKeys() instead, so a new
// group has to be added here by hand to reach the document.
const std::vector<KeyGroup> kAllGroups = {KeyGroup::Identity, KeyGroup::Network, KeyGroup::Serial, KeyGroup::Socket,
                                          KeyGroup::Device};

// Indexed with the same i as DeviceStatus::values, so the order here has to follow the order of
// the status values. A name too few would still compile and leave a null pointer at the end, which
// RunShow would then use as a JSON key.
constexpr const char* kStatusKeys[StatusValueCount] = {
    "name", "model", "serial-number", "firmware-version", "power-up-time", "serial-bytes-sent", "serial-bytes-received",
};

// Copies the UTF-8 bytes, so that the result outlives the temporary buffer utf8_str gives.
std::string Text(const wxString& text) { return std::string(text.utf8_str()); }

std::string Serial(DeviceId id) { return Text(Device(id).GetSerialNumber()); }

// The start of a device's entry in a document: the ID as a number for programs and the serial text
// that the messages show. Callers add their keys with [] or update, both of which replace a key of
// the same name.
json DeviceJson(DeviceId id) { return {{"id", id}, {"serial", Serial(id)}}; }

// A device ID from the command line; false after saying why it is none.
bool ParseIdArgument(const std::string& text, DeviceId& id)
{
    const std::optional<DeviceId> parsed = ParseDeviceId(text);
    if (!parsed)
        SayError("\"" + ShownInMessage(text) +
                 "\" is not a device ID (a number from 0 to 4294967295, or the negative serial number search shows "
                 "for one above 2147483647)");
    // After a failure id is 0, which is a valid device ID as well, so a caller has to go by the
    // returned bool and not by the value.
    id = parsed.value_or(0);
    return parsed.has_value();
}

// Device IDs from the command line, in their order; false after saying why one is none,
// or that one is given twice (its device would be written twice).
bool ParseIdArguments(const std::vector<std::string>& texts, std::vector<DeviceId>& ids)
{
    for (const std::string& text : texts)
    {
        DeviceId id = 0;
        if (!ParseIdArgument(text, id))
            return false;
        // The parsed numbers are compared, not the texts, so two spellings of one ID, the plain
        // number and the negative serial number, count as the same device.
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
        {
            SayError("Device " + Serial(id) + " is chosen twice.");
            return false;
        }
        ids.push_back(id);
    }
    return true;
}

// The values of `set` or a profile checked alone, before any device is asked; false after
// saying why they are refused (after `prefix`).
bool PrecheckFirst(const KeyValues& values, const std::optional<wxString>& newPassword, const std::string& prefix)
{
    const std::optional<ValueProblem> problem = PrecheckValues(values, newPassword);
    if (!problem)
        return true;
    SayError(prefix + problem->Message());
    return false;
}

// A refusal of the merged settings, told how velmora takes what the dialog asks for.
std::string ForCommandLine(const std::string& refusal)
{
    // The refusal is recognised by its text: it gets the hint only while its message contains this
    // constant. Other refusals pass through unchanged, so any error text may be sent through here,
    // as SayFailures does.
    if (refusal.find(kNewPasswordForProtection) == std::string::npos)
        return refusal;
    return refusal + " Give it with --new-password-file FILE or VELMORA_NEW_PASSWORD.";
}

// "X needs A or B" when neither is given, "... not both" when both are; false then.
bool OneOf(bool first, bool second, const std::string& needs)
{
    // Equal flags mean both or neither, and the first then tells which. With IDs and --all both
    // given, apply says "apply needs device IDs or --all, not both"; with neither it says the same
    // without the ending.
    if (first != second)
        return true;
    SayError(first ? needs + ", not both" : needs);
    return false;
}

// A message of the device layer, continued: without its own full stop.
std::string Continued(const wxString& message)
{
    std::string text = Text(message);
    // One stop goes, so that RunAssign can append "; nothing was written" to the same sentence. An
    // empty text is tested first because back() needs a character.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// Opens the transport for the one device a command names; the device itself is addressed
// directly, without a search.
int Reach(const CommandOptions& options, const std::string& idText, DeviceId& id)
{
    // The ID is checked before anything is opened, so a mistyped one costs no connection. Callers
    // test the returned code as a truth value and go on at zero, so this relies on kExitOk being
    // 0.
    if (!ParseIdArgument(idText, id))
        return kExitUsage;
    return OpenTransport(options.tcp, {options.connectTimeoutMs, options.yes});
}

// Reads every setting; a failure (reported) gives the exit code. With `notFound`, these are
// the first requests to a device named on the command line, and one that never answers is
// reported as not found and sets it.
int ReadSettings(Device& device, DeviceSettings& settings, bool* notFound)
{
    try
    {
        // Reading can fail in two ways: a result other than Ok, which SayRead is given to report,
        // or a DeviceFailure thrown on the way, which is reported in the handler below.
        const ReadResult read = ReadDeviceSettings(device, settings);
        SayRead(read, settings);
        return read == ReadResult::Ok ? kExitOk : kExitDeviceError;
    }
    catch (const DeviceFailure& failure)
    {
        // SayIfNotFound both decides and reports, so nothing more is said when it returns true.
        // RunShow passes a null pointer because the device has already answered its status request
        // by then: silence after that is a failure of the device, not a wrong ID.
        if (notFound && SayIfNotFound(device, failure.result))
        {
            *notFound = true;
            return kExitNotFound;
        }
        SayFailure(failure.result);
        SayError("Get device parameter error.");
        return ExitCodeOf(failure.result);
    }
}

// Reaches the device a command names and reads its settings.
int ReachAndRead(const CommandOptions& options, const std::string& idText, DeviceId& id, DeviceSettings& settings)
{
    if (const int code = Reach(options, idText, id))
        return code;
    Device device(id);
    // Handing over a pointer is what turns on the not-found report in ReadSettings, as no request
    // went to this device before. The exit code carries the answer back.
    bool notFound = false;
    return ReadSettings(device, settings, &notFound);
}

std::string ErrorText(const Result& result) { return Text(FillArguments(result.message, result.arguments)); }

// One device's write in the document's shape: the same keys for set, apply and assign.
json ReportJson(const WriteReport& report)
{
    // Each value goes straight to its key: a batch makes one entry per device, and an object
    // built first and merged in would copy every value twice.
    json entry = DeviceJson(report.id);
    // The error decides whether "error" and "error-code" hold texts or null. Both keys are there
    // either way, so readers of the document, and PrintReport with its [] on a const object, can
    // rely on them.
    const bool failed = !report.error.Ok();
    entry["result"] = OutcomeWord(report.outcome);
    entry["changes"] = report.changes;
    entry["written"] = report.written;
    entry["not-written"] = report.notWritten;
    entry["unconfirmed"] = report.unconfirmed;
    entry["reset"] = report.reset;
    // Three states: null when there is no verdict, true when the device came back with what was
    // written, false when it did not. VerifiedText prints nothing for null.
    entry["verified"] = report.verified ? json(*report.verified) : json(nullptr);
    entry["differences"] = report.differences;
    entry["error"] = failed ? json(ErrorText(report.error)) : json(nullptr);
    entry["error-code"] = failed ? json(ErrorWord(report.error.code)) : json(nullptr);
    return entry;
}

// The tests go from the most specific to the most general: a refused password, then the error's
// own code through the ExitCodeOf for a Result, then the outcome. An outcome of Written with an
// error set therefore still gives the error's code.
int ExitCodeOf(const WriteReport& report)
{
    if (report.passwordRefused)
        return kExitPasswordError;
    if (!report.error.Ok())
        return ExitCodeOf(report.error);
    // There is no default, so that a compiler can warn when a new outcome is not sorted here. The
    // failing outcomes leave the switch and end at kExitDeviceError.
    switch (report.outcome)
    {
    case WriteOutcome::Written:
    case WriteOutcome::Unchanged:
    case WriteOutcome::WouldChange: return kExitOk;
    case WriteOutcome::NotFound: return kExitNotFound;
    case WriteOutcome::NotAttempted: return kExitInterrupted;
    case WriteOutcome::PartlyWritten:
    case WriteOutcome::NotWritten:
    case WriteOutcome::Failed: break;
    }
    return kExitDeviceError;
}

// Turns the command line into the options of one write path shared by set, apply and assign. The
// callbacks run while devices are being written and verified, so they must not depend on anything
// that ends earlier.
WriteOptions WriteOptionsOf(const CommandOptions& options, bool dryRun)
{
    WriteOptions write;
    write.reset = !options.noReset;
    write.dryRun = dryRun;
    // velmora reports what was written, not the settings the device holds after it.
    write.readBackAcknowledged = false;
    // Every device reset is waited for and read back unless --no-verify; a stop signal skips that.
    if (!options.noVerify && !dryRun)
        write.verifyTimeoutMs = static_cast<int>(options.verifyTimeoutSeconds * 1000);
    // The two counts are ignored: only a stop signal ends the waiting early. Devices already
    // written keep their values; they merely go without a verdict.
    write.keepVerifying = [](size_t, size_t) { return !StopRequested(); };
    // The losses are listed even under --yes, so that the user still learns what the write drops.
    // With 10 entries held and 8 kept, the message says the first 8 are read and the other 2 are
    // lost. Only the yes flag is captured, by value, so the callback does not need the
    // CommandOptions to live on.
    write.confirmLoss = [yes = options.yes](DeviceId id, const std::vector<ValueLoss>& losses) {
        for (const ValueLoss& loss : losses)
        {
            // The name has no entries to count: what is lost is the text after its NUL character,
            // so it gets words of its own.
            if (loss.key == "name")
                SayError(Serial(id) + ": the device's name goes on after a NUL character, which velmora does not "
                                      "read; writing name loses that part");
            else
                SayError(Serial(id) + ": the device holds " + std::to_string(loss.held) + " entries in " + loss.key +
                         ", of which velmora reads the first " + std::to_string(loss.kept) + "; writing " + loss.key +
                         " loses the other " + std::to_string(loss.held - loss.kept));
        }
        if (yes)
            return true;
        // Without a terminal nobody can answer the question, so the write is refused instead of
        // waiting on a pipe or taking its data for an answer.
        if (!StdinIsTerminal())
        {
            SayError("confirm with --yes when not asked on a terminal");
            return false;
        }
        return Confirm("Write anyway?");
    };
    return write;
}

// Reports sorted by device ID, as the documents list them. The reports stay where they are:
// each holds several copies of a device's settings.
json ReportsJson(const std::vector<WriteReport>& reports,
                 const std::function<void(const WriteReport&, json&)>& extra = {})
{
    // Pointers into the caller's vector are sorted, not the reports. They hold as long as that
    // vector is neither changed nor moved from, which is the case until this function returns.
    std::vector<const WriteReport*> sorted;
    for (const WriteReport& report : reports)
        sorted.push_back(&report);
    // A stable sort keeps reports with the same ID in the order in which they were made.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const WriteReport* a, const WriteReport* b) { return a->id < b->id; });
    json entries = json::array();
    for (const WriteReport* report : sorted)
    {
        json entry = ReportJson(*report);
        // An empty std::function throws when it is called, so the default argument has to be
        // skipped here. RunAssign uses the hook to add the addresses "from" and "to".
        if (extra)
            extra(*report, entry);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A stop signal at the password prompt: nothing was sent to that device.
void MarkStoppedAtPrompt(std::vector<WriteReport>& reports)
{
    // A refused password alone means a wrong or missing one; together with a stop request it means
    // the prompt was broken off. This has to run before ReportsJson, because SayIfInterrupted
    // counts the result words in that JSON and the exit code follows from them.
    for (WriteReport& report : reports)
    {
        if (StopRequested() && report.passwordRefused)
            report.outcome = WriteOutcome::NotAttempted;
    }
}

// Says which devices were not found; how many.
size_t SayNotFound(const std::vector<WriteReport>& reports)
{
    // The count goes back to the caller, which compares it with the number of devices it
    // addressed: if none was found, the whole command ends with kExitNotFound.
    size_t count = 0;
    for (const WriteReport& report : reports)
    {
        if (report.outcome != WriteOutcome::NotFound)
            continue;
        SayError("device " + Serial(report.id) + " not found");
        ++count;
    }
    return count;
}

// Says on standard error why each device that failed did.
void SayFailures(const std::vector<WriteReport>& reports)
{
    for (const WriteReport& report : reports)
    {
        // Devices not found are left out because SayNotFound gives them a line of their own, and
        // they would otherwise be reported twice.
        if (!report.error.Ok() && report.outcome != WriteOutcome::NotFound)
            SayError(Serial(report.id) + ": " + ForCommandLine(ErrorText(report.error)));
    }
}

// ", verified" or ", not verified" after a verification, else nothing.
std::string VerifiedText(const json& report)
{
    // A missing key is treated like null, so a report without a verification prints nothing.
    const json verified = report.value("verified", json());
    return verified.is_null() ? "" : verified.get<bool>() ? ", verified" : ", not verified";
}

// What a device held after its restart where it differs from what was written.
void PrintDifferences(std::ostream& out, const json& report)
{
    // value() returns a copy that lives until the loop ends, and an empty array when the key is
    // missing, so nothing is printed then.
    for (const json& difference : report.value("differences", json::array()))
        out << "  " << ValueText(difference["key"]) << ": expected " << ValueText(difference["expected"]) << ", found "
            << ValueText(difference["found"]) << "\n";
}

// A device's report for people: its result, then each change from and to.
void PrintReport(std::ostream& out, const json& report)
{
    // Takes the JSON of ReportJson and not any object: [] on a const json requires the key to
    // exist, and "serial", "result" and "error" are read that way.
    out << ValueText(report["serial"]) << ": " << ValueText(report["result"]) << VerifiedText(report)
        << (report["error"].is_null() ? "" : ": " + ValueText(report["error"])) << "\n";
    for (const json& change : report.value("changes", json::array()))
        out << "  " << ValueText(change["key"]) << ": " << ValueText(change["from"]) << " -> "
            << ValueText(change["to"]) << "\n";
    PrintDifferences(out, report);
    // Only after a partial write does the reader need to know which keys arrived, which are
    // uncertain and which were not sent; for other results the line above and the changes say
    // enough. Empty lists are left out.
    if (report["result"] != "partly-written")
        return;
    for (const char* list : {"written", "unconfirmed", "not-written"})
    {
        if (!report[list].empty())
            out << "  " << list << ": " << Text(JoinKeys(report[list].get<std::vector<std::string>>())) << "\n";
    }
    out << "  the device was not reset\n";
}

// Says on standard error what came of a device's verification.
void SayVerification(const CommandOptions& options, const VerifyOutcome& outcome)
{
    const std::string serial = Serial(outcome.id);
    SayVerifyNotes(outcome);
    switch (outcome.state)
    {
    case VerifyState::Verified:
        // The route is either the word "broadcast" or the place where the device answered, hence
        // the two wordings.
        SayInfo(serial + ": verified " + (outcome.route == "broadcast" ? "by broadcast" : "at " + outcome.route));
        break;
    case VerifyState::Differs:
        for (const SettingDifference& difference : outcome.differences)
        {
            // The power-up time is no setting that was written. A difference in it shows that the
            // device has been running for too long to have restarted, so it is told as that and
            // not as a wrong value.
            if (difference.key == kPowerUpTimeKey)
                SayError(serial + ": did not restart: it has been up for " + difference.found + " s");
            else
                SayError(serial + ": after the restart " + difference.key + " is \"" + Printable(difference.found) +
                         "\", not \"" + Printable(difference.expected) + "\"");
        }
        break;
    case VerifyState::NotBack:
    {
        // A stream writes the number in its short form, whereas std::to_string would show a
        // floating-point 30 as 30.000000.
        std::ostringstream seconds;
        seconds << options.verifyTimeoutSeconds;
        // Two cases share this state: the device answered but its settings could not be read in
        // time, or it did not answer at all. Only the first has a failure text worth adding.
        if (OnlyReadBackFailed(outcome))
            SayError(serial + ": answered again, but could not be read back within " + seconds.str() +
                     " s after its reset: " + FailureText(outcome.result));
        else
            SayError(serial + ": did not answer again within " + seconds.str() + " s after its reset");
        break;
    }
    case VerifyState::CannotVerify: SayError(serial + ": " + FailureText(outcome.result)); break;
    case VerifyState::NotVerified:
        SayError(serial + ": verification skipped (interrupted by " + StopSignalName() + ")");
        break;
    }
}

// Says what came of the verification of each device that was reset; true when a device
// did not come back or holds other values.
bool SayVerifications(const CommandOptions& options, const std::vector<WriteReport>& reports)
{
    const LinesTogether together;
    bool failed = false;
    for (const WriteReport& report : reports)
    {
        if (!report.verification)
            continue;
        SayVerification(options, *report.verification);
        // Only a verdict of false counts. A device whose verified is unset, having no verdict,
        // does not turn the exit code into kExitNotVerified. Earlier failures stick while the
        // remaining devices are still reported.
        failed = failed || (report.verified && !*report.verified);
    }
    return failed;
}

// For the commands that go device by device: whether a device failed or was not found.
bool AnyFailed(const json& reports)
{
    // Goes by the result words of ReportJson, so a renamed word has to be changed here too.
    // "not-attempted" is missing on purpose: SayIfInterrupted deals with it and the callers test
    // that first. An empty list has no failure.
    return std::any_of(reports.begin(), reports.end(), [](const json& report) {
        return report["result"] == "failed" || report["result"] == "not-found" || report["result"] == "not-written" ||
               report["result"] == "partly-written";
    });
}

// Says how many devices were left after a stop signal; true when one came.
bool SayIfInterrupted(const json& reports)
{
    if (!StopRequested())
        return false;
    // Counts the entries marked by word, so it needs the reports after MarkStoppedAtPrompt. The
    // count may be 0, when the signal came during the last device; the command still counts as
    // interrupted.
    const auto notAttempted = std::count_if(reports.begin(), reports.end(),
                                            [](const json& report) { return report["result"] == "not-attempted"; });
    SayError(std::string("interrupted by ") + StopSignalName() + "; " + std::to_string(notAttempted) +
             (notAttempted == 1 ? " device was not attempted" : " devices were not attempted"));
    return true;
}

void PrintSettingsTable(std::ostream& out, const DeviceSettings& settings)
{
    for (const SettingKey& key : SettingKeys())
        out << "  " << std::left << std::setw(24) << key.name << ValueText(key.get(settings)) << "\n";
}

// Shows an upload on standard error in one of two ways: on a terminal as a bar redrawn in place,
// elsewhere as one line for each new text, so that a log holds no carriage returns. Started has to
// come before BlockAccepted, since it sets the total the bar is measured against.
class FirmwareProgress : public UploadProgress
{
public:
    explicit FirmwareProgress(bool bar) : drawBar(bar) {}
    // The bar leaves the cursor at the end of its line. The line is closed here, so that the next
    // message starts on a new one, and only if a bar was drawn at all.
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
        // Blocks whose text is the same as the one on show draw nothing, which keeps a log from
        // filling with repeated lines.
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
        // Multiplied before dividing, as whole numbers would otherwise give 0 until the end: 100
        // of 250 blocks make 40 * 100 / 250 = 16 marks and 24 spaces. No blocks at all show a full
        // bar instead of dividing by zero. blocksDone must not exceed the total, or the unsigned
        // kWidth - filled would wrap round.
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

// Indents by two spaces and keeps non-ASCII letters as they are. Bytes that are not UTF-8 come out
// as the replacement character, where the default handler of dump would throw and leave no
// document.
void PrintDocument(std::ostream& out, const json& document)
{
    // Texts from the command line need not be UTF-8; the document is printed all the same.
    out << document.dump(2, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Reports the reach of the connections as it stands at the call, so the commands add it after
// their last request to a device. Both keys are present even when their lists are empty.
json ReachJson()
{
    json list = json::array();
    for (const UnreachableTarget& target : UnreachableTargets())
        list.push_back({{"target", target.target}, {"error", target.error}});
    return {{"unreachable", list}, {"silent", SilentAddresses()}};
}

namespace {

// When the search list was full: how many more answered, and whether that is only a floor.
void AddOverflow(json& document)
{
    // The keys appear only when devices were left out, so a document without "overflow" says that
    // the list took in all that answered.
    if (DevicesLeftOut() == 0)
        return;
    document["overflow"] = DevicesLeftOut();
    if (DevicesLeftOutIsFloor())
        document["overflow-at-least"] = true;
}

}  // namespace

int RunSearch(const CommandOptions& options, std::ostream& out)
{
    const int transport = OpenTransport(options.tcp, {options.connectTimeoutMs, options.yes});
    // Only a usage error ends the search here. With any other failure the command goes on with an
    // empty list, so that a JSON document still names the targets that could not be reached.
    if (transport == kExitUsage)
        return transport;
    // Where nothing could be reached nothing is searched, and the lists stay empty.
    const std::vector<DeviceId> ids = transport == kExitOk ? SearchDeviceIds() : std::vector<DeviceId>();
    if (ids.empty())
        SayError("No device found!");
    const Identities identities = IdentifyDevices(ids);
    SayIdentifyFailures(identities);
    const std::vector<SharedAddress> sharedAddresses = FindSharedAddresses(identities.listed);
    // One flag for each row, set from the groups: the holders are positions in identities.listed,
    // not device IDs, so that list must keep its order until the rows are written.
    std::vector<bool> shared(identities.listed.size(), false);
    for (const SharedAddress& address : sharedAddresses)
    {
        for (size_t holder : address.holders)
            shared[holder] = true;
    }
    json devices = json::array();
    // Rows and JSON entries are made in the same pass, and the choice between them falls at the
    // end. The table takes its texts through Printable where a device is free to choose them; the
    // JSON has them unchanged.
    std::ostringstream table;
    for (size_t index = 0; index < identities.listed.size(); ++index)
    {
        const DeviceIdentity& identity = identities.listed[index];
        const std::array<std::string, 4> cells{Text(identity.model), Text(identity.name), Text(identity.ipAddress),
                                               Text(identity.macAddress)};
        json entry = DeviceJson(identity.id);
        // An element of vector<bool> is a proxy object and not a bool, so it is cast before it
        // becomes a JSON value.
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
        AddOverflow(document);
        PrintDocument(out, document);
    }
    else
    {
        out << std::left << std::setw(12) << "ID" << std::setw(12) << "MODEL" << std::setw(24) << "NAME"
            << std::setw(17) << "IP"
            << "MAC\n"
            << table.str();
    }
    // An empty list is not found, whatever kept it empty. Otherwise one device that could not be
    // identified, or one left out of the list, makes the result incomplete: with 5 answers and 1
    // failure the message says 4 devices found and the code is kExitDeviceError.
    if (ids.empty())
        return kExitNotFound;
    SayInfo(std::to_string(devices.size()) + (devices.size() == 1 ? " device found" : " devices found"));
    return failed.empty() && DevicesLeftOut() == 0 ? kExitOk : kExitDeviceError;
}

int RunShow(const CommandOptions& options, const std::string& idText, std::ostream& out)
{
    DeviceId id = 0;
    if (const int code = Reach(options, idText, id))
        return code;
    Device device(id);
    DeviceStatus status;
    try
    {
        // The status is read first, so this is the request that finds out whether the device is
        // there at all; silence here is reported as not found.
        ReadDeviceStatus(device, status);
    }
    catch (const DeviceFailure& failure)
    {
        if (SayIfNotFound(device, failure.result))
            return kExitNotFound;
        SayFailure(failure.result);
        SayError("Refresh status page error.");
        return ExitCodeOf(failure.result);
    }
    DeviceSettings settings;
    if (const int code = ReadSettings(device, settings, nullptr))
        return code;
    // What the device holds that its table cannot show as it is.
    if (!settings.nameWhole)
        SayInfo(Serial(id) + ": the name goes on after a NUL character, which velmora does not show");
    if (HoldsForeignBytes(settings.name))
        SayInfo(Serial(id) + ": the name holds bytes that are not UTF-8, shown as \\xHH");

    // The document holds the status texts as they came, while the table below passes them through
    // Printable before they reach a terminal.
    json statusJson = json::object();
    for (int i = 0; i < StatusValueCount; ++i)
        statusJson[kStatusKeys[i]] = Text(status.values[i]);
    json connections = json::array();
    // Addresses and ports are two parallel lists: one index serves both, so they need the same
    // length.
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
    // A list of pairs in the order given. Nothing is sent until all the values, the new password
    // and the password file have been checked, so a typing error cannot leave a device half
    // changed.
    KeyValues values;
    for (const std::string& text : assignments)
    {
        const auto assignment = ParseAssignment(text);
        if (!assignment)
        {
            SayError("\"" + ShownInMessage(text) + "\" is not KEY=VALUE");
            return kExitUsage;
        }
        // The last would win without a word: which one was meant is not known.
        if (std::any_of(values.begin(), values.end(),
                        [&](const auto& given) { return given.first == assignment->first; }))
        {
            SayError(ShownInMessage(assignment->first) + " is given twice");
            return kExitUsage;
        }
        values.push_back(*assignment);
    }
    std::optional<wxString> newPassword;
    if (!NewPassword(options.newPasswordFile, newPassword))
        return kExitUsage;
    if (!PrecheckFirst(values, newPassword, ""))
        return kExitUsage;
    CliPasswords passwords;
    if (!passwords.Load(options.passwordFile))
        return kExitUsage;

    // From here a stop signal lets the device get all its writes and its reset, or none.
    StopGuard stopGuard;
    DeviceId id = 0;
    DeviceSettings loaded;
    if (const int code = ReachAndRead(options, idText, id, loaded))
        return code;
    // Two copies are needed: CommitDevice writes what differs between the state read and the state
    // wanted. MergeValues changes only the second, so keys the user did not name stay equal and
    // are not written.
    DeviceSettings wanted = loaded;
    if (const std::optional<std::string> refusal = MergeValues(wanted, values, newPassword))
    {
        SayError(ForCommandLine(*refusal));
        return kExitUsage;
    }
    Device device(id);
    WriteReport report =
        CommitDevice(device, loaded, wanted, newPassword.has_value(), passwords, WriteOptionsOf(options, dryRun));
    SayWriteSteps(report);
    // A stop signal at the password prompt: nothing was sent.
    if (StopRequested() && report.passwordRefused)
    {
        report.outcome = WriteOutcome::NotAttempted;
        SayError(std::string("interrupted by ") + StopSignalName() + "; nothing was written");
    }
    else
    {
        if (report.outcome == WriteOutcome::Written)
            SayInfo(Serial(id) + ": settings written" + (report.reset ? ", device reset" : ""));
        SayFailures({report});
        if (StopRequested() && !report.written.empty())
            SayError(std::string("interrupted by ") + StopSignalName() + " while writing; the device got every write" +
                     (report.reset ? " and its reset" : ""));
    }
    const bool notVerified = SayVerifications(options, {report});
    // Built after the outcome may have been set to NotAttempted above, so that the document and
    // the message agree. The printed report is made from the same JSON.
    json document = ReportJson(report);
    document.update(ReachJson());
    if (options.json)
        PrintDocument(out, document);
    else
        PrintReport(out, document);
    const int code = ExitCodeOf(report);
    // A failed write outweighs a failed verification: kExitNotVerified is given only where the
    // write itself went well.
    return code == kExitOk && notVerified ? kExitNotVerified : code;
}

int RunReset(const CommandOptions& options, const std::string& idText, bool factoryDefault, std::ostream& out)
{
    // Checked before any connection is made: without --yes and without a terminal the question
    // further down could not be answered.
    if (!options.yes && !StdinIsTerminal())
    {
        SayError("confirm with --yes when not asked on a terminal");
        return kExitUsage;
    }
    CliPasswords passwords;
    if (!passwords.Load(options.passwordFile))
        return kExitUsage;
    DeviceId id = 0;
    if (const int code = Reach(options, idText, id))
        return code;
    // A restart is a write that no read precedes: only a search tells whether a second
    // device answers as the ID, which the restart could reach instead.
    const std::vector<DeviceId> found = SearchDeviceIds();
    if (std::find(found.begin(), found.end(), id) == found.end())
    {
        SayError("device " + Serial(id) + " not found");
        return kExitNotFound;
    }
    if (DevicesSharingId(id) > 0)
    {
        SayError(kSharedIdRefusal);
        return kExitDeviceError;
    }
    const std::string question = factoryDefault ? "Reset all settings of " + Serial(id) + " to factory default?"
                                                : "Reset device " + Serial(id) + "?";
    Device device(id);
    // The question is a callback, so RestartUnlocked chooses the moment to ask it; --yes answers
    // without showing it. The lambda refers to locals of this function, which are still alive
    // during the call.
    const WriteReport report =
        RestartUnlocked(device, factoryDefault, passwords, [&] { return options.yes || Confirm(question); });
    SayWriteSteps(report);
    // Tested before SayFailures, because a user who says no has caused no failure and should get
    // just the one line.
    if (report.error.code == ResultCode::Declined)
    {
        SayError("nothing was done");
        return kExitDeclined;
    }
    SayFailures({report});
    if (report.outcome == WriteOutcome::NotFound)
    {
        SayError("device " + Serial(id) + " not found");
        return kExitNotFound;
    }
    if (report.outcome != WriteOutcome::Written)
        return ExitCodeOf(report);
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

// Prints the profile as JSON whatever options.json says: the output is meant to be saved and given
// to apply.
int RunExport(const CommandOptions& options, const std::string& idText, bool includeIp, bool includePasswordProtection,
              std::ostream& out)
{
    DeviceId id = 0;
    DeviceSettings settings;
    if (const int code = ReachAndRead(options, idText, id, settings))
        return code;
    // The profile alone, so that apply takes it as it is; unreachable targets were said
    // on standard error and show in the exit code.
    PrintDocument(out, MakeProfile(settings, includeIp, includePasswordProtection));
    return kExitOk;
}

int RunApply(const CommandOptions& options, const std::string& profileFile, const std::vector<std::string>& idTexts,
             bool all, bool dryRun, std::ostream& out)
{
    if (!OneOf(all, !idTexts.empty(), "apply needs device IDs or --all"))
        return kExitUsage;
    std::vector<DeviceId> wanted;
    if (!ParseIdArguments(idTexts, wanted))
        return kExitUsage;
    const bool fromStandardInput = profileFile == kStandardInputName;
    const std::string fileName = fromStandardInput ? "standard input" : ShownInMessage(profileFile);
    // Without this test the command would seem to hang, waiting for a profile to be typed.
    if (fromStandardInput && StdinIsTerminal())
    {
        SayError("apply - reads the profile from standard input, which is a terminal: pipe or redirect it");
        return kExitUsage;
    }
    const auto profile = ReadProfileFile(profileFile);
    // The file gives either a text that says what is wrong or the values. The reference taken from
    // it below points into profile, which therefore has to stay in place until the end of the
    // command.
    if (const auto* problem = std::get_if<std::string>(&profile))
    {
        SayError(fileName + ": " + *problem);
        return kExitUsage;
    }
    const KeyValues& values = std::get<KeyValues>(profile);
    // A profile is often used on many devices, so one that removes their password protection needs
    // a word of its own on the command line.
    if (SwitchesProtectionOff(values) && !options.allowProtectionOff)
    {
        SayError(fileName +
                 ": the profile switches password protection off (\"password-protection\": \"Disabled\"); give "
                 "--allow-protection-off to apply it, or take the key out");
        return kExitUsage;
    }
    std::optional<wxString> newPassword;
    if (!NewPassword(options.newPasswordFile, newPassword))
        return kExitUsage;
    if (!PrecheckFirst(values, newPassword, fileName + ": "))
        return kExitUsage;
    // Several devices would end up with the same address. With --all the profile is refused even
    // if the search would have found a single device, because that is not known yet.
    if (SetsIpAddress(values) && (all || wanted.size() > 1))
    {
        SayError(fileName + ": a profile with an IP address goes to one device only");
        return kExitUsage;
    }
    CliPasswords passwords;
    if (!passwords.Load(options.passwordFile))
        return kExitUsage;

    // From here a stop signal stops between devices: no device is left half written, and
    // the report says how far the run got.
    StopGuard stopGuard;
    if (const int code = OpenTransport(options.tcp, {options.connectTimeoutMs, options.yes}))
        return code;
    // Named devices are addressed directly; only --all needs the list a search gives.
    const std::vector<DeviceId> targets = all ? SearchDeviceIds() : wanted;
    if (all && targets.empty())
        SayError("No device found!");
    // The callback is asked with each device in turn and ignores its arguments: after a stop
    // signal the run ends between devices.
    std::vector<WriteReport> written =
        ApplyProfile(targets, values, newPassword, passwords, WriteOptionsOf(options, dryRun),
                     [](size_t, size_t, DeviceId) { return !StopRequested(); });
    for (const WriteReport& report : written)
        SayWriteSteps(report);
    MarkStoppedAtPrompt(written);
    SayFailures(written);
    const size_t notFoundCount = SayNotFound(written);
    const bool notVerified = SayVerifications(options, written);
    json reports = ReportsJson(written);

    for (const json& report : reports)
    {
        if (options.json)
            break;
        PrintReport(out, report);
    }
    // Both answers are taken before reports is moved into the document; after that move it must
    // not be read again.
    const bool anyFailed = AnyFailed(reports);
    const bool interrupted = SayIfInterrupted(reports);
    if (options.json)
    {
        json document = {{"dry-run", dryRun}, {"interrupted", interrupted}, {"devices", std::move(reports)}};
        document.update(ReachJson());
        AddOverflow(document);
        PrintDocument(out, document);
    }
    if (interrupted)
        return kExitInterrupted;
    // Also true for 0 == 0, so --all with an empty search ends as not found. The order of these
    // tests ranks the causes: an interruption, nothing found, a failed device, then a failed
    // verification.
    if (notFoundCount == targets.size())
        return kExitNotFound;
    // Under --all, devices left out of a full search list did not get the profile, so the run
    // cannot count as complete.
    if (anyFailed || (all && DevicesLeftOut() > 0))
        return kExitDeviceError;
    return notVerified ? kExitNotVerified : kExitOk;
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
    // The holders come group by group and are mixed by the sort: groups of 5, 9 and 2, 7 give 2,
    // 5, 7, 9.
    std::sort(holders.begin(), holders.end(),
              [](const DeviceIdentity& a, const DeviceIdentity& b) { return a.id < b.id; });
    return holders;
}

// The option that the check of an address request refused, as "--start 2001: ".
std::string RefusedOption(const AssignArguments& arguments, const wxString& message)
{
    // The option is found by comparing whole message texts, so these have to match the wording of
    // CheckAddressRequest exactly. A text that is not listed gives an empty prefix, and the
    // message then stands without naming an option. The values are references into arguments and
    // are used only during this call.
    const struct
    {
        const char* message;
        const char* option;
        const std::string& value;
    } refusals[] = {
        {"IP address format error!", "--start", arguments.start},
        {kNotUnicastRefusal, "--start", arguments.start},
        {"The IP address must not be the network or broadcast address of its network.", "--start", arguments.start},
        {"Net mask format error!", "--netmask", arguments.netmask},
        {"The net mask must be ones followed by zeros, such as 255.255.255.0.", "--netmask", arguments.netmask},
        {kMaskAllOnesRefusal, "--netmask", arguments.netmask},
        {"Gate way format error!", "--gateway", arguments.gateway},
        {"The gateway must be in the device's network.", "--gateway", arguments.gateway},
        {"DNS format error!", "--dns", arguments.dns},
    };
    for (const auto& refusal : refusals)
    {
        if (message == refusal.message)
            return std::string(refusal.option) + " " + ShownInMessage(refusal.value) + ": ";
    }
    return {};
}

// One overload for each kind of list entry, so that FindId can search the devices found as well as
// the planned ones.
DeviceId IdOf(const DeviceIdentity& device) { return device.id; }
DeviceId IdOf(const PlannedAddress& planned) { return planned.device.id; }

// Returns an iterator into items, or its end, which the caller has to test. The list must outlive
// the result, so it should not be a temporary.
template <typename Item>
auto FindId(const std::vector<Item>& items, DeviceId id)
{
    return std::find_if(items.begin(), items.end(), [id](const Item& item) { return IdOf(item) == id; });
}

}  // namespace

int RunAssign(const CommandOptions& options, const AssignArguments& arguments, std::ostream& out)
{
    if (!OneOf(arguments.duplicates, !arguments.ids.empty(), "assign needs device IDs or --duplicates"))
        return kExitUsage;
    std::vector<DeviceId> wanted;
    if (!ParseIdArguments(arguments.ids, wanted))
        return kExitUsage;
    const AddressRequest request{wxString::FromUTF8(arguments.start), wxString::FromUTF8(arguments.netmask),
                                 wxString::FromUTF8(arguments.gateway), wxString::FromUTF8(arguments.dns)};
    // Checked before the password file is read and a connection is opened, as wrong addresses need
    // no device to be refused.
    if (const Result checked = CheckAddressRequest(request); !checked.Ok())
    {
        SayError(RefusedOption(arguments, checked.message) + Text(checked.message));
        return kExitUsage;
    }
    CliPasswords passwords;
    if (!passwords.Load(options.passwordFile))
        return kExitUsage;

    StopGuard stopGuard;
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
    SayIdentifyFailures(identities);
    // An address nobody could read may be the very one the plan hands out.
    if (!identities.failed.empty() || DevicesLeftOut() > 0)
    {
        // Both kinds are added up: 2 devices that failed to identify and 1 left out of a full list
        // make 3 with unknown addresses.
        const size_t unknown = identities.failed.size() + DevicesLeftOut();
        SayError(std::to_string(unknown) +
                 (unknown == 1 ? " device answered whose address is" : " devices answered whose address is") +
                 " not known; nothing was written");
        return kExitDeviceError;
    }
    std::vector<DeviceIdentity> chosen;
    chosen.reserve(identities.listed.size());
    // OneOf has made sure that either --duplicates or a list of IDs was given, so only one of the
    // two steps here adds devices.
    if (arguments.duplicates)
        chosen = HoldersOfSharedAddresses(identities.listed);
    for (DeviceId id : wanted)
    {
        // A named device that the search did not find is left out of the plan without a word; the
        // loop over order further down reports it as not found.
        if (const auto listed = FindId(identities.listed, id); listed != identities.listed.end())
            chosen.push_back(*listed);
    }
    // The whole list goes in beside the chosen devices, so that the plan can see the addresses in
    // use. Nothing has been written so far, which is why a refused plan can say so.
    const AddressPlan plan = PlanAddresses(request, chosen, identities.listed, ReadOwnGateway);
    if (!plan.result.Ok())
    {
        SayError(Continued(FillArguments(plan.result.message, plan.result.arguments)) + "; nothing was written");
        // A device that could not be read is the device's failure, not the command line's.
        return plan.refusal == PlanRefusal::GatewayUnread ? kExitDeviceError : kExitUsage;
    }
    // Not an error: the lists below stay empty and the command ends with kExitOk, still printing
    // its document when JSON is asked for.
    if (arguments.duplicates && chosen.empty())
        SayInfo("no two devices share an address");

    // Either the IDs as typed or those of the chosen holders, since wanted is empty under
    // --duplicates. The addresses are assigned in this order.
    std::vector<DeviceId> order = wanted;
    if (arguments.duplicates)
        std::transform(chosen.begin(), chosen.end(), std::back_inserter(order),
                       [](const DeviceIdentity& device) { return device.id; });
    std::vector<PlannedAddress> planned;
    planned.reserve(order.size());
    std::vector<WriteReport> done;
    for (DeviceId id : order)
    {
        if (const auto inPlan = FindId(plan.devices, id); inPlan != plan.devices.end())
            planned.push_back(*inPlan);
        else
        {
            // Such a device gets a report of its own, so that each one asked for shows up in the
            // output.
            done.emplace_back();
            done.back().id = id;
            done.back().outcome = WriteOutcome::NotFound;
        }
    }
    const size_t notFoundCount = SayNotFound(done);
    std::vector<WriteReport> assigned =
        AssignAddresses(planned, request, passwords, WriteOptionsOf(options, arguments.dryRun),
                        [](size_t, size_t, DeviceId) { return !StopRequested(); });
    for (const WriteReport& report : assigned)
        SayWriteSteps(report);
    MarkStoppedAtPrompt(assigned);
    // The reports are moved because they are large, so assigned must not be read after this.
    // MarkStoppedAtPrompt has to come first, for the marks to go along.
    done.insert(done.end(), std::make_move_iterator(assigned.begin()), std::make_move_iterator(assigned.end()));
    SayFailures(done);
    const bool notVerified = SayVerifications(options, done);
    json reports = ReportsJson(done, [&](const WriteReport& report, json& entry) {
        // Devices that are not in the plan get null for both addresses, and the text output below
        // then leaves out the arrow.
        const auto inPlan = FindId(plan.devices, report.id);
        const bool isPlanned = inPlan != plan.devices.end();
        entry["from"] = isPlanned ? json(Text(inPlan->from)) : json(nullptr);
        entry["to"] = isPlanned ? json(Text(inPlan->to)) : json(nullptr);
    });

    for (const json& report : reports)
    {
        if (options.json)
            break;
        out << ValueText(report["serial"]) << ": ";
        if (!report["to"].is_null())
            out << ValueText(report["from"]) << " -> " << ValueText(report["to"]) << ": ";
        out << ValueText(report["result"]) << VerifiedText(report)
            << (report["error"].is_null() ? "" : ": " + ValueText(report["error"])) << "\n";
        PrintDifferences(out, report);
    }
    const bool anyFailed = AnyFailed(reports);
    const bool interrupted = SayIfInterrupted(reports);
    if (options.json)
    {
        json document = {{"dry-run", arguments.dryRun}, {"interrupted", interrupted}, {"devices", std::move(reports)}};
        document.update(ReachJson());
        PrintDocument(out, document);
    }
    if (interrupted)
        return kExitInterrupted;
    // The empty case is excluded here, unlike in RunApply: with --duplicates and no shared address
    // 0 == 0 would report not found, although there was just nothing to do.
    if (!order.empty() && notFoundCount == order.size())
        return kExitNotFound;
    if (anyFailed)
        return kExitDeviceError;
    return notVerified ? kExitNotVerified : kExitOk;
}

int RunFirmware(const CommandOptions& options, const std::string& port, const std::string& file, std::ostream& out)
{
    if (!options.tcp.empty() || options.connectTimeoutMs)
    {
        SayError("firmware goes through a serial port and reaches no device over the network: --tcp and "
                 "--connect-timeout do not apply to it");
        return kExitUsage;
    }
    // These are warnings only: the upload goes on, and whether the secrets can be used is decided
    // by LoadFirmwareSecrets.
    for (const FirmwareMessage& warning : SecretsFileWarnings(FirmwareSecretsFiles()))
        SayError("warning: " + FillIn(warning.text, warning.arguments));
    FirmwareSecrets secrets;
    std::string problem;
    if (!LoadFirmwareSecrets(FirmwareSecretsFiles(), secrets, problem))
    {
        SayError(problem);
        return kExitUsage;
    }
    // The port before the file: a wrong port is told before a large file is read.
    if (const PortOpening opening = CheckSerialPort(port); !opening)
    {
        const FirmwareMessage refused = DescribePortOpening(opening, port);
        SayError(FillIn(refused.text, refused.arguments));
        // A port that exists but is not a serial one is a wrong argument; the other refusals count
        // as a port that was not found.
        return opening.state == PortOpening::NotSerial ? kExitUsage : kExitNotFound;
    }
    FirmwareImage image;
    if (const FirmwareMessage refused = LoadFirmwareImage(file, image); !refused.Empty())
    {
        SayError(FillIn(refused.text, refused.arguments));
        return kExitUsage;
    }
    UploadResult result;
    {
        // The inner block ends the progress display before the result is told: its destructor
        // closes the line of the bar, and the message would otherwise be glued to it.
        FirmwareProgress progress(StderrIsTerminal());
        result = UploadFirmware(port, image, secrets, progress);
    }
    const FirmwareMessage said = DescribeUpload(result, port);
    const std::string message = FillIn(said.text, said.arguments);
    if (result.Succeeded())
        SayInfo(message);
    else
        SayError(message);
    // A document is printed only once an upload has been tried. Earlier refusals return with their
    // message and exit code alone.
    if (options.json)
    {
        json document = {
            {"port", port}, {"blocks", image.BlockCount()}, {"result", result.Succeeded() ? "ok" : "failed"}};
        if (!result.Succeeded())
            document["error"] = message;
        PrintDocument(out, document);
    }
    switch (result.outcome)
    {
    case UploadOutcome::Succeeded: return kExitOk;
    // A port that is not there and a boot loader that does not answer are both not found.
    case UploadOutcome::PortNotOpened:
    case UploadOutcome::BootLoaderSilent:
    case UploadOutcome::BlockNotAnswered: return kExitNotFound;
    // For these the port or the boot loader was reached and something then went wrong, so they
    // count as device errors and not as not found.
    case UploadOutcome::PortFailed:
    case UploadOutcome::PortLost:
    case UploadOutcome::HandshakeRefused:
    case UploadOutcome::BlockRefused: break;
    }
    return kExitDeviceError;
}

// For the data commands (DataCommands.cpp), which reach a device and write its settings
// the way these commands do.
int ReachAndReadDevice(const CommandOptions& options, const std::string& idText, DeviceId& id, DeviceSettings& settings)
{
    // Gives other source files a way to ReachAndRead, which is local to this one.
    return ReachAndRead(options, idText, id, settings);
}

// The settings wanted come before those loaded here, while CommitDevice takes them the other way
// round; both have the same type, so the compiler would not notice a swap. The write runs with the
// defaults of WriteOptions, not with choices from the command line.
int CommitDeviceSettings(Device& device, const DeviceSettings& settings, const DeviceSettings& loaded,
                         PasswordSource& passwords, json& report)
{
    // Through the one write path: only what differs is written, and read back before the reset.
    const WriteReport done = CommitDevice(device, loaded, settings, false, passwords, WriteOptions());
    // The report is filled in whatever the outcome, so the caller can print it after a failure
    // too.
    report = ReportJson(done);
    return ExitCodeOf(done);
}
