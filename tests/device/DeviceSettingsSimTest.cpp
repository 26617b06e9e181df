// The settings core against a simulated converter over TCP: what it reads, in which order,
// and exactly which requests a commit sends. Runs in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

#include "Assignment.h"
#include "DeviceSettings.h"
#include "Language.h"
#include "NetLab.h"
#include "SampleSettings.h"
#include "Settings.h"
#include "VelmoraLib.h"
#include "Workflow.h"

namespace {

// Most tests talk to this one device. NewRequests strips the prefix "id=5 " built from it, so a
// request that reached another device keeps its ID and shows up as a mismatch.
constexpr uint32_t kId = 5;
constexpr int kBasePort = 4100;

// Gives two lowercase digits per byte, high half first, which is the form expected after hex= in
// the simulator's log. "Hall" with its NUL becomes "48616c6c00".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The bytes are taken as unsigned because a plain char may be signed. 0xcb would then be
    // negative, and its shifted value would index before the start of digits.
    for (unsigned char byte : bytes)
        text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

// A request line of the simulator's log, without the device ID.
std::string Get(int attribute) { return "op=2 attr=" + std::to_string(attribute) + " hex="; }
// Without a second argument the expected write has no payload. Two requests look like that here:
// the reset, attribute 1, and an empty server list, attribute 18.
std::string Set(int attribute, const std::string& hex = "")
{
    return "op=3 attr=" + std::to_string(attribute) + " hex=" + hex;
}

// One server-list entry as it goes on the wire: the name NUL-padded to 128 bytes, the port.
std::string ServerEntryHex(const std::string& name, int port)
{
    // An entry is always 130 bytes, because resize pads a short name and would cut one over 128.
    // The port follows with its high byte first: 9000 is 0x2328 and ends the entry as "2328".
    std::string entry = name;
    entry.resize(128, '\0');
    entry += static_cast<char>(port >> 8);
    entry += static_cast<char>(port & 0xFF);
    return Hex(entry);
}

// Each test gets a fresh fixture, so it has its own simulator, log position and Device. A test
// calls Start once, then works on the device and compares what NewRequests or RequestsOf finds in
// the log with the requests it expects. A test with several devices calls Connect before it turns
// to the next one.
class SettingsOnDeviceTest : public testing::Test
{
protected:
    // The tests compare messages such as "Gate way format error!" by their English text, so the
    // language is fixed before the first of them runs.
    static void SetUpTestSuite()
    {
        OpenSettings()->Write("Language", wxString("en_us"));
        LoadLanguage();
    }

    // The log's name depends on the process ID alone, so tests run in one process share it.
    // Removing it keeps the requests of one test out of the next, whose count of seen lines starts
    // again at 0.
    void TearDown() override { std::remove(requestLog.c_str()); }

    // Starts the simulator with these arguments and connects to the device `id`.
    void Start(std::vector<std::string> arguments, uint32_t id = kId)
    {
        requestLog = testing::TempDir() + "velmora-requests-" + std::to_string(getpid());
        arguments.insert(arguments.end(),
                         {"--no-udp", "--tcp-port", std::to_string(kBasePort), "--request-log", requestLog});
        sim = lab.StartSimulator(nullptr, arguments);
        // A failed assertion leaves Start here, before Connect dereferences sim to ask for the
        // port.
        ASSERT_NE(sim, nullptr);
        VelmoraLib_Init();
        Connect(id);
    }

    // A fresh TCP connection to the device `id` only.
    void Connect(uint32_t id)
    {
        // Leaving TCP mode and entering it again is what makes the connection fresh. Without the
        // detour, a test that visits several devices in turn could still have the connection to
        // the previous one.
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        const uint8_t loopback[4] = {127, 0, 0, 1};
        ASSERT_EQ(VelmoraLib_Connect(loopback, sim->TcpPort(id)), VELMORALIB_OK);
    }

