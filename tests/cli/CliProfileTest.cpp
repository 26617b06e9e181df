// Profiles: export from one converter, apply to many, dry runs and refused profiles.
#include <chrono>
#include <csignal>
#include <thread>

#include "CliTestSupport.h"

using nlohmann::json;

class CliProfile : public CliTest
{
};

namespace {

const std::vector<uint32_t> kFive = {101, 102, 103, 104, 105};

std::vector<std::string> IdTexts(const std::vector<uint32_t>& ids)
{
    std::vector<std::string> texts;
    for (uint32_t id : ids)
        texts.push_back(std::to_string(id));
    return texts;
}

const char* const kProfile = R"({
  "version": 1,
  "settings": {
    "baudrate": "115200",
    "parity": "odd",
    "mode": "tcp-client",
    "servers": [{"host": "203.0.113.9", "port": "5000"}],
    "frame-split-length": 512
  }
})";

}  // namespace

TEST_F(CliProfile, ApplyGoesOnAfterASilentDeviceAndFailsOverall)
{
    StartSimulator({"--devices", "5", "--first-id", "101", "--fault", "silent:104:all"});
    const std::string profile = WriteTextFile("site.json", kProfile);
    std::vector<std::string> arguments = {"apply", profile, "--json"};
    const std::vector<std::string> ids = IdTexts(kFive);
    arguments.insert(arguments.end(), ids.begin(), ids.end());
    const VelmoraRun run = Run(kFive, arguments);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json report = ParseOutput(run);
    EXPECT_EQ(report["dry-run"], false);
    ASSERT_EQ(report["devices"].size(), 5u);
    for (size_t i = 0; i < kFive.size(); ++i)
    {
        const json& device = report["devices"][i];
        const uint32_t id = kFive[i];
        SCOPED_TRACE(id);
        EXPECT_EQ(device["id"], id);
        if (id == 104)
        {
            EXPECT_EQ(device["result"], "not-found");
            EXPECT_EQ(Stored(id, 22), "06") << "untouched";
            continue;
        }
        EXPECT_EQ(device["result"], "written");
        EXPECT_EQ(Stored(id, 22), "0c");
        EXPECT_EQ(Stored(id, 25), "02");
        EXPECT_EQ(Stored(id, 16), "01");
        EXPECT_EQ(Stored(id, 29), "00320200");
        EXPECT_EQ(Stored(id, 18).substr(0, 4 + 22), "0001" + std::string("3230332e302e3131332e39"));
        EXPECT_TRUE(AwaitState(id, "reset", "1"));
    }
    EXPECT_TRUE(run.err.find("device 00104 not found") != std::string::npos) << run.err;
}

