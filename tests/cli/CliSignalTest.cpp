// The signals that end a run (SIGINT, SIGTERM, SIGHUP) and a standard error nobody reads,
// during set, apply and assign against slow simulated converters: no device is ever left
// with writes and no reset, and the report says how far the run got.
#include "CliTestSupport.h"

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

using nlohmann::json;

namespace {

const char* const kProfile = R"({"version": 1, "settings": {"baudrate": "115200", "parity": "odd"}})";

struct Command
{
    const char* name;
    std::vector<uint32_t> devices;  // the first is written when the signal comes
    std::vector<std::string> (*arguments)(const std::string& profile);
};

const Command kCommands[] = {
    {"set",
     {101},
     [](const std::string&) -> std::vector<std::string> {
         return {"set", "101", "baudrate=19200", "name=Hall", "--json"};
     }},
    {"apply",
     {101, 102, 103},
     [](const std::string& profile) -> std::vector<std::string> {
         return {"apply", profile, "101", "102", "103", "--json"};
     }},
    {"assign",
     {101, 102, 103},
     [](const std::string&) -> std::vector<std::string> {
         return {"assign", "--start", "192.168.1.20", "101", "102", "103", "--json"};
     }},
};

// The results of the devices of a report: set's one document, or each entry of the others'.
std::map<uint32_t, std::string> Results(const json& report)
{
    std::map<uint32_t, std::string> results;
    if (!report.contains("devices"))
        results[report.value("id", 0u)] = report.value("result", "");
    for (const json& device : report.value("devices", json::array()))
        results[device["id"]] = device["result"];
    return results;
}

}  // namespace

class CliSignal : public CliTest
{
protected:
    void Start(const Command& command, bool slow)
    {
        std::vector<std::string> arguments = {"--devices", std::to_string(command.devices.size()), "--first-id", "101"};
        // Every answer 50 ms late: a device's writes, from its first set to its reset, take
        // longer than the 50 ms a test leaves between two signals.
        if (slow)
            arguments.insert(arguments.end(), {"--fault", "delay:*:50"});
        StartSimulator(arguments);
    }

    // Every device that received a write was reset after its last one.
    void ExpectNoDeviceLeftUnreset(const std::vector<uint32_t>& devices)
    {
        for (uint32_t id : devices)
        {
            std::string last;
            for (const std::string& line : Requests(3))
                if (line.rfind("id=" + std::to_string(id) + " ", 0) == 0)
                    last = line;
            if (last.empty())
                continue;
            EXPECT_NE(last.find(" attr=1 "), std::string::npos) << id << " was left after " << last;
            EXPECT_TRUE(AwaitState(id, "reset", "1")) << id;
        }
    }
};

TEST_F(CliSignal, AStopSignalFinishesTheDeviceUnderWayAndPrintsTheReport)
{
    for (const Command& command : kCommands)
    {
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
        {
            SCOPED_TRACE(std::string(command.name) + " " + strsignal(signal));
            Start(command, true);
            bool signalled = false;
            const VelmoraRun run =
                Run(command.devices, command.arguments(WriteTextFile("site.json", kProfile)), {}, [&](pid_t pid) {
                    signalled = AwaitFirstWrite([this] { return Requests(3); }, 101) && kill(pid, signal) == 0;
                });
            ASSERT_TRUE(signalled);
            EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
            const json report = ParseOutput(run);
            std::map<uint32_t, std::string> expected = {{101, "written"}};
            for (size_t i = 1; i < command.devices.size(); ++i)
                expected[command.devices[i]] = "not-attempted";
            EXPECT_EQ(Results(report), expected) << run.out;
            if (command.devices.size() > 1)
            {
                EXPECT_EQ(report["interrupted"], true);
            }
            const std::string said = std::string("interrupted by ") + (signal == SIGINT    ? "SIGINT"
                                                                       : signal == SIGTERM ? "SIGTERM"
                                                                                           : "SIGHUP");
            EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("00101: verification skipped (" + said + ")"), std::string::npos) << run.err;
            const json written = report.contains("devices") ? report["devices"][0] : report;
            EXPECT_EQ(written["verified"], nullptr);
            ExpectNoDeviceLeftUnreset(command.devices);
            EXPECT_TRUE(AwaitState(101, "reset", "1")) << "the device under way got its reset";
        }
    }
}

TEST_F(CliSignal, AStandardErrorNobodyReadsNeverEndsARun)
{
    for (const Command& command : kCommands)
    {
        for (ErrorStream stream : {ErrorStream::Closed, ErrorStream::NobodyReads})
        {
            SCOPED_TRACE(std::string(command.name) + (stream == ErrorStream::Closed ? " 2>&-" : " broken pipe"));
            Start(command, false);
            errorStream = stream;
            // With --verbose the device layer's lines go out between the requests: were a
            // connection to a device to take the closed descriptor, they would go to it.
            std::vector<std::string> arguments = command.arguments(WriteTextFile("site.json", kProfile));
            arguments.push_back("--verbose");
            const VelmoraRun run = Run(command.devices, arguments);
            EXPECT_EQ(run.exitCode, 0);
            std::map<uint32_t, std::string> expected;
            for (uint32_t id : command.devices)
                expected[id] = "written";
            EXPECT_EQ(Results(ParseOutput(run)), expected) << run.out;
            ExpectNoDeviceLeftUnreset(command.devices);
        }
    }
    // Both at once: the report still reaches standard output.
    Start(kCommands[1], true);
    errorStream = ErrorStream::NobodyReads;
    bool signalled = false;
    const VelmoraRun run =
        Run(kCommands[1].devices, kCommands[1].arguments(WriteTextFile("site.json", kProfile)), {}, [&](pid_t pid) {
            signalled = AwaitFirstWrite([this] { return Requests(3); }, 101) && kill(pid, SIGTERM) == 0;
        });
    ASSERT_TRUE(signalled);
    EXPECT_EQ(run.exitCode, 128 + SIGTERM);
    EXPECT_EQ(Results(ParseOutput(run)),
              (std::map<uint32_t, std::string>{{101, "written"}, {102, "not-attempted"}, {103, "not-attempted"}}));
}

// Any second stop signal, not only a second Ctrl-C, ends the run at once: no report, and
// the device under way gets no reset.
TEST_F(CliSignal, ASecondSignalOfAnotherKindEndsAtOnce)
{
    Start(kCommands[1], true);
    bool signalled = false;
    const VelmoraRun run =
        Run(kCommands[1].devices, kCommands[1].arguments(WriteTextFile("site.json", kProfile)), {}, [&](pid_t pid) {
            signalled = AwaitFirstWrite([this] { return Requests(3); }, 101) && kill(pid, SIGTERM) == 0;
            // Two signals sent at once could arrive before the first is handled.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            signalled = signalled && kill(pid, SIGHUP) == 0;
        });
    ASSERT_TRUE(signalled);
    EXPECT_EQ(run.exitCode, 128 + SIGHUP);
    EXPECT_TRUE(run.out.empty()) << run.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim->State("id=101 reset="), "0");
}
