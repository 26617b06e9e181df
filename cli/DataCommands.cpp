/*
 * Carries bytes between this PC and a device's serial line, for three commands: a terminal on
 * standard input and output, a measured link test, and a pseudo-terminal for other programs. Each
 * run parses the hand-made choices, reads the device's settings, plans a path from them, opens a
 * DataLink along it and then works in a loop. The signal handler and the loops share one stop
 * flag, which the waits for a connection watch as well. Failures are said on standard error and
 * become exit codes, so a helper that returns non-zero has already told the user why.
 */
#include "DataCommands.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iomanip>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

#include "Connections.h"
#include "Console.h"
#include "DataPath.h"
#include "Device.h"
#include "DeviceSettings.h"
#include "ExitCodes.h"
#include "LinkTest.h"
#include "Password.h"
#include "SerialLine.h"

using nlohmann::json;
using velmoralib::DataLink;
using velmoralib::DataOutcome;
using velmoralib::DataRoute;
using velmoralib::DataStatus;
using velmoralib::Ipv4Text;

namespace {

// The most that one read takes from the link, standard input or the pseudo-terminal.
constexpr size_t kChunk = 1 << 16;
// What waits for a connection that is being opened again before the program is held back.
constexpr size_t kMaxBacklog = 1 << 16;
// Spaces out failed attempts in RunTty. A refused connection fails at once, and without the pause
// the loop would spin.
constexpr int kReconnectPauseMs = 500;
// Serves RunTty twice: as the time-out of poll(), so that a silent line is still checked, and as
// the least time between two checks when traffic wakes the loop more often.
constexpr int kLineSettingsCheckMs = 200;
// How long a part line of the hex dump waits for the rest of its sixteen bytes.
constexpr auto kHexLineWait = std::chrono::milliseconds(100);

// Written by the signal handler, tested by the loops, and handed by address to DataLink::Open and
// velmoralib::RunLinkTest so that their waits can end too. Once set it stays set, so each later
// step of the command sees it as well.
std::atomic<bool> stopRequested{false};

// Does no more than store the flag, because a handler may interrupt the program anywhere and most
// library calls are not allowed there.
void RequestStop(int) { stopRequested = true; }

// While one lives, SIGINT and SIGTERM end the command where it stands (after the current
// step), and a closed standard output is an error of write() instead of a signal.
class StopOnSignals
{
public:
    StopOnSignals()
    {
        // The braces zero the structure, so sa_flags lacks SA_RESTART: a blocking call that the
        // signal interrupts returns with EINTR and its loop gets to test the flag.
        struct sigaction action
        {
        };
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
        struct sigaction ignore
        {
        };
        // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE. WriteAll then returns
        // false and the caller can still finish in order.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previousPipe);
    }
    // Puts back the handlers found at construction. The commands declare this object first, so it
    // is destroyed last: links are closed and the pseudo-terminal's symbolic link is removed while
    // a signal still only sets the flag.
    ~StopOnSignals()
    {
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        sigaction(SIGPIPE, &previousPipe, nullptr);
    }
    // A copy would restore the old handlers a second time, and possibly too early.
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct sigaction previousInt
    {
    };
    struct sigaction previousTerm
    {
    };
    struct sigaction previousPipe
    {
    };
};

std::string Endpoint(uint32_t address, uint16_t port) { return Ipv4Text(address) + ":" + std::to_string(port); }

// Gives text such as "9600 baud 8N1". Any parity shows as P, whichever kind it is; PtyLineText is
// the one that tells the kinds apart.
std::string LineText(const velmoralib::LineFormat& line)
{
    std::ostringstream text;
    text << line.baudRate << " baud " << line.dataBits << (line.parity ? "P" : "N") << line.stopBits;
    return text.str();
}

// The plan's working mode as velmora names it; empty for none.
std::string PlanModeName(const DataPlan& plan) { return plan.mode ? WorkingModeName(*plan.mode) : ""; }

// The choices made by hand; false after saying what is wrong with one.
bool ParseOverride(const DataArguments& arguments, DataOverride& chosen)
{
    // An empty argument means the option was not given. The field of `chosen` then stays unset and
    // the plan follows the device's own settings.
    if (!arguments.mode.empty())
    {
        const std::optional<WorkingMode> mode = WorkingModeFromName(arguments.mode);
        if (!mode)
        {
            SayError("--mode: \"" + arguments.mode + "\" is none of tcp-server, tcp-client, tcp-auto, udp, multicast");
            return false;
        }
        chosen.mode = mode;
    }
    if (!arguments.peer.empty())
    {
        uint32_t address = 0;
        uint16_t port = 0;
        if (!ParseDataPeer(wxString::FromUTF8(arguments.peer), address, port))
        {
            SayError("--peer: \"" + arguments.peer + "\" is no ADDR:PORT");
            return false;
        }
        chosen.peerAddress = address;
        chosen.peerPort = port;
    }
    if (arguments.localPort)
        chosen.localPort = static_cast<uint16_t>(*arguments.localPort);
    return true;
}

// Says which way the bytes will travel.
std::string DescribePlan(const DataPlan& plan)
{
    const velmoralib::DataEndpoint& endpoint = plan.endpoint;
    // Server entries count from 0 in the plan and from 1 in what people read: serverEntry 0 shows
    // as "server entry 1". A negative value means that no entry led to the port. Only the routes
    // that wait for the device use this text.
    const std::string entry = plan.serverEntry >= 0
                                  ? " (server entry " + std::to_string(plan.serverEntry + 1) + " names this PC)"
                                  : " (port chosen by hand)";
    const std::string mode = PlanModeName(plan);
    switch (endpoint.route)
    {
    case DataRoute::TcpConnect:
        return mode + ": connecting to " + Endpoint(endpoint.deviceAddress, endpoint.devicePort);
    case DataRoute::TcpListen:
        return mode + ": waiting on port " + std::to_string(endpoint.localPort) + " for the device to connect" + entry;
    case DataRoute::TcpEither:
        return mode + ": connecting to " + Endpoint(endpoint.deviceAddress, endpoint.devicePort) +
               ", else waiting on port " + std::to_string(endpoint.localPort) + entry;
    case DataRoute::Udp:
        return mode + ": datagrams between port " + std::to_string(endpoint.localPort) + " of this PC and " +
               Endpoint(endpoint.deviceAddress, endpoint.devicePort);
    case DataRoute::Multicast:
        return mode + ": group " + Ipv4Text(endpoint.group) + ", sending to port " +
               std::to_string(endpoint.devicePort) + ", receiving on port " + std::to_string(endpoint.localPort);
    }
    // Reached only by a route outside the listed ones; the mode name alone is still a usable text.
    return mode;
}

// Why a plan cannot be followed, or empty.
std::string PlanProblem(const DataPlan& plan)
{
    // The cases match the codes of PlanDataPath. PreparePath asks only when the plan is not Ok,
    // and puts the mode's name in front of the text.
    switch (plan.code)
    {
    case DataPlanCode::Ok: return {};
    case DataPlanCode::NoServerForThisPc:
        return "the device connects to the entries of its server list, and none names an address of this PC "
               "(names are not looked up); give --local-port PORT to wait on a port of your own";
    case DataPlanCode::UdpElsewhere:
        return "the device sends its serial bytes to " + Ipv4Text(plan.elsewhere) +
               ", not to this PC; give --local-port PORT to receive on a port of your own anyway";
    case DataPlanCode::UnknownMode: return "the device's working mode is none of the five";
    case DataPlanCode::BadAddress: return "the device's address or ports cannot be read from its settings";
    }
    return {};
}

// What a failed open or a lost connection says, and the exit code it gives.
std::string OutcomeText(const DataOutcome& outcome, const velmoralib::DataEndpoint& endpoint, int waitMs)
{
    switch (outcome.status)
    {
    case DataStatus::Ok: return "open";
    case DataStatus::Timeout:
        // On routes where this PC listens, the wait is for the device to make the connection, so
        // the text puts it that way. `waitMs` appears only here and must be the wait that was
        // really used.
        return endpoint.route == DataRoute::TcpListen || endpoint.route == DataRoute::TcpEither
                   ? "the device did not connect within " + std::to_string(waitMs) + " ms"
                   : "no connection within " + std::to_string(waitMs) + " ms";
    case DataStatus::Stopped: return "stopped";
    case DataStatus::Refused:
        return Endpoint(endpoint.deviceAddress, endpoint.devicePort) +
               " refused the connection (nothing listens there)";
    case DataStatus::AddressInUse:
        return "port " + std::to_string(endpoint.localPort) + " of this PC is taken by another program";
    case DataStatus::Closed: return "the connection was closed by the other side";
    // `error` is read as an errno value, which only this status needs.
    case DataStatus::Failed: return std::strerror(outcome.error);
    }
    return "failed";
}

// Sorts the failures by where the trouble lies: no answer, a refusal or a close counts as the
// device not being found, while a taken port or a system error falls to the default. It serves
// failures to open; RunTerminal returns kExitDeviceError for a connection lost later.
int OutcomeCode(const DataOutcome& outcome)
{
    switch (outcome.status)
    {
    case DataStatus::Ok: return kExitOk;
    case DataStatus::Stopped: return kExitInterrupted;
    case DataStatus::Timeout:
    case DataStatus::Refused:
    case DataStatus::Closed: return kExitNotFound;
    default: return kExitDeviceError;
    }
}

// What the device has now and the path that follows from it. RunTty updates `settings` and
// `plan.line` after a successful write, so that the next change starts from what the device then
// holds.
struct PreparedPath
{
    DeviceId id = 0;
    DeviceSettings settings;
    DataPlan plan;
};

// Reaches the device, reads its settings and works out the path; the exit code of a failure.
int PreparePath(const CommandOptions& options, const std::string& idText, const DataArguments& arguments,
                PreparedPath& prepared)
{
    // The arguments are parsed before the device is reached, so a mistyped option costs no wait on
    // the network.
    DataOverride chosen;
    if (!ParseOverride(arguments, chosen))
        return kExitUsage;
    // Success must be zero for this form to work: any other code ends the command and is passed on
    // unchanged.
    if (const int code = ReachAndReadDevice(options, idText, prepared.id, prepared.settings))
        return code;
    // This PC's addresses go in because a device that connects out names its target in its server
    // list, and the plan has to find out whether one of the entries means this PC.
    prepared.plan = PlanDataPath(prepared.settings, chosen, velmoralib::LocalIpv4Addresses());
    if (!prepared.plan.Ok())
    {
        SayError(PlanModeName(prepared.plan) + std::string(": ") + PlanProblem(prepared.plan));
        return kExitDeviceError;
    }
    SayInfo(DescribePlan(prepared.plan));
    return kExitOk;
}

// Opens the link along the plan's endpoint and turns a failure into a message and an exit code.
// The peer is named only when the device made the connection, since otherwise the plan's text has
// already given the address.
int OpenPath(DataLink& link, const DataPlan& plan, int waitMs)
{
    const DataOutcome outcome = link.Open(plan.endpoint, waitMs, &stopRequested);
    if (outcome.Ok())
    {
        if (outcome.accepted)
            SayInfo("the device connected from " + Endpoint(outcome.peerAddress, outcome.peerPort));
        return kExitOk;
    }
    SayError(OutcomeText(outcome, plan.endpoint, waitMs));
    return OutcomeCode(outcome);
}

// The device's settings read, the way worked out from them, and opened, for a session whose
// standard output carries the line's bytes or the terminal's path: a document would mix with
// them, so --json is refused with `whyNoJson`.
int OpenSession(const CommandOptions& options, const std::string& id, const DataArguments& arguments,
                PreparedPath& prepared, DataLink& link, const char* whyNoJson)
{
    // Checked before anything else, so the refusal comes without touching the device.
    if (options.json)
    {
        SayError(whyNoJson);
        return kExitUsage;
    }
    if (const int code = PreparePath(options, id, arguments, prepared))
        return code;
    return OpenPath(link, prepared.plan, arguments.waitMs);
}

// Repeats write() until all bytes are out, as a pipe or terminal may take only part of them. Size
// 0 returns true without a call, which lets RunTerminal pass an empty text.
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = write(fd, data, size);
        // An interrupted write has taken nothing, so it is tried again. A stop request therefore
        // takes effect between chunks and does not cut one in two.
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too; otherwise a descriptor that accepts nothing would keep the
        // loop going for ever.
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Sixteen bytes a line: the offset, the bytes in hexadecimal, the printable ones as text.
class HexDump
{
public:
    // Returns only the lines that became full and keeps the remainder for the next call. With an
    // empty `line`, 20 bytes give one line of text and leave 4 bytes waiting.
    std::string Add(const uint8_t* data, size_t size)
    {
        std::string text;
        for (size_t at = 0; at < size; ++at)
        {
            line.push_back(data[at]);
            if (line.size() == 16)
                text += Line();
        }
        return text;
    }
    // Gives up the part line as it stands. The offset moves by its real length: after a first part
    // line of 5 bytes, the next line starts at 00000005 and is filled with sixteen new bytes.
    std::string Rest() { return line.empty() ? std::string() : Line(); }

private:
    std::string Line()
    {
        std::ostringstream text;
        // std::hex and the fill character stay in force on the stream, but std::setw holds for one
        // item only, which is why it is set again for each byte.
        text << std::hex << std::setfill('0') << std::setw(8) << offset << " ";
        // Runs to 16 even for a short line and pads with blanks, so the text column stays in
        // place. The wider gap before index 8 splits the line into two halves.
        for (size_t at = 0; at < 16; ++at)
        {
            text << (at == 8 ? "  " : " ");
            if (at < line.size())
                text << std::setw(2) << static_cast<unsigned>(line[at]);
            else
                text << "  ";
        }
        text << "  |";
        // Only 0x20 to 0x7e are shown as they are. A control byte such as 0x1b becomes a dot, so
        // the dump cannot move the cursor or change the terminal's state.
        for (uint8_t byte : line)
            text << (byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.');
        text << "|\n";
        offset += line.size();
        line.clear();
        return text.str();
    }

    uint64_t offset = 0;
    std::vector<uint8_t> line;
};

}  // namespace

// One loop moves bytes both ways: from the link straight to standard output, and from standard
// input through `toLink` to the link. It ends on a signal, a lost connection, an output that takes
// no more, or a quiet spell of lingerMs after the input has ended. The byte counts are said in
// each of these cases.
int RunTerminal(const CommandOptions& options, const std::string& id, const DataArguments& arguments)
{
    StopOnSignals signals;
    PreparedPath prepared;
    DataLink link;
    if (const int code =
            OpenSession(options, id, arguments, prepared, link,
                        "terminal writes the serial line's bytes to standard output: --json is not for it"))
        return code;

    // Both directions share this buffer. That works because its contents are written out or copied
    // to `toLink` before the next read fills it.
    std::vector<uint8_t> buffer(kChunk);
    std::vector<uint8_t> toLink;
    HexDump dump;
    uint64_t sent = 0, received = 0;
    bool inputOpen = true;
    // Time of the last byte received, or of the end of input if that came later. Both the flush of
    // a part hex line and the final linger are measured from it.
    auto quietSince = std::chrono::steady_clock::now();
    int code = kExitOk;
    while (!stopRequested)
    {
        // POLLOUT is asked for only while bytes wait. A link is writable nearly all the time, so
        // asking always would make poll() return at once and the loop spin. The zeros in `revents`
        // keep an interrupted poll() from looking like an event.
        pollfd fds[2] = {{link.Descriptor(), static_cast<short>(POLLIN | (toLink.empty() ? 0 : POLLOUT)), 0},
                         {STDIN_FILENO, POLLIN, 0}};
        // Standard input is left out once it has ended or when 65536 bytes or more wait. One read
        // may still start just below the limit, so `toLink` holds at most 65535 + 65536 = 131071
        // bytes.
        const int count = inputOpen && toLink.size() < kMaxBacklog ? 2 : 1;
        // The 50 ms time-out lets the checks on the clock further down run even when no byte
        // moves.
        if (poll(fds, static_cast<nfds_t>(count), 50) < 0 && errno != EINTR)
            break;
        // A hang-up or error also goes through Receive, whose outcome then tells the reason.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        {
            size_t done = 0;
            const DataOutcome outcome = link.Receive(buffer.data(), buffer.size(), done);
            if (!outcome.Ok())
            {
                SayError(OutcomeText(outcome, link.Endpoint(), arguments.waitMs));
                code = kExitDeviceError;
                break;
            }
            if (done > 0)
            {
                received += done;
                quietSince = std::chrono::steady_clock::now();
                const std::string text = arguments.hex ? dump.Add(buffer.data(), done) : std::string();
                const bool written =
                    arguments.hex ? WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size())
                                  : WriteAll(STDOUT_FILENO, buffer.data(), done);
                // Output that can take no more, such as a closed pipe, ends the session without an
                // error: `code` is still kExitOk.
                if (!written)
                    break;
            }
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        {
            // Runs only after poll() reported this descriptor, so the read does not hold up the
            // other direction.
            const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got > 0)
                toLink.insert(toLink.end(), buffer.begin(), buffer.begin() + got);
            else if (got == 0 || errno != EINTR)
            {
                // End of input, or a read error other than EINTR, stops the reading but not the
                // session. Restarting the clock gives answers the full linger time, counted from
                // here.
                inputOpen = false;
                quietSince = std::chrono::steady_clock::now();
            }
        }
        // Tried in the same pass that read the bytes, without waiting for POLLOUT, so a typed key
        // leaves at once.
        if (!toLink.empty())
        {
            size_t done = 0;
            const DataOutcome outcome = link.Send(toLink.data(), toLink.size(), done);
            if (!outcome.Ok())
            {
                SayError(OutcomeText(outcome, link.Endpoint(), arguments.waitMs));
                code = kExitDeviceError;
                break;
            }
            // Send may take only part of the bytes. Just the `done` first ones are dropped, and
            // the rest keep their order for the next pass.
            toLink.erase(toLink.begin(), toLink.begin() + static_cast<std::ptrdiff_t>(done));
            sent += done;
        }
        // A short answer shows without waiting for sixteen bytes to fill its line.
        if (arguments.hex && std::chrono::steady_clock::now() - quietSince >= kHexLineWait)
        {
            const std::string rest = dump.Rest();
            if (!WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(rest.data()), rest.size()))
                break;
        }
        // Once the input has ended and is all out, what is still on its way gets a moment.
        if (!inputOpen && toLink.empty() &&
            std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(arguments.lingerMs))
            break;
    }
    // However the loop ended, bytes still held for a part line are shown, so the dump agrees with
    // the received count.
    if (arguments.hex)
    {
        const std::string rest = dump.Rest();
        WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    }
    SayInfo("sent " + std::to_string(sent) + " bytes, received " + std::to_string(received));
    return code;
}