    // Every request the device received since the last call, without its device ID.
    std::vector<std::string> NewRequests()
    {
        // The whole log is read again on each call and the lines handed out earlier are skipped,
        // so a call also moves the position. Tests use that by calling it and dropping the result,
        // which keeps the requests of a preparing read out of the next comparison.
        std::ifstream file(requestLog);
        std::vector<std::string> lines;
        const std::string prefix = "id=" + std::to_string(kId) + " ";
        for (std::string line; std::getline(file, line);)
            lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
        // The min keeps the start inside the vector if the log has fewer lines than were already
        // seen. The result is then empty instead of an iterator past the end.
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen, lines.size())),
                                       lines.end());
        seen = lines.size();
        return fresh;
    }

    // Every request the device `id` received.
    std::vector<std::string> RequestsOf(uint32_t id)
    {
        // This neither uses nor moves the position of NewRequests, so it gives the device's
        // requests since the simulator started. The space that ends the prefix matters: without
        // it, a search for ID 1 would also match the lines of ID 11.
        std::ifstream file(requestLog);
        std::vector<std::string> lines;
        const std::string prefix = "id=" + std::to_string(id) + " ";
        for (std::string line; std::getline(file, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line.substr(prefix.size()));
        return lines;
    }

    // The reset has no answer: wait (bounded) until the device has logged it.
    void WaitForReset()
    {
        // 200 rounds of 10 ms make about two seconds at most. Running out of time is not reported
        // here; the caller sees it when the reset is absent from the requests it compares.
        for (int i = 0; i < 200; ++i)
        {
            std::ifstream file(requestLog);
            std::string last;
            for (std::string line; std::getline(file, line);)
                last = line;
            const std::string reset = Set(1);
            // The end of the line is compared because the log puts the device ID in front. Just
            // the last line counts, so this must be called before anything else is sent to a
            // device: one read after the reset would hide it until the time runs out.
            if (last.size() >= reset.size() && last.compare(last.size() - reset.size(), reset.size(), reset) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    NetLab lab;
    // Set by Start and null until then. It comes from lab.StartSimulator, and the fixture never
    // deletes it.
    NetLab::Simulator* sim = nullptr;
    std::string requestLog;
    // The number of log lines NewRequests has already gone through, lines of other devices
    // included.
    size_t seen = 0;
    Device device{kId};
};

// What a full commit of SampleSettings sends first while DHCP is off. Addresses travel as four
// bytes in reading order: cb007114 is 203.0.113.20. The choices of the serial line travel as
// one-byte list indexes, so 0c is entry 12 of the baud rates.
const std::vector<std::string> kNetworkAndSerial = {
    Set(10, "001a2b3c4d5e"), Set(11, "00"),       Set(12, "cb007114"), Set(13, "ffffff00"),
    Set(14, "cb007101"),     Set(15, "c6336435"), Set(22, "0c"),       Set(23, "03"),
    Set(24, "02"),           Set(25, "01"),       Set(26, "02"),
};
// What a full commit of the sample sends after the working mode. The length 10 takes in the NUL
// after the nine characters of "Pump hall". 01f403e8 holds the two frame split values, interval
// 500 and length 1000. The reset has to be the last request, after all settings are written.
const std::vector<std::string> kDeviceAndReset = {Set(6, Hex(std::string("Pump hall", 10))), Set(8, "00"),
                                                  Set(29, "01f403e8"), Set(1)};

// The first list is taken by value because it is extended and returned, which leaves the shared
// constants untouched. Its callers pass the parts in the order of a commit: network and serial,
// working mode, device and reset.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& middle,
                                const std::vector<std::string>& last)
{
    first.insert(first.end(), middle.begin(), middle.end());
    first.insert(first.end(), last.begin(), last.end());
    return first;
}

// A password given once, as velmora's file gives it: not offered again once refused.
class TestPasswords : public PasswordSource
{
public:
    explicit TestPasswords(std::optional<wxString> given) : password(std::move(given)) {}
    // The password is given as long as the result passed in is Ok, that is, before any refusal.
    // After a refusal nothing is returned, so a caller that asks until it is accepted cannot go
    // round forever with the same wrong password.
    std::optional<wxString> Password(DeviceId, const Result& refused) override
    {
        // Counted before the decision, so a request that gets no password counts too. A test can
        // then prove that nobody was asked.
        ++asked;
        return refused.Ok() ? password : std::nullopt;
    }
    bool Declined() const override { return declines; }
    // Empty stands for a source that has no password to give, which is different from a person who
    // cancels; declines says that.
    std::optional<wxString> password;
    int asked = 0;
    bool declines = false;  // as a person cancelling the prompt
};

}  // namespace

// One device serves all cases in turn. Each commit here writes the full settings without comparing
// them with what the device holds, so a case does not depend on what the previous one left, and
// only the requests between the two fixed blocks differ.
TEST_F(SettingsOnDeviceTest, CommitSendsEachModeInOrderAndResets)
{
    struct Case
    {
        const char* what;
        std::function<void(DeviceSettings&)> edit;
        // Only the requests of the working mode, attributes 16 to 20. The blocks before and after
        // them are the same in each case and are joined on below.
        std::vector<std::string> modeRequests;
    };
    const Case cases[] = {
        {"tcp client writes the server list, not the listen port",
         [](DeviceSettings& s) {
             s.mode = WorkingMode::TcpClient;
             // Not a valid port, on purpose. The commit still succeeds, which shows that a value
             // the chosen mode does not use is neither checked nor sent. The server ports "0" and
             // "x" in the TCP server case and the "x" ports of the UDP and multicast cases do the
             // same.
             s.listenPort = "70000";
             s.servers = {{"a.example", "80"}, {"203.0.113.9", "1982"}};
         },
         {Set(16, "01"), Set(18, "0002" + ServerEntryHex("a.example", 80) + ServerEntryHex("203.0.113.9", 1982))}},
        {"tcp auto writes both",
         [](DeviceSettings& s) {
             s.mode = WorkingMode::TcpAuto;
             s.listenPort = "4001";
             s.servers = {{"b", "65535"}};
         },
         {Set(16, "02"), Set(17, "0fa1"), Set(18, "0001" + ServerEntryHex("b", 65535))}},
        {"tcp server writes no server list",
         [](DeviceSettings& s) {
             s.mode = WorkingMode::TcpServer;
             s.listenPort = "8080";
             s.servers = {{"c", "0"}, {"d", "x"}};
         },
         {Set(16, "00"), Set(17, "1f90")}},
        {"tcp client with an empty list",
         [](DeviceSettings& s) {
             s.mode = WorkingMode::TcpClient;
             // An empty list goes out as a write without payload, not as a count of 0000. The
             // other lists begin with their count in two bytes, such as 0002.
             s.servers.clear();
         },
         {Set(16, "01"), Set(18)}},
        {"no radio button writes no mode", [](DeviceSettings& s) { s.mode.reset(); }, {}},
        {"udp",
         [](DeviceSettings& s) {
             s.mode = WorkingMode::Udp;
             s.udp = {"1000", "2000", "203.0.113.4", 1};  // the page decides which settings
             s.multicast = {"x", "", "", 0};
         },
         {Set(16, "03"), Set(19, "03e807d0cb007104")}},
        {"multicast",
         [](DeviceSettings& s) {
             s.mode = WorkingMode::Multicast;
             s.multicast = {"4001", "4002", "224.0.1.5", 0};
             s.udp = {"x", "", "", 1};
         },
         {Set(16, "04"), Set(20, "0fa10fa2e0000105")}},
        {"a new password is only written with protection enabled",
         [](DeviceSettings& s) {
             s.passwordEnabled = 0;
             // With protection off, the request for attribute 9 must be absent even though a new
             // password is filled in. The mode requests of this case are those of the unedited
             // sample, TCP auto with port 4001 and two servers.
             s.modifyPassword = true;
             s.newPassword = s.confirmPassword = "unused";
         },
         {Set(16, "02"), Set(17, "0fa1"),
          Set(18, "0002" + ServerEntryHex("logger.example.com", 9000) + ServerEntryHex("203.0.113.2", 4001))}},
    };
    Start({"--device", "5"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceSettings settings = SampleSettings();
        c.edit(settings);
        const CommitReport report = CommitSettings(device, settings, nullptr);
        EXPECT_TRUE(report.result.Ok());
        EXPECT_TRUE(report.reset);
        EXPECT_TRUE(report.kept.empty());
        // The commit can return before the reset is in the log. Without the wait, this case would
        // miss its reset and the next one would find it in front of its own requests.
        WaitForReset();
        EXPECT_EQ(NewRequests(), Joined(kNetworkAndSerial, c.modeRequests, kDeviceAndReset));
    }
}

// DHCP on takes attributes 12 to 15 out of the commit altogether, so even an empty IP address does
// not stop it. The last argument of CommitSettings turns the reset off, and no wait is needed
// before the log is read.
TEST_F(SettingsOnDeviceTest, CommitWithDhcpSkipsTheAddressesAndSetsANewPassword)
{
    Start({"--device", "5"});
    DeviceSettings settings = SampleSettings();
    settings.dhcp = 1;
    settings.ipAddress = "";
    settings.mode = WorkingMode::Udp;
    // The two ends of the port range, sent as 0001 and ffff.
    settings.udp = {"1", "65535", "198.51.100.7", 0};
    settings.passwordEnabled = 1;
    settings.modifyPassword = true;
    settings.newPassword = settings.confirmPassword = "n3w-secret";
    const CommitReport report = CommitSettings(device, settings, nullptr, false);
    EXPECT_TRUE(report.result.Ok());
    EXPECT_FALSE(report.reset);
    // The new password goes before protection is switched on.
    EXPECT_EQ(NewRequests(),
              (std::vector<std::string>{
                  Set(10, "001a2b3c4d5e"), Set(11, "01"), Set(22, "0c"), Set(23, "03"), Set(24, "02"), Set(25, "01"),
                  Set(26, "02"), Set(16, "03"), Set(19, "0001ffffc6336407"), Set(6, Hex(std::string("Pump hall", 10))),
                  Set(9, Hex(std::string("n3w-secret", 11))), Set(8, "01"), Set(29, "01f403e8")}));
    // The report names settings, not requests, so the thirteen requests above give sixteen keys.
    // Attribute 19 accounts for three of them, the UDP ports and address, and attribute 29 for the
    // two frame split values.
    EXPECT_EQ(report.written, (std::vector<std::string>{"mac", "dhcp", "baudrate", "databits", "stopbits", "parity",
                                                        "flowcontrol", "mode", "udp-local-port", "udp-remote-ip",
                                                        "udp-remote-port", "name", "password", "password-protection",
                                                        "frame-split-interval", "frame-split-length"}));
    // The simulator's own count of resets is asked, because a reset has no answer and could still
    // be missing from the log at this point.
    EXPECT_EQ(sim->State("id=5 reset="), "0");
}

// All values are checked before the first request goes out, so one bad value leaves the device as
// it was, with no half-written settings. The sample's mode is TCP auto, which uses both the listen
// port and the server list, so the cases about these need not set a mode.
TEST_F(SettingsOnDeviceTest, RefusedValuesSendNothing)
{
    const struct
    {
        const char* what;
        std::function<void(DeviceSettings&)> edit;
        const char* refusal;
    } cases[] = {
        {"listen port 70000", [](DeviceSettings& s) { s.listenPort = "70000"; }, "Port should be between 1-65535"},
        {"server port 0",
         [](DeviceSettings& s) {
             s.servers = {{"a", "80"}, {"b", "0"}};
         },
         "Port should be between 1-65535"},
        {"nine servers",
         [](DeviceSettings& s) {
             // One more than the eight entries a list may have. Each entry is valid by itself, so
             // the refusal can come only from the length.
             s.servers.assign(9, {"a", "80"});
         },
         "Server list is full!"},
        {"udp remote port 65536",
         [](DeviceSettings& s) {
             s.mode = WorkingMode::Udp;
             s.udp = {"4001", "65536", "203.0.113.4", 0};
         },
         "Port should be between 1-65535"},
        {"a name of 16 characters", [](DeviceSettings& s) { s.name = "sixteen chars!!!"; },
         "The name may have at most 15 characters, without control characters."},
        {"an octal-looking gateway", [](DeviceSettings& s) { s.gateway = "203.0.113.01"; }, "Gate way format error!"},
    };
    Start({"--device", "5"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceSettings settings = SampleSettings();
        c.edit(settings);
        const CommitReport report = CommitSettings(device, settings, nullptr);
        EXPECT_EQ(report.result.code, ResultCode::Invalid);
        // An assertion rather than an expectation, because the next line dereferences the problem.
        ASSERT_TRUE(report.problem);
        EXPECT_STREQ(report.problem->message, c.refusal);
        EXPECT_TRUE(report.written.empty());
        EXPECT_TRUE(NewRequests().empty()) << "nothing may be sent";
    }
    EXPECT_EQ(sim->State("id=5 reset="), "0");
}

TEST_F(SettingsOnDeviceTest, AFailedWriteStopsTheCommitAndSaysWhatWasWritten)
{
    // Each device fails one write (silent, or refusing it); the commit stops there, nothing
    // after it is sent, the device is not reset, and the report splits the keys exactly: a
    // write without an answer is unconfirmed (the device may have carried it out), a refused
    // one not written.
    const std::vector<std::string> allKeys = {"mac",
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
                                              "servers",
                                              "name",
                                              "password-protection",
                                              "frame-split-interval",
                                              "frame-split-length"};
    // In a fault, the part after set- is the attribute whose write fails. A silent write ends in a
    // timeout, status 2 in ExecuteFailed and status 3 in PasswordRequired.
    const struct
    {
        uint32_t id;
        const char* fault;
        const char* failingKey;
        ResultCode code;
        // This also shows that a write without an answer is not repeated. For device 12 the
        // requests are attributes 10 to 15 and then the failing 22, seven in all.
        size_t requestsSent;  // the failed one included
        // Two for attribute 29 alone, whose single write carries both the frame split interval and
        // its length. When that write gets no answer, both keys are in doubt.
        size_t stepKeys = 1;  // the keys of the failing write
    } cases[] = {
        {11, "silent:11:set-10", "mac", ResultCode::Timeout, 1},
        {12, "silent:12:set-22", "baudrate", ResultCode::Timeout, 7},
        {13, "status:13:set-17:2", "listen-port", ResultCode::ExecuteFailed, 13},
        {14, "silent:14:set-18", "servers", ResultCode::Timeout, 14},
        {15, "status:15:set-6:3", "name", ResultCode::PasswordRequired, 15},
        {16, "silent:16:set-29", "frame-split-interval", ResultCode::Timeout, 17, 2},
    };
    // All six devices run in one simulator, each with its own fault, so one failure cannot affect
    // the next case.
    std::vector<std::string> arguments;
    for (const auto& c : cases)
        arguments.insert(arguments.end(), {"--device", std::to_string(c.id), "--fault", c.fault});
    Start(arguments, cases[0].id);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        Connect(c.id);
        Device failing(c.id);
        const CommitReport report = CommitSettings(failing, SampleSettings(), nullptr);
        EXPECT_EQ(report.result.code, c.code);
        EXPECT_FALSE(report.reset);
        const auto at = std::find(allKeys.begin(), allKeys.end(), c.failingKey);
        const bool unanswered = c.code == ResultCode::Timeout;
        // The keys split into three runs at these two positions. For device 16 the failing key is
        // at index 16 and two keys are in doubt, so 16 are written, 2 unconfirmed and none not
        // written. Device 13 refuses the key at index 12, so nothing is in doubt: 12 are written
        // and the other 6 are not.
        const auto notSent = unanswered ? at + static_cast<std::ptrdiff_t>(c.stepKeys) : at;
        EXPECT_EQ(report.written, std::vector<std::string>(allKeys.begin(), at));
        EXPECT_EQ(report.unconfirmed, std::vector<std::string>(at, notSent));
        EXPECT_EQ(report.notWritten, std::vector<std::string>(notSent, allKeys.end()));
        // NewRequests would leave the ID on these lines and follow the log as a whole; here the
        // requests of one device are needed.
        const std::vector<std::string> requests = RequestsOf(c.id);
        EXPECT_EQ(requests.size(), c.requestsSent) << "nothing after the failed write";
        EXPECT_EQ(sim->State("id=" + std::to_string(c.id) + " reset="), "0");
    }
}

// The status page and the settings are read one after the other, and their requests are checked as
// one sequence. The name, attribute 6, therefore appears twice, once for each of them.
TEST_F(SettingsOnDeviceTest, LoadReadsEverythingInOrder)
{
    Start({"--device", "5:name=Pump hall,model=VS-200,mode=tcp-client,port=8080,baud=12,connections=3,firmware=103,"
                       "mac=00-1A-2B-3C-4D-5E,dhcp=1,ip=203.0.113.20,mask=255.255.255.0,gateway=203.0.113.1,"
                       "dns=198.51.100.53,password=secret"});
    DeviceStatus status;
    ReadDeviceStatus(device, status);
    DeviceSettings settings;
    // Filled in beforehand to show that a load clears what was typed for a new password. Otherwise
    // a later commit could write it to the device just read.
    settings.modifyPassword = true;
    settings.newPassword = "left over";
    ASSERT_EQ(ReadDeviceSettings(device, settings), ReadResult::Ok);
    EXPECT_TRUE(ChoicesOutOfList(settings).empty());

    // Seven status exchanges (the serial number is the ID), then nineteen settings.
    EXPECT_EQ(NewRequests(),
              (std::vector<std::string>{Get(6),  Get(4),  Get(7),  Get(3),  Get(27), Get(28), Get(21), Get(10), Get(11),
                                        Get(12), Get(13), Get(14), Get(15), Get(22), Get(23), Get(24), Get(25), Get(26),
                                        Get(16), Get(17), Get(18), Get(19), Get(20), Get(6),  Get(8),  Get(29)}));

    EXPECT_EQ(status.valuesRead, StatusValueCount);
    EXPECT_EQ(status.values[StatusName], "Pump hall");
    EXPECT_EQ(status.values[StatusModel], "VS-200");
    // The ID 5 padded to five digits; no request was made for it.
    EXPECT_EQ(status.values[StatusSerialNumber], "00005");
    // The device was started with firmware=103, and the last two digits become the part after the
    // point.
    EXPECT_EQ(status.values[StatusFirmwareVersion], "1.03");
    ASSERT_TRUE(status.connectionsRead);
    EXPECT_EQ(status.connections.addresses, (std::vector<wxString>{"192.168.1.2", "192.168.1.3", "192.168.1.4"}))
        << "the device's own order";
    EXPECT_EQ(status.connections.ports, (std::vector<wxString>{"50000", "50001", "50002"}));

    EXPECT_EQ(settings.macAddress, "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(settings.dhcp, 1);
    EXPECT_EQ(settings.ipAddress, "203.0.113.20");
    EXPECT_EQ(settings.netMask, "255.255.255.0");
    EXPECT_EQ(settings.gateway, "203.0.113.1");
    EXPECT_EQ(settings.dns, "198.51.100.53");
    EXPECT_EQ(settings.baudRate, 12);
    EXPECT_EQ(settings.dataBits, 3);
    EXPECT_EQ(settings.stopBits, 0);
    EXPECT_EQ(settings.mode, WorkingMode::TcpClient);
    EXPECT_EQ(settings.listenPort, "8080");
    ASSERT_EQ(settings.servers.size(), 2u);
    EXPECT_EQ(settings.servers[1].host, "logger.example.com");
    EXPECT_EQ(settings.servers[1].port, "9000");
    EXPECT_EQ(settings.udp.localPort, "4001");
    EXPECT_EQ(settings.udp.remotePort, "4002");
    EXPECT_EQ(settings.multicast.address, "239.0.0.1");
    EXPECT_EQ(settings.multicast.which, 1);
    EXPECT_EQ(settings.name, "Pump hall");
    EXPECT_EQ(settings.passwordEnabled, 1);
    EXPECT_EQ(settings.frameSplitInterval, 50);
    EXPECT_EQ(settings.frameSplitLength, 1024);
    EXPECT_FALSE(settings.modifyPassword);
    EXPECT_TRUE(settings.newPassword.empty());
}

TEST_F(SettingsOnDeviceTest, LoadReadsEachWorkingMode)
{
    const struct
    {
        const char* mode;
        WorkingMode read;
    } cases[] = {
        {"0", WorkingMode::TcpServer}, {"1", WorkingMode::TcpClient}, {"2", WorkingMode::TcpAuto},
        {"3", WorkingMode::Udp},       {"4", WorkingMode::Multicast},
    };
    // Five devices with IDs 10 to 14, where the ID is 10 plus the mode number, so each case finds
    // its device from its mode string.
    std::vector<std::string> arguments;
    for (const auto& c : cases)
        arguments.insert(arguments.end(), {"--device", std::to_string(10 + std::stoi(c.mode)) + ":mode=" + c.mode});
    Start(arguments, 10);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        const uint32_t id = 10 + static_cast<uint32_t>(std::stoi(c.mode));
        Connect(id);
        Device other(id);
        DeviceSettings settings;
        ASSERT_EQ(ReadDeviceSettings(other, settings), ReadResult::Ok);
        EXPECT_EQ(settings.mode, c.read);
        // The name is read after the working mode and its settings, so a name shows that the load
        // went on past the mode.
        EXPECT_FALSE(settings.name.empty());
    }
}

// The raw fault makes attribute 16 read as 07, which is none of the modes 0 to 4.
TEST_F(SettingsOnDeviceTest, UnknownWorkingModeStopsTheLoad)
{
    Start({"--device", "5:name=Pump hall", "--fault", "raw:5:16:07"});
    DeviceSettings settings;
    // Set to a valid mode first, so that the empty mode expected below must come from the load and
    // not from the initial value.
    settings.mode = WorkingMode::TcpClient;
    EXPECT_EQ(ReadDeviceSettings(device, settings), ReadResult::WorkingModeError);
    // Every setting is asked for at once, each once; what follows the mode is not taken.
    const std::vector<std::string> requests = NewRequests();
    EXPECT_EQ(requests.size(), 19u);
    // A set drops duplicates, so 19 entries in it as well mean that no setting was asked for
    // twice.
    EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()).size(), 19u);
    EXPECT_EQ(settings.mode, std::nullopt);
    EXPECT_EQ(settings.baudRate, 6) << "what came before is kept";
    EXPECT_TRUE(settings.listenPort.empty());
    EXPECT_TRUE(settings.name.empty());
}

