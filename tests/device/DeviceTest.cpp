// The device accessor against simulated converters over TCP, each test process in a
// private network namespace of its own (so fixed ports never collide).
#include <gtest/gtest.h>

#include "Device.h"
#include "HostLookup.h"
#include "Language.h"
#include "NetLab.h"
#include "Settings.h"
#include "VelmoraLib.h"

namespace {

constexpr int kBasePort = 4100;

class DeviceTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OpenSettings()->Write("Language", wxString("en_us"));
        LoadLanguage();
    }

    // Starts the simulator with these arguments and connects to the device `id`.
    void Start(uint32_t id, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--no-udp", "--tcp-port", std::to_string(kBasePort)});
        sim = lab.StartSimulator(nullptr, arguments);
        ASSERT_NE(sim, nullptr);
        VelmoraLib_Init();
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        const uint8_t loopback[4] = {127, 0, 0, 1};
        ASSERT_EQ(VelmoraLib_Connect(loopback, sim->TcpPort(id)), VELMORALIB_OK);
    }

    // What the simulated device holds now for an attribute, as hex.
    std::string Stored(uint32_t id, int attribute) const
    {
        return sim->State("id=" + std::to_string(id) + " attr=" + std::to_string(attribute) + " hex=");
    }

    NetLab lab;
    NetLab::Simulator* sim = nullptr;
};

// Runs `call`, expecting it to throw the failure with this code and message.
template <class Call>
void ExpectFailure(Call call, ResultCode code, const wxString& message)
{
    try
    {
        call();
        ADD_FAILURE() << "no exception";
    }
    catch (const DeviceFailure& failure)
    {
        EXPECT_EQ(failure.result.code, code);
        EXPECT_EQ(failure.result.message, message);
    }
}

}  // namespace