namespace {

// The short names used in the JSON report; FailureText gives the wording for people. A new
// LinkFailure needs a case in both.
const char* FailureKey(velmoralib::LinkFailure failure)
{
    using velmoralib::LinkFailure;
    switch (failure)
    {
    case LinkFailure::NothingBack: return "nothing-back";
    case LinkFailure::Lost: return "lost";
    case LinkFailure::Corrupted: return "corrupted";
    case LinkFailure::Stalled: return "stalled";
    case LinkFailure::Slow: return "slow";
    case LinkFailure::ProbesLost: return "probes-lost";
    case LinkFailure::ConnectionLost: return "connection-lost";
    case LinkFailure::Stopped: return "stopped";
    }
    return "failed";
}

// Puts the report's own numbers into the text: 100 probes sent and 97 returned give "3 of 100
// probes lost", and a throughput of 480 against a ceiling of 960 gives "only 50.0 % of the line's
// ceiling".
std::string FailureText(velmoralib::LinkFailure failure, const velmoralib::LinkTestReport& report)
{
    using velmoralib::LinkFailure;
    std::ostringstream text;
    text << std::fixed << std::setprecision(2);
    switch (failure)
    {
    case LinkFailure::NothingBack: text << "nothing came back"; break;
    case LinkFailure::Lost: text << report.lost << " bytes lost"; break;
    case LinkFailure::Corrupted: text << report.corrupted << " bytes changed"; break;
    case LinkFailure::Stalled: text << "nothing came back for " << report.longestGapSeconds << " s"; break;
    case LinkFailure::Slow:
        text << "only " << std::setprecision(1) << 100 * report.throughput / report.ceiling
             << " % of the line's ceiling";
        break;
    case LinkFailure::ProbesLost:
        text << report.probesSent - report.probesReturned << " of " << report.probesSent << " probes lost";
        break;
    case LinkFailure::ConnectionLost: text << "the connection was lost"; break;
    case LinkFailure::Stopped: text << "stopped"; break;
    }
    return text.str();
}

json ReportJson(const velmoralib::LinkTestReport& report)
{
    json failures = json::array();
    for (velmoralib::LinkFailure failure : report.failures)
        failures.push_back(FailureKey(failure));
    // The nested braces of key and value pairs make a JSON object. "first-difference" is null when
    // no byte differed, since 0 is a real position, and "throughput-ratio" is a fraction, where
    // the printed report shows a percentage.
    return {
        {"bytes-sent", report.sent},
        {"bytes-returned", report.returned},
        {"lost", report.lost},
        {"corrupted", report.corrupted},
        {"first-difference", report.firstDifference < 0 ? json(nullptr) : json(report.firstDifference)},
        {"seconds", report.seconds},
        {"throughput", report.throughput},
        {"ceiling", report.ceiling},
        {"throughput-ratio", report.ceiling > 0 ? report.throughput / report.ceiling : 0},
        {"longest-gap", report.longestGapSeconds},
        {"probes",
         {{"sent", report.probesSent},
          {"returned", report.probesReturned},
          {"median-ms", report.latencyMedianMs},
          {"p99-ms", report.latencyP99Ms}}},
        {"verdict", report.Passed() ? "pass" : "fail"},
        {"failures", failures},
    };
}

// The same report for people. A precision stays in force on the stream until the next one, so each
// group of numbers sets its own: none for bytes per second, one for the percentage, two for times.
void PrintReport(std::ostream& out, const std::string& heading, const velmoralib::LinkTestReport& report)
{
    out << std::fixed << std::setprecision(2) << heading << "\n";
    out << "  sent " << report.sent << " bytes, returned " << report.returned << ", lost " << report.lost
        << ", corrupted " << report.corrupted;
    if (report.firstDifference >= 0)
        out << ", first difference at byte " << report.firstDifference;
    out << "\n  throughput " << std::setprecision(0) << report.throughput << " bytes/s (" << std::setprecision(1)
        << (report.ceiling > 0 ? 100 * report.throughput / report.ceiling : 0) << " % of the ceiling) over "
        << std::setprecision(2) << report.seconds << " s; longest wait " << report.longestGapSeconds << " s\n";
    out << "  round trip of " << report.probesReturned << " of " << report.probesSent << " probes: median "
        << report.latencyMedianMs << " ms, 99th percentile " << report.latencyP99Ms << " ms\n";
    if (report.Passed())
    {
        out << "  pass\n";
        return;
    }
    out << "  fail:";
    // The index is true from the second failure on, which puts the semicolon between entries and
    // not before the first.
    for (size_t index = 0; index < report.failures.size(); ++index)
        out << (index ? ";" : "") << " " << FailureText(report.failures[index], report);
    out << "\n";
}

// A counter redrawn in place on standard error while a test runs. Its destructor wipes the line,
// so it must end before anything else is printed there.
class ProgressLine
{
public:
    explicit ProgressLine(bool visible) : shown(visible) {}
    ~ProgressLine()
    {
        // Nothing is wiped if nothing was drawn, which keeps control sequences out of a redirected
        // standard error.
        if (drawn)
            std::cerr << "\r\033[K" << std::flush;
    }
    void operator()(const velmoralib::LinkProgress& progress)
    {
        if (!shown)
            return;
        // Goes back to the start of the line and clears it to the end, so a shorter text leaves no
        // remains of a longer one.
        std::cerr << "\r\033[K" << progress.returned << " of " << progress.total << " bytes back, "
                  << static_cast<long long>(progress.bytesPerSecond) << " bytes/s" << std::flush;
        drawn = true;
    }

private:
    bool shown;
    bool drawn = false;
};

}  // namespace