// Device 5 refuses the read of attribute 19, in the middle of the settings, and device 6 that of
// attribute 3, in the middle of the status page. In both cases the exception ends the read, but
// the object passed in keeps what was filled in up to then.
TEST_F(SettingsOnDeviceTest, AccessorFailureKeepsWhatWasRead)
{
    Start({"--device", "5:port=8080", "--fault", "status:5:19:2", "--device", "6", "--fault", "status:6:3:2"});
    DeviceSettings settings;
    // Written out instead of EXPECT_THROW, because the message inside the exception is checked
    // too.
    try
    {
        ReadDeviceSettings(device, settings);
        ADD_FAILURE() << "no exception";
    }
    catch (const DeviceFailure& failure)
    {
        EXPECT_EQ(failure.result.message, "Command Execute Failed!");
    }
    // The listen port and the servers, attributes 17 and 18, are taken before the failing 19 and
    // stay. The UDP settings and the name come with or after it and stay empty.
    EXPECT_EQ(settings.listenPort, "8080");
    EXPECT_EQ(settings.servers.size(), 2u);
    EXPECT_TRUE(settings.udp.localPort.empty());
    EXPECT_TRUE(settings.name.empty());

    // The status page: the values read before a failure stay, the rest is marked unread.
    Connect(6);
    Device other(6);
    DeviceStatus status;
    EXPECT_THROW(ReadDeviceStatus(other, status), DeviceFailure);
    // The status values are filled in the order of their indexes, so the count is one more than
    // the index of the last value read. Anything from valuesRead on must not be taken as read.
    EXPECT_EQ(status.valuesRead, StatusFirmwareVersion + 1);
    EXPECT_EQ(status.values[StatusFirmwareVersion], "2.05");
    EXPECT_FALSE(status.connectionsRead);
}