TEST_F(DeviceTest, GettersGiveDisplayTexts)
{
    Start(42, {"--device", "42:name=Pump hall,model=VS-200,ip=192.168.1.20,mac=00-1A-2B-3C-4D-5E,firmware=7,"
                           "uptime=3661,port=8080,mode=udp,baud=12,dhcp=1,mask=255.255.255.0,gateway=10.0.0.1,"
                           "dns=8.8.4.4"});
    Device device(42);
    EXPECT_EQ(device.GetName(), "Pump hall");
    EXPECT_EQ(device.GetModel(), "VS-200");
    EXPECT_EQ(device.GetIpAddress(), "192.168.1.20");
    EXPECT_EQ(device.GetNetMask(), "255.255.255.0");
    EXPECT_EQ(device.GetGateway(), "10.0.0.1");
    EXPECT_EQ(device.GetDns(), "8.8.4.4");
    EXPECT_EQ(device.GetMacAddress(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(device.GetFirmwareVersion(), "0.07");
    EXPECT_TRUE(device.GetPowerUpTime().Matches("01:01:0?")) << device.GetPowerUpTime();
    EXPECT_EQ(device.GetListenPort(), "8080");
    EXPECT_EQ(device.GetWorkingMode(), 3);
    EXPECT_EQ(device.GetBaudRate(), 12);
    EXPECT_EQ(device.GetDhcp(), 1);
    EXPECT_EQ(device.GetSerialNumber(), "00042");
}

// Addresses with parts of one, two and three digits and zeros, wherever they stand.
TEST_F(DeviceTest, AddressesOfEveryWidth)
{
    Start(43, {"--device", "43:ip=100.9.0.255,mask=255.192.0.0,gateway=0.0.0.0,dns=10.99.100.199"});
    Device device(43);
    EXPECT_EQ(device.GetIpAddress(), "100.9.0.255");
    EXPECT_EQ(device.GetNetMask(), "255.192.0.0");
    EXPECT_EQ(device.GetGateway(), "0.0.0.0");
    EXPECT_EQ(device.GetDns(), "10.99.100.199");
}

// Every getter beside the identity ones, each value told apart from the others so that a
// swapped field or attribute shows. Two rounds of choices: no single set of values in the
// allowed ranges tells every pair apart.
TEST_F(DeviceTest, GettersOfStatusSocketsAndChoices)
{
    // 60000000 s: 2220000000 bytes sent and 3180000000 received at start, both above 2^31,
    // then 37 and 53 more per second.
    Start(5, {"--device", "5:uptime=60000000,connections=3"});
    Device device(5);
    device.SetUdpSettings({"5000", "6000", "239.1.2.3", 1});
    device.SetFrameSplit({300, 700});
    struct Case
    {
        const char* what;
        std::function<wxString()> get;
        const char* expected;  // a prefix for the counters, which grow while the test runs
    };
    auto join = [](const std::vector<wxString>& texts) {
        wxString joined;
        for (const wxString& text : texts)
            joined += (joined.empty() ? "" : " ") + text;
        return joined;
    };
    const Case cases[] = {
        {"bytes sent, signed", [&] { return device.GetSerialBytesSent(); }, "-207496"},
        {"bytes received, signed", [&] { return device.GetSerialBytesReceived(); }, "-111496"},
        {"connection addresses", [&] { return join(device.GetConnections().addresses); },
         "192.168.1.2 192.168.1.3 192.168.1.4"},
        {"connection ports", [&] { return join(device.GetConnections().ports); }, "50000 50001 50002"},
        {"udp local port", [&] { return device.GetUdpSettings(0).localPort; }, "4001"},
        {"udp remote port", [&] { return device.GetUdpSettings(0).remotePort; }, "4002"},
        {"udp address", [&] { return device.GetUdpSettings(0).address; }, "192.168.1.2"},
        {"udp which", [&] { return wxString::Format("%i", device.GetUdpSettings(0).which); }, "0"},
        {"multicast local port", [&] { return device.GetUdpSettings(1).localPort; }, "5000"},
        {"multicast remote port", [&] { return device.GetUdpSettings(1).remotePort; }, "6000"},
        {"multicast address", [&] { return device.GetUdpSettings(1).address; }, "239.1.2.3"},
        {"multicast which", [&] { return wxString::Format("%i", device.GetUdpSettings(1).which); }, "1"},
        {"frame split interval", [&] { return wxString::Format("%i", device.GetFrameSplit().maxInterval); }, "300"},
        {"frame split length", [&] { return wxString::Format("%i", device.GetFrameSplit().maxLength); }, "700"},
    };
    for (const Case& c : cases)
    {
        const wxString got = c.get();
        EXPECT_TRUE(got.StartsWith(c.expected)) << c.what << ": " << got;
    }

    struct Choices
    {
        int dhcp, workingMode, baudRate, dataBits, stopBits, parity, flowControl;
    };
    for (const Choices& set : {Choices{1, 4, 12, 3, 2, 2, 0}, Choices{0, 3, 9, 0, 1, 4, 2}})
    {
        device.SetDhcp(set.dhcp);
        device.SetWorkingMode(set.workingMode);
        device.SetBaudRate(set.baudRate);
        device.SetDataBits(set.dataBits);
        device.SetStopBits(set.stopBits);
        device.SetParity(set.parity);
        device.SetFlowControl(set.flowControl);
        const Choices got{device.GetDhcp(),     device.GetWorkingMode(), device.GetBaudRate(),   device.GetDataBits(),
                          device.GetStopBits(), device.GetParity(),      device.GetFlowControl()};
        EXPECT_EQ(std::vector<int>({got.dhcp, got.workingMode, got.baudRate, got.dataBits, got.stopBits, got.parity,
                                    got.flowControl}),
                  std::vector<int>({set.dhcp, set.workingMode, set.baudRate, set.dataBits, set.stopBits, set.parity,
                                    set.flowControl}));
        EXPECT_EQ(device.GetPasswordEnabled(), 0);
    }
}

TEST_F(DeviceTest, NumbersKeepTheirFormatsAtTheEdges)
{
    Start(1234567, {"--device", "1234567:firmware=103,uptime=90000", "--device", "7:firmware=4294967295"});
    Device device(1234567);
    EXPECT_EQ(device.GetSerialNumber(), "1234567");
    EXPECT_EQ(device.GetFirmwareVersion(), "1.03");
    EXPECT_TRUE(device.GetPowerUpTime().StartsWith("25:00:0")) << "hours do not wrap at 24";
    EXPECT_EQ(Device(7).GetSerialNumber(), "00007");
}

TEST_F(DeviceTest, SettersSendTheParsedBytes)
{
    Start(5, {"--device", "5"});
    Device device(5);
    struct Case
    {
        std::function<void()> set;
        int attribute;
        const char* hex;
    };
    const Case cases[] = {
        {[&] { device.SetIpAddress("255.255.255.255"); }, 12, "ffffffff"},
        {[&] { device.SetNetMask("255.255.0.0"); }, 13, "ffff0000"},
        {[&] { device.SetGateway("10.0.0.1"); }, 14, "0a000001"},
        {[&] { device.SetDns("127.0.0.1"); }, 15, "7f000001"},
        {[&] { device.SetMacAddress("00-1a-2b-3c-4d-5e"); }, 10, "001a2b3c4d5e"},
        {[&] { device.SetMacAddress("0-1-2-a-B-c"); }, 10, "0001020a0b0c"},
        {[&] { device.SetListenPort("8080"); }, 17, "1f90"},
        {[&] { device.SetListenPort("65535"); }, 17, "ffff"},
        {[&] { device.SetName("abc"); }, 6, "61626300"},
        {[&] { device.SetName(wxString::FromUTF8("泵房")); }, 6, "e6b3b5e688bf00"},
        {[&] {
             device.SetFrameSplit({500, 1024});
         },
         29, "01f40400"},
        {[&] {
             device.SetUdpSettings({"1000", "2000", "224.0.1.5", 1});
         },
         20, "03e807d0e0000105"},
        {[&] {
             device.SetUdpSettings({"1", "65535", "203.0.113.4", 0});
         },
         19, "0001ffffcb007104"},
        {[&] { device.SetParity(4); }, 25, "04"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        c.set();
        EXPECT_EQ(Stored(5, c.attribute), c.hex);
    }
}

TEST_F(DeviceTest, ServerListRowsArePackedInOrder)
{
    Start(5, {"--device", "5"});
    Device device(5);
    std::vector<ServerRecord> rows(MaxServers);
    rows[0] = {1, "a.example", "80", 80};
    rows[2] = {1, "203.0.113.9", "1982", 1982};
    device.SetServerList(rows);
    const std::vector<ServerRecord> read = device.GetServerList();
    ASSERT_EQ(read.size(), static_cast<size_t>(MaxServers));
    EXPECT_EQ(read[0].url, "a.example");
    EXPECT_EQ(read[0].portText, "80");
    EXPECT_EQ(read[1].url, "203.0.113.9");
    EXPECT_EQ(read[1].port, 1982);
    EXPECT_EQ(read[2].used, 0);

    // A URL of 127 bytes fits with its terminating zero; 128 do not, and nothing is sent.
    rows.assign(MaxServers, ServerRecord{});
    rows[0] = {1, wxString('u', 127), "1", 1};
    device.SetServerList(rows);
    EXPECT_EQ(device.GetServerList()[0].url.length(), 127u);
    rows[0].url = wxString('v', 128);
    ExpectFailure([&] { device.SetServerList(rows); }, ResultCode::Invalid, "URL string too long!");
    EXPECT_EQ(device.GetServerList()[0].url.length(), 127u);

    // No used row: an empty list.
    device.SetServerList(std::vector<ServerRecord>(MaxServers));
    for (const ServerRecord& row : device.GetServerList())
        EXPECT_EQ(row.used, 0);
}

TEST_F(DeviceTest, ServerListLongerThanTheTableComesBackWhole)
{
    Start(5, {"--device", "5"});
    std::vector<unsigned char> packed(4 + 10 * sizeof(ServerEntry), 0);
    const uint32_t count = 10;
    memcpy(packed.data(), &count, sizeof count);
    auto* list = reinterpret_cast<ServerList*>(packed.data());
    for (uint32_t i = 0; i < count; ++i)
    {
        snprintf(list->entries[i].name, sizeof list->entries[i].name, "server%u", i);
        list->entries[i].port = static_cast<uint16_t>(1000 + i);
    }
    ASSERT_EQ(VelmoraLib_SetServerList(5, list), VELMORALIB_OK);
    const std::vector<ServerRecord> rows = Device(5).GetServerList();
    // Every row comes back: whoever shows fewer must know that more are held.
    ASSERT_EQ(rows.size(), static_cast<size_t>(count));
    EXPECT_EQ(rows[9].url, "server9");
    EXPECT_EQ(rows[9].port, 1009);
}

TEST_F(DeviceTest, ServerNamesThatAreNotUtf8GoBackUnchanged)
{
    Start(5, {"--device", "5"});
    // What some other tool left on the device: Latin-1, stray bytes, and proper UTF-8.
    const char* const names[] = {"caf\xE9.example", "\xFF\xFE\x80raw", "\xE6\xB3\xB5.example", "\xE6\xB3.cut"};
    std::vector<unsigned char> packed(4 + std::size(names) * sizeof(ServerEntry), 0);
    auto* list = reinterpret_cast<ServerList*>(packed.data());
    list->count = std::size(names);
    for (uint32_t i = 0; i < list->count; ++i)
    {
        strcpy(list->entries[i].name, names[i]);
        list->entries[i].port = static_cast<uint16_t>(7000 + i);
    }
    ASSERT_EQ(VelmoraLib_SetServerList(5, list), VELMORALIB_OK);
    const std::string before = Stored(5, 18);

    Device device(5);
    std::vector<ServerRecord> rows = device.GetServerList();
    for (uint32_t i = 0; i < list->count; ++i)
    {
        EXPECT_EQ(rows[i].used, 1);
        EXPECT_FALSE(rows[i].url.empty()) << names[i];
    }
    EXPECT_EQ(rows[2].url, wxString::FromUTF8("\xE6\xB3\xB5.example"));
    EXPECT_TRUE(rows[0].url.StartsWith("caf")) << "the readable part stays readable";
    device.SetServerList(rows);
    EXPECT_EQ(Stored(5, 18), before);

    // An edited row goes as typed, the others as they were.
    rows[1].url = "edited.example";
    device.SetServerList(rows);
    const std::vector<ServerRecord> reread = device.GetServerList();
    EXPECT_EQ(reread[0].url, rows[0].url);
    EXPECT_EQ(reread[1].url, "edited.example");
    EXPECT_EQ(reread[3].url, rows[3].url);
}

TEST_F(DeviceTest, NamesThatAreNotUtf8GoBackUnchanged)
{
    Start(5, {"--device", "5"});
    Device device(5);
    for (const char* name : {"caf\xE9", "\xFF\xFE\x80raw", "\xE6\xB3\xB5\xE6\x88\xBF",
                             "\xE6\xB3"
                             "cut"})
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(VelmoraLib_SetName(5, name), VELMORALIB_OK);
        const std::string before = Stored(5, 6);
        const wxString read = device.GetName();
        EXPECT_FALSE(read.empty());
        device.SetName(read);
        EXPECT_EQ(Stored(5, 6), before) << "an untouched name goes back byte for byte";
    }
    ASSERT_EQ(VelmoraLib_SetName(5, "caf\xE9"), VELMORALIB_OK);
    EXPECT_TRUE(device.GetName().StartsWith("caf")) << "the readable part stays readable";
}

TEST_F(DeviceTest, FormatErrorsAreThrownBeforeAnythingIsSent)
{
    Start(5, {"--device", "5"});
    Device device(5);
    const std::string before = Stored(5, 12);
    struct Case
    {
        std::function<void()> set;
        const char* message;
    };
    const Case cases[] = {
        {[&] { device.SetIpAddress("0.0.0.0"); }, "IP address format error!"},
        {[&] { device.SetIpAddress("abc"); }, "IP address format error!"},
        {[&] { device.SetNetMask("1.2.3.256"); }, "NetMask format error"},
        {[&] { device.SetGateway(""); }, "GateWay format error"},
        {[&] { device.SetDns("1.2.3.4.5"); }, "DNS format error!"},
        {[&] { device.SetMacAddress("00:1a:2b:3c:4d:5e"); }, "Mac address format error!"},
        {[&] { device.SetMacAddress("00-1a-2b-3c-4d-5e "); }, "Mac address format error!"},
        {[&] { device.SetMacAddress("000-1a-2b-3c-4d-5e"); }, "Mac address format error!"},
        {[&] { device.SetListenPort("80a"); }, "Port format error!"},
        {[&] { device.SetListenPort(""); }, "Port format error!"},
        {[&] { device.SetListenPort("99999999999999999999"); }, "Port format error!"},
        // Ports outside 1..65535 are refused, not cut to their low 16 bits.
        {[&] { device.SetListenPort("70000"); }, "Port format error!"},
        {[&] { device.SetListenPort("0"); }, "Port format error!"},
        {[&] { device.SetListenPort("-1"); }, "Port format error!"},
        {[&] { device.SetListenPort("4294967297"); }, "Port format error!"},
        {[&] {
             device.SetUdpSettings({"x1", "2000", "203.0.113.4", 0});
         },
         "UDP Info error!"},
        {[&] {
             device.SetUdpSettings({"1000", "65536", "203.0.113.4", 0});
         },
         "UDP Info error!"},
        {[&] {
             device.SetUdpSettings({"0", "2000", "203.0.113.4", 1});
         },
         "UDP Info error!"},
        {[&] {
             device.SetUdpSettings({"1000", "2000", "0.1.2.3", 0});
         },
         "UDP Info error!"},
    };
    const std::string listenPortBefore = Stored(5, 17);
    const std::string udpBefore = Stored(5, 19);
    const std::string multicastBefore = Stored(5, 20);
    for (const Case& c : cases)
        ExpectFailure(c.set, ResultCode::Invalid, c.message);
    EXPECT_EQ(Stored(5, 12), before) << "nothing was sent";
    EXPECT_EQ(Stored(5, 17), listenPortBefore);
    EXPECT_EQ(Stored(5, 19), udpBefore);
    EXPECT_EQ(Stored(5, 20), multicastBefore);
}

TEST_F(DeviceTest, DeviceFailuresBecomeResultMessages)
{
    // 10 to 14 answer, but wrongly every time.
    Start(5, {"--device", "5",
              "--device", "6",
              "--device", "8",
              "--device", "9",
              "--fault",  "status:5:6:3",
              "--fault",  "status:6:4:7",
              "--fault",  "bad-length:8:7",
              "--fault",  "silent:9:all",
              "--device", "10",
              "--fault",  "wrong-seq:10:all",
              "--device", "11",
              "--fault",  "wrong-id:11:all",
              "--device", "12",
              "--fault",  "tcp-reset:12:all",
              "--device", "13",
              "--fault",  "tcp-stall:13",
              "--device", "14",
              "--fault",  "overcount:14:18:0"});
    struct Case
    {
        uint32_t id;
        std::function<void(Device&)> call;
        const char* message;
    };
    const Case cases[] = {
        {5, [](Device& d) { d.GetName(); }, "Password Required, verify password and try again!"},
        {6, [](Device& d) { d.GetModel(); }, "Command Execute Failed!"},
        {8, [](Device& d) { d.GetFirmwareVersion(); }, "Command Execute Failed!"},
        {8, [](Device& d) { d.SetBaudRate(16); }, "Command Parameter Error!"},
        {9, [](Device& d) { d.GetName(); }, "Command Timeout, device offline?"},
        {10, [](Device& d) { d.GetName(); }, "The device answered with another sequence number."},
        {11, [](Device& d) { d.GetName(); }, "The answer came from another device ID."},
        {12, [](Device& d) { d.GetName(); }, "Connection reset by the device."},
        {13, [](Device& d) { d.GetName(); }, "The device's answer stopped partway and never came whole."},
        {14, [](Device& d) { d.GetServerList(); },
         "The device's server list is malformed: its count disagrees with its entries."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        const uint8_t loopback[4] = {127, 0, 0, 1};
        // A device that fails may cost its connection; each case gets a fresh one.
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        ASSERT_EQ(VelmoraLib_Connect(loopback, sim->TcpPort(c.id)), VELMORALIB_OK);
        Device device(c.id);
        try
        {
            c.call(device);
            ADD_FAILURE() << "no exception";
        }
        catch (const DeviceFailure& failure)
        {
            EXPECT_EQ(failure.result.message, c.message);
            // Only a device that never answered at all is not there; one that answered
            // wrongly, or refused, is.
            EXPECT_EQ(NeverAnswered(device, failure.result), c.id == 9);
        }
    }
    // Each message says itself in both Chinese languages.
    for (const char* language : {"zh_cn", "zh_tw"})
    {
        OpenSettings()->Write("Language", wxString(language));
        LoadLanguage();
        for (const Case& c : cases)
            EXPECT_NE(Translate(c.message), c.message) << language;
    }
    OpenSettings()->Write("Language", wxString("en_us"));
    LoadLanguage();
}

TEST_F(DeviceTest, PasswordVerificationTellsWrongFromFailure)
{
    Start(5, {"--device", "5:password=secret", "--device", "6", "--fault", "status:6:0:3"});
    Device device(5);
    EXPECT_FALSE(device.VerifyPassword("wrong"));
    EXPECT_TRUE(device.Answered()) << "a wrong password is an answer";
    EXPECT_TRUE(device.VerifyPassword("secret"));

    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    ASSERT_EQ(VelmoraLib_Connect(loopback, sim->TcpPort(6)), VELMORALIB_OK);
    Device other(6);
    ExpectFailure([&] { other.VerifyPassword("x"); }, ResultCode::PasswordRequired,
                  "Password Required, verify password and try again!");
}

// Text a person typed as an address is answered at once: no name server hears of it.
TEST(HostLookupTest, TypedAddressesAreNeverLookedUp)
{
    const struct
    {
        const char* text;
        bool found;
    } cases[] = {
        {"203.0.113.7", true}, {"256.0.0.1", false}, {"127.1", false}, {"127.0.0.01", false},
        {"1.2.3.4.5", false},  {"::1", false},       {"[::1]", false}, {"0.1.2.3", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        HostLookup lookup(c.text);
        ASSERT_TRUE(lookup.WaitFor(std::chrono::milliseconds(0))) << "a lookup was started";
        uint8_t address[4] = {};
        EXPECT_EQ(lookup.Result(address), c.found);
    }
}