// Prepares the path, opens the optional serial port and then the link, and runs the same test once
// for each direction. A report is printed after its direction; with --json all are gathered into
// one document written at the end.
int RunLinkTest(const CommandOptions& options, const std::string& id, const DataArguments& arguments, std::ostream& out)
{
    StopOnSignals signals;
    PreparedPath prepared;
    if (const int code = PreparePath(options, id, arguments, prepared))
        return code;
    velmoralib::SerialLine serial;
    // The port takes the line format read from the device, since both ends of a serial line must
    // agree on it. It is opened before the link, so a wrong port name is told without waiting for
    // a connection.
    if (!arguments.serialPort.empty() && !serial.Open(arguments.serialPort, prepared.plan.line))
    {
        SayError(arguments.serialPort + ": " + std::strerror(serial.Error()));
        return kExitUsage;
    }
    DataLink link;
    if (const int code = OpenPath(link, prepared.plan, arguments.waitMs))
        return code;

    velmoralib::LinkTestOptions test;
    test.bytes = arguments.bytes;
    // The ceiling is worked out from the line format and is what the measured throughput is
    // compared with.
    test.ceiling = velmoralib::LineCeiling(prepared.plan.line);
    test.probes = arguments.probes;
    const std::string device = std::string(Device(prepared.id).GetSerialNumber().utf8_str());
    const std::string heading = "link test of " + device + " (" + DescribePlan(prepared.plan) + "), " +
                                LineText(prepared.plan.line) + ": ceiling " +
                                std::to_string(static_cast<long long>(test.ceiling)) + " bytes/s";
    // Holds references only, so `link` and `serial` must outlive the list. The same channel may
    // stand on both sides.
    struct Direction
    {
        const char* name;
        velmoralib::ByteChannel& out;
        velmoralib::ByteChannel& back;
    };
    std::vector<Direction> directions;
    // Without a serial port here, the bytes must return over the link they left by, so something
    // at the converter's serial side has to send them back.
    if (arguments.serialPort.empty())
        directions.push_back({"loopback", link, link});
    else
    {
        // Each way on its own: the converter's transmit line, then its receive line.
        directions.push_back({"network-to-serial", link, serial});
        directions.push_back({"serial-to-network", serial, link});
    }
    json document = {{"id", prepared.id},
                     {"serial", device},
                     {"mode", PlanModeName(prepared.plan)},
                     {"path", DescribePlan(prepared.plan)},
                     {"line", LineText(prepared.plan.line)},
                     {"ceiling", test.ceiling},
                     {"directions", json::array()}};
    bool passed = true;
    for (const Direction& direction : directions)
    {
        velmoralib::LinkTestReport report;
        {
            // The inner block ends the progress line before the report is printed. std::ref passes
            // this very object, so `drawn` is set on the one whose destructor does the wiping.
            ProgressLine line(StderrIsTerminal() && !options.json);
            report = velmoralib::RunLinkTest(direction.out, direction.back, test, &stopRequested, std::ref(line));
        }
        // One failed direction settles the verdict for the whole run; the next one is tested all
        // the same.
        passed = passed && report.Passed();
        json result = ReportJson(report);
        result["direction"] = direction.name;
        document["directions"].push_back(result);
        if (!options.json)
            PrintReport(out, heading + (directions.size() > 1 ? std::string(", ") + direction.name : ""), report);
        // A connection that ended during the test is told on standard error as well, apart from
        // the verdict in the report.
        if (report.link.status != DataStatus::Ok)
            SayError(OutcomeText(report.link, link.Endpoint(), arguments.waitMs));
        if (stopRequested)
            break;
    }
    document["verdict"] = passed ? "pass" : "fail";
    // Written after a stop too, with the directions run so far; the exit code for an interruption
    // then goes before the verdict.
    if (options.json)
        PrintDocument(out, document);
    if (stopRequested)
        return kExitInterrupted;
    return passed ? kExitOk : kExitDeviceError;
}

