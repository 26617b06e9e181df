// The library in TCP mode against device ends written in the test, on loopback.

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <utility>

#include "LibState.h"
#include "LoopbackPeer.h"
#include "Payload.h"
#include "VelmoraLib.h"

namespace {

// Checks what the library sends over TCP, how it decodes answers, and when it gives up on a
// request or a connection. A test hands a script to a LoopbackPeer, connects the library to it,
// makes library calls, and compares their results, the time they took and the requests the peer
// recorded. The library's mode and connections are shared by all tests: going to UDP mode closes
// every connection, which ends the scripts and makes the recorded requests complete. Tests that
// wait out time-outs have fixtures of their own. The numbers in the tables are the wire values,
// with numbers of several bytes sent high byte first.
constexpr DeviceId kDevice = 0x00C0FFEE;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so that setting the machine's time during a test cannot upset the bounds
// on waits.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The bytes carry no terminating NUL. A getter that is answered with them must still hand out a
// terminated string.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Puts the library in TCP mode with no peer connected, and owns the peers a test adds. TearDown
// changes the mode before it destroys the peers, because scripts that read until the connection
// closes would otherwise still be running.
class TcpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VelmoraLib_Init();
        ASSERT_EQ(VelmoraLib_SetMode(VELMORALIB_TCP_MODE), VELMORALIB_OK);
    }

    // Closing the library's connections lets every peer's script run out.
    void TearDown() override
    {
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        peers.clear();
    }

    LoopbackPeer& Peer(LoopbackPeer::Script script)
    {
        // Peers are held by pointer, so that the reference returned here stays valid when a later
        // peer makes the vector grow. The peer is not connected yet; that is left to the caller.
        peers.push_back(std::make_unique<LoopbackPeer>(std::move(script)));
        return *peers.back();
    }

    // A connected device that answers every request with `status` and `payload`.
    LoopbackPeer& Device(DeviceId id, int status = VELMORALIB_STATUS_SUCCESS, std::vector<uint8_t> payload = {})
    {
        // The script copies id, status and payload, because it runs after this function has
        // returned. It answers with its own id and not with the one asked for, which a search
        // needs: its requests carry id 0.
        LoopbackPeer& peer = Peer(AnswerEach([=](const Request& r) { return r.Answer(id, status, payload); }));
        EXPECT_EQ(peer.Connect(), VELMORALIB_OK);
        return peer;
    }

    // Closes the connections and waits until the peers have seen every request.
    std::vector<Request> RequestsSeenBy(LoopbackPeer& peer)
    {
        // This closes the connections to all peers, not just to this one. A test can then still
        // read the requests of its other peers, but must set TCP mode and connect again before it
        // makes further calls.
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        peer.Finish();
        return peer.Requests();
    }

private:
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
};

// One library call and the request it must produce. The call is kept as a function, so that the
// table can be built before any device is connected.
struct SentCase
{
    const char* what;
    std::function<int()> call;
    int operation;
    int attribute;
    std::vector<uint8_t> payload;
};

TEST_F(TcpTest, SettersSendTheDocumentedRequests)
{
    static const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    static const uint8_t ip[4] = {192, 168, 0, 10};
    // One row for each call, in the order of sending. In these rows a text travels with its NUL,
    // so "abc" takes four bytes, and a port takes two: 65535 is FF FF. The frame split's 50 and
    // 1024 become 00 32 and 04 00. A null server list is a valid request to clear the list and
    // sends no payload at all.
    const SentCase cases[] = {
        {"baud rate 15", [] { return VelmoraLib_SetBaudRate(kDevice, 15); }, 3, 22, {0x0F}},
        {"working mode 4", [] { return VelmoraLib_SetWorkingMode(kDevice, 4); }, 3, 16, {4}},
        {"password enabled", [] { return VelmoraLib_SetPasswordEnabled(kDevice, 1); }, 3, 8, {1}},
        {"dhcp", [] { return VelmoraLib_SetDhcp(kDevice, 0); }, 3, 11, {0}},
        {"data bits", [] { return VelmoraLib_SetDataBits(kDevice, 3); }, 3, 23, {3}},
        {"stop bits", [] { return VelmoraLib_SetStopBits(kDevice, 2); }, 3, 24, {2}},
        {"parity", [] { return VelmoraLib_SetParity(kDevice, 4); }, 3, 25, {4}},
        {"flow control", [] { return VelmoraLib_SetFlowControl(kDevice, 2); }, 3, 26, {2}},
        {"listen port 65535", [] { return VelmoraLib_SetListenPort(kDevice, 65535); }, 3, 17, {0xFF, 0xFF}},
        {"name abc", [] { return VelmoraLib_SetName(kDevice, "abc"); }, 3, 6, {0x61, 0x62, 0x63, 0x00}},
        {"new password", [] { return VelmoraLib_SetPassword(kDevice, "pw"); }, 3, 9, {'p', 'w', 0}},
        {"verify password", [] { return VelmoraLib_VerifyPassword(kDevice, "pw"); }, 1, 0, {'p', 'w', 0}},
        {"mac", [] { return VelmoraLib_SetMacAddress(kDevice, mac); }, 3, 10, {mac, mac + 6}},
        {"ip", [] { return VelmoraLib_SetIpAddress(kDevice, ip); }, 3, 12, {ip, ip + 4}},
        {"net mask", [] { return VelmoraLib_SetNetMask(kDevice, ip); }, 3, 13, {ip, ip + 4}},
        {"gateway", [] { return VelmoraLib_SetGateway(kDevice, ip); }, 3, 14, {ip, ip + 4}},
        {"dns", [] { return VelmoraLib_SetDns(kDevice, ip); }, 3, 15, {ip, ip + 4}},
        {"udp settings",
         [] {
             // 1983 is 0x07BF and 4000 is 0x0FA0, sent local port first and followed by the
             // address. The last argument, 0, selects attribute 19.
             return VelmoraLib_SetUdpSettings(kDevice, UdpSettings{1983, 4000, {10, 0, 0, 1}}, 0);
         },
         3,
         19,
         {0x07, 0xBF, 0x0F, 0xA0, 10, 0, 0, 1}},
        {"multicast settings",
         [] {
             // The same layout with a last argument of 1 goes to attribute 20.
             return VelmoraLib_SetUdpSettings(kDevice, UdpSettings{1, 2, {239, 0, 0, 1}}, 1);
         },
         3,
         20,
         {0, 1, 0, 2, 239, 0, 0, 1}},
        {"frame split", [] { return VelmoraLib_SetFrameSplit(kDevice, 50, 1024); }, 3, 29, {0, 50, 0x04, 0x00}},
        {"empty server list", [] { return VelmoraLib_SetServerList(kDevice, nullptr); }, 3, 18, {}},
        {"factory default", [] { return VelmoraLib_FactoryDefault(kDevice); }, 3, 2, {}},
        {"get", [] { return VelmoraLib_Transact(VELMORALIB_OP_GET, kDevice, 3, 0, nullptr); }, 2, 3, {}},
    };
    LoopbackPeer& peer = Device(kDevice);
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), VELMORALIB_OK) << c.what;

    auto requests = RequestsSeenBy(peer);
    // Requests are matched to rows by position, so each call must have sent exactly one. A
    // mismatch has to stop the test here, before the loop reads past the end of the table.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const Request& r = requests[i];
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(r.bytes[0], 0x16);
        EXPECT_EQ(r.bytes[1], 0x98);
        EXPECT_EQ(r.Operation(), cases[i].operation);
        EXPECT_EQ(r.Id(), kDevice);
        EXPECT_EQ(r.Attribute(), cases[i].attribute);
        EXPECT_EQ(r.Payload(), cases[i].payload);
        EXPECT_EQ(r.Sequence(), requests[0].Sequence()) << "every request carries the same number";
    }
}

