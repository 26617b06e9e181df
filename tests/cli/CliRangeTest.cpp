// velmora --tcp with CIDR blocks and address ranges, against simulated converters that
// listen on several addresses of a private network, and blocks routed to nobody.
#include "CliTestSupport.h"

#include <set>

using nlohmann::json;

namespace {

// A device on each of these addresses of 203.0.113.0/24, its ID the last byte. The block
// 203.0.113.32/27 holds .33 to .62; the others sit just outside it, or on its network
// (.32) and broadcast (.63) addresses, which a scan of the block leaves out.
const int kDeviceHosts[] = {31, 32, 33, 40, 62, 63, 64};

class CliRange : public CliTest
{
protected:
    void SetUp() override
    {
        network = lab.AddNetwork("203.0.113");
        ASSERT_NE(network, nullptr);
        for (int host : kDeviceHosts)
        {
            const std::string address = "203.0.113." + std::to_string(host);
            ASSERT_TRUE(NetLab::AddPeerAddress(*network, address));
            ASSERT_NE(lab.StartSimulator(network, {"--quiet", "--no-udp", "--tcp-bind", address, "--tcp-port", "1982",
                                                   "--device", std::to_string(host) + ":ip=" + address}),
                      nullptr);
        }
        ASSERT_TRUE(NetLab::RouteToNobody(*network, "198.51.100.0/24"));
    }

    // velmora search over these targets, with a short connect time-out.
    static VelmoraRun Search(const std::vector<std::string>& targets, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments = {"search", "--json", "--connect-timeout", "300"};
        for (const std::string& target : targets)
            arguments.insert(arguments.end(), {"--tcp", target});
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunVelmora(arguments);
    }

    static std::set<uint32_t> FoundIds(const json& document)
    {
        std::set<uint32_t> ids;
        for (const json& device : document["devices"])
            ids.insert(device["id"].get<uint32_t>());
        return ids;
    }

    const NetLab::Network* network = nullptr;
};

TEST_F(CliRange, BlocksAndRangesFindExactlyTheDevicesInThem)
{
    struct Case
    {
        std::string target;
        std::set<uint32_t> found;
        int silent;
    };
    const Case cases[] = {
        // 30 addresses: .33 to .62.
        {"203.0.113.32/27", {33, 40, 62}, 27},
        // A range keeps both its ends.
        {"203.0.113.32-203.0.113.40", {32, 33, 40}, 6},
        {"203.0.113.62-203.0.113.64", {62, 63, 64}, 0},
        {"203.0.113.40/32", {40}, 0},
        // Nothing listens on that port.
        {"203.0.113.32/27:1983", {}, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        const VelmoraRun run = Search({c.target});
        const json document = ParseOutput(run);
        EXPECT_EQ(FoundIds(document), c.found) << run.err;
        EXPECT_EQ(document["silent"], c.silent);
        EXPECT_EQ(document["unreachable"], json::array()) << "silent addresses of a scan are no error";
        EXPECT_EQ(run.exitCode, c.found.empty() ? 3 : 0) << run.err;
        const std::string summary = std::to_string(c.found.size() + c.silent) +
                                    " addresses tried: " + std::to_string(c.found.size()) + " answered, " +
                                    std::to_string(c.silent) + " silent";
        EXPECT_NE(run.err.find(summary), std::string::npos) << run.err;
    }

    // Listed as a search lists them, with what each device says of itself.
    const json document = ParseOutput(Search({"203.0.113.62-203.0.113.62", "203.0.113.33/32"}));
    ASSERT_EQ(document["devices"].size(), 2u);
    for (const json& device : document["devices"])
        EXPECT_EQ(device["ip"], "203.0.113." + std::to_string(device["id"].get<int>()));
}

TEST_F(CliRange, ABlockWhereNothingListensIsCountedAsSilent)
{
    const VelmoraRun run = Search({"198.51.100.0/24"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(ParseOutput(run), json::parse(R"({"devices": [], "failed": [], "unreachable": [], "silent": 254})"));
    EXPECT_NE(run.err.find("254 addresses tried: 0 answered, 254 silent"), std::string::npos) << run.err;

    // The commands that name a device say the same.
    const VelmoraRun show = RunVelmora(
        {"show", "40", "--json", "--connect-timeout", "300", "--tcp", "198.51.100.0/24", "--tcp", "203.0.113.40"});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    const json shown = ParseOutput(show);
    EXPECT_EQ(shown["id"], 40);
    EXPECT_EQ(shown["silent"], 254);
    EXPECT_EQ(shown["unreachable"], json::array());
}

TEST_F(CliRange, EveryDeadSingleHostIsNamedAndFailsTheRun)
{
    const VelmoraRun run =
        Search({"198.51.100.7", "198.51.100.8:5000", "203.0.113.40", "198.51.100.9", "203.0.113.60-203.0.113.62"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json document = ParseOutput(run);
    EXPECT_EQ(FoundIds(document), (std::set<uint32_t>{40, 62}));
    EXPECT_EQ(document["unreachable"], json::parse(R"json([
        {"target": "198.51.100.7", "error": "Connection error! (Connection timed out)"},
        {"target": "198.51.100.8:5000", "error": "Connection error! (Connection timed out)"},
        {"target": "198.51.100.9", "error": "Connection error! (Connection timed out)"}])json"));
    EXPECT_EQ(document["silent"], 2);
    for (const char* said : {"cannot connect to 198.51.100.7:1982", "cannot connect to 198.51.100.8:5000",
                             "cannot connect to 198.51.100.9:1982"})
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
}

TEST_F(CliRange, MoreThan4096AddressesNeedYes)
{
    // 17 times the same /24: 4318 addresses, far more than are tried at once.
    const std::vector<std::string> targets(17, "198.51.100.0/24");
    const unsigned long long sentBefore = NetLab::TxPackets(network->localInterface);
    const VelmoraRun refused = Search(targets);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--tcp names 4318 addresses, more than 4096: confirm the scan with --yes"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(NetLab::TxPackets(network->localInterface), sentBefore) << "nothing may be tried before the --yes";

    const VelmoraRun confirmed = Search(targets, {"--yes"});
    EXPECT_EQ(confirmed.exitCode, 3) << confirmed.err;
    EXPECT_EQ(ParseOutput(confirmed)["silent"], 4318);
    // Up to the limit itself no --yes is needed.
    std::vector<std::string> atLimit(16, "198.51.100.0/24");
    atLimit.push_back("198.51.100.1-198.51.100.32");
    const VelmoraRun atLimitRun = Search(atLimit);
    EXPECT_EQ(atLimitRun.exitCode, 3) << atLimitRun.err;
    EXPECT_EQ(ParseOutput(atLimitRun)["silent"], 4096);
}

}  // namespace