namespace {

// Pairs a baud rate with its termios constant. A speed_t is a code and not a number of bits per
// second on Linux, so it has to be looked up.
struct BaudSpeed
{
    unsigned baud;
    speed_t speed;
};
// Searched in both directions: ReadPtyLine goes from code to rate, WritePtyLine from rate to code.
constexpr BaudSpeed kSpeeds[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// The line settings the program on the pseudo-terminal asked for. A Linux pseudo-terminal
// keeps 8 data bits and no parity whatever is asked: only the speed and the stop bits show.
struct PtyLine
{
    // Stays 0 when the speed is not in kSpeeds, and is then said as "an unlisted speed".
    unsigned baud = 0;
    // The real number of bits, unlike the two fields below, which are positions in the device's
    // lists. WithPtyLine turns it into a position by taking off 5.
    int dataBits = 8;
    int parity = 0;  // as the device's list: none, even, odd, mark, space
    // 0 stands for one stop bit and 2 for two. termios has a single flag for this, so 1 does not
    // come up here.
    int stopBits = 0;
    bool operator==(const PtyLine& other) const
    {
        return baud == other.baud && dataBits == other.dataBits && parity == other.parity && stopBits == other.stopBits;
    }
};

PtyLine ReadPtyLine(const termios& settings)
{
    PtyLine line;
    const speed_t speed = cfgetospeed(&settings);
    for (const BaudSpeed& entry : kSpeeds)
        if (entry.speed == speed)
            line.baud = entry.baud;
    switch (settings.c_cflag & CSIZE)
    {
    case CS5: line.dataBits = 5; break;
    case CS6: line.dataBits = 6; break;
    case CS7: line.dataBits = 7; break;
    default: line.dataBits = 8; break;
    }
    if (settings.c_cflag & PARENB)
    {
        const bool odd = settings.c_cflag & PARODD;
        // CMSPAR turns odd and even into mark and space: with PARODD it gives 3, without it 4.
        // Lacking CMSPAR, odd is 2 and even is 1. The numbers are the positions used in kParities.
        line.parity = (settings.c_cflag & CMSPAR) ? (odd ? 3 : 4) : (odd ? 2 : 1);
    }
    line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 0;
    return line;
}

void WritePtyLine(termios& settings, const DeviceSettings& device)
{
    const velmoralib::LineFormat format = LineFormatOf(device);
    for (const BaudSpeed& entry : kSpeeds)
        if (entry.baud == format.baudRate)
            cfsetspeed(&settings, entry.speed);
    // The old bits must be cleared first. The size is a field of several bits: CS7 set on top of
    // CS8 would still read as CS8.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Eight data bits take index 3, which is CS8. The format must give 5 to 8, as nothing checks
    // the index here.
    settings.c_cflag |= kSizes[format.dataBits - 5];
    static constexpr tcflag_t kParities[] = {0, PARENB, PARENB | PARODD, PARENB | PARODD | CMSPAR, PARENB | CMSPAR};
    // A parity outside the list leaves the cleared bits as they are, which means none.
    if (IsChoiceIndex(device.parity, kParityItems.size()))
        settings.c_cflag |= kParities[device.parity];
    if (format.stopBits > 1)
        settings.c_cflag |= CSTOPB;
}

// The parity number picks its letter from "NEOMS": 9600 baud with 7 data bits, parity 1 and
// stopBits 2 becomes "9600 baud 7E2".
std::string PtyLineText(const PtyLine& line)
{
    static const char kParityLetters[] = "NEOMS";
    const std::string baud = line.baud ? std::to_string(line.baud) : std::string("an unlisted speed");
    return baud + " baud " + std::to_string(line.dataBits) + kParityLetters[line.parity] +
           (line.stopBits == 2 ? "2" : "1");
}

// The pseudo-terminal that stands for the converter's serial port.
class Pty
{
public:
    ~Pty()
    {
        // Set only after MakeLink succeeded, so a file that already stood at that path is not
        // touched.
        if (!link.empty())
        {
            // Only our own link is removed: the path may have been given to something else since.
            char target[256] = "";
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            // readlink() does not end the text with a zero byte, so the comparison goes by the
            // length it returned.
            if (length > 0 && std::string(target, static_cast<size_t>(length)) == path)
                unlink(link.c_str());
        }
        if (held >= 0)
            close(held);
        if (master >= 0)
            close(master);
    }
    // Creates the master, unlocks the other side and opens it under its name. On false, the caller
    // reads errno for the reason, so no call that could change it should come in between.
    bool Open(const DeviceSettings& device)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // The chain stops at the first call that fails. `name` is then null, `held` stays -1 and
        // Open returns false.
        const char* name = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
        // Held open here as well, so that the program may close and open it again without a hang-up.
        if (name)
            held = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings{};
        if (held < 0 || tcgetattr(held, &settings) != 0)
            return false;
        // Copied at once, because ptsname() returns storage that a later call may overwrite.
        path = name;
        // Raw mode comes first: cfmakeraw() itself sets eight data bits and clears the parity, and
        // would undo what WritePtyLine puts there.
        cfmakeraw(&settings);
        WritePtyLine(settings, device);
        tcsetattr(held, TCSANOW, &settings);
        line = ReadPtyLine(settings);
        return true;
    }
    // symlink() fails if the path exists, so nothing is replaced. The path is remembered for the
    // destructor only on success.
    bool MakeLink(const std::string& where)
    {
        if (symlink(path.c_str(), where.c_str()) != 0)
            return false;
        link = where;
        return true;
    }
    // The program's new line settings, once they change.
    std::optional<PtyLine> Changed()
    {
        // Compares the terminal's present settings with the last ones seen and then keeps the new
        // ones, so each change is returned once. A failed query counts as no change.
        termios settings{};
        if (tcgetattr(held, &settings) != 0)
            return std::nullopt;
        const PtyLine now = ReadPtyLine(settings);
        if (now == line)
            return std::nullopt;
        line = now;
        return now;
    }

    int master = -1;
    std::string path;

private:
    int held = -1;
    std::string link;
    PtyLine line;
};

// The device's settings with the program's line settings; false when the device has no such choice.
bool WithPtyLine(const DeviceSettings& loaded, const PtyLine& line, DeviceSettings& wanted)
{
    // Starts from a full copy, so that only the four line settings can differ from what the device
    // had.
    wanted = loaded;
    // Marks the rate as not found. The list holds texts, so the number is compared as text, and
    // the position where it matches becomes the setting.
    wanted.baudRate = -1;
    for (size_t index = 0; index < kBaudRateItems.size(); ++index)
        if (std::to_string(line.baud) == kBaudRateItems[index])
            wanted.baudRate = static_cast<int>(index);
    wanted.dataBits = line.dataBits - 5;
    wanted.parity = line.parity;
    wanted.stopBits = line.stopBits;
    return wanted.baudRate >= 0;
}

}  // namespace