TEST_F(SettingsOnDeviceTest, ServersComeInRowOrder)
{
    Start({"--device", "5"});
    // A full table in which three rows are filled and the others are left as constructed. The
    // unfilled rows must not come back as servers, hence the size of 3 below.
    std::vector<ServerRecord> rows(MaxServers);
    rows[0] = {1, "first.example", "1", 1};
    rows[1] = {1, "203.0.113.2", "2", 2};
    rows[2] = {1, "third", "65535", 65535};
    device.SetServerList(rows);
    DeviceSettings settings;
    ASSERT_EQ(ReadDeviceSettings(device, settings), ReadResult::Ok);
    ASSERT_EQ(settings.servers.size(), 3u);
    const std::pair<wxString, wxString> expected[] = {{"first.example", "1"}, {"203.0.113.2", "2"}, {"third", "65535"}};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(settings.servers[i].host, expected[i].first);
        EXPECT_EQ(settings.servers[i].port, expected[i].second);
    }
}

// A device that reports an index outside a choice's list: the raw value is kept and named,
// and a commit leaves that setting as the device has it instead of failing.
TEST_F(SettingsOnDeviceTest, ChoiceOutsideItsListIsKeptAndNotWrittenBack)
{
    // The raw values are hex: 28 is 40 for the baud rate, and 09 is 9 for the parity.
    Start({"--device", "5", "--fault", "raw:5:22:28", "--fault", "raw:5:25:09"});
    DeviceSettings settings;
    ASSERT_EQ(ReadDeviceSettings(device, settings), ReadResult::Ok);
    EXPECT_EQ(settings.baudRate, 40);
    EXPECT_EQ(settings.parity, 9);
    const std::vector<ChoiceOutOfList> outside = ChoicesOutOfList(settings);
    ASSERT_EQ(outside.size(), 2u);
    EXPECT_STREQ(outside[0].name, "baud rate");
    EXPECT_EQ(outside[0].value, 40);
    EXPECT_STREQ(outside[1].name, "parity");
    EXPECT_EQ(outside[1].value, 9);
    // Drops the requests of the load, so the comparison below sees those of the commit alone.
    NewRequests();
    settings = SampleSettings();
    // Two ways for a choice to be out of its list: a number too high, as the device reported it,
    // and -1. The commit must treat both alike, leaving attributes 22 and 25 out of its requests
    // and naming the two settings in report.kept.
    settings.baudRate = 40;
    settings.parity = -1;  // what a choice without selection gives
    settings.mode = WorkingMode::TcpServer;
    settings.listenPort = "4001";
    const CommitReport report = CommitSettings(device, settings, nullptr);
    EXPECT_TRUE(report.result.Ok());
    WaitForReset();
    std::vector<std::string> expected = {Set(10, "001a2b3c4d5e"), Set(11, "00"),       Set(12, "cb007114"),
                                         Set(13, "ffffff00"),     Set(14, "cb007101"), Set(15, "c6336435"),
                                         Set(23, "03"),           Set(24, "02"),       Set(26, "02"),
                                         Set(16, "00"),           Set(17, "0fa1")};
    expected.insert(expected.end(), kDeviceAndReset.begin(), kDeviceAndReset.end());
    EXPECT_EQ(NewRequests(), expected);
    ASSERT_EQ(report.kept.size(), 2u);
    EXPECT_STREQ(report.kept[0].name, "baud rate");
    EXPECT_STREQ(report.kept[1].name, "parity");
}

