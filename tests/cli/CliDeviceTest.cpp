// velmora against simulated converters over loopback TCP: show, set, the password,
// reset and factory default, and the exit codes.
#include <algorithm>
#include <csignal>
#include <sstream>

#include "CliTestSupport.h"

using nlohmann::json;

// Each test starts a simulator from --device and --fault texts, runs velmora with the device IDs
// it needs and a command line, and then looks at three things: the exit code with the printed
// text, the log of requests the simulator received, and the bytes or counters it holds afterwards.
// In the log, op=1 tries a password, op=2 reads, op=3 writes (attribute 1 being the reset) and
// op=4 searches. The log and the device state carry over from run to run under one simulator, so
// within a test the order of runs matters and later counts include earlier runs.
class CliDevice : public CliTest
{
};

namespace {

// Dotted address text -> the four bytes as the device stores them.
std::string AddressHex(int a, int b, int c, int d)
{
    // Eight hex digits and the closing NUL fill the nine bytes exactly. Each part has to lie in 0
    // to 255, since a larger one would print more than two digits and snprintf would cut the tail
    // off. For example 203, 0, 113, 20 gives cb007114, first part first.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", a, b, c, d);
    return hex;
}

// An empty part is found in any text, so a table row with an empty message would pass without
// checking anything.
bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(CliDevice, ShowPrintsWhatTheDeviceHolds)
{
    // The device is described in its own codes while show answers in words: baud=12 comes out as
    // 115200, firmware=103 as 1.03 and port=8080 as listen-port. Settings left out here, such as
    // the data bits or the server list, appear below with the simulator's start values.
    StartSimulator({"--device", "42:name=Pump hall,model=VS-200,ip=203.0.113.20,mask=255.255.0.0,gateway=203.0.113.1,"
                                "dns=198.51.100.53,mac=00-1A-2B-3C-4D-5E,firmware=103,mode=udp,baud=12,port=8080,"
                                "connections=2,dhcp=1"});
    const VelmoraRun run = Run({42}, {"show", "42", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json shown = ParseOutput(run);
    EXPECT_EQ(shown["id"], 42);
    EXPECT_EQ(shown["serial"], "00042");
    // The whole object is compared, so a key that show adds, drops or renames fails here. Numbers
    // are carried as strings, and the UDP, multicast and server settings are all expected although
    // the working mode is udp only.
    EXPECT_EQ(shown["settings"], json::parse(R"({
        "mac": "00-1A-2B-3C-4D-5E", "dhcp": "Enabled", "ip": "203.0.113.20", "netmask": "255.255.0.0",
        "gateway": "203.0.113.1", "dns": "198.51.100.53",
        "baudrate": "115200", "databits": "8", "stopbits": "1", "parity": "none", "flowcontrol": "none",
        "mode": "udp", "listen-port": "8080",
        "servers": [{"host": "192.168.1.2", "port": "4001"}, {"host": "logger.example.com", "port": "9000"}],
        "udp-local-port": "4001", "udp-remote-ip": "192.168.1.2", "udp-remote-port": "4002",
        "multicast-local-port": "4001", "multicast-ip": "239.0.0.1", "multicast-remote-port": "4001",
        "name": "Pump hall", "password-protection": "Disabled",
        "frame-split-interval": "50", "frame-split-length": "1024"})"));
    EXPECT_EQ(shown["status"]["model"], "VS-200");
    EXPECT_EQ(shown["status"]["firmware-version"], "1.03");
    EXPECT_EQ(shown["connections"].size(), 2u);

    // The values as the device stores them, not only as configured.
    EXPECT_EQ(Stored(42, 12), AddressHex(203, 0, 113, 20));
    // Attribute 22 is the baud rate as a one-byte code, so the 12 given at the start is held as
    // 0c. Attribute 12 above is the address in four bytes.
    EXPECT_EQ(Stored(42, 22), "0c");
    EXPECT_TRUE(Requests(3).empty()) << "show writes nothing";

    const VelmoraRun human = Run({42}, {"show", "42"});
    ASSERT_EQ(human.exitCode, 0);
    // The key is padded to 24 columns: baudrate has 8 letters and 16 spaces, servers 7 and 17. The
    // newline in the expected text pins the end of the value, so 1152000 would not pass.
    EXPECT_TRUE(Mentions(human.out, "baudrate                115200\n")) << human.out;
    EXPECT_TRUE(Mentions(human.out, "servers                 192.168.1.2:4001,logger.example.com:9000\n"));
}

TEST_F(CliDevice, DeviceTextsCannotSendEscapeSequencesToTheTerminal)
{
    // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
    // the 3 and 1 of 31m would be swallowed by it. The bytes C2 9B are the UTF-8 form of U+009B, a
    // control character that terminals may take for ESC and [ together; a filter that looks only
    // for ESC would let it through.
    StartSimulator({"--device", "42:name=\x1b]0;owned\x07\x1b[2JPump\xc2\x9b"
                                "31m,model=VS\x7f"});
    const VelmoraRun human = Run({42}, {"show", "42"});
    ASSERT_EQ(human.exitCode, 0) << human.err;
    EXPECT_EQ(human.out.find_first_of("\x1b\x07\x7f"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find("\xc2\x9b"), std::string::npos);
    // One question mark stands for one character, not for one byte: ESC, BEL and ESC give three of
    // them, and the two bytes C2 9B give a single one. The harmless rest of each sequence, such as
    // ]0;owned, stays readable.
    EXPECT_NE(human.out.find("name                    ?]0;owned??[2JPump?31m\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("model                   VS?\n"), std::string::npos) << human.out;
    // The search listing prints the name and model by another command, so it is checked for the
    // same control bytes.
    const VelmoraRun listed = Run({42}, {"search"});
    EXPECT_EQ(listed.out.find_first_of("\x1b\x07\x7f"), std::string::npos) << listed.out;
    // JSON keeps the text as it is, escaped.
    EXPECT_EQ(ParseOutput(Run({42}, {"show", "42", "--json"}))["settings"]["name"],
              "\x1b]0;owned\x07\x1b[2JPump\xc2\x9b"
              "31m");
}

// A name the table cannot show as the device holds it is said to be so: bytes that are not
// UTF-8 show as \xHH (not as glyphs the terminal makes of the stand-ins), a part after a NUL
// is named as unshown.
TEST_F(CliDevice, ANameTheTableCannotShowAsHeldIsSaidToBeSo)
{
    const struct
    {
        const char* hex;    // the name as the device holds it
        const char* shown;  // in the table
        const char* said;   // on standard error; empty: nothing
    } cases[] = {
        {"41ff42", "A\\xFFB", "00042: the name holds bytes that are not UTF-8, shown as \\xHH"},
        {"c4e3bac3", "\\xC4\\xE3\\xBA\\xC3", "not UTF-8"},
        {"f4808080", "\\xF4\\x80\\x80\\x80", "not UTF-8"},
        {"50756d700068616c6c", "Pump", "00042: the name goes on after a NUL character, which velmora does not show"},
        {"e4bda0e5a5bd", "\xe4\xbd\xa0\xe5\xa5\xbd", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hex);
        // The raw fault makes device 42 answer a read of attribute 6, the name, with exactly these
        // bytes. This brings in names that the --device text could not carry, such as one with a
        // NUL inside. Each row gets a simulator of its own.
        StartSimulator({"--device", "42", "--fault", std::string("raw:42:6:") + c.hex});
        const VelmoraRun human = Run({42}, {"show", "42"});
        ASSERT_EQ(human.exitCode, 0) << human.err;
        EXPECT_TRUE(Mentions(human.out, std::string("name                    ") + c.shown + "\n")) << human.out;
        // A row without a message demands an empty standard error, not merely the absence of a
        // warning about the name.
        if (*c.said)
            EXPECT_TRUE(Mentions(human.err, c.said)) << human.err;
        else
            EXPECT_EQ(human.err, "");
    }

    // JSON keeps the stand-in of 0xFF, as every text a device holds is carried there.
    StartSimulator({"--device", "42", "--fault", "raw:42:6:41ff42"});
    // The byte FF is carried as U+1000FF, that is U+100000 plus the byte, whose UTF-8 form is F4
    // 80 83 BF. The B stands in a literal of its own because it is a hex digit and would otherwise
    // join the escape before it.
    EXPECT_EQ(ParseOutput(Run({42}, {"show", "42", "--json"}))["settings"]["name"], "A\xf4\x80\x83\xbf"
                                                                                    "B");
}

// A working mode outside the table stops the read there: show and set say which mode the
// device holds, and set writes nothing.
TEST_F(CliDevice, AWorkingModeOutsideTheTableIsNamed)
{
    // Attribute 16 is the working mode, and the fault makes the device report 7 for it.
    StartSimulator({"--device", "42", "--fault", "raw:42:16:07"});
    // The set names only the baud rate, which has nothing to do with the mode. It still has to
    // fail, because set reads the device first and cannot work from settings that were read
    // halfway.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"show", "42"}, std::vector<std::string>{"set", "42", "baudrate=19200"}})
    {
        SCOPED_TRACE(arguments[0]);
        const VelmoraRun run = Run({42}, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(Mentions(run.err, "Working mode error, should not happen!")) << run.err;
        EXPECT_TRUE(Mentions(run.err, "The device reports working mode 7, which is not in the list: the settings after "
                                      "it were not read."))
            << run.err;
    }
    EXPECT_TRUE(Requests(3).empty());
}

TEST_F(CliDevice, SetWritesWhatChangesInTheDialogsOrderThenResets)
{
    StartSimulator({"--device", "42"});
    // The assignments are given in a mixed order and in loose spelling on purpose. The order of
    // the writes must come from velmora and not from the command line, and xon/xoff must be
    // recognised as the listed value Xon / Xoff.
    const VelmoraRun run = Run({42}, {"set", "42", "baudrate=115200", "parity=even", "name=Hall", "stopbits=1.5",
                                      "flowcontrol=xon/xoff", "frame-split-interval=500", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Arrays compare element by element, so the order counts: changes are sorted by key, while
    // written follows the order of the requests. frame-split-length appears only in written,
    // because its value stays at 1024 but travels in the same request as the new interval.
    EXPECT_EQ(ParseOutput(run), json::parse(R"({"id":42,"serial":"00042","result":"written","reset":true,
                                                "unreachable":[],"silent":0,"not-written":[],"unconfirmed":[],
                                                "verified":true,"differences":[],"error":null,"error-code":null,
                                                "changes":[{"key":"baudrate","from":"9600","to":"115200"},
                                                           {"key":"flowcontrol","from":"none","to":"Xon / Xoff"},
                                                           {"key":"frame-split-interval","from":"50","to":"500"},
                                                           {"key":"name","from":"Converter 42","to":"Hall"},
                                                           {"key":"parity","from":"none","to":"even"},
                                                           {"key":"stopbits","from":"1","to":"1.5"}],
                                                "written":["baudrate","stopbits","parity","flowcontrol","name",
                                                           "frame-split-interval","frame-split-length"]})"));
    // The frame split is one write of both values.
    const std::vector<std::string> expected = {
        "id=42 op=3 attr=22 hex=0c",         // 115200
        "id=42 op=3 attr=24 hex=01",         // 1.5 stop bits
        "id=42 op=3 attr=25 hex=01",         // even
        "id=42 op=3 attr=26 hex=01",         // Xon / Xoff
        "id=42 op=3 attr=6 hex=48616c6c00",  // the name
        "id=42 op=3 attr=29 hex=01f40400",   // 500 ms, 1024 bytes
        "id=42 op=3 attr=1 hex=",            // the reset
    };
    // The whole list is compared, so an extra write fails as much as a missing one. In the frame
    // split 01f4 is 500 and 0400 is 1024, two bytes each with the high byte first. The reset has
    // to come last, after everything it is meant to put into effect.
    EXPECT_EQ(Requests(3), expected);
    EXPECT_TRUE(AwaitState(42, "reset", "1"));
}

TEST_F(CliDevice, SetOfWhatTheDeviceHoldsSendsNothing)
{
    // Not even the reset, which would drop the device's live serial sessions.
    StartSimulator({"--device", "42:baud=12"});
    // The device was started with baud code 12, which is 115200, and parity none is its start
    // value. NONE differs in spelling only and must not count as a change.
    const VelmoraRun run = Run({42}, {"set", "42", "baudrate=115200", "parity=NONE", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json document = ParseOutput(run);
    EXPECT_EQ(document["result"], "unchanged");
    EXPECT_EQ(document["changes"], json::array());
    EXPECT_EQ(document["written"], json::array());
    EXPECT_EQ(document["reset"], false);
    EXPECT_EQ(Requests(3), std::vector<std::string>{});
    // With nothing to write there is no reason to try a password either.
    EXPECT_EQ(Requests(1), std::vector<std::string>{});
    EXPECT_EQ(sim->State("id=42 reset="), "0");
}

TEST_F(CliDevice, AServerListLongerThanReadIsNotWrittenBackUnlessAgreed)
{
    // The device lists eleven servers; velmora reads eight.
    std::string eleven = "000b";
    for (int i = 0; i < 11; ++i)
    {
        // Two hex digits are one byte, so the hosts are the single letters a to k. The digits and
        // the NUL fill the three characters.
        char name[3];
        std::snprintf(name, sizeof name, "%02x", 'a' + i);
        // One entry is 130 bytes: a host field of 128 bytes, here one letter and 127 zero bytes
        // written as 254 digits, followed by the port in two bytes, 0050 for 80. The count in
        // front, 000b, is eleven.
        eleven += name + std::string(254, '0') + "0050";
    }
    // In mode tcp-client the server list is a setting in use. That makes the first run below
    // telling: changing the baud rate must not send the list back along with it, as only eight of
    // the eleven entries would survive.
    StartSimulator({"--device", "42:mode=tcp-client", "--fault", "raw:42:18:" + eleven});
    const VelmoraRun baud = Run({42}, {"set", "42", "baudrate=115200", "--no-reset"});
    ASSERT_EQ(baud.exitCode, 0) << baud.err;
    EXPECT_EQ(Requests(3), std::vector<std::string>{"id=42 op=3 attr=22 hex=0c"}) << "the list is left alone";

    // Without --yes and without a terminal to ask on, the loss counts as declined and the command
    // ends with 2. The message does the sum for the user: 11 held less 8 read leaves 3 lost.
    const VelmoraRun servers = Run({42}, {"set", "42", "servers=203.0.113.9:80", "--no-reset", "--json"});
    EXPECT_EQ(servers.exitCode, 2) << servers.err;
    EXPECT_TRUE(Mentions(servers.err, "the device holds 11 entries in servers, of which velmora reads the first "
                                      "8; writing servers loses the other 3"))
        << servers.err;
    EXPECT_EQ(ParseOutput(servers)["error-code"], "declined");
    EXPECT_EQ(Requests(3).size(), 1u) << "nothing sent";

    const VelmoraRun agreed = Run({42}, {"set", "42", "servers=203.0.113.9:80", "--no-reset", "--yes"});
    EXPECT_EQ(Requests(3).size(), 2u) << agreed.err;
    // The first 27 characters end just after the entry count, 0001, so the padded host field need
    // not be spelled out. The count alone shows that the new list replaces the old one instead of
    // being joined to it.
    EXPECT_EQ(Requests(3).back().substr(0, 27), "id=42 op=3 attr=18 hex=0001");
}

TEST_F(CliDevice, ANameWithANulInsideIsNotWrittenBackUnlessAgreed)
{
    // "Pump" NUL "hall": velmora holds "Pump" only.
    StartSimulator({"--device", "42", "--fault", "raw:42:6:50756d700068616c6c00"});
    // The baud rate is written while the name stays untouched. Sending the name back as velmora
    // knows it would cut off the part after the NUL.
    const VelmoraRun baud = Run({42}, {"set", "42", "baudrate=115200", "--no-reset"});
    ASSERT_EQ(baud.exitCode, 0) << baud.err;
    EXPECT_EQ(Requests(3), std::vector<std::string>{"id=42 op=3 attr=22 hex=0c"}) << "the name is left alone";

    // Unlike the run before, this one would replace the name, so the part that velmora cannot show
    // would be lost without the user knowing of it. It needs --yes just as the long server list
    // does.
    const VelmoraRun renamed = Run({42}, {"set", "42", "name=Hall", "--no-reset", "--json"});
    EXPECT_EQ(renamed.exitCode, 2) << renamed.err;
    EXPECT_TRUE(Mentions(renamed.err, "the device's name goes on after a NUL character")) << renamed.err;
    EXPECT_EQ(ParseOutput(renamed)["error-code"], "declined");
    EXPECT_EQ(Requests(3).size(), 1u) << "nothing sent";
}

TEST_F(CliDevice, SetWritesTheSocketSettingsOfTheNewMode)
{
    // One device goes through all four modes, so each case starts from the mode and sockets the
    // one before left behind. The last case relies on that: its empty servers= is a change only
    // because the tcp-client case stored two entries. Reordering the cases can therefore alter
    // which requests are sent.
    StartSimulator({"--device", "42"});
    struct Case
    {
        std::vector<std::string> assignments;
        std::vector<std::string> socketRequests;  // between flow control and the name
    };
    // The mode is written first, then the block of that mode. For UDP the block is local port,
    // remote port and remote address: 1388 is 5000, 1770 is 6000 and cb007107 is 203.0.113.7.
    // Multicast has the same layout, with 0001, ffff and e0000100. An empty server list is sent
    // with no bytes at all, not with a count of zero.
    const Case cases[] = {
        {{"mode=udp", "udp-local-port=5000", "udp-remote-ip=203.0.113.7", "udp-remote-port=6000"},
         {"id=42 op=3 attr=16 hex=03", "id=42 op=3 attr=19 hex=13881770cb007107"}},
        {{"mode=multicast", "multicast-ip=224.0.1.0", "multicast-local-port=1", "multicast-remote-port=65535"},
         {"id=42 op=3 attr=16 hex=04", "id=42 op=3 attr=20 hex=0001ffffe0000100"}},
        {{"mode=tcp-client", "servers=a.example:80,203.0.113.9:1982"},
         {"id=42 op=3 attr=16 hex=01", "id=42 op=3 attr=18 hex=0002" +
                                           [] {
                                               // The lambda is called on the spot and builds the
                                               // two entries behind the count 0002. The ports are
                                               // given in hex already: 0050 is 80 and 07be is 1982.
                                               std::string entries;
                                               for (const auto& [host, port] :
                                                    {std::pair<std::string, std::string>{"a.example", "0050"},
                                                     std::pair<std::string, std::string>{"203.0.113.9", "07be"}})
                                               {
                                                   std::string name;
                                                   // Taking the bytes as unsigned char keeps one above
                                                   // 7f from being sign-extended, which would make %02x
                                                   // print eight digits instead of two.
                                                   for (unsigned char c : host)
                                                   {
                                                       char pair[3];
                                                       std::snprintf(pair, sizeof pair, "%02x", c);
                                                       name += pair;
                                                   }
                                                   // The host is padded with zero bytes to 128.
                                                   // a.example has 9 bytes, so 119 more follow, written
                                                   // as 238 digits.
                                                   entries += name + std::string(2 * (128 - host.size()), '0') + port;
                                               }
                                               return entries;
                                           }()}},
        {{"mode=tcp-auto", "listen-port=1", "servers="},
         {"id=42 op=3 attr=16 hex=02", "id=42 op=3 attr=17 hex=0001", "id=42 op=3 attr=18 hex="}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.assignments[0]);
        // The log keeps the writes of earlier cases, so their number is noted here and that many
        // lines are dropped after the run. What is left belongs to this case alone.
        const size_t before = Requests(3).size();
        std::vector<std::string> arguments = {"set", "42", "--no-reset"};
        arguments.insert(arguments.end(), c.assignments.begin(), c.assignments.end());
        const VelmoraRun run = Run({42}, arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> sets = Requests(3);
        sets.erase(sets.begin(), sets.begin() + static_cast<long>(before));
        // The mode and what it uses, nothing else; no reset.
        EXPECT_EQ(sets, c.socketRequests);
    }
    EXPECT_EQ(sim->State("id=42 reset="), "0");
}

TEST_F(CliDevice, RefusedValuesNameKeyValueAndReasonAndSendNothing)
{
    StartSimulator({"--device", "42"});
    struct Case
    {
        std::string assignment;
        std::string message;
    };
    const Case cases[] = {
        {"baudrate=115201", "baudrate=115201 refused: not one of: \"110\""},
        {"databits=9", "databits=9 refused: not one of"},
        {"stopbits=3", "stopbits=3 refused: not one of"},
        {"parity=evenly", "parity=evenly refused: not one of"},
        {"flowcontrol=rts", "flowcontrol=rts refused: not one of"},
        {"dhcp=maybe", "dhcp=maybe refused: not one of"},
        {"password-protection=on", "password-protection=on refused: not one of"},
        {"mode=tcp", "mode=tcp refused: not one of"},
        {"mac=00:11:22:33:44:55", "mac=00:11:22:33:44:55 refused: Mac address format error!"},
        {"ip=300.1.1.1", "ip=300.1.1.1 refused: IP address format error!"},
        {"netmask=0.0.0.0", "netmask=0.0.0.0 refused: Net mask format error!"},
        {"gateway=abc", "gateway=abc refused: Gate way format error!"},
        {"dns=", "dns= refused: DNS format error!"},
        {"listen-port=0", "listen-port=0 refused: Port should be between 1-65535"},
        {"listen-port=80a", "listen-port=80a refused: Port number format error!"},
        {"udp-local-port=65536", "udp-local-port=65536 refused: Port should be between 1-65535"},
        {"udp-remote-ip=1.2.3.4.5", "udp-remote-ip=1.2.3.4.5 refused: IP address format error!"},
        {"multicast-ip=239.1.1.1", "multicast-ip=239.1.1.1 refused: Multicast address should between"},
        {"multicast-ip=224.0.0.255", "multicast-ip=224.0.0.255 refused: Multicast address should between"},
        {"multicast-remote-port=", "multicast-remote-port= refused: Port number format error!"},
        {"servers=a.example", "servers=a.example refused: the server a.example has no :PORT"},
        {"servers=a.example:0", "servers=a.example:0 refused: Port should be between 1-65535"},
        {"servers=" + std::string(128, 'h') + ":80", "is longer than 127 bytes"},
        {"servers=a:1,b:1,c:1,d:1,e:1,f:1,g:1,h:1,i:1", "refused: Server list is full!"},
        {"frame-split-length=0", "frame-split-length=0 refused: Max length should be between 1-1024"},
        {"frame-split-length=1025", "frame-split-length=1025 refused"},
        {"frame-split-interval=65536", "frame-split-interval=65536 refused"},
        {"frame-split-interval=5ms", "frame-split-interval=5ms refused: not a whole number"},
        {"baud=9600", "baud=9600 refused: no such setting"},
        {"baudrate", "\"baudrate\" is not KEY=VALUE"},
        // What a person means differs from what the classic conversions would write.
        {"ip=10.020.1.8", "ip=10.020.1.8 refused: IP address format error!"},
        {"gateway=10.1", "gateway=10.1 refused: Gate way format error!"},
        {"listen-port=+80", "listen-port=+80 refused: Port number format error!"},
        {"listen-port= 80", "listen-port= 80 refused: Port number format error!"},
        {"netmask=255.0.255.0", "netmask=255.0.255.0 refused: The net mask must be ones followed by zeros"},
        {"mac=FF-FF-FF-FF-FF-FF", "refused: The MAC address must not be a broadcast, group or all-zero address."},
        {"mac=01-00-5E-00-00-01", "refused: The MAC address must not be a broadcast, group or all-zero address."},
        {"name=" + std::string(2000, 'n'), "refused: The name may have at most 15 characters"},
        {"name=sixteen chars!!!", "refused: The name may have at most 15 characters"},
        {"name=Pump\x1b[2J", "refused: The name may have at most 15 characters"},
        {"name=caf\xE9", "refused: not UTF-8 text"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.assignment);
        // Beside a sound value of another key: a key given twice is refused for that alone.
        const std::string other = c.assignment.rfind("name=", 0) == 0 ? "parity=odd" : "name=Changed";
        const VelmoraRun run = Run({42}, {"set", "42", other, c.assignment});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(Mentions(run.err, c.message)) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // No operation is given, so all requests count. An empty log means these values are refused
    // before the device is even read, which separates them from the rules that need its current
    // settings.
    EXPECT_EQ(Requests(), std::vector<std::string>{}) << "the simulator received nothing at all";

    // Accepted at the edges of their ranges.
    const std::vector<std::string> edges[] = {{"frame-split-length=1"},
                                              {"frame-split-length=1024", "frame-split-interval=0"},
                                              {"frame-split-interval=65535"},
                                              {"mode=tcp-client", "servers=" + std::string(127, 'h') + ":80"},
                                              {"mode=multicast", "multicast-ip=238.255.255.255"}};
    // These runs do write, and they share one device, so the stored bytes checked after the loop
    // are the sum of several of them.
    for (const std::vector<std::string>& assignments : edges)
    {
        std::vector<std::string> arguments = {"set", "42", "--no-reset"};
        arguments.insert(arguments.end(), assignments.begin(), assignments.end());
        const VelmoraRun run = Run({42}, arguments);
        EXPECT_EQ(run.exitCode, 0) << assignments[0] << ": " << run.err;
    }
    // The interval 65535 comes from the third run and the length 1024 from the second. The third
    // names only the interval, so it has to send back the length the device held, not a default.
    EXPECT_EQ(Stored(42, 29), "ffff0400");
    // Only the address was given. Both ports keep their start value of 4001, which is 0fa1, and ee
    // is 238.
    EXPECT_EQ(Stored(42, 20), "0fa10fa1eeffffff");
}

TEST_F(CliDevice, SetDryRunReportsTheChangesAndWritesNothing)
{
    // 43 is protected: a dry run writes nothing, but verifies the password the write would need.
    StartSimulator({"--device", "42", "--device", "43:password=s3cr3t"});
    // Both devices must report this same list. It is sorted by key, although the command gives
    // parity first, and stopbits=1 is missing from it because that is the value held already.
    const json expected = json::parse(R"([{"key": "baudrate", "from": "9600", "to": "115200"},
                                          {"key": "parity", "from": "none", "to": "even"}])");
    for (uint32_t id : {42u, 43u})
    {
        const std::string idText = std::to_string(id);
        // The blanks and capitals in the parity value are part of the test: it has to be matched
        // as even and reported in the listed spelling.
        const VelmoraRun run =
            Run({id}, {"set", idText, "parity= EVEN ", "baudrate=115200", "stopbits=1", "--dry-run", "--json"},
                {{"VELMORA_PASSWORD", "s3cr3t"}});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json document = ParseOutput(run);
        EXPECT_EQ(document["result"], "would-change") << id;
        EXPECT_EQ(document["changes"], expected) << id;
        EXPECT_EQ(document["written"], json::array());
        EXPECT_EQ(document["reset"], false);
    }
    // The password is given to both runs, but only the protected device is asked to check it. The
    // bytes are s3cr3t with a closing NUL. The log must hold just this one line, so 42 was sent no
    // password.
    EXPECT_EQ(Requests(1), std::vector<std::string>{"id=43 op=1 attr=0 hex=73336372337400"});
    // A dry run that ignored a bad password would promise a write that then fails. An empty
    // password is refused with the same exit code as a wrong one.
    for (const char* password : {"wrong", ""})
    {
        const VelmoraRun refused =
            Run({43}, {"set", "43", "baudrate=115200", "--dry-run", "--json"}, {{"VELMORA_PASSWORD", password}});
        EXPECT_EQ(refused.exitCode, 4) << "password \"" << password << "\": " << refused.err;
    }
    // Nothing to write, nothing to verify.
    EXPECT_EQ(Run({43}, {"set", "43", "baudrate=9600", "--dry-run"}).exitCode, 0);

    const VelmoraRun human = Run({42}, {"set", "42", "baudrate=115200", "--dry-run"});
    EXPECT_EQ(human.exitCode, 0) << human.err;
    // The text form is compared as a whole, so any further line on standard output, such as a hint
    // about the dry run, would fail here.
    EXPECT_EQ(human.out, "00042: would-change\n  baudrate: 9600 -> 115200\n");
    // Values as the device holds them, in another spelling, are no change.
    const VelmoraRun same = Run({42}, {"set", "42", "parity=NONE", "flowcontrol=none", "--dry-run", "--json"});
    EXPECT_EQ(ParseOutput(same)["result"], "unchanged") << same.err;
    EXPECT_EQ(ParseOutput(same)["changes"], json::array());
    // Refused values are refused as without --dry-run.
    EXPECT_EQ(Run({42}, {"set", "42", "listen-port=0", "--dry-run"}).exitCode, 2);
    // The value itself is valid. It is refused because the device's present mode does not write
    // the UDP block, so this check needs the device's settings and a dry run has to make it too.
    EXPECT_EQ(Run({42}, {"set", "42", "udp-local-port=5000", "--dry-run"}).exitCode, 2);
    // A new password cannot be compared: always a change, and never shown.
    const std::string file = WriteTextFile("new", "n3w-secret\n");
    const VelmoraRun renewed =
        Run({42}, {"set", "42", "password-protection=Enabled", "--new-password-file", file, "--dry-run", "--json"});
    // The raw string needs its own delimiter because the text contains (hidden) followed by a
    // quote, and a closing bracket with a quote would end a plain raw string there.
    EXPECT_EQ(ParseOutput(renewed)["changes"],
              json::parse(R"json([{"key": "password-protection", "from": "Disabled", "to": "Enabled"},
                                  {"key": "password", "from": "(hidden)", "to": "(hidden)"}])json"))
        << renewed.err;
    EXPECT_FALSE(Mentions(renewed.out + renewed.err, "n3w-secret"));
    EXPECT_TRUE(Requests(3).empty());
    // Protected device 43 has left op=1 lines from the runs above, so the log cannot simply be
    // empty. Only lines of 42 would be wrong, as it had no protection when the new password was
    // given.
    for (const std::string& line : Requests(1))
        EXPECT_EQ(line.find("id=42 "), std::string::npos) << "no password was tried: " << line;

    // The written set reports the same changes.
    const VelmoraRun written = Run({42}, {"set", "42", "parity=even", "baudrate=115200", "--json"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // This is the same list the dry runs were held against, so a preview that differs from the
    // real write fails on one side or the other.
    EXPECT_EQ(ParseOutput(written)["changes"], expected);
    EXPECT_EQ(Stored(42, 25), "01");
}

TEST_F(CliDevice, AWriteThatFailsSaysOfEachSettingWhetherTheDeviceHoldsIt)
{
    // Each device fails at another write: silent (not carried out), an answer lost on the way
    // back (carried out), a refusal. What was sent without an answer is read back at once and
    // counts as written only when the device holds it; a device not holding everything is
    // partly written or not written, and never reset. What the device acknowledged is not
    // read back: velmora reports what was written, not what else the device holds.
    const struct
    {
        uint32_t id;
        // A fault names its kind, the device ID and the place, where set-22 means the write of
        // attribute 22. In the status faults the last number is the answer given: 2 is reported as
        // refused, 3 as a missing password. An empty text means no fault.
        const char* fault;
        const char* result;
        std::vector<std::string> written;
        std::vector<std::string> notWritten;
        const char* errorCode;  // nullptr: none
        int exitCode;
        std::vector<int> sets;      // the attributes written, in order; 1 is the reset
        std::vector<int> readBack;  // the attributes read after the first write, before any reset
    } cases[] = {
        {51, "silent:51:set-22", "not-written", {}, {"baudrate", "parity", "name"}, "timeout", 3, {22}, {22}},
        {52, "lost-answer:52:set-22", "partly-written", {"baudrate"}, {"parity", "name"}, "timeout", 3, {22}, {22}},
        {53, "status:53:set-25:2", "partly-written", {"baudrate"}, {"parity", "name"}, "refused", 1, {22, 25}, {}},
        {54, "status:54:set-6:3", "partly-written", {"baudrate", "parity"}, {"name"}, "password", 4, {22, 25, 6}, {}},
        {55, "silent:55:set-6", "partly-written", {"baudrate", "parity"}, {"name"}, "timeout", 3, {22, 25, 6}, {6}},
        {56, "lost-answer:56:set-6", "written", {"baudrate", "parity", "name"}, {}, nullptr, 0, {22, 25, 6, 1}, {6}},
        {57, "", "written", {"baudrate", "parity", "name"}, {}, nullptr, 0, {22, 25, 6, 1}, {}},
    };
    std::vector<std::string> arguments;
    for (const auto& c : cases)
    {
        // All seven devices live in one simulator, each with its own ID and fault, so the log
        // mixes them and has to be filtered by ID further down. The apply at the end of the test
        // needs these same devices in the state the loop leaves them in.
        arguments.insert(arguments.end(), {"--device", std::to_string(c.id)});
        if (*c.fault)
            arguments.insert(arguments.end(), {"--fault", c.fault});
    }
    StartSimulator(arguments);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        const std::string id = std::to_string(c.id);
        // The writes go out as baudrate (22), parity (25), name (6). An unanswered write ends the
        // sequence even when the read back finds the value held: device 52 has its baud rate but
        // gets neither parity nor name. Device 56 loses the answer to the last write, so nothing
        // is left undone, and it counts as written and is reset.
        const VelmoraRun set = Run({c.id}, {"set", id, "baudrate=115200", "parity=odd", "name=Hall", "--json"});
        EXPECT_EQ(set.exitCode, c.exitCode) << set.err;
        const json document = ParseOutput(set);
        EXPECT_EQ(document["result"], c.result);
        EXPECT_EQ(document["written"], json(c.written));
        EXPECT_EQ(document["not-written"], json(c.notWritten));
        EXPECT_EQ(document["unconfirmed"], json::array()) << "every unanswered write was read back";
        // A row whose last write is attribute 1 expects a reset. Using that here keeps the report
        // and the request log tied to each other.
        EXPECT_EQ(document["reset"], c.sets.back() == 1);
        EXPECT_EQ(document["error-code"], c.errorCode ? json(c.errorCode) : json(nullptr));
        EXPECT_EQ(document["error"].is_null(), c.errorCode == nullptr);
        // A device reset is verified once back; one not reset is not looked at again.
        EXPECT_EQ(document["verified"], c.sets.back() == 1 ? json(true) : json(nullptr));
        std::vector<int> sets;
        // The blank after the ID makes the match exact, so 5 would not pick up the lines of 51.
        // std::stoi stops at the blank behind the attribute number.
        for (const std::string& line : Requests(3))
            if (line.rfind("id=" + id + " ", 0) == 0)
                sets.push_back(std::stoi(line.substr(line.find("attr=") + 5)));
        EXPECT_EQ(sets, c.sets);
        std::vector<int> readBack;
        // Set reads the whole device before it writes, and reads it again after a reset to verify.
        // Only the reads between these two phases are the read back, so counting begins with the
        // first write and ends at the reset.
        bool writing = false;
        for (const std::string& line : Requests())
        {
            if (line.rfind("id=" + id + " ", 0) != 0)
                continue;
            // The blank after attr=1 is needed, since without it attributes such as 16 or 17 would
            // be taken for the reset.
            if (line.find(" op=3 attr=1 ") != std::string::npos)
                break;
            writing = writing || line.find(" op=3 ") != std::string::npos;
            if (writing && line.find(" op=2 ") != std::string::npos)
                readBack.push_back(std::stoi(line.substr(line.find("attr=") + 5)));
        }
        EXPECT_EQ(readBack, c.readBack);
        // What the device holds agrees with the report.
        EXPECT_EQ(Stored(c.id, 22) == "0c",
                  std::find(c.written.begin(), c.written.end(), "baudrate") != c.written.end());
        EXPECT_EQ(Stored(c.id, 25) == "02", std::find(c.written.begin(), c.written.end(), "parity") != c.written.end());
        if (c.sets.back() != 1)
        {
            EXPECT_EQ(sim->State("id=" + id + " reset="), "0");
        }
    }

    // apply lists the same words, in ID order whatever the order given.
    const std::string profile =
        WriteTextFile("profile.json", R"({"version": 1, "settings": {"baudrate": "19200", "parity": "even"}})");
    // The faults still apply. Device 51 ignores the baud rate again, 53 takes it and refuses the
    // parity, and 57 takes both. The profile asks for 19200 and even, which none of the three
    // holds after the loop, so there is something to write on each.
    const VelmoraRun applied = Run({57, 53, 51}, {"apply", profile, "57", "53", "51", "--json"});
    EXPECT_EQ(applied.exitCode, 1) << applied.err;
    const json devices = ParseOutput(applied)["devices"];
    ASSERT_EQ(devices.size(), 3u) << applied.out;
    EXPECT_EQ(devices[0]["id"], 51) << applied.out;
    EXPECT_EQ(devices[0]["result"], "not-written");
    EXPECT_EQ(devices[1]["id"], 53);
    EXPECT_EQ(devices[1]["result"], "partly-written");
    EXPECT_EQ(devices[1]["written"], json({"baudrate"}));
    EXPECT_EQ(devices[1]["error-code"], "refused");
    EXPECT_EQ(devices[2]["id"], 57);
    EXPECT_EQ(devices[2]["result"], "written");
    EXPECT_EQ(devices[2]["written"], json({"baudrate", "parity"}));
    for (const json& entry : devices)
        for (const char* key : {"id", "serial", "result", "changes", "written", "not-written", "unconfirmed", "reset",
                                "verified", "differences", "error", "error-code"})
            EXPECT_TRUE(entry.contains(key)) << key;
    // Over many devices, every line on standard error says whose it is.
    std::istringstream lines(applied.err);
    // Lines are counted so that an empty standard error cannot pass the loop unnoticed. Two is the
    // least to expect, as two of the three devices fail.
    int said = 0;
    for (std::string line; std::getline(lines, line); ++said)
        EXPECT_TRUE(Mentions(line, "00051") || Mentions(line, "00053") || Mentions(line, "00057")) << line;
    EXPECT_GE(said, 2) << applied.err;
}

TEST_F(CliDevice, RulesThatNeedTheDeviceRefuseBeforeAnyWrite)
{
    // Only the device's own settings tell these apart; it is read, but nothing is written.
    StartSimulator({"--device", "42"});
    // The newline is not part of the password. Thirteen characters are one more than the twelve
    // allowed.
    const std::string thirteen = WriteTextFile("thirteen", "1234567890123\n");
    const struct
    {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        // The gateway it holds is named as its own, not as one given.
        {{"set", "42", "ip=198.51.100.5"},
         "velmora: gateway=192.168.1.1 (the device's own) refused: The gateway must be in the device's network."},
        {{"set", "42", "ip=198.51.100.5", "gateway=10.0.0.1"},
         "velmora: gateway=10.0.0.1 refused: The gateway must be in the device's network."},
        {{"set", "42", "password-protection=Enabled"}, "refused: Set a new password to turn password protection on."},
        {{"set", "42", "--new-password-file", thirteen, "name=x"}, "Password length should between 1-12 characters!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // The exit code is 2, as for values refused without a device. In the first row the new
        // address leaves the network of the gateway the device holds, so the rule breaks through a
        // setting the user did not give.
        const VelmoraRun run = Run({42}, c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Mentions(run.err, c.message)) << run.err;
        EXPECT_TRUE(Requests(3).empty()) << "nothing written";
    }
}

TEST_F(CliDevice, ValuesTheNewSettingsWouldNotWriteAreRefused)
{
    StartSimulator({"--device", "42:mode=tcp-server"});
    // The port is valid in itself. Accepting it would report success for a value that is not sent,
    // because mode tcp-server writes no UDP block.
    const VelmoraRun run = Run({42}, {"set", "42", "udp-local-port=5000"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(Mentions(run.err, "udp-local-port is not written in working mode tcp-server")) << run.err;
    // With DHCP switched on the fixed address is not written, so the two contradict each other
    // within one command.
    const VelmoraRun dhcp = Run({42}, {"set", "42", "dhcp=enabled", "ip=203.0.113.5"});
    EXPECT_EQ(dhcp.exitCode, 2);
    EXPECT_TRUE(Mentions(dhcp.err, "ip is not written")) << dhcp.err;
    EXPECT_TRUE(Requests(3).empty());
}

TEST_F(CliDevice, ProtectedDeviceTakesThePasswordFromAFileOrTheEnvironment)
{
    // Twelve characters: the longest password the prompt takes.
    StartSimulator({"--device", "42:password=Twelve-chars"});
    const std::string right = WriteTextFile("right", "Twelve-chars\n");
    const std::string wrong = WriteTextFile("wrong", "guess\n");
    const std::string tooLong = WriteTextFile("long", "0123456789abc\n");

    const VelmoraRun refused = Run({42}, {"set", "42", "name=Wrong", "--password-file", wrong});
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_TRUE(Mentions(refused.err, "Password error!")) << refused.err;
    // The bytes are guess with a closing NUL, without the newline of the file. The list has one
    // line, so a wrong password is tried once and not repeated.
    EXPECT_EQ(Requests(1), std::vector<std::string>{"id=42 op=1 attr=0 hex=677565737300"});

    const VelmoraRun missing = Run({42}, {"set", "42", "name=Missing"});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_TRUE(Mentions(missing.err, "--password-file")) << missing.err;

    // A password too long for proving access ends with 4, the code for password failures, whereas
    // a new password that is too long is a refused value and ends with 2. The log still holds only
    // the one earlier attempt.
    const VelmoraRun longer = Run({42}, {"reset", "42", "--yes", "--password-file", tooLong});
    EXPECT_EQ(longer.exitCode, 4);
    EXPECT_TRUE(Mentions(longer.err, "Password length should between 1-12 characters!")) << longer.err;
    EXPECT_EQ(Requests(1).size(), 1u) << "a password of 13 characters is not sent";
    EXPECT_TRUE(Requests(3).empty()) << "nothing written without the password";

    const VelmoraRun accepted = Run({42}, {"set", "42", "name=Hall", "--no-reset", "--password-file", right});
    ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(Requests(1).back(), "id=42 op=1 attr=0 hex=5477656c76652d636861727300");
    EXPECT_EQ(Stored(42, 6), "48616c6c00");

    const VelmoraRun fromEnvironment = Run({42}, {"set", "42", "name=Store"}, {{"VELMORA_PASSWORD", "Twelve-chars"}});
    ASSERT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    EXPECT_EQ(Stored(42, 6), "53746f726500");
    // Neither the right password nor the wrong one may turn up in any output, including the
    // messages of the failed runs.
    for (const VelmoraRun* run : {&refused, &missing, &longer, &accepted, &fromEnvironment})
        EXPECT_FALSE(Mentions(run->out + run->err, "Twelve") || Mentions(run->out + run->err, "guess"));
}

TEST_F(CliDevice, OnATerminalThePasswordIsAskedWithoutEchoAndResetIsConfirmed)
{
    StartSimulator({"--device", "42:password=Twelve-chars"});
    // The terminal runner takes the command line as it is and no device list, so the connection
    // arguments are added by hand here.
    std::vector<std::string> arguments = {"reset", "42"};
    const std::vector<std::string> tcp = Tcp({42});
    arguments.insert(arguments.end(), tcp.begin(), tcp.end());

    const VelmoraRun declined =
        RunVelmoraOnTerminal(arguments, {{"Device password: ", "Twelve-chars"}, {"Reset device 00042? [y/N] ", "n"}});
    // Not a usage error: the person stopped it.
    EXPECT_EQ(declined.exitCode, 130) << declined.err;
    EXPECT_EQ(declined.err.find("Twelve-chars"), std::string::npos) << "the password was echoed: " << declined.err;
    EXPECT_NE(declined.err.find("nothing was done"), std::string::npos) << declined.err;
    // The password was checked before the question was put, so the user confirms a reset that can
    // really be carried out. Declining leaves this one request and no reset.
    EXPECT_EQ(Requests(1), std::vector<std::string>{"id=42 op=1 attr=0 hex=5477656c76652d636861727300"});
    EXPECT_EQ(sim->State("id=42 reset="), "0");

    // Echo is switched off for the password prompt and has to be back on when the program ends.
    // Otherwise the user's shell would show nothing typed afterwards.
    EXPECT_TRUE(declined.terminalEchoes);

    const VelmoraRun confirmed =
        RunVelmoraOnTerminal(arguments, {{"Device password: ", "Twelve-chars"}, {"[y/N] ", "y"}});
    EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
    EXPECT_TRUE(AwaitState(42, "reset", "1"));

    // Interrupted at the prompt: the terminal echoes again afterwards.
    const VelmoraRun interrupted = RunVelmoraOnTerminal(arguments, {{"Device password: ", "", SIGINT}});
    // 128 plus the signal number is the shell's convention for a program ended by a signal, 130
    // for SIGINT. It is the same code as for a declined question.
    EXPECT_EQ(interrupted.exitCode, 128 + SIGINT);
    EXPECT_TRUE(interrupted.terminalEchoes);
}

TEST_F(CliDevice, NewPasswordComesFromAFileAndSwitchesProtectionOn)
{
    StartSimulator({"--device", "42"});
    const std::string file = WriteTextFile("new", "n3w\n");
    // password-protection is not given on the command line. The write of attribute 8 expected
    // below follows from the new password alone, and the name is written before both.
    const VelmoraRun run = Run({42}, {"set", "42", "--no-reset", "--new-password-file", file, "name=Hall"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The password first: protection is never on with a password nobody knows.
    EXPECT_EQ(Requests(3), (std::vector<std::string>{"id=42 op=3 attr=6 hex=48616c6c00",
                                                     "id=42 op=3 attr=9 hex=6e337700", "id=42 op=3 attr=8 hex=01"}));
    EXPECT_FALSE(Mentions(run.out + run.err, "n3w"));
}

TEST_F(CliDevice, ResetAndFactoryDefaultAskForConfirmation)
{
    StartSimulator({"--device", "42", "--device", "43:password=s3cr3t"});
    // Standard input is not a terminal: without --yes nothing is asked and nothing sent.
    for (const char* command : {"reset", "factory-default"})
    {
        // The refusal comes before any contact with the device: the log checked after the loop is
        // empty, without even a search.
        const VelmoraRun run = Run({42}, {command, "42"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(Mentions(run.err, "--yes")) << run.err;
    }
    EXPECT_TRUE(Requests().empty());

    // The name is changed first so that the factory default has something to undo. Without this
    // the later check of the start value would pass even if the command did nothing.
    ASSERT_EQ(Run({42}, {"set", "42", "--no-reset", "name=Changed"}).exitCode, 0);
    const VelmoraRun factory = Run({42}, {"factory-default", "42", "--yes", "--json"});
    ASSERT_EQ(factory.exitCode, 0) << factory.err;
    EXPECT_EQ(ParseOutput(factory)["result"], "factory-default");
    EXPECT_EQ(sim->State("id=42 factory="), "1");
    // A factory default brings a reset with it, counted as the first. The plain reset that follows
    // raises the counter to 2.
    EXPECT_TRUE(AwaitState(42, "reset", "1"));
    EXPECT_EQ(Stored(42, 6), "436f6e76657274657220343200") << "the name is back to its start value";

    ASSERT_EQ(Run({42}, {"reset", "42", "--yes"}).exitCode, 0);
    EXPECT_TRUE(AwaitState(42, "reset", "2"));

    // A protected device: a wrong password sends neither command.
    const std::string wrong = WriteTextFile("wrong", "guess");
    // The file has no newline at its end, and the password is still taken and tried.
    EXPECT_EQ(Run({43}, {"factory-default", "43", "--yes", "--password-file", wrong}).exitCode, 4);
    EXPECT_EQ(sim->State("id=43 factory="), "0");
    EXPECT_EQ(sim->State("id=43 reset="), "0");
}

TEST_F(CliDevice, ExitCodesTellWhatWentWrong)
{
    // 45 answers "password required" to a read; 46 is protected but says it is not, so
    // that its first write is answered so.
    // 43 goes silent at its second read (the model): it was there, so that is a time-out, not a
    // device that is missing. 47 never answers, as if it were not there.
    StartSimulator({"--device", "42",
                    "--device", "43",
                    "--device", "44",
                    "--device", "45",
                    "--device", "46:password=pw",
                    "--device", "47",
                    "--fault",  "silent:43:4",
                    "--fault",  "status:44:4:2",
                    "--fault",  "status:45:6:3",
                    "--fault",  "raw:46:8:00",
                    "--fault",  "silent:47:all"});
    struct Case
    {
        std::vector<uint32_t> devices;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    // An ID is any 32-bit number, written signed or unsigned: 4294967295 is the same ID as -1 and
    // is shown as -0001, five characters with the sign included. One step outside at either end,
    // and -0, are usage errors with code 2. An ID that is well-formed but answers nowhere gives 3.
    // The row without devices uses only its own --tcp address.
    const Case cases[] = {
        {{42}, {"show", "99"}, 3, "device 00099 not found"},
        {{47}, {"show", "47"}, 3, "device 00047 not found"},
        {{43}, {"show", "43"}, 3, "Command Timeout, device offline?"},
        {{44}, {"show", "44"}, 1, "Command Execute Failed!"},
        {{42}, {"show", "4x"}, 2, "\"4x\" is not a device ID"},
        {{42}, {"show", "4294967296"}, 2, "is not a device ID"},
        {{42}, {"show", "0"}, 3, "device 00000 not found"},
        {{42}, {"show", "-0"}, 2, "\"-0\" is not a device ID"},
        {{42}, {"show", "-2147483649"}, 2, "is not a device ID"},
        {{42}, {"show", "4294967295"}, 3, "device -0001 not found"},
        {{42}, {"show", "-2147483648"}, 3, "device -2147483648 not found"},
        {{42}, {"show", "42", "--tcp", "127.0.0.1:65536"}, 2, "--tcp 127.0.0.1:65536"},
        {{42}, {"show", "42", "--tcp", ":1982"}, 2, "--tcp :1982"},
        {{45}, {"show", "45"}, 4, "Password Required, verify password and try again!"},
        {{46}, {"set", "46", "name=Hall"}, 4, "Password Required, verify password and try again!"},
        {{42}, {"show", "42", "--tcp", "127.0.0.1:0"}, 2, "--tcp 127.0.0.1:0"},
        {{}, {"show", "42", "--tcp", "127.0.0.1:1"}, 3, "cannot connect to 127.0.0.1:1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const VelmoraRun run = Run(c.devices, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(Mentions(run.err, c.message)) << run.err;
    }
    // With --json the failure is a document too.
    const VelmoraRun run = Run({43}, {"show", "43", "--json"});
    // The exit code is repeated inside the document, so a script reading only the output can tell
    // the failure too. The second run fails already at its arguments and must still honour --json.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(ParseOutput(run)["exit-code"], 3);
    const VelmoraRun unparsed = Run({}, {"show", "--json"});
    EXPECT_EQ(unparsed.exitCode, 2);
    EXPECT_EQ(ParseOutput(unparsed)["exit-code"], 2);
}

TEST_F(CliDevice, DeviceZeroIsAddressedLikeAnyOther)
{
    StartSimulator({"--device", "0:name=Zero", "--device", "7"});
    // Device 0 shows that an ID of zero is not treated as no ID given. Device 7 is there to notice
    // a request that reaches the wrong device or all of them.
    json found = ParseOutput(Run({0, 7}, {"search", "--json"}));
    ASSERT_EQ(found["devices"].size(), 2u) << found;
    // Listed in the order they answered, which the simulator does not fix.
    const json& zero = found["devices"][found["devices"][0]["id"] == 0 ? 0 : 1];
    EXPECT_EQ(zero["id"], 0);
    EXPECT_EQ(zero["serial"], "00000");
    EXPECT_EQ(zero["name"], "Zero");

    // As search shows it, and as a number.
    const VelmoraRun shown = Run({0, 7}, {"show", "00000", "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(ParseOutput(shown)["settings"]["name"], "Zero");
    const VelmoraRun set = Run({0, 7}, {"set", "0", "name=Null", "--no-reset"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(Stored(0, 6), "4e756c6c00");
    // The bytes are Converter 7 with a closing NUL, the simulator's start name, so the write to
    // device 0 did not touch it.
    EXPECT_EQ(Stored(7, 6), "436f6e766572746572203700") << "only device 0";
}

TEST_F(CliDevice, ANamedDeviceIsAddressedWithoutASearch)
{
    // 7 is there, 42 is not: the first request to a device tells which.
    StartSimulator({"--device", "7"});
    const std::string profile = WriteTextFile("profile.json", R"({"version": 1, "settings": {"parity": "odd"}})");
    const std::vector<std::vector<std::string>> commands = {
        {"show", "ID"},           {"set", "ID", "name=Hall", "--no-reset"},
        {"export", "ID"},         {"apply", profile, "ID", "--no-reset"},
        {"reset", "ID", "--yes"}, {"factory-default", "ID", "--yes"},
    };
    // Only an argument that is exactly ID is replaced, so the path of the profile is left alone.
    // The list is taken by value, which leaves the table unchanged for the second call.
    auto withId = [](std::vector<std::string> arguments, const std::string& id) {
        std::replace(arguments.begin(), arguments.end(), std::string("ID"), id);
        return arguments;
    };
    for (const std::vector<std::string>& command : commands)
    {
        SCOPED_TRACE(testing::PrintToString(command));
        // Counts are taken before each run because the log grows over the whole loop.
        const size_t requestsBefore = Requests().size();
        const VelmoraRun run = Run({7}, withId(command, "7"));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_GT(Requests().size(), requestsBefore);

        const size_t setsBefore = Requests(3).size();
        const VelmoraRun missing = Run({7}, withId(command, "42"));
        // The complete text is compared, so a second message about the same failure would be
        // noticed.
        EXPECT_EQ(missing.exitCode, 3);
        // The time-out of the first request is not said as well.
        EXPECT_EQ(missing.err, "velmora: device 00042 not found\n");
        EXPECT_EQ(Requests(3).size(), setsBefore) << "nothing written";
    }
    // A restart, which no read precedes, searches first: two devices may answer as its ID.
    // Over TCP a search is one request per connection: one for each run of the two.
    EXPECT_EQ(Requests(4).size(), 4u) << "a search only before each restart";
    EXPECT_TRUE(AwaitState(7, "reset", "2")) << "reset and factory-default of 7 only";

    // The factory default at the end of the loop also undid the parity written by apply, so the
    // profile is a change again and would-change is the right result for 7. One device being
    // absent turns the exit code into 1 without keeping the other from being reported.
    const VelmoraRun applied = Run({7}, {"apply", profile, "42", "7", "--json", "--dry-run"});
    EXPECT_EQ(applied.exitCode, 1) << applied.err;
    const json devices = ParseOutput(applied)["devices"];
    ASSERT_EQ(devices.size(), 2u);
    // In ID order.
    EXPECT_EQ(devices[0]["id"], 7);
    EXPECT_EQ(devices[0]["result"], "would-change");
    EXPECT_EQ(devices[1]["id"], 42);
    EXPECT_EQ(devices[1]["result"], "not-found");
    EXPECT_EQ(devices[1]["error-code"], "timeout");
    EXPECT_EQ(devices[1]["written"], json::array());
    EXPECT_EQ(devices[1]["verified"], nullptr);
    EXPECT_EQ(devices[1]["differences"], json::array());
    EXPECT_EQ(Requests(4).size(), 4u) << "a dry run searches for nothing more";

    // Only --all needs the list.
    ASSERT_EQ(Run({7}, {"apply", profile, "--all", "--dry-run"}).exitCode, 0);
    // One more than before: the list of devices is fetched once.
    EXPECT_EQ(Requests(4).size(), 5u);
}

// Only a device that never answers at all is not there: one that answers wrongly (another
// sequence number, another ID), or falls silent after its first answers, is there and failing,
// and is said so, whichever command reaches it first.
TEST_F(CliDevice, OnlyADeviceThatNeverAnswersIsNotFound)
{
    // 47 stays silent throughout, 48 answers with a wrong sequence number, 49 with a wrong ID, and
    // 50 answers until attribute 11 is read. Only the first of them counts as not found.
    StartSimulator({"--device", "47", "--fault", "silent:47:all", "--device", "48", "--fault", "wrong-seq:48:all",
                    "--device", "49", "--fault", "wrong-id:49:all", "--device", "50", "--fault", "silent:50:11"});
    const std::string profile = WriteTextFile("profile.json", R"({"version": 1, "settings": {"parity": "odd"}})");
    struct Case
    {
        uint32_t id;
        const char* result;     // of apply
        const char* errorCode;  // of apply
        int exitCode;           // of set
        const char* said;       // by set
    };
    // A null entry is not compared. For 50 the loop goes on before it reaches the exit code, so
    // the 0 in that row is a filler and not an expectation.
    const Case cases[] = {
        {47, "not-found", "timeout", 3, "device 00047 not found"},
        {48, "failed", "misanswered", 1, "The device answered with another sequence number."},
        {49, "failed", "misanswered", 1, "The answer came from another device ID."},
        {50, "failed", nullptr, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        const std::string id = std::to_string(c.id);
        SCOPED_TRACE(id);
        const VelmoraRun applied = Run({c.id}, {"apply", profile, id, "--json", "--no-reset"});
        const json devices = ParseOutput(applied)["devices"];
        ASSERT_EQ(devices.size(), 1u) << applied.out;
        EXPECT_EQ(devices[0]["result"], c.result);
        if (c.errorCode)
        {
            EXPECT_EQ(devices[0]["error-code"], c.errorCode);
        }
        EXPECT_FALSE(devices[0]["error"].is_null()) << "the failure reaches the report";
        // The comparison works both ways: the words must appear for 47 and must be absent for the
        // other three.
        EXPECT_EQ(Mentions(applied.err, "not found"), c.id == 47) << applied.err;

        const VelmoraRun set = Run({c.id}, {"set", id, "name=Hall", "--no-reset"});
        EXPECT_EQ(Mentions(set.err, "not found"), c.id == 47) << set.err;
        if (!c.said)
            continue;
        EXPECT_EQ(set.exitCode, c.exitCode);
        EXPECT_TRUE(Mentions(set.err, c.said)) << set.err;
        // The devices that are there also get the line naming the failed step, the read. For a
        // missing device it would only repeat the failure.
        if (c.id != 47)
        {
            EXPECT_TRUE(Mentions(set.err, "Get device parameter error.")) << set.err;
        }
    }
    EXPECT_EQ(Requests(3), std::vector<std::string>{}) << "nothing written";
}

// --verbose says each step of a write as the window's log does, once each and in order;
// without it only what went wrong is said.
TEST_F(CliDevice, VerboseSaysTheStepsOfAWrite)
{
    StartSimulator({"--device", "42", "--device", "43", "--fault", "status:43:set-6:2", "--device", "44", "--fault",
                    "tcp-reset:44:set-25"});
    // --no-verify leaves out the reading after the reset, which these checks do not need. The next
    // run uses another name because a set of the value already held would write nothing and have
    // no steps to report.
    const VelmoraRun quiet = Run({42}, {"set", "42", "name=Hall", "--no-verify"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_FALSE(Mentions(quiet.err, "committing")) << quiet.err;

    const VelmoraRun written = Run({42}, {"set", "42", "name=Yard", "--no-verify", "--verbose"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // The three lines are searched for as one text, so they must follow each other directly and in
    // this order.
    const std::string steps = "Validation has been completed, committing changes...\n"
                              "Settings committed successfully!\n"
                              "Resetting device...\n";
    EXPECT_TRUE(Mentions(written.err, steps)) << written.err;
    // The first and the last place found are the same only if the word occurs once.
    EXPECT_EQ(written.err.find("committing"), written.err.rfind("committing")) << "said once";

    // Parity goes out before the name, so it is written when the name is refused. The refusal is
    // an answer, which is why nothing is listed as unconfirmed.
    const VelmoraRun failed = Run({43}, {"set", "43", "name=Yard", "parity=odd", "--verbose"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(Mentions(failed.err, "velmora: Command Execute Failed!\n"
                                     "velmora: Set device parameter error.\n"
                                     "velmora: Written: parity; unconfirmed: -; not written: name; "
                                     "the device was not reset.\n"))
        << failed.err;
    EXPECT_FALSE(Mentions(failed.err, "Resetting device")) << failed.err;

    // The connection goes with the write: what was sent cannot be read back, and that is said too.
    const VelmoraRun cut = Run({44}, {"set", "44", "parity=odd", "--verbose"});
    EXPECT_NE(cut.exitCode, 0);
    // The write of the parity was sent and the connection broke before an answer came. Nothing can
    // be read back over it, so parity is listed as unconfirmed: calling it written or not written
    // would claim something velmora does not know.
    EXPECT_TRUE(Mentions(cut.err, "velmora: Connection reset by the device.\n"
                                  "velmora: Set device parameter error.\n"
                                  "velmora: Written: -; unconfirmed: parity; not written: -; "
                                  "the device was not reset.\n"
                                  "velmora: Connection error!\n"
                                  "velmora: What was sent without an answer could not be read back: whether the "
                                  "device holds it is not known.\n"))
        << cut.err;
}