// Joins a new pseudo-terminal to the link. Each pass reopens a lost connection if need be, moves
// bytes both ways through two backlogs and, at most every 200 ms, looks for new line settings. A
// lost connection does not end the session; a signal does.
int RunTty(const CommandOptions& options, const std::string& id, const DataArguments& arguments)
{
    StopOnSignals signals;
    PreparedPath prepared;
    DataLink link;
    if (const int code = OpenSession(
            options, id, arguments, prepared, link,
            "tty prints the pseudo-terminal's path and says the rest on standard error: --json is not for it"))
        return code;
    Pty pty;
    if (!pty.Open(prepared.settings))
    {
        SayError(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        return kExitDeviceError;
    }
    if (!arguments.link.empty() && !pty.MakeLink(arguments.link))
    {
        SayError(arguments.link + ": " + std::strerror(errno));
        return kExitUsage;
    }
    // The path is the only thing on standard output, and std::endl flushes it, so a script reading
    // from a pipe gets it while the command keeps running.
    std::cout << pty.path << std::endl;
    SayInfo(LineText(prepared.plan.line) + " on " + pty.path +
            (arguments.link.empty() ? "" : " (" + arguments.link + ")"));

    CliPasswords passwords;
    // Passwords are needed only for writing settings. They are loaded before the loop, so a bad
    // password file shows now and not at the first change.
    if (arguments.followLineSettings && !passwords.Load(options.passwordFile))
        return kExitUsage;
    std::vector<uint8_t> buffer(kChunk);
    // Declared outside the loop so that bytes not yet delivered survive the closing and reopening
    // of the link.
    std::vector<uint8_t> toLink, toPty;
    auto lastCheck = std::chrono::steady_clock::now();
    while (!stopRequested)
    {
        // While the link is down, the pseudo-terminal is not read. `continue` leads back to the
        // test of the stop flag, so a signal during Open or the pause ends the session.
        if (!link.IsOpen())
        {
            // Bytes from the program wait (up to kMaxBacklog) while the connection comes back.
            if (link.Open(prepared.plan.endpoint, arguments.waitMs, &stopRequested).Ok())
                SayInfo("connection open again");
            else if (!stopRequested)
                usleep(kReconnectPauseMs * 1000);
            continue;
        }
        // Each side is read only while the backlog towards the other is under the limit, so a slow
        // receiver holds back the sender. Each is asked for room only when something waits for it.
        pollfd fds[2] = {
            {pty.master, static_cast<short>((toLink.size() < kMaxBacklog ? POLLIN : 0) | (toPty.empty() ? 0 : POLLOUT)),
             0},
            {link.Descriptor(),
             static_cast<short>((toPty.size() < kMaxBacklog ? POLLIN : 0) | (toLink.empty() ? 0 : POLLOUT)), 0}};
        if (poll(fds, 2, kLineSettingsCheckMs) < 0 && errno != EINTR)
            break;
        // The connection first: a connection that ended is seen before more is sent into it.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
        {
            size_t done = 0;
            const DataOutcome outcome = link.Receive(buffer.data(), buffer.size(), done);
            // Kept before the outcome is looked at, so bytes that came with the end of the
            // connection still reach the program.
            toPty.insert(toPty.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
            if (!outcome.Ok())
            {
                SayError(OutcomeText(outcome, link.Endpoint(), arguments.waitMs) + "; opening it again");
                // IsOpen() is false from here on: the sending below is skipped in this pass, and
                // the next pass opens the link again.
                link.Close();
            }
        }
        if (fds[0].revents & POLLIN)
        {
            const ssize_t got = read(pty.master, buffer.data(), buffer.size());
            if (got > 0)
                toLink.insert(toLink.end(), buffer.begin(), buffer.begin() + got);
        }
        if (!toPty.empty())
        {
            // The master is non-blocking, so a program that does not read makes this fail at once
            // instead of stopping the loop. What was not taken stays in `toPty`.
            const ssize_t written = write(pty.master, toPty.data(), toPty.size());
            if (written > 0)
                toPty.erase(toPty.begin(), toPty.begin() + written);
        }
        if (link.IsOpen() && !toLink.empty())
        {
            size_t done = 0;
            const DataOutcome outcome = link.Send(toLink.data(), toLink.size(), done);
            // Removed before the outcome is tested: bytes that Send counted as gone must not be
            // sent a second time after a reconnect.
            toLink.erase(toLink.begin(), toLink.begin() + static_cast<std::ptrdiff_t>(done));
            if (!outcome.Ok())
            {
                SayError(OutcomeText(outcome, link.Endpoint(), arguments.waitMs) + "; opening it again");
                link.Close();
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Heavy traffic wakes poll() far more often than the check is needed, so the clock decides
        // and not the number of passes.
        if (now - lastCheck < std::chrono::milliseconds(kLineSettingsCheckMs))
            continue;
        lastCheck = now;
        const std::optional<PtyLine> changed = pty.Changed();
        if (!changed)
            continue;
        SayInfo("the program on " + pty.path + " set " + PtyLineText(*changed) + "; the converter has " +
                LineText(prepared.plan.line));
        if (!arguments.followLineSettings)
            continue;
        DeviceSettings wanted;
        if (!WithPtyLine(prepared.settings, *changed, wanted))
        {
            SayError("the converter has no baud rate of " + PtyLineText(*changed) + "; nothing written");
            continue;
        }
        Device device(prepared.id);
        json report;
        // Gets the wanted settings together with those known so far, which must therefore match
        // what the device holds.
        const int code = CommitDeviceSettings(device, wanted, prepared.settings, passwords, report);
        if (code == kExitOk)
        {
            const std::string before = LineText(prepared.plan.line);
            // Taken over only after a successful write. After a failure the old values stay, and
            // they go on describing the converter in messages and later comparisons. The endpoint
            // stays the same, as only line settings were changed.
            prepared.settings = wanted;
            prepared.plan.line = LineFormatOf(wanted);
            SayInfo("wrote " + LineText(prepared.plan.line) + " (was " + before +
                    ") to the converter; it restarts with it");
        }
        else
            SayError("the line settings were not written to the converter");
    }
    SayInfo("ended");
    return kExitOk;
}