TEST_F(TcpTest, EachStartDrawsASequenceNumberUpTo32767)
{
    std::set<uint32_t> drawn;
    for (int start = 0; start < 8; ++start)
    {
        // Init draws the number; the change to UDP mode and back drops whatever connection is
        // left, so that the new device is the only one asked.
        VelmoraLib_Init();
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        LoopbackPeer& peer = Device(kDevice);
        EXPECT_EQ(VelmoraLib_FactoryDefault(kDevice), VELMORALIB_OK);
        EXPECT_EQ(VelmoraLib_FactoryDefault(kDevice), VELMORALIB_OK);
        auto requests = RequestsSeenBy(peer);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].Sequence(), requests[1].Sequence()) << "fixed within a run";
        // 32767 is the largest value of 15 bits, which gives the 32768 possible draws counted on
        // below.
        EXPECT_LE(requests[0].Sequence(), 32767u);
        drawn.insert(requests[0].Sequence());
    }
    // Eight equal draws out of 32768 would happen once in about 10^31 runs.
    EXPECT_GT(drawn.size(), 1u) << "the same number on every start";
}

TEST_F(TcpTest, RefusedArgumentsSendNothing)
{
    // Room for a 4-byte count and 12 entries of 130 bytes, a name of 128 and a port of 2. That is
    // one entry more than a request can carry, so the refused list is still backed by real memory.
    std::vector<uint8_t> lists(4 + 130 * 12);
    auto* list = reinterpret_cast<ServerList*>(lists.data());
    std::vector<uint8_t> tooLong(VELMORALIB_MAX_PAYLOAD + 1, 'a');
    std::string longText(VELMORALIB_MAX_PAYLOAD, 'a');  // with its NUL one byte too many
    uint16_t u16;
    UdpSettings settings;
    // Most rows lie just past the end of a valid range, such as baud rate 16 after 15 or listen
    // port 65536 after 65535. As an unsigned argument, working mode -1 arrives as 4294967295. The
    // remaining rows leave out a pointer the call cannot do without.
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"baud rate 16", [] { return VelmoraLib_SetBaudRate(kDevice, 16); }},
        {"working mode -1", [] { return VelmoraLib_SetWorkingMode(kDevice, unsigned(-1)); }},
        {"working mode 5", [] { return VelmoraLib_SetWorkingMode(kDevice, 5); }},
        {"password enabled 2", [] { return VelmoraLib_SetPasswordEnabled(kDevice, 2); }},
        {"dhcp 2", [] { return VelmoraLib_SetDhcp(kDevice, 2); }},
        {"data bits 4", [] { return VelmoraLib_SetDataBits(kDevice, 4); }},
        {"stop bits 3", [] { return VelmoraLib_SetStopBits(kDevice, 3); }},
        {"parity 5", [] { return VelmoraLib_SetParity(kDevice, 5); }},
        {"flow control 3", [] { return VelmoraLib_SetFlowControl(kDevice, 3); }},
        {"listen port 65536", [] { return VelmoraLib_SetListenPort(kDevice, 65536); }},
        {"udp settings which 2", [] { return VelmoraLib_SetUdpSettings(kDevice, UdpSettings{}, 2); }},
        {"get udp settings which 2", [&] { return VelmoraLib_GetUdpSettings(kDevice, &settings, 2); }},
        {"server list of 0",
         [&] {
             // The count is set inside the call because this row and the next share one buffer. An
             // empty list is refused here, although a null list is the accepted way to send none.
             list->count = 0;
             return VelmoraLib_SetServerList(kDevice, list);
         }},
        {"server list of 12",
         [&] {
             // Twelve entries would need 2 + 12 * 130 = 1562 bytes, more than the 1486 a payload
             // may have. Eleven need 1432 and fit.
             list->count = 12;
             return VelmoraLib_SetServerList(kDevice, list);
         }},
        {"payload of 1487", [&] { return VelmoraLib_Transact(3, kDevice, 6, int(tooLong.size()), tooLong.data()); }},
        {"text of 1486 bytes", [&] { return VelmoraLib_SetName(kDevice, longText.c_str()); }},
        {"no name", [] { return VelmoraLib_SetName(kDevice, nullptr); }},
        {"no password", [] { return VelmoraLib_VerifyPassword(kDevice, nullptr); }},
        {"no mac", [] { return VelmoraLib_SetMacAddress(kDevice, nullptr); }},
        {"no ip", [] { return VelmoraLib_SetIpAddress(kDevice, nullptr); }},
        {"no out u32", [] { return VelmoraLib_GetFirmwareVersion(kDevice, nullptr); }},
        {"no out int", [] { return VelmoraLib_GetBaudRate(kDevice, nullptr); }},
        {"no out text", [] { return VelmoraLib_GetName(kDevice, nullptr); }},
        {"no out bytes", [] { return VelmoraLib_GetMacAddress(kDevice, nullptr); }},
        {"no out servers", [] { return VelmoraLib_GetServerList(kDevice, nullptr); }},
        {"no out connections", [] { return VelmoraLib_GetConnections(kDevice, nullptr); }},
        {"no out frame split", [&] { return VelmoraLib_GetFrameSplit(kDevice, nullptr, &u16); }},
        {"no out udp", [] { return VelmoraLib_GetUdpSettings(kDevice, nullptr, 0); }},
        {"no out search", [] { return VelmoraLib_Search(nullptr); }},
    };
    // The device would answer any request with success. A bad argument that slipped through would
    // therefore show twice: as an OK below and as a request in the peer's record.
    LoopbackPeer& peer = Device(kDevice);
    for (const auto& [what, call] : cases)
        EXPECT_EQ(call(), VELMORALIB_ERR_PARAMETER) << what;
    EXPECT_TRUE(RequestsSeenBy(peer).empty());
}