// The same plan is carried out four times on one device with a password: without one, with the
// prompt cancelled, with the right one, and again once the address is set. The order matters,
// because the last run relies on what the third one wrote.
TEST_F(SettingsOnDeviceTest, AssignAddressWantsThePasswordAndLeavesADeviceAlreadySetAlone)
{
    Start({"--device", "5:ip=192.168.1.254,password=pw"});
    const PlannedAddress planned{{kId, "VS-100", "", "192.168.1.254", ""}, "192.168.1.254", "192.168.1.20"};
    const AddressRequest request{"192.168.1.20", "255.255.255.0", "192.168.1.1", ""};
    // Checks that nothing was written since the last look at the log. It calls NewRequests, so it
    // also moves the position, and each use covers just the step before it.
    const auto onlyReads = [this] {
        for (const std::string& line : NewRequests())
            EXPECT_EQ(line.rfind("op=2 ", 0), 0u) << line;
    };

    TestPasswords none(std::nullopt);
    // One planned address gives one report. at throws if there is none, where an index would read
    // past the end.
    const WriteReport refused = AssignAddresses({planned}, request, none, {}).at(0);
    EXPECT_EQ(refused.error.code, ResultCode::PasswordRequired);
    EXPECT_EQ(refused.outcome, WriteOutcome::NotWritten);
    EXPECT_TRUE(refused.written.empty());
    onlyReads();

    // A person who cancels the prompt leaves the device alone: not attempted, rather than refused.
    TestPasswords cancelled(std::nullopt);
    cancelled.declines = true;
    const WriteReport skipped = AssignAddresses({planned}, request, cancelled, {}).at(0);
    EXPECT_EQ(skipped.outcome, WriteOutcome::NotAttempted);
    EXPECT_EQ(skipped.error.code, ResultCode::Declined);
    EXPECT_FALSE(skipped.passwordRefused);
    onlyReads();

    TestPasswords right(wxString("pw"));
    const WriteReport written = AssignAddresses({planned}, request, right, {}).at(0);
    ASSERT_EQ(written.outcome, WriteOutcome::Written) << written.error.message;
    EXPECT_TRUE(written.reset);
    EXPECT_EQ(sim->State("id=5 attr=12 hex="), "c0a80114");
    WaitForReset();
    NewRequests();

    // Restarted with these settings: read, and neither its password asked for nor anything written.
    TestPasswords unused(std::nullopt);
    const WriteReport again = AssignAddresses({planned}, request, unused, {}).at(0);
    EXPECT_TRUE(again.error.Ok()) << again.error.message;
    EXPECT_EQ(again.outcome, WriteOutcome::Unchanged);
    EXPECT_EQ(unused.asked, 0);
    onlyReads();
}

