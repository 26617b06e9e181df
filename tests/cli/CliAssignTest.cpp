// velmora assign against simulated converters over loopback TCP: consecutive addresses for
// many devices, the exact writes, dry runs, refused ranges and devices that fail.
#include <algorithm>
#include <csignal>

#include "CliTestSupport.h"

using nlohmann::json;

class CliAssign : public CliTest
{
};

namespace {

// Four devices: three new ones at the factory address (102 with DHCP on, 104 protected) and
// one already set up at 192.168.1.11.
const std::vector<std::string> kBench = {
    "--device", "101:ip=192.168.1.254", "--device", "102:ip=192.168.1.254,dhcp=1",
    "--device", "103:ip=192.168.1.11",  "--device", "104:ip=192.168.1.254,password=pw",
};
const std::vector<uint32_t> kBenchIds = {101, 102, 103, 104};

const std::vector<std::string> kAllKeys = {"mac",
                                           "dhcp",
                                           "ip",
                                           "netmask",
                                           "gateway",
                                           "dns",
                                           "baudrate",
                                           "databits",
                                           "stopbits",
                                           "parity",
                                           "flowcontrol",
                                           "mode",
                                           "listen-port",
                                           "name",
                                           "password-protection",
                                           "frame-split-interval",
                                           "frame-split-length"};

// The requests of one operation to one device, in order.
std::vector<std::string> Of(const std::vector<std::string>& requests, uint32_t id)
{
    std::vector<std::string> lines;
    const std::string prefix = "id=" + std::to_string(id) + " ";
    for (const std::string& line : requests)
    {
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// The IDs of the devices written to, each once, in the order their writes began. Over TCP
// each listener of the simulator logs every request, so a request may show more than once.
std::vector<std::string> WriteOrder(const std::vector<std::string>& writes)
{
    std::vector<std::string> order;
    for (const std::string& line : writes)
    {
        const std::string id = line.substr(3, line.find(' ') - 3);
        if (std::find(order.begin(), order.end(), id) == order.end())
            order.push_back(id);
    }
    return order;
}

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(CliAssign, WritesConsecutiveAddressesInTheGivenOrderSkippingHeldOnes)
{
    // By broadcast, as on a bench: the simulator receives each request once.
    const NetLab::Network* network = lab.AddNetwork("203.0.113");
    ASSERT_NE(network, nullptr);
    requestLog = WriteTextFile("requests", "");
    std::vector<std::string> arguments = kBench;
    arguments.insert(arguments.end(), {"--quiet", "--request-log", requestLog});
    ASSERT_NE(sim = lab.StartSimulator(network, arguments), nullptr);
    const std::string password = WriteTextFile("pw", "pw\n");
    const VelmoraRun run = RunVelmora({"assign", "--start", "192.168.1.10", "--gateway", "192.168.1.1", "--dns",
                                       "198.51.100.53", "102", "101", "104", "--password-file", password, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // 192.168.1.11 is 103's: skipped. The entries come in ID order.
    const json document = ParseOutput(run);
    const struct
    {
        uint32_t id;
        const char* to;
        std::vector<std::string> written;
    } expected[] = {
        {101, "192.168.1.12", {"ip", "dns"}},
        {102, "192.168.1.10", {"dhcp", "ip", "netmask", "gateway", "dns"}},
        {104, "192.168.1.13", {"ip", "dns"}},
    };
    ASSERT_EQ(document["devices"].size(), std::size(expected)) << run.out;
    for (size_t k = 0; k < std::size(expected); ++k)
    {
        const json& entry = document["devices"][k];
        EXPECT_EQ(entry["id"], expected[k].id);
        EXPECT_EQ(entry["from"], "192.168.1.254");
        EXPECT_EQ(entry["to"], expected[k].to);
        EXPECT_EQ(entry["result"], "written");
        EXPECT_EQ(entry["written"], json(expected[k].written));
        EXPECT_EQ(entry["not-written"], json::array());
        EXPECT_EQ(entry["reset"], true);
        EXPECT_EQ(entry["verified"], true);
        EXPECT_EQ(entry["differences"], json::array());
    }

    const std::vector<std::string> writes = Requests(3);
    EXPECT_EQ(WriteOrder(writes), (std::vector<std::string>{"102", "101", "104"})) << "one device after the other";
    // Only what changes: DHCP off and the four addresses for the device that had DHCP on, the
    // address and DNS for the others (mask and gateway are theirs already); then the reset.
    EXPECT_EQ(Of(writes, 102), (std::vector<std::string>{
                                   "id=102 op=3 attr=11 hex=00",
                                   "id=102 op=3 attr=12 hex=c0a8010a",
                                   "id=102 op=3 attr=13 hex=ffffff00",
                                   "id=102 op=3 attr=14 hex=c0a80101",
                                   "id=102 op=3 attr=15 hex=c6336435",
                                   "id=102 op=3 attr=1 hex=",
                               }));
    EXPECT_EQ(Of(writes, 101),
              (std::vector<std::string>{"id=101 op=3 attr=12 hex=c0a8010c", "id=101 op=3 attr=15 hex=c6336435",
                                        "id=101 op=3 attr=1 hex="}));
    EXPECT_EQ(Of(writes, 104),
              (std::vector<std::string>{"id=104 op=3 attr=12 hex=c0a8010d", "id=104 op=3 attr=15 hex=c6336435",
                                        "id=104 op=3 attr=1 hex="}))
        << "protection is left as it is";
    EXPECT_EQ(Of(Requests(1), 104), (std::vector<std::string>{"id=104 op=1 attr=0 hex=707700"}));
    EXPECT_TRUE(Of(writes, 103).empty());
    for (uint32_t id : {101, 102, 104})
        EXPECT_TRUE(AwaitState(id, "reset", "1")) << id;
    EXPECT_EQ(Stored(102, 11), "00");
    EXPECT_EQ(Stored(103, 12), "c0a8010b");
}

TEST_F(CliAssign, DryRunReadsAndWritesNothing)
{
    StartSimulator(kBench);
    // 103 already holds the first address with the default gateway and DNS of the simulator.
    const std::vector<std::string> arguments = {"assign",      "--start", "192.168.1.11", "--gateway",
                                                "192.168.1.1", "--dns",   "192.168.1.1",  "103",
                                                "101",         "102",     "104"};
    std::vector<std::string> dryRun = arguments;
    dryRun.push_back("--dry-run");
    const VelmoraRun run = Run(kBenchIds, dryRun, {{"VELMORA_PASSWORD", "pw"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // In ID order, whatever the order given.
    EXPECT_EQ(run.out, "00101: 192.168.1.254 -> 192.168.1.12: would-change\n"
                       "00102: 192.168.1.254 -> 192.168.1.13: would-change\n"
                       "00103: 192.168.1.11 -> 192.168.1.11: unchanged\n"
                       "00104: 192.168.1.254 -> 192.168.1.14: would-change\n");
    EXPECT_TRUE(Requests(3).empty());
    // The protected device's password is verified, as the write would: that changes nothing.
    EXPECT_EQ(Requests(1), (std::vector<std::string>{"id=104 op=1 attr=0 hex=707700"}));

    // A dry run promises nothing the write would refuse: a wrong password fails there too.
    const VelmoraRun wrong = Run(kBenchIds, dryRun, {{"VELMORA_PASSWORD", "wrong"}});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.err;
    EXPECT_NE(wrong.out.find("00101: 192.168.1.254 -> 192.168.1.12: would-change\n"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("00104: 192.168.1.254 -> 192.168.1.14: not-written: Password error!"), std::string::npos)
        << wrong.out;
    EXPECT_TRUE(Requests(3).empty());

    // The same for real: the device that holds its settings already is left alone.
    const VelmoraRun written = Run(kBenchIds, arguments, {{"VELMORA_PASSWORD", "pw"}});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(WriteOrder(Requests(3)), (std::vector<std::string>{"101", "102", "104"}));
    EXPECT_TRUE(AwaitState(104, "reset", "1"));
    EXPECT_EQ(sim->State("id=103 reset="), "0");
}

TEST_F(CliAssign, RefusedBeforeAnythingIsWritten)
{
    StartSimulator(kBench);
    const struct
    {
        const char* what;
        std::vector<std::string> arguments;
        const char* message;
        bool searched;  // the range is known to leave the network only once the devices are listed
    } cases[] = {
        // .252 and .253, then the factory address the other two hold, then the broadcast address.
        {"a range leaving the network",
         {"--start", "192.168.1.252", "--duplicates"},
         "The addresses from 192.168.1.252 leave the network 192.168.1.0/24: only 2 of the 3 devices fit; nothing "
         "was written",
         true},
        {"a network of one, with no room for a gateway",
         {"--start", "10.0.0.1", "--netmask", "255.255.255.255", "101", "102"},
         "--netmask 255.255.255.255: The net mask 255.255.255.255 leaves no address beside the device's own",
         false},
        {"a device given twice", {"--start", "192.168.1.20", "101", "101"}, "Device 00101 is chosen twice.", false},
        {"a start of one number", {"--start", "2001", "101"}, "--start 2001: IP address format error!", false},
        {"a loopback start",
         {"--start", "127.0.0.5", "101"},
         "--start 127.0.0.5: The IP address must not be a loopback",
         false},
        {"a gateway of three parts",
         {"--start", "10.0.0.5", "--gateway", "10.0.0", "101"},
         "--gateway 10.0.0: Gate way format error!",
         false},
        {"a mask whose first byte is 0",
         {"--start", "10.0.0.5", "--netmask", "0.255.255.0", "101"},
         "--netmask 0.255.255.0: Net mask format error!",
         false},
        // With no gateway given each keeps its own, 192.168.1.1: the writes would all fail.
        {"a new network and each device's own gateway",
         {"--start", "10.0.0.5", "103", "101"},
         "Device 00103 would keep its own gateway 192.168.1.1, which is outside the new network 10.0.0.0/24: enter a "
         "gateway in that network; nothing was written",
         true},
        {"the network's address", {"--start", "192.168.1.0", "101"}, "network or broadcast address", false},
        {"a mask with holes",
         {"--start", "10.0.0.5", "--netmask", "255.0.255.0", "101"},
         "ones followed by zeros",
         false},
        {"a gateway outside", {"--start", "10.0.0.5", "--gateway", "10.0.1.1", "101"}, "gateway must be in", false},
        {"a DNS of three parts", {"--start", "10.0.0.5", "--dns", "10.0.1", "101"}, "DNS format error!", false},
        {"IDs and --duplicates",
         {"--start", "10.0.0.5", "101", "--duplicates"},
         "assign needs device IDs or --duplicates, not both",
         false},
        {"neither", {"--start", "10.0.0.5"}, "velmora: assign needs device IDs or --duplicates\n", false},
        {"no start", {"101"}, "--start is required", false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        std::vector<std::string> arguments = {"assign", "--json"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const size_t before = Requests().size();
        const VelmoraRun run = Run(kBenchIds, arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Mentions(run.err, test.message)) << run.err;
        EXPECT_EQ(ParseOutput(run)["exit-code"], 2);
        const std::vector<std::string> requests = Requests();
        for (size_t k = before; k < requests.size(); ++k)
        {
            EXPECT_TRUE(test.searched) << requests[k];
            EXPECT_TRUE(Mentions(requests[k], " op=4 ") || Mentions(requests[k], " op=2 ")) << requests[k];
        }
    }
}

// A device whose own gateway fits the new network keeps it; the first that does not stops
// the plan, named, before anything is written.
TEST_F(CliAssign, OwnGatewaysAreKeptWhereTheyFit)
{
    StartSimulator({"--device", "201:ip=192.168.1.254,gateway=10.0.0.1", "--device",
                    "202:ip=192.168.1.254,gateway=10.0.1.1", "--device", "203:ip=192.168.1.254,gateway=10.0.0.1"});
    const VelmoraRun refused = Run({201, 202, 203}, {"assign", "--start", "10.0.0.5", "201", "202", "203"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(Mentions(refused.err, "Device 00202 would keep its own gateway 10.0.1.1, which is outside the new "
                                      "network 10.0.0.0/24"))
        << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(Requests(3).empty());
    EXPECT_TRUE(Requests(1).empty()) << "no password verified either";

    // The gateway itself is no device's address: 10.0.0.1 is skipped.
    const VelmoraRun kept = Run({201, 203}, {"assign", "--start", "10.0.0.1", "201", "203"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.out, "00201: 192.168.1.254 -> 10.0.0.2: written\n00203: 192.168.1.254 -> 10.0.0.3: written\n");
    EXPECT_EQ(Stored(201, 14), "0a000001") << "its own gateway kept";
    EXPECT_EQ(Stored(203, 12), "0a000003");
}

TEST_F(CliAssign, AFailingDeviceIsReportedAndTheOthersWritten)
{
    std::vector<std::string> arguments = kBench;
    // 102 fails the write of its net mask; 104 is given a wrong password.
    arguments.insert(arguments.end(), {"--fault", "status:102:set-13:2"});
    StartSimulator(arguments);
    const VelmoraRun run =
        Run(kBenchIds, {"assign", "--start", "192.168.1.20", "101", "102", "999", "104", "103", "--json"},
            {{"VELMORA_PASSWORD", "wrong"}});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json report = ParseOutput(run);
    ASSERT_EQ(report["devices"].size(), 5u) << run.out;
    // 102 had DHCP on: DHCP off and its address were written, the mask refused.
    const json& failed = report["devices"][1];
    EXPECT_EQ(failed["id"], 102);
    EXPECT_EQ(failed["result"], "partly-written");
    EXPECT_EQ(failed["to"], "192.168.1.21");
    EXPECT_EQ(failed["written"], json({"dhcp", "ip"}));
    EXPECT_EQ(failed["not-written"], json({"netmask", "gateway", "dns"}));
    EXPECT_EQ(failed["reset"], false);
    EXPECT_EQ(failed["error"], "Command Execute Failed!");
    EXPECT_EQ(failed["error-code"], "refused");
    EXPECT_EQ(sim->State("id=102 reset="), "0") << "a device half written is not reset";

    const json& missing = report["devices"][4];
    EXPECT_EQ(missing["id"], 999);
    EXPECT_EQ(missing["result"], "not-found");
    EXPECT_EQ(missing["from"], nullptr);
    EXPECT_EQ(missing["to"], nullptr);
    EXPECT_EQ(missing["written"], json::array());
    EXPECT_EQ(missing["verified"], nullptr);
    EXPECT_EQ(missing["differences"], json::array());
    EXPECT_TRUE(Mentions(run.err, "device 00999 not found")) << run.err;

    const json& refused = report["devices"][3];
    EXPECT_EQ(refused["id"], 104);
    EXPECT_EQ(refused["result"], "not-written");
    EXPECT_EQ(refused["error"], "Password error!");
    EXPECT_EQ(refused["error-code"], "password");
    EXPECT_TRUE(Of(Requests(3), 104).empty()) << "nothing written without the password";

    // The others, before and after the failures, got their addresses.
    for (size_t k : {0, 2})
        EXPECT_EQ(report["devices"][k]["result"], "written") << k;
    EXPECT_EQ(Stored(101, 12), "c0a80114");
    EXPECT_EQ(Stored(103, 12), "c0a80117") << "the addresses planned for the devices that failed stay theirs";
    EXPECT_TRUE(AwaitState(103, "reset", "1"));
}

TEST_F(CliAssign, AnAddressThatCannotBeReadStopsBeforeAnyWrite)
{
    // 103 answers the search, but not with its address: it may hold the one 101 would get.
    std::vector<std::string> arguments = kBench;
    arguments.insert(arguments.end(), {"--fault", "status:103:12:2"});
    StartSimulator(arguments);
    const VelmoraRun run = Run(kBenchIds, {"assign", "--start", "192.168.1.11", "101", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Mentions(run.err, "1 device answered whose address is not known; nothing was written")) << run.err;
    EXPECT_TRUE(Requests(3).empty());
}

// With no gateway given each device keeps its own, which no device may be given: a device
// whose gateway cannot be read stops the plan before any write, naming it and the failure;
// the document says so too. A gateway given needs no read, and the devices are written.
TEST_F(CliAssign, AGatewayThatCannotBeReadStopsBeforeAnyWrite)
{
    const struct
    {
        const char* fault;
        const char* failure;
    } cases[] = {
        {"silent:102:14", "Command Timeout, device offline?"},
        {"wrong-seq:102:14", "The device answered with another sequence number."},
        {"tcp-reset:102:14", "Connection reset by the device."},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.fault);
        StartSimulator({"--device", "101", "--device", "102", "--device", "103", "--fault", test.fault});
        const VelmoraRun refused =
            Run({101, 102, 103}, {"assign", "--start", "192.168.1.50", "101", "102", "103", "--json"});
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        const std::string said = std::string("The gateway of device 00102 could not be read (") + test.failure +
                                 "): the plan might hand out that address";
        EXPECT_TRUE(Mentions(refused.err, said)) << refused.err;
        EXPECT_TRUE(Mentions(refused.err, "Enter a gateway, or try again; nothing was written")) << refused.err;
        const json document = ParseOutput(refused);
        EXPECT_EQ(document["exit-code"], 1);
        EXPECT_NE(document.value("error", "").find(said), std::string::npos) << refused.out;
        EXPECT_TRUE(Requests(3).empty());
        const std::vector<std::string> gets = Requests(2);
        EXPECT_EQ(std::count_if(gets.begin(), gets.end(),
                                [](const std::string& line) { return line.rfind("id=103 op=2 attr=14 ", 0) == 0; }),
                  0)
            << "103's gateway is not asked once 102's failed";

        const VelmoraRun typed =
            Run({101, 103}, {"assign", "--start", "192.168.1.50", "--gateway", "192.168.1.1", "101", "103"});
        EXPECT_EQ(typed.exitCode, 0) << typed.err;
        EXPECT_EQ(Stored(103, 12), "c0a80133");
    }
}

TEST_F(CliAssign, CtrlCStopsBetweenDevices)
{
    std::vector<std::string> arguments = kBench;
    // Every answer 20 ms late: the writes of one device take a third of a second.
    arguments.insert(arguments.end(), {"--fault", "delay:*:20"});
    StartSimulator(arguments);
    bool signalled = false;
    const VelmoraRun run =
        Run(kBenchIds, {"assign", "--start", "192.168.1.20", "101", "102", "--json"}, {}, [&](pid_t pid) {
            signalled = AwaitFirstWrite([this] { return Requests(3); }, 101) && kill(pid, SIGINT) == 0;
        });
    ASSERT_TRUE(signalled);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    const json report = ParseOutput(run);
    EXPECT_EQ(report["interrupted"], true);
    ASSERT_EQ(report["devices"].size(), 2u) << run.out;
    EXPECT_EQ(report["devices"][0]["result"], "written");
    EXPECT_EQ(report["devices"][1]["result"], "not-attempted");
    EXPECT_EQ(report["devices"][1]["to"], "192.168.1.21");
    EXPECT_TRUE(AwaitState(101, "reset", "1")) << "the device under way got all its writes and its reset";
    EXPECT_EQ(Stored(101, 12), "c0a80114");
    EXPECT_TRUE(Of(Requests(3), 102).empty());
}

TEST_F(CliAssign, NothingFoundIsNotFound)
{
    StartSimulator({"--device", "101"});
    const VelmoraRun run = Run({101}, {"assign", "--start", "192.168.1.20", "555", "--json"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(ParseOutput(run)["devices"][0]["result"], "not-found");
    EXPECT_TRUE(Requests(3).empty());
}