TEST_F(TcpTest, PayloadOf1486BytesFillsTheFrame)
{
    // The largest payload a request may carry. Together with its header it must come to exactly
    // VELMORALIB_FRAME_SIZE, and one byte more is refused, as RefusedArgumentsSendNothing shows.
    std::vector<uint8_t> payload(VELMORALIB_MAX_PAYLOAD, 0x5A);
    LoopbackPeer& peer = Device(kDevice);
    EXPECT_EQ(VelmoraLib_Transact(VELMORALIB_OP_SET, kDevice, 6, int(payload.size()), payload.data()), VELMORALIB_OK);
    auto requests = RequestsSeenBy(peer);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes.size(), size_t(VELMORALIB_FRAME_SIZE));
    EXPECT_EQ(requests[0].Payload(), payload);
}

TEST_F(TcpTest, ServerListsOfElevenEntriesAreSent)
{
    // In memory the count takes 4 bytes, on the wire 2. The buffer therefore has 1434 bytes and
    // the payload checked below 1432.
    std::vector<uint8_t> bytes(4 + 130 * 11);
    auto* list = reinterpret_cast<ServerList*>(bytes.data());
    list->count = 11;
    for (int i = 0; i < 11; ++i)
    {
        std::snprintf(list->entries[i].name, 128, "10.0.0.%d", i);
        list->entries[i].port = uint16_t(2000 + i);
    }
    LoopbackPeer& peer = Device(kDevice);
    EXPECT_EQ(VelmoraLib_SetServerList(kDevice, list), VELMORALIB_OK);
    auto requests = RequestsSeenBy(peer);
    ASSERT_EQ(requests.size(), 1u);
    auto payload = requests[0].Payload();
    ASSERT_EQ(payload.size(), 1432u);
    EXPECT_EQ(payload[1], 11);
    EXPECT_STREQ(reinterpret_cast<const char*>(&payload[2 + 130 * 10]), "10.0.0.10");
    // The last entry starts at 2 + 130 * 10 = 1302 and its port follows the 128 bytes of the name,
    // at 1430 and 1431, the last two bytes of the payload. They hold 07 DA, which is 2010.
    EXPECT_EQ(payload[2 + 130 * 10 + 128] << 8 | payload[2 + 130 * 10 + 129], 2010);
}

TEST_F(TcpTest, EveryStatusGivesItsResultCode)
{
    // Statuses 1 to 3 have results of their own. Any other value tried here, 0 included, counts as
    // a failed execution, so an unknown status is not taken for success.
    const std::pair<int, int> cases[] = {{1, VELMORALIB_OK},
                                         {2, VELMORALIB_ERR_EXECUTE_FAILED},
                                         {3, VELMORALIB_ERR_PASSWORD_REQUIRED},
                                         {0, VELMORALIB_ERR_EXECUTE_FAILED},
                                         {4, VELMORALIB_ERR_EXECUTE_FAILED},
                                         {7, VELMORALIB_ERR_EXECUTE_FAILED},
                                         {255, VELMORALIB_ERR_EXECUTE_FAILED}};
    for (auto [status, result] : cases)
    {
        Device(kDevice, status);
        int value = 9;
        EXPECT_EQ(VelmoraLib_SetDhcp(kDevice, 1), result) << "status " << status;
        // With status 1 this get returns OK although the answer is empty. The result code speaks
        // for the status alone; whether a value came is told by VelmoraLib_ValueDelivered.
        EXPECT_EQ(VelmoraLib_GetDhcp(kDevice, &value), result) << "status " << status;
        // Dropping the connection matters here: the device of the round before would otherwise be
        // asked as well and could answer first, with its own status.
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    }
}

TEST_F(TcpTest, GettersDecodeTheirPayloads)
{
    // Answers by attribute. The connection list, 21, has a count of one byte, then four bytes of
    // address and two of port for each entry; the server list has a two-byte count.
    const std::map<int, std::vector<uint8_t>> payloads = {
        {3, {0, 1, 0x51, 0x80}},
        {4, Bytes("VM-200")},
        {6, Bytes("front door")},
        {7, {0, 0, 0x01, 0x2C}},
        {10, {2, 0, 0, 0xAB, 0xCD, 0xEF}},
        {12, {192, 168, 7, 9}},
        {17, {0x07, 0xBE}},
        {22, {12}},
        {19, {0, 1, 0, 2, 10, 1, 2, 3}},
        {29, {0, 20, 0x05, 0xDC}},
        {21, {1, 10, 0, 0, 5, 0x1F, 0x90}},
    };
    Peer(AnswerEach([&](const Request& r) {
        // An attribute without an entry in the table is answered with success and no payload. The
        // server list and the DNS address at the end of the test rely on that.
        return r.Answer(kDevice, 1,
                        payloads.count(r.Attribute()) ? payloads.at(r.Attribute()) : std::vector<uint8_t>{});
    })).Connect();

    uint32_t u32 = 0;
    EXPECT_EQ(VelmoraLib_GetPowerUpTime(kDevice, &u32), VELMORALIB_OK);
    // 00 01 51 80 read high byte first is 0x15180, or 86400 seconds, one day.
    EXPECT_EQ(u32, 0x15180u);
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(kDevice, &u32), VELMORALIB_OK);
    EXPECT_EQ(u32, 300u);
    const char* text = nullptr;
    EXPECT_EQ(VelmoraLib_GetModel(kDevice, &text), VELMORALIB_OK);
    EXPECT_STREQ(text, "VM-200");
    EXPECT_EQ(VelmoraLib_GetName(kDevice, &text), VELMORALIB_OK);
    EXPECT_STREQ(text, "front door");
    const uint8_t* bytes = nullptr;
    EXPECT_EQ(VelmoraLib_GetMacAddress(kDevice, &bytes), VELMORALIB_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), payloads.at(10));
    // Keeps the pointer to the MAC address across the next get. Its first byte was 2 and then
    // reads 192, the first byte of the IP address, so a caller must copy such a result before
    // making another call.
    const uint8_t* mac = bytes;
    EXPECT_EQ(VelmoraLib_GetIpAddress(kDevice, &bytes), VELMORALIB_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), payloads.at(12));
    EXPECT_EQ(mac[0], 192) << "results share one buffer";
    int value = 0;
    EXPECT_EQ(VelmoraLib_GetListenPort(kDevice, &value), VELMORALIB_OK);
    EXPECT_EQ(value, 1982);
    EXPECT_EQ(VelmoraLib_GetBaudRate(kDevice, &value), VELMORALIB_OK);
    EXPECT_EQ(value, 12);
    UdpSettings settings{};
    EXPECT_EQ(VelmoraLib_GetUdpSettings(kDevice, &settings, 0), VELMORALIB_OK);
    EXPECT_EQ(settings.localPort, 1);
    EXPECT_EQ(settings.remotePort, 2);
    EXPECT_EQ(settings.address[3], 3);
    uint16_t interval = 0, length = 0;
    EXPECT_EQ(VelmoraLib_GetFrameSplit(kDevice, &interval, &length), VELMORALIB_OK);
    EXPECT_EQ(interval, 20);
    EXPECT_EQ(length, 1500);
    const ConnectionList* connections = nullptr;
    EXPECT_EQ(VelmoraLib_GetConnections(kDevice, &connections), VELMORALIB_OK);
    ASSERT_EQ(connections->count, 1u);
    EXPECT_EQ(connections->entries[0].port, 8080);
    // Starts as a pointer that is not null, so that the null found afterwards must have been
    // written by the library.
    const ServerList* servers = reinterpret_cast<const ServerList*>(1);
    EXPECT_EQ(VelmoraLib_GetServerList(kDevice, &servers), VELMORALIB_OK);
    EXPECT_EQ(servers, nullptr) << "an empty payload is no list";
    // The call succeeds because the device answered with success, even though there is no address
    // to be read from bytes. A caller has to ask VelmoraLib_ValueDelivered before using it.
    EXPECT_EQ(VelmoraLib_GetDns(kDevice, &bytes), VELMORALIB_OK);
    EXPECT_FALSE(VelmoraLib_ValueDelivered()) << "an empty payload is no address";
}