namespace {

// The writes among requests, in order.
std::vector<std::string> WritesIn(const std::vector<std::string>& requests)
{
    // For tests in which a commit first reads the device to compare. Just the writes and their
    // order matter there, and the reset is among them because it is logged as op=3 too.
    std::vector<std::string> writes;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(writes),
                 [](const std::string& line) { return line.rfind("op=3 ", 0) == 0; });
    return writes;
}

std::string AddressHex(const char* address)
{
    uint8_t bytes[4] = {};
    ParseIpAddress(address, bytes);
    // The length is given because an address may contain a zero byte, at which a C string would
    // end.
    return Hex(std::string(reinterpret_cast<const char*>(bytes), 4));
}

}  // namespace

TEST_F(SettingsOnDeviceTest, ACommitSendsWhatDiffersWithWhatTheDeviceNeedsAlongside)
{
    const struct
    {
        const char* what;
        std::function<void(DeviceSettings&)> edit;
        std::vector<std::string> writes;  // the reset follows any
    } cases[] = {
        {"nothing", [](DeviceSettings&) {}, {}},
        {"the baud rate", [](DeviceSettings& s) { s.baudRate = 12; }, {Set(22, "0c")}},
        {"an address", [](DeviceSettings& s) { s.ipAddress = "192.168.1.77"; }, {Set(12, AddressHex("192.168.1.77"))}},
        {"DHCP on leaves the addresses", [](DeviceSettings& s) { s.dhcp = 1; }, {Set(11, "01")}},
        {"DHCP off brings every address",
         [](DeviceSettings& s) { s.dhcp = 0; },
         {Set(11, "00"), Set(12, AddressHex("192.168.1.77")), Set(13, "ffffff00"), Set(14, AddressHex("192.168.1.1")),
          Set(15, AddressHex("192.168.1.1"))}},
        {"a working mode brings what it uses",
         [](DeviceSettings& s) { s.mode = WorkingMode::Udp; },
         {Set(16, "03"), Set(19, "0fa10fa2c0a80102")}},
        {"settings of the same mode alone",
         [](DeviceSettings& s) { s.udp.remotePort = "4003"; },
         {Set(19, "0fa10fa3c0a80102")}},
        {"one of the frame split's two values",
         [](DeviceSettings& s) { s.frameSplitLength = 512; },
         {Set(29, "00320200")}},
    };
    Start({"--device", "5"});
    TestPasswords none(std::nullopt);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceSettings loaded;
        ASSERT_TRUE(ReadForWrite(device, loaded).Ok());
        NewRequests();
        // Starting from a copy of what was read leaves the edit as the sole difference, so each
        // further write in a case is one that the commit added itself.
        DeviceSettings wanted = loaded;
        c.edit(wanted);
        const WriteReport report = CommitDevice(device, loaded, wanted, false, none, {});
        // When nothing is written there is no reset, and waiting for one would only use up the
        // full two seconds.
        if (!c.writes.empty())
            WaitForReset();
        std::vector<std::string> expected = c.writes;
        if (!expected.empty())
            expected.push_back(Set(1));
        EXPECT_EQ(WritesIn(NewRequests()), expected);
        EXPECT_EQ(report.outcome, c.writes.empty() ? WriteOutcome::Unchanged : WriteOutcome::Written);
        EXPECT_EQ(report.reset, !c.writes.empty());
        EXPECT_TRUE(report.notWritten.empty());
        // The settings the device holds after the commit are in the report only when something was
        // written, so the optional is checked before it is used.
        ASSERT_EQ(report.holds.has_value(), !c.writes.empty());
        if (report.holds)
        {
            EXPECT_EQ(SettingChanges(*report.holds, wanted, false), nlohmann::json::array())
                << "the report holds what the device holds";
        }
    }
}

