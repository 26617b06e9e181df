// velmora against converters that answer wrongly, by broadcast inside a private network and
// over TCP: nothing read wrongly is written back, and what a device did is said rather than
// "not found".

#include "CliTestSupport.h"

#include <string>

namespace {

// These tests broadcast: run on their own, outside the test runner's private network, they
// make one of their own first, so that nothing leaves the machine's network.
class PrivateNetwork : public testing::Environment
{
public:
    void SetUp() override
    {
        if (!NetLab::EnterPrivateNamespace())
            GTEST_SKIP() << "no private network namespace: needs root";
    }
};

[[maybe_unused]] testing::Environment* const kPrivateNetwork = testing::AddGlobalTestEnvironment(new PrivateNetwork);

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "Control" and its NUL, as the device stores a name.
const std::string kControlHex = "436f6e74726f6c00";

// The same converters for both transports, each with its own fault.
const std::vector<std::string> kHostileDevices = {
    "--device", "1001:name=Control",
    "--fault",  "length-field:1001:6:2",
    "--device", "1002",
    "--fault",  "overcount:1002:18:0",
    "--device", "1003:name=Control",
    "--fault",  "raw:1003:6:4142004344",
    "--device", "1004",
    "--fault",  "wrong-seq:1004:all",
    "--device", "1005",
    "--fault",  "wrong-id:1005:all",
};

class CliHostile : public CliTest
{
protected:
    // One run per transport: velmora's arguments, the exit code, what stderr must say.
    struct Case
    {
        uint32_t device;
        std::vector<std::string> arguments;
        int exitCode;
        std::string said;
    };

    void RunCases(const std::vector<Case>& cases, bool broadcast)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE((broadcast ? "broadcast: " : "tcp: ") + testing::PrintToString(c.arguments));
            const VelmoraRun run = broadcast ? RunVelmora(c.arguments) : Run({c.device}, c.arguments);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            EXPECT_TRUE(Mentions(run.err, c.said)) << run.err;
            EXPECT_FALSE(Mentions(run.err, "not found")) << "the device answered";
        }
    }

    // The hostile devices once by broadcast in a private network and once over TCP, there
    // with `tcpOnly` too.
    void StartBoth(const std::vector<std::string>& tcpOnly = {})
    {
        const NetLab::Network* network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        std::vector<std::string> arguments = kHostileDevices;
        arguments.push_back("--quiet");
        ASSERT_NE(broadcastSim = lab.StartSimulator(network, arguments), nullptr);
        arguments = kHostileDevices;
        arguments.insert(arguments.end(), tcpOnly.begin(), tcpOnly.end());
        StartSimulator(arguments);
    }

    // What the device holds for an attribute, from whichever simulator plays it.
    std::string Held(NetLab::Simulator* from, uint32_t id, int attribute) const
    {
        return from->State("id=" + std::to_string(id) + " attr=" + std::to_string(attribute) + " hex=");
    }

    NetLab::Simulator* broadcastSim = nullptr;
};

// Each slip this catches wrote a value the device never held: "Co" for a name whose field
// said 2, an empty server list for a count of 0 with two entries behind it, "AB" for "AB",
// NUL, "CD".
TEST_F(CliHostile, AValueReadWronglyIsNeverWrittenBack)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());

    for (NetLab::Simulator* device : {broadcastSim, sim})
    {
        const bool broadcast = device == broadcastSim;
        const std::string servers = Held(device, 1002, 18);
        // Over UDP the lying datagram is dropped; over TCP the frame is taken as announced and
        // the bytes behind it break the next one, so that the read fails there: as a frame that
        // never came whole, or as a malformed one when the reads overlap.
        RunCases({{1001,
                   {"set", "1001", "baudrate=19200", "--no-reset"},
                   1,
                   broadcast ? "The device's answer was malformed: its size and length field disagree."
                             : "The device's answer "},
                  {1002,
                   {"set", "1002", "baudrate=19200", "--no-reset"},
                   1,
                   "The device's server list is malformed: its count disagrees with its entries."},
                  {1003, {"set", "1003", "baudrate=19200", "--no-reset"}, 0, "settings written"}},
                 broadcast);
        SCOPED_TRACE(broadcast ? "broadcast" : "tcp");
        EXPECT_EQ(Held(device, 1001, 6), kControlHex) << "the name is the device's own";
        EXPECT_EQ(Held(device, 1001, 22), "06") << "a failed read writes nothing";
        EXPECT_EQ(Held(device, 1002, 18), servers) << "both servers are still there";
        EXPECT_EQ(Held(device, 1002, 22), "06");
        EXPECT_EQ(Held(device, 1003, 22), "08") << "the change asked for is written";
        EXPECT_EQ(Held(device, 1003, 6), kControlHex) << "the name read cut is not written back";
    }
    const std::vector<std::string> writes = Requests(3);
    EXPECT_FALSE(writes.empty());
    for (const std::string& request : writes)
        EXPECT_TRUE(Mentions(request, "id=1003 ") && !Mentions(request, " attr=6 "))
            << request << ": only device 1003 was written to, without its name";

    // A name the person gives is written whole, NUL or not in what was read, once they agree to
    // lose the part after the NUL.
    const VelmoraRun renamed = Run({1003}, {"set", "1003", "name=Hall", "--no-reset", "--yes"});
    EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
    EXPECT_EQ(Stored(1003, 6), "48616c6c00");
}

// A device that answers every time, but wrongly, is there: what it did is said, and it is a
// device error (1), not "not found" (3).
TEST_F(CliHostile, ADeviceThatAnswersWronglyIsNotCalledNotFound)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(
        {"--device", "1006", "--fault", "tcp-reset:1006:all", "--device", "1007", "--fault", "tcp-stall:1007"}));

    const std::vector<Case> both = {
        {1004, {"show", "1004"}, 1, "The device answered with another sequence number."},
        {1005, {"show", "1005"}, 1, "The answer came from another device ID."},
    };
    RunCases(both, true);
    RunCases(both, false);
    RunCases({{1006, {"show", "1006"}, 3, "Connection reset by the device."},
              {1007, {"show", "1007"}, 1, "The device's answer stopped partway and never came whole."}},
             false);

    // A device that is not there at all still is not found.
    const VelmoraRun missing = RunVelmora({"show", "1009"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(Mentions(missing.err, "device 01009 not found")) << missing.err;
}

// A search that only answers with another sequence number finds nothing, and says what came.
TEST_F(CliHostile, ASearchAnsweredWronglySaysSo)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--device", "1004", "--fault", "wrong-seq:1004:search"}),
              nullptr);
    const VelmoraRun run = RunVelmora({"search"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(Mentions(run.err, "The device answered with another sequence number.")) << run.err;
    EXPECT_TRUE(Mentions(run.err, "No device found!")) << run.err;
}

// The search keeps 511 IDs and tells 4096 more apart; a flood beyond that is a floor.
TEST_F(CliHostile, AFloodOfAnswersIsCountedAsAtLeast)
{
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--devices", "5000", "--first-id", "1"}), nullptr);
    const VelmoraRun run = RunVelmora({"search", "--json"});
    EXPECT_EQ(run.exitCode, 1) << "the list was full";
    EXPECT_TRUE(Mentions(run.err, "At least 4096 more devices answered than can be listed; they were left out."))
        << run.err.substr(0, 2000);
    const nlohmann::json document = ParseOutput(run);
    EXPECT_EQ(document["overflow"], 4096);
    EXPECT_EQ(document["overflow-at-least"], true);
}

}  // namespace