TEST_F(TcpTest, WrongLengthLeavesTheValueAndSaysSo)
{
    // Every get is answered with two bytes. That is right for a port, too short for a version of
    // four bytes and too long for a baud rate of one, so one device serves all three cases.
    Device(kDevice, VELMORALIB_STATUS_SUCCESS, {0x01, 0x02});
    uint32_t version = 77;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(kDevice, &version), VELMORALIB_OK);
    EXPECT_EQ(version, 77u);
    EXPECT_FALSE(VelmoraLib_ValueDelivered());
    int port = 5;
    EXPECT_EQ(VelmoraLib_GetListenPort(kDevice, &port), VELMORALIB_OK);
    // 01 02 is 258. This get fits, so it also shows that the flag left false by the get before is
    // set again.
    EXPECT_EQ(port, 0x0102);
    EXPECT_TRUE(VelmoraLib_ValueDelivered());
    int baud = 3;
    EXPECT_EQ(VelmoraLib_GetBaudRate(kDevice, &baud), VELMORALIB_OK);
    EXPECT_EQ(baud, 3);
    EXPECT_FALSE(VelmoraLib_ValueDelivered());
    // A set has no value to wait for. It must leave the flag true, or the failed get before it
    // would seem to concern this call.
    EXPECT_EQ(VelmoraLib_SetBaudRate(kDevice, 1), VELMORALIB_OK);
    EXPECT_TRUE(VelmoraLib_ValueDelivered());
}

TEST_F(TcpTest, ServerListOfElevenEntriesIsRead)
{
    // Builds the wire form by hand: a count of two bytes, then for each entry a name filled up
    // with zeros to 128 bytes and a port of two. In all that is 2 + 11 * 130 = 1432 bytes.
    std::vector<uint8_t> payload = {0, 11};
    for (int i = 0; i < 11; ++i)
    {
        std::string name = "host" + std::to_string(i);
        name.resize(128);
        payload.insert(payload.end(), name.begin(), name.end());
        AppendBe(payload, uint32_t(3000 + i), 2);
    }
    Device(kDevice, VELMORALIB_STATUS_SUCCESS, payload);
    const ServerList* list = nullptr;
    ASSERT_EQ(VelmoraLib_GetServerList(kDevice, &list), VELMORALIB_OK);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 11u);
    EXPECT_STREQ(list->entries[10].name, "host10");
    EXPECT_EQ(list->entries[10].port, 3010);
}

// Read, edit, write back: the list handed in lies in the library's own result buffer.
TEST_F(TcpTest, ServerListReadEditedAndWrittenBack)
{
    std::vector<uint8_t> stored = {0, 3};
    for (int i = 0; i < 3; ++i)
    {
        std::string name = "server" + std::to_string(i) + ".example";
        name.resize(128);
        stored.insert(stored.end(), name.begin(), name.end());
        AppendBe(stored, uint32_t(4000 + i), 2);
    }
    LoopbackPeer& peer = Peer(AnswerEach([&stored](const Request& r) {
        // A set is answered with the status alone, and a get with the stored list. The device does
        // not take over the new list, so the test looks at the request it received.
        if (r.Operation() == VELMORALIB_OP_SET)
            return r.Answer(kDevice, 1);
        return r.Answer(kDevice, 1, stored);
    }));
    ASSERT_EQ(peer.Connect(), VELMORALIB_OK);
    const ServerList* list = nullptr;
    ASSERT_EQ(VelmoraLib_GetServerList(kDevice, &list), VELMORALIB_OK);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 3u);
    // Edits the entry in place and passes the same pointer back. The setter must thus read the
    // list before anything overwrites the buffer it lies in. The port is in host order here; the
    // setter turns it into BE EF.
    const_cast<ServerList*>(list)->entries[1].port = 0xBEEF;
    EXPECT_EQ(VelmoraLib_SetServerList(kDevice, list), VELMORALIB_OK);

    auto requests = RequestsSeenBy(peer);
    ASSERT_EQ(requests.size(), 2u);
    std::vector<uint8_t> expected = stored;
    // The second entry starts at 2 + 130 = 132, so its port is at 260 and 261. All other bytes
    // must come back as they were read, names and filling included.
    expected[2 + 130 + 128] = 0xBE;
    expected[2 + 130 + 129] = 0xEF;
    EXPECT_EQ(requests[1].Payload(), expected);
}

TEST_F(TcpTest, UnrelatedFramesAreSkipped)
{
    Peer([](LoopbackPeer& peer, int connection) {
        Request r;
        while (peer.ReadRequest(connection, &r))
        {
            // Each of the four frames before the true answer differs from it in one respect:
            // sequence number, device, attribute, then operation. Their payloads are numbered, so
            // a value of 3, for example, would show that the attribute was not compared.
            LoopbackPeer::Send(connection, Response(r.Operation(), r.Sequence() + 1, kDevice, 1, r.Attribute(), {1}));
            LoopbackPeer::Send(connection, Response(r.Operation(), r.Sequence(), kDevice + 1, 1, r.Attribute(), {2}));
            LoopbackPeer::Send(connection, Response(r.Operation(), r.Sequence(), kDevice, 1, r.Attribute() + 1, {3}));
            LoopbackPeer::Send(connection, Response(VELMORALIB_OP_SET, r.Sequence(), kDevice, 1, r.Attribute(), {4}));
            LoopbackPeer::Send(connection, r.Answer(kDevice, 1, {5}));
        }
    }).Connect();
    int value = 0;
    EXPECT_EQ(VelmoraLib_GetParity(kDevice, &value), VELMORALIB_OK);
    EXPECT_EQ(value, 5);
}