TEST_F(CliProfile, DryRunShowsTheChangesAndWritesNothing)
{
    StartSimulator({"--device", "101:baud=12", "--device", "102"});
    const std::string profile = WriteTextFile("site.json", kProfile);
    const VelmoraRun run = Run({101, 102}, {"apply", profile, "101", "102", "--dry-run", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = ParseOutput(run);
    EXPECT_EQ(report["dry-run"], true);
    ASSERT_EQ(report["devices"].size(), 2u);
    const json& first = report["devices"][0];
    EXPECT_EQ(first["result"], "would-change");
    const json expectedFirst = json::parse(R"([
        {"key": "frame-split-length", "from": "1024", "to": "512"},
        {"key": "mode", "from": "tcp-server", "to": "tcp-client"},
        {"key": "parity", "from": "none", "to": "odd"},
        {"key": "servers",
         "from": [{"host": "192.168.1.2", "port": "4001"}, {"host": "logger.example.com", "port": "9000"}],
         "to": [{"host": "203.0.113.9", "port": "5000"}]}
    ])");
    EXPECT_EQ(first["changes"], expectedFirst) << "baudrate is already 115200";
    EXPECT_EQ(report["devices"][1]["changes"][0],
              json::parse(R"({"key": "baudrate", "from": "9600", "to": "115200"})"));
    EXPECT_TRUE(Requests(3).empty());
    EXPECT_TRUE(Requests(1).empty());

    // The same without --json: a readable diff on standard output.
    const VelmoraRun human = Run({101, 102}, {"apply", profile, "101", "102", "--dry-run"});
    EXPECT_TRUE(human.out.find("00102: would-change\n  baudrate: 9600 -> 115200\n") != std::string::npos) << human.out;
    EXPECT_TRUE(Requests(3).empty());
}

TEST_F(CliProfile, DryRunVerifiesThePasswordOfAProtectedDevice)
{
    // 102 is protected; 103 is too but already holds the profile, so nothing is verified there.
    StartSimulator({"--device", "101", "--device", "102:password=pw", "--device", "103:password=pw"});
    ASSERT_EQ(
        Run({103}, {"set", "103", "--no-reset", "baudrate=115200", "parity=odd", "mode=tcp-client",
                    "servers=203.0.113.9:5000", "frame-split-length=512", "--password-file", WriteTextFile("pw", "pw")})
            .exitCode,
        0);
    const std::string profile = WriteTextFile("site.json", kProfile);
    const std::vector<std::string> arguments = {"apply", profile, "101", "102", "103", "--dry-run", "--json"};
    const size_t verifiedBefore = Requests(1).size();

    const VelmoraRun wrong = Run({101, 102, 103}, arguments, {{"VELMORA_PASSWORD", "wrong"}});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.err;
    const json report = ParseOutput(wrong);
    ASSERT_EQ(report["devices"].size(), 3u) << wrong.out;
    EXPECT_EQ(report["devices"][0]["result"], "would-change");
    EXPECT_EQ(report["devices"][1]["result"], "not-written");
    EXPECT_EQ(report["devices"][1]["error-code"], "password");
    EXPECT_NE(report["devices"][1].value("error", "").find("assword"), std::string::npos) << wrong.out;
    EXPECT_EQ(report["devices"][2]["result"], "unchanged");

    const VelmoraRun right = Run({101, 102, 103}, arguments, {{"VELMORA_PASSWORD", "pw"}});
    EXPECT_EQ(right.exitCode, 0) << right.err;
    EXPECT_EQ(ParseOutput(right)["devices"][1]["result"], "would-change");
    const std::vector<std::string> verified = Requests(1);
    EXPECT_EQ(std::vector<std::string>(verified.begin() + static_cast<long>(verifiedBefore), verified.end()),
              (std::vector<std::string>{"id=102 op=1 attr=0 hex=77726f6e6700", "id=102 op=1 attr=0 hex=707700"}));
    EXPECT_TRUE(Requests(3).size() > 0 && Requests(3).back().find("id=103 ") == 0) << "only the set above wrote";
}

TEST_F(CliProfile, ExportedProfileAppliedMakesTheSameSettings)
{
    StartSimulator({"--device", "201:baud=3,mode=udp,password=pw,name=Source", "--device", "202:name=Target"});
    ASSERT_EQ(Run({201}, {"set", "201", "--no-reset", "udp-remote-ip=198.51.100.4", "parity=mark",
                          "frame-split-interval=20", "--password-file", WriteTextFile("pw", "pw")})
                  .exitCode,
              0);
    const VelmoraRun exported = Run({201}, {"export", "201"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const json profile = ParseOutput(exported);
    EXPECT_EQ(profile["version"], 1);
    const json& settings = profile["settings"];
    for (const char* absent :
         {"mac", "name", "ip", "netmask", "gateway", "dns", "dhcp", "listen-port", "servers", "multicast-ip"})
        EXPECT_FALSE(settings.contains(absent)) << absent;
    EXPECT_EQ(settings["udp-remote-ip"], "198.51.100.4");
    EXPECT_FALSE(settings.contains("password-protection")) << "only when asked for";

    const VelmoraRun withProtection = Run({201}, {"export", "201", "--include-password-protection"});
    ASSERT_EQ(withProtection.exitCode, 0) << withProtection.err;
    const json protectedSettings = ParseOutput(withProtection)["settings"];
    EXPECT_EQ(protectedSettings["password-protection"], "Enabled");
    const std::string file = WriteTextFile("exported.json", withProtection.out);
    // Protection switched on needs a password the person knows: without a new one, the
    // target is left alone.
    const VelmoraRun refused = Run({202}, {"apply", file, "202"});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("Set a new password to turn password protection on. Give it with "
                               "--new-password-file FILE or VELMORA_NEW_PASSWORD."),
              std::string::npos)
        << refused.err;
    for (const std::string& request : Requests(3))
        EXPECT_NE(request.rfind("id=202 ", 0), 0u) << "nothing written to the target: " << request;
    const VelmoraRun applied = Run({202}, {"apply", file, "202", "--new-password-file", WriteTextFile("new", "k3y")});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    const VelmoraRun shown = Run({202}, {"show", "202", "--json"});
    const json target = ParseOutput(shown)["settings"];
    for (const auto& [key, value] : protectedSettings.items())
        EXPECT_EQ(target[key], value) << key;
    EXPECT_EQ(target["name"], "Target");

    // The network addresses only when asked for.
    const json withIp = ParseOutput(Run({201}, {"export", "201", "--include-ip"}))["settings"];
    EXPECT_EQ(withIp["ip"], "192.168.1.10");
    EXPECT_EQ(withIp["dhcp"], "Disabled");
    EXPECT_FALSE(withIp.contains("mac"));
}

TEST_F(CliProfile, BadProfilesAreRefusedBeforeAnythingIsSent)
{
    StartSimulator({"--device", "101", "--device", "102"});
    struct Case
    {
        std::string text;
        std::string message;
        std::vector<std::string> ids = {"101"};
    };
    const Case cases[] = {
        // Where the text breaks, as an editor counts lines and columns.
        {"{\"version\": 1, \"settings\": {", "not JSON: line 1, column 29: syntax error"},
        {"{\"version\": 1,\n \"settings\": {\"baudrate\": \"9600\",\n  \"parity\" \"odd\"}}",
         "not JSON: line 3, column 16"},
        // A number beyond what the parser holds is no JSON the program can take either.
        {R"({"version": 1e1111111, "settings": {}})", "not JSON: number overflow parsing '1e1111111'"},
        // No excerpt of bytes that could upset a terminal.
        {std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\x1b[2J",
                     13),
         "bad.json: not JSON: it holds binary data"},
        // The parser would keep the last value without a word.
        {R"({"version": 1, "settings": {"baudrate": "9600", "parity": "odd", "baudrate": "115200"}})",
         "the key \"baudrate\" is given twice"},
        {R"({"version": 1, "settings": {}, "version": 1})", "the key \"version\" is given twice"},
        {R"({"version": 1, "settings": {"servers": [{"host": "a", "port": "1", "port": "2"}]}})",
         "the key \"port\" is given twice"},
        // Saved from an unprotected device, it would switch protection off on protected ones.
        {R"({"version": 1, "settings": {"password-protection": "Disabled"}})",
         "the profile switches password protection off (\"password-protection\": \"Disabled\"); give "
         "--allow-protection-off"},
        {R"({"version": 1, "settings": {"password-protection": " disabled"}})", "--allow-protection-off"},
        {R"({"version": 1, "settings": {"mode": "tcp-client", "servers": [{"host": "::1", "port": "80"}]}})",
         "The converters speak IPv4 only"},
        {R"({"version": 1, "settings": {"mode": "tcp-client", "servers": [{"host": "10.1", "port": "80"}]}})",
         "IP address format error!"},
        {R"({"version": 1, "settings": {"ip": "127.0.0.5"}})",
         "ip=127.0.0.5 refused: The IP address must not be a loopback"},
        {R"({"version": 1, "settings": {"ip": "0.1.2.3"}})", "ip=0.1.2.3 refused: IP address format error!"},
        // A name of any length is cut in the message.
        {R"({"version": 1, "settings": {")" + std::string(100000, 'k') + R"(": "1"}})",
         "unknown setting \"" + std::string(60, 'k') + "...\""},
        {R"({"version": ")" + std::string(100000, '9') + R"(", "settings": {}})",
         "version \"" + std::string(59, '9') + "..."},
        {"[]", "not a JSON object"},
        {R"({"settings": {}})", "version missing, expected 1"},
        {R"({"version": 2, "settings": {}})", "version 2, expected 1"},
        {R"({"version": "1", "settings": {}})", "version \"1\", expected 1"},
        {R"({"version": 1, "settings": [], "x": 1})", "unknown field \"x\""},
        {R"({"version": 1, "settings": []})", "\"settings\" must be an object"},
        {R"({"version": 1, "settings": {"baud": "9600"}})", "unknown setting \"baud\""},
        // Brackets within strings are no nesting.
        {R"({"version": 1, "settings": {"baudrate": "[[[[[[", "x\"{{{{": "]]"}})", "unknown setting \"x\"{{{{\""},
        {R"({"version": 1, "settings": {"mac": "02-00-00-00-00-01"}})", "\"mac\" belongs to one device"},
        {R"({"version": 1, "settings": {"name": "Hall"}})", "\"name\" belongs to one device"},
        {R"({"version": 1, "settings": {"baudrate": 9600.5}})", "baudrate=9600.5 refused: not one of"},
        {R"({"version": 1, "settings": {"frame-split-length": 2000}})", "frame-split-length=2000 refused"},
        {R"({"version": 1, "settings": {"mode": "udp", "udp-local-port": "0"}})",
         "udp-local-port=0 refused: Port should be between 1-65535"},
        {R"({"version": 1, "settings": {"servers": [{"host": "a"}]}})", "each server must be"},
        {R"({"version": 1, "settings": {"ip": "203.0.113.50"}})", "goes to one device only", {"101", "102"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 200));
        std::vector<std::string> arguments = {"apply", WriteTextFile("bad.json", c.text)};
        arguments.insert(arguments.end(), c.ids.begin(), c.ids.end());
        const VelmoraRun run = Run({101, 102}, arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.find(c.message) != std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one message: " << run.err;
        EXPECT_LT(run.err.size(), 400u);
    }
    const VelmoraRun both = Run({101}, {"apply", WriteTextFile("ok.json", kProfile), "101", "--all"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(Requests(), std::vector<std::string>{});
}

TEST_F(CliProfile, ApplyToAllFoundDevicesSkipsThoseAlreadySet)
{
    StartSimulator({"--device", "101", "--device", "102:baud=12"});
    const std::string profile = WriteTextFile("baud.json", R"({"version": 1, "settings": {"baudrate": "115200"}})");
    const VelmoraRun run = Run({101, 102}, {"apply", profile, "--all", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = ParseOutput(run);
    ASSERT_EQ(report["devices"].size(), 2u);
    std::map<uint32_t, std::string> results;
    for (const json& device : report["devices"])
        results[device["id"]] = device["result"];
    EXPECT_EQ(results, (std::map<uint32_t, std::string>{{101, "written"}, {102, "unchanged"}}));
    EXPECT_EQ(Stored(101, 22), "0c");
    EXPECT_TRUE(AwaitState(101, "reset", "1"));
    EXPECT_EQ(sim->State("id=102 reset="), "0") << "an unchanged device is not reset";
}

TEST_F(CliProfile, CtrlCStopsBetweenDevicesAndReportsHowFarItGot)
{
    // Every answer 20 ms late: the writes of one device take a third of a second.
    StartSimulator({"--devices", "3", "--first-id", "101", "--fault", "delay:*:20"});
    const std::string profile = WriteTextFile("site.json", kProfile);
    bool signalled = false;
    const VelmoraRun run = Run({101, 102, 103}, {"apply", profile, "101", "102", "103", "--json"}, {}, [&](pid_t pid) {
        signalled = AwaitFirstWrite([this] { return Requests(3); }, 101) && kill(pid, SIGINT) == 0;
    });
    ASSERT_TRUE(signalled);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    json report = ParseOutput(run);
    EXPECT_EQ(report["interrupted"], true);
    ASSERT_EQ(report["devices"].size(), 3u);
    EXPECT_EQ(report["devices"][0]["result"], "written");
    EXPECT_EQ(report["devices"][1]["result"], "not-attempted");
    EXPECT_EQ(report["devices"][2]["result"], "not-attempted");
    EXPECT_NE(run.err.find("interrupted by SIGINT; 2 devices were not attempted"), std::string::npos) << run.err;

    // The device under way got every write and its reset; the others were not even read.
    EXPECT_EQ(Stored(101, 22), "0c");
    EXPECT_EQ(Stored(101, 29), "00320200");
    EXPECT_TRUE(AwaitState(101, "reset", "1"));
    for (const std::string& line : Requests())
    {
        EXPECT_EQ(line.find("id=102 "), std::string::npos) << line;
        EXPECT_EQ(line.find("id=103 "), std::string::npos) << line;
    }
}

TEST_F(CliProfile, ASecondCtrlCEndsAtOnce)
{
    StartSimulator({"--devices", "2", "--first-id", "101", "--fault", "delay:*:20"});
    const std::string profile = WriteTextFile("site.json", kProfile);
    bool signalled = false;
    const VelmoraRun run = Run({101, 102}, {"apply", profile, "101", "102", "--json"}, {}, [&](pid_t pid) {
        signalled = AwaitFirstWrite([this] { return Requests(3); }, 101) && kill(pid, SIGINT) == 0;
        // Two signals sent at once would arrive as one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signalled = signalled && kill(pid, SIGINT) == 0;
    });
    ASSERT_TRUE(signalled);
    EXPECT_EQ(run.exitCode, 128 + SIGINT);
    EXPECT_TRUE(run.out.empty()) << "ended by the signal, before any report: " << run.out;
    // Ended in the middle of the first device's writes: no reset followed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim->State("id=101 reset="), "0");
}

TEST_F(CliProfile, CtrlCAtThePasswordPromptStopsWithTheReport)
{
    StartSimulator({"--device", "101", "--device", "102:password=pw"});
    const std::string profile = WriteTextFile("site.json", kProfile);
    std::vector<std::string> arguments = {"apply", profile, "101", "102", "--json"};
    const std::vector<std::string> tcp = Tcp({101, 102});
    arguments.insert(arguments.end(), tcp.begin(), tcp.end());
    const VelmoraRun run = RunVelmoraOnTerminal(arguments, {{"Device password: ", "", SIGINT}});
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_TRUE(run.terminalEchoes);
    json report = ParseOutput(run);
    ASSERT_EQ(report["devices"].size(), 2u) << run.out;
    EXPECT_EQ(report["devices"][0]["result"], "written");
    EXPECT_EQ(report["devices"][1]["result"], "not-attempted");
    for (const std::string& line : Requests(3))
        EXPECT_EQ(line.find("id=102 "), std::string::npos) << line;
}

TEST_F(CliProfile, PasswordProtectionIsSwitchedOffOnlyWhenThePersonSaysSo)
{
    StartSimulator({"--device", "301:password=pw", "--device", "302"});
    const std::string password = WriteTextFile("pw", "pw");
    // Saved from the unprotected device, asked for: it carries "Disabled".
    const VelmoraRun exported = Run({302}, {"export", "302", "--include-password-protection"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(ParseOutput(exported)["settings"]["password-protection"], "Disabled");
    const std::string file = WriteTextFile("unprotected.json", exported.out);

    const size_t requestsBefore = Requests().size();
    const VelmoraRun refused = Run({301}, {"apply", file, "301", "--password-file", password});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--allow-protection-off"), std::string::npos) << refused.err;
    EXPECT_EQ(Requests().size(), requestsBefore) << "refused before anything is sent";

    const VelmoraRun applied =
        Run({301}, {"apply", file, "301", "--allow-protection-off", "--no-reset", "--password-file", password});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(ParseOutput(Run({301}, {"show", "301", "--json"}))["settings"]["password-protection"], "Disabled");
}

TEST_F(CliProfile, ApplyReadsAProfileFromStandardInput)
{
    StartSimulator({"--device", "101"});
    std::vector<std::string> arguments = {"apply", "-", "101", "--dry-run", "--json"};
    const std::vector<std::string> tcp = Tcp({101});
    arguments.insert(arguments.end(), tcp.begin(), tcp.end());
    const VelmoraRun run = RunVelmora(arguments, {}, R"({"version": 1, "settings": {"mode": "TCP Client"}})");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json changes = ParseOutput(run)["devices"][0]["changes"];
    ASSERT_EQ(changes.size(), 1u) << changes;
    EXPECT_EQ(changes[0]["to"], "tcp-client") << "choices ignore case, blanks and hyphens";

    const VelmoraRun broken = RunVelmora(arguments, {}, "{\"version\": 1,\n\"settings\": {]}");
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_NE(broken.err.find("velmora: standard input: not JSON: line 2, column 14"), std::string::npos) << broken.err;
    EXPECT_EQ(Requests(3), std::vector<std::string>{});
}
