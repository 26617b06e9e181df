// Verification after the restart: velmora waits for each reset device to answer again, over
// the route it answered on, reads back what was written and compares.
#include "CliTestSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

using nlohmann::json;

class CliVerify : public CliTest
{
protected:
    // A device's own address is never a loopback one: the devices here move within
    // 198.51.100.0/24, every address of which is this namespace's own (on lo), so that a
    // device that moved there is reached as on a site's network.
    static void SetUpTestSuite()
    {
        ASSERT_NE(std::getenv("VELMORA_IN_NETNS"), nullptr) << "runs in a private network namespace";
        ASSERT_EQ(std::system("ip route add local 198.51.100.0/24 dev lo"), 0);
    }

    // The requests to `id` received after its reset.
    std::vector<std::string> AfterReset(uint32_t id) const
    {
        std::vector<std::string> after;
        bool reset = false;
        const std::string prefix = "id=" + std::to_string(id) + " ";
        for (const std::string& line : Requests())
        {
            if (line.rfind(prefix, 0) != 0)
                continue;
            if (reset)
                after.push_back(line);
            reset = reset || line.find(" op=3 attr=1 ") != std::string::npos;
        }
        return after;
    }
};

namespace {

// One `set` against one simulated device over loopback TCP, and what must come of it.
struct SetCase
{
    const char* name;
    std::vector<std::string> simulator;  // devices and faults
    std::vector<std::string> arguments;  // after "set 101 --json"
    int exitCode;
    json verified;
    json differences;
    const char* said;        // on standard error
    std::set<int> readBack;  // the attributes read after its reset, probes aside
};

const SetCase kSetCases[] = {
    {"verified", {"--device", "101"}, {"name=Hall"}, 0, true, json::array(), "00101: verified at 127.0.0.1:", {6}},
    {"back after a reboot that dropped the connection",
     {"--device", "101", "--fault", "reboot:101:1200", "--fault", "reset-drops:101"},
     {"name=Hall"},
     0,
     true,
     json::array(),
     "00101: verified at 127.0.0.1:",
     {6}},
    {"acknowledged but not kept",
     {"--device", "101", "--fault", "not-kept:101:set-6"},
     {"name=Hall", "baudrate=19200"},
     5,
     false,
     json::parse(R"([{"key": "name", "expected": "Hall", "found": "Converter 101"}])"),
     "00101: after the restart name is \"Converter 101\", not \"Hall\"",
     {6, 22}},
    {"not back in time",
     {"--device", "101", "--fault", "reboot:101:5000"},
     {"name=Hall", "--verify-timeout", "1"},
     5,
     false,
     json::array(),
     "00101: did not answer again within 1 s after its reset",
     {}},
    {"not asked for", {"--device", "101"}, {"name=Hall", "--no-verify"}, 0, nullptr, json::array(), "", {}},
    {"not reset", {"--device", "101"}, {"name=Hall", "--no-reset"}, 0, nullptr, json::array(), "", {}},
    {"at its new address",
     {"--follow-ip", "--device", "101:ip=198.51.100.2,mask=255.255.255.0,gateway=198.51.100.1"},
     {"ip=198.51.100.9"},
     0,
     true,
     json::array(),
     "00101: verified at 198.51.100.9:",
     {12}},
    {"at an address this PC has no route to",
     {"--follow-ip", "--device", "101:ip=198.51.100.2,mask=255.255.255.0,gateway=198.51.100.1"},
     {"ip=10.0.0.13", "netmask=255.255.255.0", "gateway=10.0.0.1"},
     0,
     nullptr,
     json::array(),
     "00101: cannot verify: 10.0.0.13 is not reachable from this PC",
     {}},
    {"at the address DHCP gives",
     {"--device", "101"},
     {"dhcp=Enabled"},
     0,
     nullptr,
     json::array(),
     "00101: cannot verify: the device takes its address from DHCP",
     {}},
};

}  // namespace

TEST_F(CliVerify, SetReadsBackWhatTheDeviceHoldsAfterItsRestart)
{
    for (const SetCase& c : kSetCases)
    {
        SCOPED_TRACE(c.name);
        StartSimulator(c.simulator);
        std::vector<std::string> arguments = {"set", "101", "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const VelmoraRun run = Run({101}, arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const json document = ParseOutput(run);
        EXPECT_EQ(document["result"], "written");
        EXPECT_EQ(document["verified"], c.verified);
        EXPECT_EQ(document["differences"], c.differences);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The read-back asks for what was written, once the device answered again.
        const std::vector<std::string> after = AfterReset(101);
        std::set<int> read;
        for (const std::string& line : after)
        {
            int attribute = 0;
            if (std::sscanf(line.c_str(), "id=101 op=2 attr=%d ", &attribute) == 1 && attribute != 3)
                read.insert(attribute);
        }
        EXPECT_EQ(read, c.readBack);
        EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& line) {
            return line.find(" op=3 ") != std::string::npos;
        })) << "verifying writes nothing";
    }
}