TEST_F(TcpTest, LongestFrameIsReadWhole)
{
    // 1485 bytes is the most an answer can carry, one less than a request;
    // FailingConnectionsAreDropped sends 1486 and loses its connection. The text fills the payload
    // without a NUL, so the library must still have room to add one.
    Device(kDevice, VELMORALIB_STATUS_SUCCESS, std::vector<uint8_t>(1485, 'n'));
    const char* name = nullptr;
    ASSERT_EQ(VelmoraLib_GetName(kDevice, &name), VELMORALIB_OK);
    EXPECT_EQ(std::strlen(name), 1485u);
}

// Scripts for a peer that misbehaves after reading the first request.
struct DropCase
{
    const char* what;
    // Runs once the first request has been read. When it returns, the script ends and the
    // connection closes, so the case that only closes has nothing to do here.
    std::function<void(int connection, const Request&)> misbehave;
};

TEST_F(TcpTest, FailingConnectionsAreDropped)
{
    const DropCase cases[] = {
        {"closes", [](int, const Request&) {}},
        {"announces more than the frame buffer holds",
         [](int connection, const Request& r) {
             // One byte more than LongestFrameIsReadWhole sends. The library cannot take in such a
             // frame, nor find where the next one would start, so the connection has to go.
             LoopbackPeer::Send(connection, r.Answer(kDevice, 1, std::vector<uint8_t>(1486, 'x')));
         }},
        {"closes inside the payload",
         [](int connection, const Request& r) {
             auto frame = r.Answer(kDevice, 1, {1, 2, 3, 4});
             // Cuts the frame so that the connection closes with part of the four payload bytes
             // still missing. A partial value must not be delivered.
             frame.resize(17);
             LoopbackPeer::Send(connection, frame);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Peer([&c](LoopbackPeer& peer, int connection) {
            Request r;
            if (peer.ReadRequest(connection, &r))
                c.misbehave(connection, r);
        }).Connect();
        uint32_t version = 0;
        // The first request was sent before the connection failed, so it ends as a time-out. The
        // second finds no connection at all and gets the other code, which proves the drop. As
        // nothing stays connected, the next case starts clean.
        EXPECT_EQ(VelmoraLib_GetFirmwareVersion(kDevice, &version), VELMORALIB_ERR_TIMEOUT);
        EXPECT_EQ(VelmoraLib_GetFirmwareVersion(kDevice, &version), VELMORALIB_ERR_CONNECTION)
            << "the connection is gone";
    }
}

TEST_F(TcpTest, ResetReturnsAtOnce)
{
    // The script swallows the reset without answering, so a library that waited for an answer
    // would run into its time-out and miss the bound of half a second.
    LoopbackPeer& peer = Peer([](LoopbackPeer& p, int connection) {
        Request r;
        while (p.ReadRequest(connection, &r))
        {
        }
    });
    peer.Connect();
    auto start = Clock::now();
    EXPECT_EQ(VelmoraLib_ResetDevice(kDevice), VELMORALIB_OK);
    EXPECT_LT(SecondsSince(start), 0.5) << "no answer is awaited";
    auto requests = RequestsSeenBy(peer);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Operation(), 3);
    EXPECT_EQ(requests[0].Attribute(), 1);
    EXPECT_EQ(requests[0].PayloadLength(), 0);
}

// Identities read ahead over a connection that is lost: no answer can come any more, so
// their wait ends at once, as a transaction's does, and each read gets what a transaction
// would have got.
TEST_F(TcpTest, ReadAheadEndsWhenTheConnectionIsLost)
{
    // Takes one request and ends, which closes the connection while the answers to both devices
    // are owed.
    LoopbackPeer& peer = Peer([](LoopbackPeer& p, int connection) {
        Request r;
        p.ReadRequest(connection, &r);
    });
    ASSERT_EQ(peer.Connect(), VELMORALIB_OK);
    const DeviceId ids[] = {kDevice, kDevice + 1};
    auto start = Clock::now();
    EXPECT_EQ(VelmoraLib_ReadAheadIdentities(ids, 2), VELMORALIB_OK);
    EXPECT_LT(SecondsSince(start), 0.5) << "the requests are due in 1 s; nothing can answer them";
    const char* text = nullptr;
    // The read-ahead itself returned OK, since failures are kept for the gets to report. These two
    // take the time-outs stored for their devices; asking anew would give ERR_CONNECTION, as the
    // name does below.
    EXPECT_EQ(VelmoraLib_GetModel(kDevice, &text), VELMORALIB_ERR_TIMEOUT);
    EXPECT_EQ(VelmoraLib_GetModel(kDevice + 1, &text), VELMORALIB_ERR_TIMEOUT);
    EXPECT_EQ(VelmoraLib_GetName(kDevice, &text), VELMORALIB_ERR_CONNECTION) << "not read ahead: nothing to send to";
}

TEST_F(TcpTest, WithoutConnectionNothingIsSent)
{
    // A missing out-pointer is reported even without a connection, so arguments are checked first.
    EXPECT_EQ(VelmoraLib_GetName(kDevice, nullptr), VELMORALIB_ERR_PARAMETER);
    const char* name;
    EXPECT_EQ(VelmoraLib_GetName(kDevice, &name), VELMORALIB_ERR_CONNECTION);
    EXPECT_EQ(VelmoraLib_ResetDevice(kDevice), VELMORALIB_ERR_CONNECTION);
    SearchResult* found = nullptr;
    // A search with nobody to ask reports a time-out, as one that nobody answered does, where a
    // get or a reset reports the missing connection.
    EXPECT_EQ(VelmoraLib_Search(&found), VELMORALIB_ERR_TIMEOUT);
}

TEST_F(TcpTest, ConnectToAClosedPortFails)
{
    // A port that was just free and has no listener.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    // Binding picks the port; closing the socket without ever listening on it leaves a port that
    // refuses connections.
    int closedPort = BindToLoopback(probe);
    close(probe);

    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(VelmoraLib_Connect(loopback, closedPort), VELMORALIB_ERR_CONNECTION);
    // 65536 is one past the largest port. Both bad arguments give a code different from that of a
    // failed attempt.
    EXPECT_EQ(VelmoraLib_Connect(nullptr, 1982), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_Connect(loopback, 65536), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_FactoryDefault(kDevice), VELMORALIB_ERR_CONNECTION) << "nothing was kept";
}

// Each request leaves at once, not after the peer's delayed acknowledgement of the last.
TEST_F(TcpTest, ConnectionsSendWithoutDelay)
{
    Device(kDevice);
    Device(kDevice + 1);
    int connections = 0;
    // Walks the library's own list of sockets, as the option cannot be seen from outside. The
    // count checked at the end makes sure that the loop did look at both connections.
    for (SocketEntry* entry = velmoralib::socketList; entry; entry = entry->next, ++connections)
    {
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(getsockopt(entry->socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        EXPECT_NE(noDelay, 0);
    }
    EXPECT_EQ(connections, 2);
}

TEST_F(TcpTest, ModeChangesCloseConnections)
{
    LoopbackPeer& peer = Device(kDevice);
    // Setting the mode already in force keeps the connections, and an invalid mode changes
    // nothing. The request that follows proves both, as it still gets its answer.
    EXPECT_EQ(VelmoraLib_SetMode(VELMORALIB_TCP_MODE), VELMORALIB_OK);
    EXPECT_EQ(VelmoraLib_SetMode(2), VELMORALIB_ERR_PARAMETER);
    EXPECT_EQ(VelmoraLib_GetMode(), VELMORALIB_TCP_MODE);
    EXPECT_EQ(VelmoraLib_FactoryDefault(kDevice), VELMORALIB_OK) << "still connected";
    EXPECT_EQ(VelmoraLib_SetMode(VELMORALIB_UDP_MODE), VELMORALIB_OK);
    peer.Finish();  // returns once the peer saw its connection closed
    EXPECT_EQ(VelmoraLib_GetMode(), VELMORALIB_UDP_MODE);
    EXPECT_EQ(peer.Requests().size(), 1u);
}

// A script that reads requests and answers none.
void ReadOnly(LoopbackPeer& peer, int connection)
{
    Request r;
    while (peer.ReadRequest(connection, &r))
    {
    }
}

// A wait listens only to the connections that owe an answer. What else a device sends (an
// answer twice, a frame it was not asked for, read ahead or not) must not make its
// connection look settled while an answer is still to come on it. A silent device owes
// answers all along, so that the wait never falls back on every connection here.
TEST_F(TcpTest, AnAnswerStillOwedIsHeardWhateverElseTheConnectionSends)
{
    // Each answer's value is the attribute asked; a frame nobody asked for comes first.
    Peer([](LoopbackPeer& peer, int connection) {
        Request r;
        while (peer.ReadRequest(connection, &r))
        {
            // This frame has the right device, operation and sequence number but an attribute 100
            // higher than the one asked for. If it were counted as the answer owed, the wait would
            // stop listening before the real one arrived.
            LoopbackPeer::Send(connection,
                               Response(r.Operation(), r.Sequence(), kDevice, 1, r.Attribute() + 100, {0x55}));
            const auto answer = r.Answer(kDevice, 1, {static_cast<uint8_t>(r.Attribute())});
            LoopbackPeer::Send(connection, answer);
            // The copy comes when this request is already settled. It must not be set against
            // another request still waiting, as during the read-ahead below.
            LoopbackPeer::Send(connection, answer);
        }
    }).Connect();
    LoopbackPeer& silent = Peer(ReadOnly);
    ASSERT_EQ(silent.Connect(), VELMORALIB_OK);

    int value = 0;
    // Not heard from yet: asked on both connections.
    EXPECT_EQ(VelmoraLib_GetParity(kDevice, &value), VELMORALIB_OK);
    EXPECT_EQ(value, velmoralib::ATTR_PARITY);
    const int attributes[] = {velmoralib::ATTR_DATA_BITS, velmoralib::ATTR_STOP_BITS, velmoralib::ATTR_FLOW_CONTROL};
    // The first answer told the library where the device is, so these three go to that connection
    // alone.
    EXPECT_EQ(VelmoraLib_ReadAheadAttributes(kDevice, attributes, 3), VELMORALIB_OK);
    // Each getter is paired with the attribute it reads, which is also the value the device sends.
    // An answer given to the wrong get would show as a wrong number.
    const std::pair<int (*)(DeviceId, int*), int> readAhead[] = {
        {VelmoraLib_GetDataBits, velmoralib::ATTR_DATA_BITS},
        {VelmoraLib_GetStopBits, velmoralib::ATTR_STOP_BITS},
        {VelmoraLib_GetFlowControl, velmoralib::ATTR_FLOW_CONTROL}};
    for (const auto& [get, attribute] : readAhead)
    {
        EXPECT_EQ(get(kDevice, &value), VELMORALIB_OK) << attribute;
        EXPECT_EQ(value, attribute);
    }
    EXPECT_EQ(VelmoraLib_GetDataBits(kDevice, &value), VELMORALIB_OK) << "asked again, not read ahead";
    EXPECT_EQ(value, velmoralib::ATTR_DATA_BITS);
    // The silent peer saw the parity request, sent while the device's place was unknown, and none
    // of the later ones.
    EXPECT_EQ(RequestsSeenBy(silent).size(), 1u) << "only the first request went everywhere";
}

// Cases that wait out a time-out; a separate test entry runs them beside the others.
class TcpSlowTest : public TcpTest
{
};

// A connection is waited on while it owes answers; past 64 unanswered requests it is waited
// on always. Device A answers attributes from 129 up only late, after their time-out, just
// before its answer to the next request; it never answers its frame split (29), and answers
// everything else at once, each with the attribute asked. B is silent, so that it owes an
// answer all along and the wait never falls back on every connection. Below, at and past
// the bound, the late answers settle what A owed before the next answer comes: a request
// left out of the count at the bound would not be waited for and its answer lost. Then
// every read ahead of A is answered and heard without asking again, a get that A does not
// answer times out, and the one after it is heard.
TEST_F(TcpSlowTest, AnswersAreHeardBelowAtAndPastTheBoundOfUnansweredRequests)
{
    constexpr int kFirstLate = 129;
    // The second numbers also go past 64 requests outstanding at once. The largest values use up
    // the attributes: 127 late ones run from 129 to 255, the most that fits the single byte of
    // value, and 128 answered ones run from 0 to 128 without 29, ending just below the first late
    // one.
    const struct
    {
        int late;      // reads ahead answered late, from kFirstLate
        int answered;  // reads ahead that are answered, from attribute 0 (29 left out)
    } cases[] = {{63, 65}, {64, 65}, {65, 128}, {127, 128}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.late) + " answered late, then " + std::to_string(c.answered) + " at once");
        // Closes the connections of the round before, so that its A is not asked too and no debts
        // are carried over.
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        ASSERT_EQ(VelmoraLib_SetMode(VELMORALIB_TCP_MODE), VELMORALIB_OK);
        LoopbackPeer& a = Peer([](LoopbackPeer& peer, int connection) {
            std::vector<uint8_t> held;
            Request r;
            while (peer.ReadRequest(connection, &r))
            {
                const auto answer = r.Answer(kDevice, 1, {static_cast<uint8_t>(r.Attribute())});
                if (r.Attribute() >= kFirstLate)
                    held.insert(held.end(), answer.begin(), answer.end());
                else if (r.Attribute() != velmoralib::ATTR_FRAME_SPLIT)
                {
                    // The late answers and the present one leave in one piece, oldest first. The
                    // library has to work through all the late ones before it reaches the answer
                    // it is waiting for.
                    held.insert(held.end(), answer.begin(), answer.end());
                    LoopbackPeer::Send(connection, held);
                    held.clear();
                }
            }
        });
        ASSERT_EQ(a.Connect(), VELMORALIB_OK);
        ASSERT_EQ(Peer(ReadOnly).Connect(), VELMORALIB_OK);
        int value = 0;
        // Sent on both connections: B owes its answer from here on.
        ASSERT_EQ(VelmoraLib_GetParity(kDevice, &value), VELMORALIB_OK);

        std::vector<int> late(static_cast<size_t>(c.late));
        std::iota(late.begin(), late.end(), kFirstLate);
        // All of these time out, yet the call returns OK. What remains is a device A that owes
        // c.late answers; with the parity request that follows it owes 64, 65, 66 or 128.
        ASSERT_EQ(VelmoraLib_ReadAheadAttributes(kDevice, late.data(), c.late), VELMORALIB_OK);
        // Comes after every late answer.
        EXPECT_EQ(VelmoraLib_GetParity(kDevice, &value), VELMORALIB_OK);
        EXPECT_EQ(value, velmoralib::ATTR_PARITY);

        std::vector<int> answered;
        for (int attribute = 0; static_cast<int>(answered.size()) < c.answered; ++attribute)
            if (attribute != velmoralib::ATTR_FRAME_SPLIT)
                answered.push_back(attribute);
        VelmoraLibCounters before{};
        VelmoraLib_GetCounters(&before);
        ASSERT_EQ(VelmoraLib_ReadAheadAttributes(kDevice, answered.data(), c.answered), VELMORALIB_OK);
        // These are attributes 22 to 26, all within the smallest set read ahead, which reaches 65.
        // They should be served from what was read ahead, so they add nothing to the frames
        // counted below.
        for (auto get : {VelmoraLib_GetBaudRate, VelmoraLib_GetDataBits, VelmoraLib_GetStopBits, VelmoraLib_GetParity,
                         VelmoraLib_GetFlowControl})
            EXPECT_EQ(get(kDevice, &value), VELMORALIB_OK);
        EXPECT_EQ(value, velmoralib::ATTR_FLOW_CONTROL);
        VelmoraLibCounters after{};
        VelmoraLib_GetCounters(&after);
        EXPECT_EQ(after.framesSent - before.framesSent, static_cast<uint64_t>(c.answered))
            << "each read sent once, on A alone: none was lost and asked again";
        EXPECT_EQ(after.silentWaits, before.silentWaits);

        // The answer read ahead was used up by the loop above, so this one goes to the device
        // again.
        EXPECT_EQ(VelmoraLib_GetDataBits(kDevice, &value), VELMORALIB_OK);
        EXPECT_EQ(value, velmoralib::ATTR_DATA_BITS);
        uint16_t interval = 0;
        uint16_t length = 0;
        EXPECT_EQ(VelmoraLib_GetFrameSplit(kDevice, &interval, &length), VELMORALIB_ERR_TIMEOUT);
        EXPECT_EQ(VelmoraLib_GetStopBits(kDevice, &value), VELMORALIB_OK);
        EXPECT_EQ(value, velmoralib::ATTR_STOP_BITS);
        // Two parity requests, the two read-aheads, then data bits, frame split and stop bits. In
        // the first case that is 2 + 63 + 65 + 3 = 133.
        EXPECT_EQ(RequestsSeenBy(a).size(), static_cast<size_t>(2 + c.late + c.answered + 3));
    }
}

// Cases that run into the bound of a whole wait (3 s each).
class TcpLimitTest : public TcpTest
{
};

TEST_F(TcpSlowTest, OneTryThenTimeout)
{
    LoopbackPeer& peer = Peer(ReadOnly);
    ASSERT_EQ(peer.Connect(), VELMORALIB_OK);
    auto start = Clock::now();
    uint32_t seconds = 0;
    EXPECT_EQ(VelmoraLib_GetPowerUpTime(kDevice, &seconds), VELMORALIB_ERR_TIMEOUT);
    double waited = SecondsSince(start);
    // A try lasts about a second. The lower bound shows that the library did wait, and the upper
    // one leaves no time for a second full try.
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 2.0);
    EXPECT_EQ(RequestsSeenBy(peer).size(), 1u) << "no second try in TCP mode";
}