// The device holds eleven servers, but a load gives only the first eight. Writing the list back
// would drop the other three, so a commit must leave it alone unless it was edited, and must then
// ask first.
TEST_F(SettingsOnDeviceTest, AServerListLongerThanShownIsWrittenOnlyWhenChangedAndAgreed)
{
    Start({"--device", "5"});
    std::vector<ServerRecord> eleven(11);
    for (size_t i = 0; i < eleven.size(); ++i)
        eleven[i] = {1, wxString::Format("server%zu", i), "80", 80};
    device.SetServerList(eleven);
    DeviceSettings loaded;
    ASSERT_TRUE(ReadForWrite(device, loaded).Ok());
    EXPECT_EQ(loaded.serversHeld, 11u);
    EXPECT_EQ(loaded.servers.size(), static_cast<size_t>(MaxServers));
    TestPasswords none(std::nullopt);
    // The raw list before any commit. The three entries that a load does not show can be compared
    // in this form only.
    const std::string elevenHex = sim->State("id=5 attr=18 hex=");

    // Another setting, a working mode that uses the list: the list stays as the device has it.
    DeviceSettings wanted = loaded;
    wanted.baudRate = 12;
    // The new mode uses the server list, and a change of mode normally brings such settings along.
    // Here attribute 18 must stay out of the writes, since the list itself was not edited.
    wanted.mode = WorkingMode::TcpClient;
    NewRequests();
    EXPECT_EQ(CommitDevice(device, loaded, wanted, false, none, {}).outcome, WriteOutcome::Written);
    WaitForReset();
    EXPECT_EQ(WritesIn(NewRequests()), (std::vector<std::string>{Set(22, "0c"), Set(16, "01"), Set(1)}));
    EXPECT_EQ(sim->State("id=5 attr=18 hex="), elevenHex);

    // The list itself changed: asked first; declined, nothing is sent.
    ASSERT_TRUE(ReadForWrite(device, loaded).Ok());
    // Loaded afresh above because the first commit changed the baud rate and the mode. Against the
    // old values, those would look like changes made by someone else.
    wanted = loaded;
    wanted.servers.pop_back();
    std::vector<ValueLoss> asked;
    WriteOptions options;
    // Returning false declines the loss. The list is copied out so that it can be checked after
    // the commit has returned.
    options.confirmLoss = [&asked](DeviceId, const std::vector<ValueLoss>& losses) {
        asked = losses;
        return false;
    };
    NewRequests();
    const WriteReport declined = CommitDevice(device, loaded, wanted, false, none, options);
    EXPECT_EQ(declined.outcome, WriteOutcome::NotWritten);
    EXPECT_EQ(declined.error.code, ResultCode::Declined);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].key, "servers");
    EXPECT_EQ(asked[0].held, 11u);
    EXPECT_EQ(asked[0].kept, 8u);
    EXPECT_EQ(WritesIn(NewRequests()), std::vector<std::string>{});
    EXPECT_EQ(sim->State("id=5 attr=18 hex="), elevenHex);

    options.confirmLoss = [](DeviceId, const std::vector<ValueLoss>&) { return true; };
    // loaded can be used again because the declined commit sent nothing, so it still matches the
    // device.
    const WriteReport agreed = CommitDevice(device, loaded, wanted, false, none, options);
    EXPECT_EQ(agreed.outcome, WriteOutcome::Written);
    EXPECT_EQ(agreed.written, std::vector<std::string>{"servers"});
    WaitForReset();
    // The first four hex digits are the number of entries. The eight that were loaded less the one
    // removed make seven.
    EXPECT_EQ(sim->State("id=5 attr=18 hex=").substr(0, 4), "0007");
}

