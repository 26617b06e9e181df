// velmora search: by broadcast inside a private network, and over TCP connections.
#include "CliTestSupport.h"

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

using nlohmann::json;

class CliSearch : public CliTest
{
};

TEST_F(CliSearch, SearchByBroadcastListsEveryDeviceOnThePrivateNetwork)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--device", "7:name=Pump,ip=203.0.113.20,mac=00-1a-2b-3c-4d-5e",
                                           "--device", "4000000000:name=泵房,model=VS-200", "--device", "42"}),
              nullptr);
    const VelmoraRun run = RunVelmora({"search", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json result = ParseOutput(run);
    std::map<uint32_t, json> found;
    for (const json& device : result["devices"])
        found[device["id"]] = device;
    ASSERT_EQ(found.size(), 3u) << run.out;
    EXPECT_EQ(found[7], json::parse(R"({"id": 7, "serial": "00007", "model": "VS-100", "name": "Pump",
                                        "ip": "203.0.113.20", "mac": "00-1A-2B-3C-4D-5E",
                                        "duplicate-ip": false, "duplicate-id": false})"));
    EXPECT_EQ(found[4000000000u]["name"], "泵房");
    EXPECT_EQ(found[4000000000u]["model"], "VS-200");
    EXPECT_EQ(found[4000000000u]["serial"], "-294967296") << "the serial number is the ID as a signed number";
    // What the table shows names the device.
    const VelmoraRun byShownId = RunVelmora({"show", "-294967296", "--json"});
    ASSERT_EQ(byShownId.exitCode, 0) << byShownId.err;
    EXPECT_EQ(ParseOutput(byShownId)["id"], 4000000000u);
    EXPECT_EQ(found[42]["ip"], "192.168.1.12");
    EXPECT_EQ(found[42]["mac"], "02-56-4D-00-00-2A");

    // The table for people: a header and one row per device.
    const VelmoraRun table = RunVelmora({"search"});
    ASSERT_EQ(table.exitCode, 0);
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 4);
    EXPECT_NE(table.out.find("00007       VS-100      Pump"), std::string::npos) << table.out;
}

TEST_F(CliSearch, DevicesSharingAnAddressAreMarkedAndCounted)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(
        lab.StartSimulator(network, {"--quiet", "--device", "11:ip=192.168.1.254", "--device", "12:ip=192.168.1.25",
                                     "--device", "13:ip=192.168.1.254", "--device", "14:ip=192.168.1.254", "--device",
                                     "15:ip=10.0.0.8", "--device", "16:ip=10.0.0.8"}),
        nullptr);
    const VelmoraRun run = RunVelmora({"search", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json result = ParseOutput(run);
    std::map<uint32_t, json> shared;
    for (const json& device : result["devices"])
        shared[device["id"]] = device["duplicate-ip"];
    EXPECT_EQ(shared,
              (std::map<uint32_t, json>{{11, true}, {12, false}, {13, true}, {14, true}, {15, true}, {16, true}}));
    // One line per shared address, in the order of their first holders.
    EXPECT_NE(run.err.find("3 devices share 192.168.1.254\n2 devices share 10.0.0.8\n"), std::string::npos) << run.err;

    const VelmoraRun table = RunVelmora({"search"});
    ASSERT_EQ(table.exitCode, 0);
    std::map<std::string, bool> marked;
    std::istringstream lines(table.out);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line))
        marked[line.substr(0, 5)] = line.size() > 2 && line.compare(line.size() - 2, 2, " !") == 0;
    EXPECT_EQ(
        marked,
        (std::map<std::string, bool>{
            {"00011", true}, {"00012", false}, {"00013", true}, {"00014", true}, {"00015", true}, {"00016", true}}))
        << table.out;
}