TEST_F(TcpSlowTest, PeerStallingInsideTheHeaderIsDropped)
{
    LoopbackPeer& peer = Peer([](LoopbackPeer& p, int connection) {
        Request r;
        if (!p.ReadRequest(connection, &r))
            return;
        auto frame = r.Answer(kDevice, 1, {1});
        // Ten bytes end inside the header, so the library does not yet have a whole header to go
        // by. The peer then keeps the connection open, and it is the library that must close it.
        frame.resize(10);
        LoopbackPeer::Send(connection, frame);
        EXPECT_TRUE(LoopbackPeer::WaitForClose(connection));
    });
    ASSERT_EQ(peer.Connect(), VELMORALIB_OK);
    int value = 0;
    EXPECT_EQ(VelmoraLib_GetDataBits(kDevice, &value), VELMORALIB_ERR_TIMEOUT);
    // Waits until the script has seen the close, so that the next call surely meets a dropped
    // connection.
    peer.Finish();
    EXPECT_EQ(VelmoraLib_GetDataBits(kDevice, &value), VELMORALIB_ERR_CONNECTION);
}

// Sends another device's answer to `r` every 50 ms for `seconds`; false when the library
// closed the connection before.
bool SendUnrelated(int connection, const Request& r, double seconds)
{
    auto unrelated = r.Answer(kDevice + 1, 1);
    for (auto start = Clock::now(); SecondsSince(start) < seconds;)
    {
        // Serves both as the pause between frames and as the test for a close: the library sends
        // nothing more while it waits, so the connection becomes readable only when it ends.
        if (LoopbackPeer::WaitReadable(connection, 50))
            return false;
        LoopbackPeer::Send(connection, unrelated);
    }
    return true;
}