// A commit compares the device with what was loaded before, but only for the settings it is about
// to replace. Both sides of this rule are tested: a conflicting baud rate stops the write, and a
// changed parity does not.
TEST_F(SettingsOnDeviceTest, ADeviceChangedSinceItWasReadIsNotWritten)
{
    Start({"--device", "5"});
    TestPasswords none(std::nullopt);
    DeviceSettings loaded;
    ASSERT_TRUE(ReadForWrite(device, loaded).Ok());
    DeviceSettings wanted = loaded;
    wanted.baudRate = 12;
    // Another person, between this read and the write: the baud rate and the parity.
    Device other(kId);
    other.SetBaudRate(3);
    other.SetParity(2);
    NewRequests();
    const WriteReport refused = CommitDevice(device, loaded, wanted, false, none, {});
    EXPECT_EQ(refused.outcome, WriteOutcome::NotWritten);
    EXPECT_EQ(refused.error.code, ResultCode::Changed);
    EXPECT_EQ(refused.changedMeanwhile, std::vector<std::string>{"baudrate"}) << "only what this write replaces";
    EXPECT_EQ(FillArguments(refused.error.message, refused.error.arguments),
              "The device's settings changed since they were read: baudrate");
    EXPECT_EQ(WritesIn(NewRequests()), std::vector<std::string>{});
    ASSERT_TRUE(refused.holds);
    EXPECT_EQ(refused.holds->baudRate, 3) << "what the device holds now, to reload";

    // A change elsewhere does not stop a write, and is not undone by it.
    wanted = loaded;
    wanted.name = "Hall";
    const WriteReport written = CommitDevice(device, loaded, wanted, false, none, {});
    EXPECT_EQ(written.outcome, WriteOutcome::Written);
    WaitForReset();
    EXPECT_EQ(WritesIn(NewRequests()), (std::vector<std::string>{Set(6, Hex(std::string("Hall", 5))), Set(1)}));
    EXPECT_EQ(sim->State("id=5 attr=25 hex="), "02");
}

// Whatever a device does with a write (carries it out or not, answers or not, refuses it),
// a setting is reported written only when the device holds it, and not written only when it
// still holds what it had.
TEST_F(SettingsOnDeviceTest, ASettingIsReportedWrittenOnlyWhenTheDeviceHoldsIt)
{
    // The writes a change below can make, by attribute.
    const int attributes[] = {22, 23, 25, 6, 29, 16, 17, 19};
    const char* const kinds[] = {"silent", "lost-answer", "status"};
    // The seed is fixed and the numbers are reduced with % instead of a library distribution,
    // whose results may differ between implementations. Every run therefore gives the same faults
    // and edits, and a failure can be repeated.
    std::mt19937 random(20270102);
    std::vector<std::string> arguments;
    std::vector<uint32_t> ids;
    for (uint32_t id = 30; id < 42; ++id)
    {
        ids.push_back(id);
        arguments.insert(arguments.end(), {"--device", std::to_string(id)});
        // One or two faults each, on writes only: reads tell the truth.
        for (int k = 0, count = 1 + static_cast<int>(random() % 2); k < count; ++k)
        {
            const std::string kind = kinds[random() % std::size(kinds)];
            std::string fault = kind + ":" + std::to_string(id) + ":set-" +
                                std::to_string(attributes[random() % std::size(attributes)]);
            // A status fault needs the code to answer with: 2 for a failed command, 3 for a
            // missing password.
            if (kind == "status")
                fault += random() % 2 ? ":2" : ":3";
            arguments.insert(arguments.end(), {"--fault", fault});
        }
    }
    Start(arguments, ids[0]);
    TestPasswords none(std::nullopt);
    // Each change gives a value other than the current one and stays within its list, so that the
    // commit has something to write. A baud rate index of 15 wraps to 0, and adding 3 modulo 4
    // steps the data bits back by one.
    const std::function<void(DeviceSettings&)> changes[] = {
        [](DeviceSettings& s) { s.baudRate = (s.baudRate + 1) % 16; },
        [](DeviceSettings& s) { s.dataBits = (s.dataBits + 3) % 4; },
        [](DeviceSettings& s) { s.parity = (s.parity + 1) % 5; },
        [](DeviceSettings& s) { s.name = s.name == "North" ? "South" : "North"; },
        [](DeviceSettings& s) { s.frameSplitInterval = (s.frameSplitInterval + 10) % 1000; },
        [](DeviceSettings& s) { s.mode = s.mode == WorkingMode::Udp ? WorkingMode::TcpServer : WorkingMode::Udp; },
    };
    // The second round starts from whatever the faults of the first left on each device, including
    // settings written in part.
    for (int round = 0; round < 2; ++round)
    {
        for (uint32_t id : ids)
        {
            SCOPED_TRACE("device " + std::to_string(id) + ", round " + std::to_string(round));
            Connect(id);
            Device target(id);
            DeviceSettings loaded;
            ASSERT_TRUE(ReadForWrite(target, loaded).Ok());
            DeviceSettings wanted = loaded;
            // Each change is made or left out by chance. If none is made, the commit has nothing
            // to do, and the outcome expected below is Unchanged.
            for (const auto& change : changes)
                if (random() % 2)
                    change(wanted);
            const WriteReport report = CommitDevice(target, loaded, wanted, false, none, {});
            // A separate read after the commit serves as the truth. The report is checked against
            // it, not against the settings that the report itself gives.
            DeviceSettings now;
            ASSERT_TRUE(ReadForWrite(target, now).Ok());
            for (const std::string& key : report.written)
                EXPECT_EQ(FindSettingKey(key)->get(now), FindSettingKey(key)->get(wanted)) << key << " written";
            for (const std::string& key : report.notWritten)
                EXPECT_EQ(FindSettingKey(key)->get(now), FindSettingKey(key)->get(loaded)) << key << " not written";
            EXPECT_TRUE(report.unconfirmed.empty()) << "the device still answers reads";
            // What must follow from the two lists: with nothing left unwritten, the outcome is
            // Written, or Unchanged if nothing was written either. With something left, it is
            // PartlyWritten or NotWritten, and the device is not reset, so it does not restart
            // with half of a change.
            const bool complete = report.notWritten.empty();
            EXPECT_EQ(report.reset, complete && !report.written.empty());
            EXPECT_EQ(report.outcome, report.written.empty()
                                          ? (complete ? WriteOutcome::Unchanged : WriteOutcome::NotWritten)
                                      : complete ? WriteOutcome::Written
                                                 : WriteOutcome::PartlyWritten);
        }
    }
}