namespace {

// How often `line` occurs in `text`, and where it first does (npos when never).
std::pair<size_t, size_t> Occurrences(const std::string& text, const std::string& line)
{
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return {count, text.find(line)};
}

}  // namespace

// With --verbose, what a device did while it was awaited is said once, in order, however
// many rounds it was asked in; a device that answered again but could not be read back is
// said to be so, not to be silent. Without --verbose only the outcome is said.
TEST_F(CliVerify, VerboseSaysOnceWhatADeviceDidWhileAwaited)
{
    const struct
    {
        const char* name;
        std::vector<std::string> simulator;
        std::vector<std::string> verbose;  // in this order, each once
        const char* outcome;
    } cases[] = {
        {"back after a restart of 1.2 s",
         {"--device", "101", "--fault", "reboot:101:1200", "--fault", "reset-drops:101"},
         {"00101: no answer since its reset; waiting for it", "00101: answering again after 1.",
          "00101: verified at 127.0.0.1:"},
         "00101: verified at 127.0.0.1:"},
        {"back, but its name is not read back",
         {"--device", "101", "--fault", "reboot:101:600", "--fault", "after-reset:silent:101:6"},
         {"00101: no answer since its reset; waiting for it", "00101: answering again after 0.",
          "00101: answers, but reading back what was written failed: Command Timeout, device offline?"},
         "00101: answered again, but could not be read back within 2 s after its reset: Command Timeout, "
         "device offline?"},
        {"never back",
         {"--device", "101", "--fault", "reboot:101:20000"},
         {"00101: no answer since its reset; waiting for it"},
         "00101: did not answer again within 2 s after its reset"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        StartSimulator(test.simulator);
        const VelmoraRun verbose = Run({101}, {"set", "101", "name=Hall", "--verify-timeout", "2", "-v"});
        size_t previous = 0;
        for (const std::string& line : test.verbose)
        {
            const auto [count, at] = Occurrences(verbose.err, line);
            EXPECT_EQ(count, 1u) << line << "\n" << verbose.err;
            EXPECT_GE(at, previous) << line << " out of order\n" << verbose.err;
            previous = at;
        }
        EXPECT_EQ(Occurrences(verbose.err, test.outcome).first, 1u) << verbose.err;

        StartSimulator(test.simulator);
        const VelmoraRun quiet = Run({101}, {"set", "101", "name=Hall", "--verify-timeout", "2"});
        EXPECT_EQ(Occurrences(quiet.err, "00101: no answer since its reset").first, 0u) << quiet.err;
        EXPECT_EQ(Occurrences(quiet.err, test.outcome).first, 1u) << quiet.err;
    }
}

// A device that kept every value but never restarted still runs its old settings: its
// power-up time gives it away.
TEST_F(CliVerify, ADeviceThatDidNotRestartIsNamed)
{
    StartSimulator({"--device", "101:uptime=3600", "--fault", "silent:101:set-1"});
    const VelmoraRun run = Run({101}, {"set", "101", "name=Hall", "--json"});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const json document = ParseOutput(run);
    EXPECT_EQ(document["verified"], false);
    ASSERT_EQ(document["differences"].size(), 1u) << document;
    EXPECT_EQ(document["differences"][0]["key"], "power-up-time");
    EXPECT_GE(std::stoul(document["differences"][0]["found"].get<std::string>()), 3600u);
    EXPECT_NE(run.err.find("00101: did not restart: it has been up for 36"), std::string::npos) << run.err;
    EXPECT_EQ(sim->State("id=101 reset="), "0");
}

// A batch writes every device before it waits for any: the one that forgets is named, the
// others are verified, and the run ends with exit code 5.
TEST_F(CliVerify, ApplyVerifiesEveryDeviceAndNamesTheOneThatForgot)
{
    StartSimulator({"--devices", "3", "--first-id", "101", "--fault", "reboot:*:800", "--fault", "reset-drops:*",
                    "--fault", "not-kept:102:set-22"});
    const std::string profile = WriteTextFile("site.json", R"({"version": 1, "settings": {"baudrate": "19200"}})");
    const VelmoraRun run = Run({101, 102, 103}, {"apply", profile, "101", "102", "103", "--json"});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const json report = ParseOutput(run);
    ASSERT_EQ(report["devices"].size(), 3u) << run.out;
    EXPECT_EQ(report["devices"][0]["verified"], true);
    EXPECT_EQ(report["devices"][1]["verified"], false);
    EXPECT_EQ(report["devices"][1]["differences"],
              json::parse(R"([{"key": "baudrate", "expected": "19200", "found": "9600"}])"));
    EXPECT_EQ(report["devices"][2]["verified"], true);
    // The last device was reset before the first one was asked again.
    const std::vector<std::string> requests = Requests();
    const auto lastReset = std::find(requests.begin(), requests.end(), "id=103 op=3 attr=1 hex=");
    const auto firstProbe = std::find(requests.begin(), requests.end(), "id=101 op=2 attr=3 hex=");
    EXPECT_LT(lastReset - requests.begin(), firstProbe - requests.begin());

    const VelmoraRun table = Run({101, 102, 103}, {"apply", profile, "101", "102", "103"});
    // The device that forgot is written again and named again; the others hold the profile.
    EXPECT_EQ(table.exitCode, 5);
    EXPECT_NE(table.out.find("00101: unchanged\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("00102: written, not verified\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  baudrate: expected 19200, found 9600\n"), std::string::npos) << table.out;
}

TEST_F(CliVerify, AssignVerifiesTheNewAddresses)
{
    StartSimulator({"--follow-ip", "--device", "101:ip=198.51.100.2,mask=255.255.255.0,gateway=198.51.100.1",
                    "--device", "102:ip=198.51.100.3,mask=255.255.255.0,gateway=198.51.100.1", "--fault",
                    "reboot:*:500"});
    const VelmoraRun run =
        Run({101, 102}, {"assign", "--start", "198.51.100.20", "--netmask", "255.255.255.0", "101", "102", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const json report = ParseOutput(run);
    ASSERT_EQ(report["devices"].size(), 2u) << run.out;
    for (const json& device : report["devices"])
    {
        EXPECT_EQ(device["result"], "written");
        EXPECT_EQ(device["verified"], true) << device;
    }
    EXPECT_NE(run.err.find("00101: verified at 198.51.100.20:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("00102: verified at 198.51.100.21:"), std::string::npos) << run.err;
}

// A stop signal while the devices restart: nothing is waited for any more, and that is said.
TEST_F(CliVerify, AStopSignalSkipsTheVerification)
{
    StartSimulator({"--devices", "2", "--first-id", "101", "--fault", "reboot:*:20000"});
    const std::string profile = WriteTextFile("site.json", R"({"version": 1, "settings": {"baudrate": "19200"}})");
    bool signalled = false;
    const auto start = std::chrono::steady_clock::now();
    const VelmoraRun run = Run({101, 102}, {"apply", profile, "101", "102", "--json"}, {}, [&](pid_t pid) {
        signalled = AwaitState(102, "reset", "1") && kill(pid, SIGTERM) == 0;
    });
    ASSERT_TRUE(signalled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "the 20 s restart is not waited out";
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
    const json report = ParseOutput(run);
    for (const json& device : report["devices"])
    {
        EXPECT_EQ(device["result"], "written");
        EXPECT_EQ(device["verified"], nullptr);
    }
    EXPECT_NE(run.err.find("00102: verification skipped (interrupted by SIGTERM)"), std::string::npos) << run.err;
}

// By broadcast the device is asked again by its ID, wherever its new address lies.
TEST_F(CliVerify, ByBroadcastTheDeviceIsFoundByItsId)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--device", "7:ip=203.0.113.20", "--fault", "reboot:7:1000"}),
              nullptr);
    const VelmoraRun run = RunVelmora({"set", "7", "ip=192.168.5.9", "gateway=192.168.5.1", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ParseOutput(run)["verified"], true);
    EXPECT_NE(run.err.find("00007: verified by broadcast"), std::string::npos) << run.err;
}

// Over TCP in a private network: the device moves to an address the peer holds, and is
// reached there on its port.
TEST_F(CliVerify, OverTcpTheDeviceIsReachedAtItsNewAddress)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_TRUE(NetLab::AddPeerAddress(*network, "203.0.113.7"));
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--no-udp", "--follow-ip", "--tcp-bind", "203.0.113.2",
                                           "--tcp-port", "1982", "--device", "5:ip=203.0.113.2,gateway=203.0.113.1",
                                           "--fault", "reset-drops:5"}),
              nullptr);
    const VelmoraRun run = RunVelmora({"--tcp", "203.0.113.2", "set", "5", "ip=203.0.113.7", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ParseOutput(run)["verified"], true);
    EXPECT_NE(run.err.find("00005: verified at 203.0.113.7:1982"), std::string::npos) << run.err;
}

TEST_F(CliVerify, ByBroadcastABatchIsVerifiedTogether)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--device", "7", "--device", "8", "--fault", "reboot:*:1000",
                                           "--fault", "not-kept:8:set-25"}),
              nullptr);
    const std::string profile = WriteTextFile("site.json", R"({"version": 1, "settings": {"parity": "even"}})");
    const VelmoraRun run = RunVelmora({"apply", profile, "7", "8", "--json"});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const json report = ParseOutput(run);
    ASSERT_EQ(report["devices"].size(), 2u) << run.out;
    EXPECT_EQ(report["devices"][0]["verified"], true);
    EXPECT_EQ(report["devices"][1]["differences"],
              json::parse(R"([{"key": "parity", "expected": "even", "found": "none"}])"));
    EXPECT_NE(run.err.find("00007: verified by broadcast"), std::string::npos) << run.err;
}