TEST_F(TcpLimitTest, UnrelatedFramesCannotHoldARequest)
{
    Peer([](LoopbackPeer& p, int connection) {
        Request r;
        if (p.ReadRequest(connection, &r))
            SendUnrelated(connection, r, 10.0);
    }).Connect();
    auto start = Clock::now();
    const char* name = nullptr;
    EXPECT_EQ(VelmoraLib_GetName(kDevice, &name), VELMORALIB_ERR_TIMEOUT);
    // The peer would go on for 10 s. Without a bound on the whole wait, frames that keep arriving
    // would keep the request alive all that time.
    EXPECT_LT(SecondsSince(start), 3.5) << "a request ends within 3 s";
}

// Sends a frame one byte every 400 ms (no gap long enough to drop it), until the library
// closes the connection.
void Trickle(int connection, const std::vector<uint8_t>& frame)
{
    for (uint8_t byte : frame)
    {
        // 400 ms stays below the 500 ms a frame may pause, so the gap rule does not apply and just
        // the bound on the whole wait can end this. As in SendUnrelated, readable means closed.
        if (LoopbackPeer::WaitReadable(connection, 400))
            return;
        LoopbackPeer::Send(connection, {byte});
    }
}

TEST_F(TcpLimitTest, TricklingFrameIsDropped)
{
    LoopbackPeer& peer = Peer([](LoopbackPeer& p, int connection) {
        Request r;
        if (!p.ReadRequest(connection, &r))
            return;
        Trickle(connection, r.Answer(kDevice, 1));
    });
    ASSERT_EQ(peer.Connect(), VELMORALIB_OK);
    auto start = Clock::now();
    EXPECT_EQ(VelmoraLib_FactoryDefault(kDevice), VELMORALIB_ERR_TIMEOUT);
    EXPECT_LT(SecondsSince(start), 3.5) << "the whole answer would take 6 s";
    EXPECT_EQ(VelmoraLib_FactoryDefault(kDevice), VELMORALIB_ERR_CONNECTION);
}