TEST_F(CliSearch, DevicesAnsweringAsOneIdAreMarkedAndNotWrittenTo)
{
    StartSimulator({"--device", "61:name=First", "--device", "62"});
    NetLab::Simulator* other =
        lab.StartSimulator(nullptr, {"--quiet", "--no-udp", "--tcp-port", "0", "--device", "61:name=Second"});
    ASSERT_NE(other, nullptr);
    const auto runWithBoth = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--tcp", "127.0.0.1:" + std::to_string(other->TcpPort(61))});
        return Run({61, 62}, arguments);
    };
    const std::string refusal =
        "More than one device answers as this ID; nothing is written to it until a search finds only one.";

    const VelmoraRun run = runWithBoth({"search", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json document = ParseOutput(run);
    std::map<uint32_t, json> sharedId;
    for (const json& device : document["devices"])
        sharedId[device["id"]] = device["duplicate-id"];
    EXPECT_EQ(sharedId, (std::map<uint32_t, json>{{61, true}, {62, false}})) << "one row for the two devices";
    EXPECT_NE(("\n" + run.err).find("\n2 devices answer as ID 00061\n"), std::string::npos) << run.err;

    const VelmoraRun table = runWithBoth({"search"});
    ASSERT_EQ(table.exitCode, 0);
    std::map<std::string, std::string> marks;
    std::istringstream lines(table.out);
    for (std::string line; std::getline(lines, line);)
        marks[line.substr(0, 5)] = line.substr(line.rfind(' '));
    EXPECT_EQ(marks["00061"], " !ID") << table.out;
    EXPECT_EQ(marks["00062"], " 02-56-4D-00-00-3E") << table.out;

    const std::string profile = WriteTextFile("baud.json", R"({"version": 1, "settings": {"baudrate": "57600"}})");
    const VelmoraRun applied = runWithBoth({"apply", profile, "--all", "--json", "--no-reset"});
    EXPECT_EQ(applied.exitCode, 1) << applied.err;
    const json report = ParseOutput(applied);
    std::map<uint32_t, json> results;
    for (const json& device : report["devices"])
        results[device["id"]] = device;
    EXPECT_EQ(results[61]["result"], "not-written");
    EXPECT_EQ(results[61]["error"], refusal);
    EXPECT_EQ(results[61]["error-code"], "shared-id");
    EXPECT_EQ(results[62]["result"], "written");

    // Named directly, without a search: the second device's answer to one of the reads
    // before the writes tells.
    const VelmoraRun set = runWithBoth({"set", "61", "baudrate=57600"});
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_NE(set.err.find(refusal), std::string::npos) << set.err;
    for (const std::string& write : Requests(3))
        EXPECT_EQ(write.rfind("id=62 ", 0), 0u) << write;
    EXPECT_EQ(Stored(61, 22), "06");
    EXPECT_EQ(other->State("id=61 attr=22 hex="), "06");
    EXPECT_EQ(Stored(62, 22), "0b");

    // A restart, which no read precedes, searches first: it is refused like a write, and
    // neither device restarts.
    for (const char* command : {"reset", "factory-default"})
    {
        const VelmoraRun restart = runWithBoth({command, "61", "--yes"});
        EXPECT_EQ(restart.exitCode, 1) << restart.err;
        EXPECT_NE(restart.err.find(refusal), std::string::npos) << restart.err;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim->State("id=61 reset="), "0");
    EXPECT_EQ(other->State("id=61 reset="), "0");
}

TEST_F(CliSearch, DeviceCommandsWithoutTcpGoByBroadcast)
{
    const NetLab::Network* network = lab.AddNetwork("198.51.100");
    ASSERT_NE(network, nullptr);
    NetLab::Simulator* simulator = lab.StartSimulator(network, {"--quiet", "--device", "7:name=Pump", "--device", "8"});
    ASSERT_NE(simulator, nullptr);
    const VelmoraRun shown = RunVelmora({"show", "7", "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(ParseOutput(shown)["settings"]["name"], "Pump");

    const VelmoraRun set = RunVelmora({"set", "8", "name=Hall", "baudrate=57600"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(simulator->State("id=8 attr=6 hex="), "48616c6c00");
    EXPECT_EQ(simulator->State("id=8 attr=22 hex="), "0b");
    EXPECT_EQ(simulator->State("id=7 attr=22 hex="), "06") << "only the device named";

    const VelmoraRun missing = RunVelmora({"show", "9"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("device 00009 not found"), std::string::npos) << missing.err;

    // A restart searches first, by broadcast too: one device of the ID is restarted, and an
    // ID that a second device on the network answers as is refused, neither restarted.
    const VelmoraRun reset = RunVelmora({"reset", "8", "--yes"});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    const NetLab::Network* other = lab.AddNetwork("203.0.113");
    ASSERT_NE(other, nullptr);
    NetLab::Simulator* twin = lab.StartSimulator(other, {"--quiet", "--device", "7:name=Twin"});
    ASSERT_NE(twin, nullptr);
    const VelmoraRun refused = RunVelmora({"reset", "7", "--yes"});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("More than one device answers as this ID"), std::string::npos) << refused.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(simulator->State("id=8 reset="), "2") << "set, then reset";
    EXPECT_EQ(simulator->State("id=7 reset="), "0");
    EXPECT_EQ(twin->State("id=7 reset="), "0");
}

TEST_F(CliSearch, SearchWithoutAnyDeviceEndsAsNotFound)
{
    // Loopback only: nothing to broadcast on, nothing answers. The document is the usual
    // one, with empty lists.
    const VelmoraRun run = RunVelmora({"search", "--json"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("No device found!"), std::string::npos) << run.err;
    EXPECT_EQ(ParseOutput(run), json::parse(R"({"devices": [], "failed": [], "unreachable": [], "silent": 0})"));

    // For people: the table's header alone. A device that keeps quiet to searches is none.
    StartSimulator({"--device", "5", "--fault", "silent:5:search"});
    const VelmoraRun table = Run({5}, {"search"});
    EXPECT_EQ(table.exitCode, 3);
    EXPECT_EQ(table.out.substr(0, 2), "ID");
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 1) << table.out;
}

TEST_F(CliSearch, TargetsNotReachedAreListedAndFailTheRun)
{
    StartSimulator({"--device", "42"});
    // Nothing listens on port 1 of this namespace's loopback.
    const json unreachable =
        json::parse(R"json([{"target": "127.0.0.1:1", "error": "Connection error! (Connection refused)"}])json");
    const std::string profile = WriteTextFile("baud.json", R"({"version": 1, "settings": {"baudrate": "57600"}})");
    const std::vector<std::string> commands[] = {
        {"search"},
        {"show", "42"},
        {"set", "42", "name=Hall", "--no-reset"},
        {"reset", "42", "--yes"},
        {"factory-default", "42", "--yes"},
        {"apply", profile, "42", "--no-reset"},
        {"apply", profile, "--all", "--dry-run"},
    };
    for (std::vector<std::string> arguments : commands)
    {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // The unreachable target first: the one after it is still reached.
        arguments.insert(arguments.end(), {"--json", "--tcp", "127.0.0.1:1"});
        const VelmoraRun run = Run({42}, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        json document = ParseOutput(run);
        EXPECT_EQ(document["unreachable"], unreachable);
        EXPECT_TRUE(document.value("error", json()).is_null()) << "the command itself succeeded: " << document;
        // Once, with the system's reason on the same line.
        const std::string said = "velmora: cannot connect to 127.0.0.1:1: Connection refused";
        EXPECT_NE(run.err.find(said + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(said), run.err.rfind(said)) << run.err;
        EXPECT_EQ(("\n" + run.err).find("\nvelmora: " + unreachable[0]["error"].get<std::string>()), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(Stored(42, 22), "0b") << "apply wrote its profile";

    // export prints the profile alone, which apply must take as it is.
    const VelmoraRun exported = Run({42}, {"export", "42", "--tcp", "127.0.0.1:1"});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_EQ(ParseOutput(exported)["settings"]["baudrate"], "57600");
    EXPECT_FALSE(ParseOutput(exported).contains("unreachable"));
    EXPECT_NE(exported.err.find("cannot connect to 127.0.0.1:1"), std::string::npos) << exported.err;

    // Nothing reached at all.
    const VelmoraRun nothing = RunVelmora({"search", "--json", "--tcp", "127.0.0.1:1", "--tcp", "127.0.0.1:2"});
    EXPECT_EQ(nothing.exitCode, 3);
    EXPECT_EQ(ParseOutput(nothing), json::parse(R"json({"devices": [], "failed": [], "unreachable": [
        {"target": "127.0.0.1:1", "error": "Connection error! (Connection refused)"},
        {"target": "127.0.0.1:2", "error": "Connection error! (Connection refused)"}], "silent": 0})json"));
    const VelmoraRun notShown = RunVelmora({"show", "42", "--json", "--tcp", "127.0.0.1:1"});
    EXPECT_EQ(notShown.exitCode, 3);
    EXPECT_EQ(ParseOutput(notShown)["unreachable"], unreachable);
}

TEST_F(CliSearch, AFullSearchListIsReportedAndFailsTheRun)
{
    // More devices answer than the search can list: 511 are listed, the rest left out.
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--devices", "600", "--first-id", "1000"}), nullptr);
    const VelmoraRun run = RunVelmora({"search", "--json"});
    EXPECT_EQ(run.exitCode, 1);
    json result = ParseOutput(run);
    EXPECT_EQ(result["devices"].size(), 511u);
    EXPECT_EQ(result["failed"], json::array());
    EXPECT_EQ(result["overflow"], 89);
    EXPECT_NE(run.err.find("89 more devices answered than can be listed"), std::string::npos) << run.err;

    const std::string profile = WriteTextFile("baud.json", R"({"version": 1, "settings": {"baudrate": "9600"}})");
    const VelmoraRun applied = RunVelmora({"apply", profile, "--all", "--dry-run", "--json"});
    EXPECT_EQ(applied.exitCode, 1) << "every device listed is unchanged, yet 89 were not even seen";
    json report = ParseOutput(applied);
    EXPECT_EQ(report["devices"].size(), 511u);
    EXPECT_EQ(report["overflow"], 89);
}

TEST_F(CliSearch, SearchOverTcpAsksEveryConnection)
{
    StartSimulator({"--device", "11:name=Left", "--device", "12:name=Right", "--device", "13:name=Unasked", "--device",
                    "14", "--fault", "silent:14:6"});
    const VelmoraRun run = Run({11, 12, 14}, {"search", "--json"});
    EXPECT_EQ(run.exitCode, 1) << "one device did not give its name";
    const json result = ParseOutput(run);
    std::map<uint32_t, std::string> names;
    for (const json& device : result["devices"])
        names[device["id"]] = device["name"];
    EXPECT_EQ(names, (std::map<uint32_t, std::string>{{11, "Left"}, {12, "Right"}}));
    ASSERT_EQ(result["failed"].size(), 1u);
    EXPECT_EQ(result["failed"][0]["id"], 14);
    EXPECT_EQ(result["failed"][0]["error"], "Command Timeout, device offline?");
    EXPECT_NE(run.err.find("Failed to get device information, ID: 00014"), std::string::npos) << run.err;
}

TEST_F(CliSearch, TcpTargetWithoutPortUsesPort1982)
{
    // The test runs in a network namespace of its own, so the fixed port is free.
    ASSERT_NE(lab.StartSimulator(nullptr, {"--quiet", "--no-udp", "--tcp-port", "1982", "--device", "21:name=Default"}),
              nullptr);
    const VelmoraRun run = RunVelmora({"search", "--tcp", "127.0.0.1", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json result = ParseOutput(run);
    ASSERT_EQ(result["devices"].size(), 1u);
    EXPECT_EQ(result["devices"][0]["name"], "Default");
    EXPECT_EQ(result["failed"], json::array());
}

// The library cannot bind its broadcast socket: velmora says so once and ends with its
// document and exit code 1, instead of the library ending the process mid-run.
TEST_F(CliSearch, ABroadcastSocketThatCannotBeBoundIsReportedInTheDocument)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--device", "7"}), nullptr);
    {
        EphemeralPortsTaken noPort;
        ASSERT_TRUE(noPort.taken);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"search", "--json"}, {"show", "7", "--json"}, {"set", "7", "name=x", "--json"}})
        {
            SCOPED_TRACE(command.front());
            const VelmoraRun run = RunVelmora(command);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(ParseOutput(run), json::parse(R"({"error": "Bind socket failed!", "exit-code": 1})"));
            const size_t said = run.err.find("velmora: Bind socket failed!\n");
            ASSERT_NE(said, std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("Bind socket failed!", said + 10), std::string::npos) << "said once: " << run.err;
        }
        const VelmoraRun table =
            RunVelmora({"apply", WriteTextFile("p.json", R"({"version": 1, "settings": {"baudrate": "19200"}})"), "7"});
        EXPECT_EQ(table.exitCode, 1) << table.err;
        EXPECT_EQ(table.out, "");
    }
    const VelmoraRun run = RunVelmora({"search", "--json"});
    EXPECT_EQ(run.exitCode, 0) << "with a port to bind, the same search finds the device: " << run.err;
}