// Unrelated frames for two seconds, then a frame that trickles: the frame gets only what
// is left of the request's 3 s, not 3 s of its own.
TEST_F(TcpLimitTest, TricklingFrameLateInTheWaitEndsWithTheWait)
{
    Peer([](LoopbackPeer& p, int connection) {
        Request r;
        if (!p.ReadRequest(connection, &r))
            return;
        // Two of the request's 3 s are used up when the frame begins, which leaves it about one.
        // The result false means that the library had already closed the connection, and then
        // there is nobody to trickle to.
        if (SendUnrelated(connection, r, 2.0))
            Trickle(connection, r.Answer(kDevice, 1));
    }).Connect();
    auto start = Clock::now();
    EXPECT_EQ(VelmoraLib_FactoryDefault(kDevice), VELMORALIB_ERR_TIMEOUT);
    EXPECT_LT(SecondsSince(start), 3.8) << "a frame of its own 3 s would end near 5 s";
}

// A frame may pause inside for less than 500 ms, not more.
TEST_F(TcpSlowTest, PauseInsideAFrame)
{
    // One pause well below the limit of 500 ms and one well above, so that a slow machine does not
    // turn one case into the other.
    const struct
    {
        int pauseMs;
        int result;
    } cases[] = {{300, VELMORALIB_OK}, {800, VELMORALIB_ERR_TIMEOUT}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pauseMs);
        Peer([&c](LoopbackPeer& p, int connection) {
            Request r;
            if (!p.ReadRequest(connection, &r))
                return;
            auto frame = r.Answer(kDevice, 1, {1, 2, 3, 4});
            LoopbackPeer::Send(connection, {frame.begin(), frame.begin() + 8});
            // With the pause of 800 ms the library closes the connection first, and the script
            // ends without sending the rest. With 300 ms this runs out quietly and the frame is
            // completed.
            if (LoopbackPeer::WaitReadable(connection, c.pauseMs))
                return;
            LoopbackPeer::Send(connection, {frame.begin() + 8, frame.end()});
            LoopbackPeer::WaitForClose(connection);
        }).Connect();
        uint32_t seconds = 0;
        EXPECT_EQ(VelmoraLib_GetPowerUpTime(kDevice, &seconds), c.result);
        if (c.result == VELMORALIB_OK)
        {
            EXPECT_EQ(seconds, 0x01020304u);
        }
        // Drops the connection of this case, so that the next request goes to the next peer alone.
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    }
}

TEST_F(TcpSlowTest, SearchAsksEveryConnectionOnce)
{
    LoopbackPeer& first = Device(0x11);
    LoopbackPeer& second = Device(0x22);
    SearchResult* found = nullptr;
    ASSERT_EQ(VelmoraLib_Search(&found), VELMORALIB_OK);
    ASSERT_EQ(found->count, 2u);
    // Compared as a set, because the order in which two connections answer is not fixed.
    EXPECT_EQ(std::set<DeviceId>(found->ids, found->ids + 2), (std::set<DeviceId>{0x11, 0x22}));
    // The first pass closes both connections. The second finds them closed already and simply
    // reads what that peer recorded.
    for (LoopbackPeer* peer : {&first, &second})
    {
        auto requests = RequestsSeenBy(*peer);
        ASSERT_EQ(requests.size(), 1u) << "one round in TCP mode";
        EXPECT_EQ(requests[0].Operation(), VELMORALIB_OP_SEARCH);
        EXPECT_EQ(requests[0].Id(), 0u);
        EXPECT_EQ(requests[0].Attribute(), 0);
        EXPECT_EQ(requests[0].PayloadLength(), 0);
    }
}

TEST_F(TcpSlowTest, OneFailingConnectionLeavesTheOthers)
{
    // An empty script ends at once and so closes its connection without reading anything.
    LoopbackPeer& leaving = Peer([](LoopbackPeer&, int) {});
    ASSERT_EQ(leaving.Connect(), VELMORALIB_OK);
    Device(0x22);
    // Makes sure that the connection is closed before the next call. The library has not noticed
    // yet and must find out while it serves the other device.
    leaving.Finish();
    const char* name = nullptr;
    EXPECT_EQ(VelmoraLib_GetName(0x22, &name), VELMORALIB_OK);
    SearchResult* found = nullptr;
    ASSERT_EQ(VelmoraLib_Search(&found), VELMORALIB_OK);
    ASSERT_EQ(found->count, 1u);
    EXPECT_EQ(found->ids[0], 0x22u);
}

// Nothing accepts and the listen queue is full, so the connection attempt hangs.
TEST(TcpConnectLimit, HangingConnectGivesUpAfterTenSeconds)
{
    VelmoraLib_Init();
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int port = BindToLoopback(listener);
    // With a backlog of 0 the queue has room for a single connection on Linux. The filler takes
    // that place and is never accepted, so the library's attempt gets neither an answer nor a
    // refusal.
    listen(listener, 0);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto start = Clock::now();
    EXPECT_EQ(VelmoraLib_Connect(loopback, port), VELMORALIB_ERR_CONNECTION);
    double waited = SecondsSince(start);
    // The bounds leave a second below the limit of ten and two above it, which tells giving up on
    // time both from an immediate refusal and from the system's own, much longer time-out.
    EXPECT_GT(waited, 9.0);
    EXPECT_LT(waited, 12.0);
    EXPECT_EQ(VelmoraLib_FactoryDefault(kDevice), VELMORALIB_ERR_CONNECTION);
    close(filler);
    close(listener);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
}

}  // namespace
