// The simulated converters, driven as a black box over loopback with hand-built frames.
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace simtest;

namespace {

// The third byte of a request, repeated in its answer.
enum Op : std::uint8_t
{
    kVerify = 1,
    kGet = 2,
    kSet = 3,
    kSearch = 4
};
// The byte at offset 11 of an answer. None of these is 0, which leaves 0 free for AskStatus to
// mean "no answer".
enum Status : std::uint8_t
{
    kSuccess = 1,
    kFailed = 2,
    kPasswordRequired = 3
};

// UDP on loopback only, on a port the system picks.
std::vector<std::string> OverUdp(std::vector<std::string> arguments)
{
    // Put in front, so the test's own options follow. The port the system picked is read back
    // through sim.UdpPort().
    arguments.insert(arguments.begin(), {"--udp-bind", "127.0.0.1", "--udp-port", "0"});
    return arguments;
}

// With port 0 the system picks the listeners' ports, and a test looks up the one for its device
// with sim.TcpPort(id).
std::vector<std::string> OverTcp(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"--no-udp", "--tcp-port", "0"});
    return arguments;
}

// Returns 0 when nothing readable arrives within AskUdp's second, so comparing with 0 is how the
// tests state that a device kept silent.
std::uint8_t AskStatus(const SimProcess& sim, std::uint8_t op, std::uint32_t id, std::uint8_t attribute,
                       const Bytes& payload = {})
{
    std::optional<Answer> answer = AskUdp(sim, RequestFrame(op, id, attribute, payload));
    return answer ? answer->status : 0;
}

// Reads a 4-byte value, most significant byte first. A missing answer or another width gives
// 0xffffffff, which fails the tests that set an upper limit on the power-up time.
std::uint32_t AskNumber(const SimProcess& sim, std::uint32_t id, std::uint8_t attribute)
{
    std::optional<Answer> answer = AskUdp(sim, RequestFrame(kGet, id, attribute));
    if (!answer || answer->payload.size() != 4)
        return 0xffffffff;
    const Bytes& p = answer->payload;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Two lower-case digits a byte, the form the state file and the request log use: 0x1f, 0x90
// becomes "1f90".
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes)
        text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

// Both frames are written out as bytes instead of built with RequestFrame, so a mistake shared by
// the harness's own building and parsing cannot hide here. The answer is the 15-byte header with
// status 1 and length 4, then "abc" and its NUL.
TEST(Simulator, AnswersOverTcpWithTheExactResponseFrame)
{
    SimProcess sim(OverTcp({"--device", "42:name=abc"}));
    TcpPeer peer(sim.TcpPort(42));
    peer.Send({0x16, 0x98, 0x02, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x2a, 0x06, 0x00, 0x00});
    Bytes expected{0x17, 0x99, 0x02, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00,
                   0x2a, 0x01, 0x06, 0x00, 0x04, 0x61, 0x62, 0x63, 0x00};
    // Collecting for the whole window also catches bytes sent after the expected frame.
    EXPECT_EQ(peer.ReceiveFor(300), expected);
}

TEST(Simulator, GetAnswersEveryAttributeWithItsWidth)
{
    SimProcess sim(OverUdp({"--device", "7:model=VS-9"}));
    // Attribute 18 is 262 bytes wide: 2 count bytes and two entries of 130. Attribute 4 is 4 wide
    // because the model given above has four characters and is sent without a NUL.
    struct Case
    {
        std::uint8_t attribute;
        std::size_t width;
    };
    // Default server list: 2 entries; default connection list: 1 entry.
    const Case readable[] = {{3, 4},  {4, 4},  {7, 4},  {8, 1},  {10, 6},   {11, 1}, {12, 4}, {13, 4},
                             {14, 4}, {15, 4}, {16, 1}, {17, 2}, {18, 262}, {19, 8}, {20, 8}, {21, 7},
                             {22, 1}, {23, 1}, {24, 1}, {25, 1}, {26, 1},   {27, 4}, {28, 4}, {29, 4}};
    for (const Case& c : readable)
    {
        std::optional<Answer> answer = AskUdp(sim, RequestFrame(kGet, 7, c.attribute));
        // ASSERT leaves the test here, so the lines below do not read an empty optional.
        ASSERT_TRUE(answer) << "attribute " << int(c.attribute);
        EXPECT_EQ(answer->status, kSuccess) << "attribute " << int(c.attribute);
        EXPECT_EQ(answer->length, c.width) << "attribute " << int(c.attribute);
        EXPECT_EQ(answer->payload.size(), c.width) << "attribute " << int(c.attribute);
        EXPECT_EQ(answer->attribute, c.attribute);
    }
    EXPECT_EQ(AskUdp(sim, RequestFrame(kGet, 7, 4))->payload, (Bytes{'V', 'S', '-', '9'}));
    // Among these are attributes that take part in other operations but cannot be read: 0 carries
    // the password to verify, 1 restarts, 2 restores the start values and 9 sets the password.
    for (std::uint8_t attribute : {0, 1, 2, 5, 9, 30, 255})
    {
        std::optional<Answer> answer = AskUdp(sim, RequestFrame(kGet, 7, attribute));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, kFailed) << "attribute " << int(attribute);
        EXPECT_EQ(answer->length, 0);
    }
    EXPECT_EQ(AskStatus(sim, kGet, 7, 6, {0}), kFailed) << "a get carries no payload";
    EXPECT_EQ(AskStatus(sim, 9, 7, 6), kFailed) << "unknown operation";
}

// Sends each row to the same device in order, so later rows meet the values that earlier ones
// stored. A refused row must leave the last accepted value in place, which the second half checks
// against both the state file and a get.
TEST(Simulator, SetChecksRangesAndLengthsAndStoresWhatItAccepts)
{
    SimProcess sim(OverUdp({"--device", "42"}));
    struct Case
    {
        std::uint8_t attribute;
        Bytes payload;
        std::uint8_t status;
    };
    // Eleven entries are accepted. Twelve are sent in TcpConnectionIsClosedOnAnUnreadableStream,
    // where they cost the connection.
    Bytes servers11 = ServerListPayload(11);
    Bytes countTwoOneEntry = ServerListPayload(1);
    // The low byte of the count now says 2 while one entry follows, so count and payload size
    // disagree.
    countTwoOneEntry[1] = 2;
    const Case cases[] = {
        {6, Text("abc"), kSuccess},
        {6, {'a', 'b', 'c'}, kFailed},
        {6, {}, kFailed},
        {9, Text("new"), kSuccess},
        {9, {'x'}, kFailed},
        {10, {1, 2, 3, 4, 5, 6}, kSuccess},
        {10, {1, 2, 3, 4, 5}, kFailed},
        {11, {1}, kSuccess},
        {11, {2}, kFailed},
        {12, {10, 0, 0, 9}, kSuccess},
        {12, {10, 0, 0}, kFailed},
        {13, {255, 0, 0, 0}, kSuccess},
        {14, {10, 0, 0, 1}, kSuccess},
        {15, {10, 0, 0, 2}, kSuccess},
        {16, {4}, kSuccess},
        {16, {5}, kFailed},
        {16, {}, kFailed},
        {16, {1, 0}, kFailed},
        {17, {0xff, 0xff}, kSuccess},
        {17, {1}, kFailed},
        {18, servers11, kSuccess},
        {18, countTwoOneEntry, kFailed},
        {18, {0, 0}, kFailed},
        {18, {0}, kFailed},
        {18, {}, kSuccess},
        {19, {0, 1, 0, 2, 10, 0, 0, 3}, kSuccess},
        {19, {0, 1, 0, 2, 10, 0, 0}, kFailed},
        {20, {0, 1, 0, 2, 239, 1, 1, 1}, kSuccess},
        {22, {15}, kSuccess},
        {22, {16}, kFailed},
        {23, {3}, kSuccess},
        {23, {4}, kFailed},
        {24, {2}, kSuccess},
        {24, {3}, kFailed},
        {25, {4}, kSuccess},
        {25, {5}, kFailed},
        {26, {2}, kSuccess},
        {26, {3}, kFailed},
        {29, {0, 100, 2, 0}, kSuccess},
        {29, {0, 100, 2}, kFailed},
        {8, {2}, kFailed},
        // Read-only and unused attributes.
        {3, {0, 0, 0, 0}, kFailed},
        {4, Text("x"), kFailed},
        {7, {0, 0, 1, 0}, kFailed},
        {21, {0}, kFailed},
        {27, {0, 0, 0, 0}, kFailed},
        {28, {0, 0, 0, 0}, kFailed},
        {0, Text("admin"), kFailed},
        {5, {}, kFailed},
        {30, {}, kFailed},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(AskStatus(sim, kSet, 42, c.attribute, c.payload), c.status)
            << "attribute " << int(c.attribute) << " payload " << Hex(c.payload);
    }
    // The last accepted value of each attribute is what a get returns and the state file shows.
    std::map<std::uint8_t, Bytes> stored;
    // A later accepted row overwrites an earlier one for the same attribute. Attribute 18 thus
    // ends with the empty payload, not the eleven servers, and its state line ends in "hex=".
    for (const Case& c : cases)
        if (c.status == kSuccess)
            stored[c.attribute] = c.payload;
    for (const auto& [attribute, payload] : stored)
    {
        std::string line = "id=42 attr=" + std::to_string(attribute) + " hex=" + Hex(payload);
        // The file is read once, without waiting: an accepted value must be in it by the time the
        // answers have come. The newline keeps a longer value with the same beginning from
        // matching.
        EXPECT_NE(sim.State().find(line + "\n"), std::string::npos) << line;
        if (attribute == 9)
            continue;  // the password is never read back
        std::optional<Answer> answer = AskUdp(sim, RequestFrame(kGet, 42, attribute));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->payload, payload) << "attribute " << int(attribute);
    }
    EXPECT_EQ(AskStatus(sim, kGet, 42, 9), kFailed);
}

// Follows one protected device through refusal, verification, writing and restart. Device 8 has no
// password and runs alongside to show that protection, verification and restart belong to a single
// device.
TEST(Simulator, ProtectedDeviceRefusesWritesUntilThePasswordIsVerified)
{
    SimProcess sim(OverUdp({"--device", "7:password=secret", "--device", "8"}));
    EXPECT_EQ(AskStatus(sim, kSet, 7, 6, Text("x")), kPasswordRequired);
    // Restoring the start values counts as a write too and is refused the same way.
    EXPECT_EQ(AskStatus(sim, kSet, 7, 2), kPasswordRequired);
    EXPECT_EQ(AskStatus(sim, kGet, 7, 6), kSuccess) << "reading needs no password";
    EXPECT_EQ(AskStatus(sim, kSet, 8, 6, Text("x")), kSuccess) << "the other device is not protected";

    EXPECT_EQ(AskStatus(sim, kVerify, 7, 0, Text("wrong")), kFailed);
    EXPECT_EQ(AskStatus(sim, kVerify, 7, 0, {'s', 'e', 'c', 'r', 'e', 't'}), kFailed) << "the NUL belongs to it";
    EXPECT_EQ(AskStatus(sim, kVerify, 7, 1, Text("secret")), kFailed) << "verification is attribute 0";
    // The three failed attempts above must not have opened the device.
    EXPECT_EQ(AskStatus(sim, kSet, 7, 6, Text("x")), kPasswordRequired);
    EXPECT_EQ(AskStatus(sim, kVerify, 7, 0, Text("secret")), kSuccess);
    EXPECT_TRUE(sim.WaitForStateLine("id=7 verified=1"));
    EXPECT_EQ(AskStatus(sim, kSet, 7, 6, Text("x")), kSuccess);
    EXPECT_EQ(AskStatus(sim, kSet, 8, 6, Text("y")), kSuccess);

    // A reset is not answered; the restarted device has forgotten the verification.
    UdpPeer peer;
    // Sent through a peer of its own instead of AskStatus, which would return 0 just the same but
    // wait a full second.
    peer.SendTo("127.0.0.1", sim.UdpPort(), RequestFrame(kSet, 7, 1));
    EXPECT_FALSE(peer.ReceiveOne(300));
    EXPECT_TRUE(sim.WaitForStateLine("id=7 reset=1"));
    EXPECT_TRUE(sim.WaitForStateLine("id=7 verified=0"));
    // The limit of 1 leaves room for a second passing between the restart and this question.
    EXPECT_LE(AskNumber(sim, 7, 3), 1u) << "power-up time counts from zero again";
    // The restart clears the verification but not the protection.
    EXPECT_EQ(AskStatus(sim, kSet, 7, 6, Text("z")), kPasswordRequired);
    EXPECT_EQ(AskStatus(sim, kSet, 7, 1), kPasswordRequired) << "nor may anyone restart it";
    // The refused restart must not be counted, so the number is still 1 and not 2.
    EXPECT_TRUE(sim.WaitForStateLine("id=7 reset=1"));
    // A simulated device starts with more than an hour on its clock, so a small value would mean
    // that it restarted as well.
    EXPECT_GT(AskNumber(sim, 8, 3), 3600u) << "the other device did not restart";
}

// The password is set while the device is still open, then protection is switched on with
// attribute 8. The restart in the middle separates the writer who may go on from a newcomer who
// has to verify.
TEST(Simulator, NewPasswordAndProtectionTakeEffect)
{
    SimProcess sim(OverUdp({"--device", "9"}));
    EXPECT_EQ(AskStatus(sim, kSet, 9, 9, Text("fresh")), kSuccess);
    EXPECT_EQ(AskStatus(sim, kSet, 9, 8, {1}), kSuccess);
    EXPECT_EQ(AskStatus(sim, kSet, 9, 6, Text("same commit")), kSuccess)
        << "whoever switched protection on may go on writing until the restart";
    UdpPeer peer;
    peer.SendTo("127.0.0.1", sim.UdpPort(), RequestFrame(kSet, 9, 1));
    EXPECT_TRUE(sim.WaitForStateLine("id=9 reset=1"));
    // Protection set at run time outlasts the restart, and so does the new password: the two
    // checks below refuse "admin" and take "fresh".
    EXPECT_EQ(AskStatus(sim, kSet, 9, 6, Text("later")), kPasswordRequired);
    EXPECT_EQ(AskStatus(sim, kVerify, 9, 0, Text("admin")), kFailed);
    EXPECT_EQ(AskStatus(sim, kVerify, 9, 0, Text("fresh")), kSuccess);
}

TEST(Simulator, FactoryDefaultRestoresTheStartValues)
{
    SimProcess sim(OverUdp({"--device", "5:name=shelf,ip=10.1.2.3"}));
    EXPECT_EQ(AskStatus(sim, kSet, 5, 6, Text("renamed")), kSuccess);
    EXPECT_EQ(AskStatus(sim, kSet, 5, 12, {10, 9, 9, 9}), kSuccess);
    // Tried before the valid command, while the changed values are still in place.
    EXPECT_EQ(AskStatus(sim, kSet, 5, 2, {0}), kFailed) << "a command carries no payload";
    EXPECT_EQ(AskStatus(sim, kSet, 5, 2), kSuccess);
    EXPECT_EQ(AskUdp(sim, RequestFrame(kGet, 5, 6))->payload, Text("shelf"));
    EXPECT_EQ(AskUdp(sim, RequestFrame(kGet, 5, 12))->payload, (Bytes{10, 1, 2, 3}));
    EXPECT_TRUE(sim.WaitForStateLine("id=5 factory=1"));
    // Restoring the values is not a restart, so the restart counter stays at 0.
    EXPECT_TRUE(sim.WaitForStateLine("id=5 reset=0"));
}

TEST(Simulator, SearchIsAnsweredByEveryDeviceNotListed)
{
    SimProcess sim(OverUdp({"--device", "5", "--device", "6", "--device", "7"}));
    UdpPeer peer;
    // Collects the IDs that answer within 300 ms. A multiset keeps duplicates, so a device that
    // answered twice would make the comparison fail.
    auto answeringIds = [&](const Bytes& request) {
        peer.SendTo("127.0.0.1", sim.UdpPort(), request);
        std::multiset<std::uint32_t> ids;
        for (const Bytes& datagram : peer.ReceiveFor(300))
        {
            std::optional<Answer> answer = ParseAnswer(datagram);
            EXPECT_TRUE(answer);
            // An ASSERT returns without a value and cannot be used in a lambda that returns one,
            // so a bad frame is recorded above and then skipped.
            if (!answer)
                continue;
            // A search answer is the bare header without a payload.
            EXPECT_EQ(datagram.size(), 15u);
            EXPECT_EQ(answer->operation, kSearch);
            EXPECT_EQ(answer->sequence, kSequence);
            EXPECT_EQ(answer->status, kSuccess);
            EXPECT_EQ(answer->length, 0);
            ids.insert(answer->id);
        }
        return ids;
    };
    EXPECT_EQ(answeringIds(RequestFrame(kSearch, 0, 0)), (std::multiset<std::uint32_t>{5, 6, 7}));
    // The payload is a list of 4-byte IDs that should keep silent. With 6 listed, only 5 and 7
    // answer; with all three listed, nobody does.
    EXPECT_EQ(answeringIds(RequestFrame(kSearch, 0, 0, {0, 0, 0, 6})), (std::multiset<std::uint32_t>{5, 7}));
    EXPECT_EQ(answeringIds(RequestFrame(kSearch, 0, 0, {0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7})),
              std::multiset<std::uint32_t>{});
    EXPECT_EQ(answeringIds(RequestFrame(kSearch, 6, 0)), std::multiset<std::uint32_t>{})
        << "a search request carries device ID 0";
    EXPECT_EQ(answeringIds(RequestFrame(kGet, 99, 6)), std::multiset<std::uint32_t>{}) << "no such device";
    // A datagram shorter than the payload it announces is not a request.
    Bytes truncated = RequestFrame(kSet, 5, 6, Text("abc"));
    // The header still announces the 4 bytes of "abc" and its NUL, but only 3 follow.
    truncated.pop_back();
    EXPECT_EQ(answeringIds(truncated), std::multiset<std::uint32_t>{});
}

// The answers come in a burst, which is what the large receive buffer in UdpPeer is for. The last
// check uses a hardware address that ends in the device's ID: 100999 is 0x018a87.
TEST(Simulator, AThousandDevicesAllAnswerOneSearch)
{
    SimProcess sim(OverUdp({"--devices", "1000", "--first-id", "100000"}));
    UdpPeer peer;
    peer.SendTo("127.0.0.1", sim.UdpPort(), RequestFrame(kSearch, 0, 0));
    std::set<std::uint32_t> ids;
    for (const Bytes& datagram : peer.ReceiveFor(1500))
        ids.insert(ParseAnswer(datagram)->id);
    // A thousand different IDs with 100000 as the lowest and 100999 as the highest leave no gap
    // and no stranger among them.
    ASSERT_EQ(ids.size(), 1000u);
    EXPECT_EQ(*ids.begin(), 100000u);
    EXPECT_EQ(*ids.rbegin(), 100999u);
    // Each keeps its own values.
    EXPECT_EQ(AskUdp(sim, RequestFrame(kGet, 100999, 10))->payload, (Bytes{0x02, 0x56, 0x4d, 0x01, 0x8a, 0x87}));
}

// Uses two connections to one device at once. Each must keep its own half-read input, while the
// values belong to the device: what the first connection writes, the second reads.
TEST(Simulator, TcpConnectionServesItsOwnDeviceFrameByFrame)
{
    SimProcess sim(OverTcp({"--device", "42", "--device", "43"}));
    ASSERT_EQ(sim.TcpListeners(), 2u);
    TcpPeer first(sim.TcpPort(42));
    TcpPeer second(sim.TcpPort(42));

    // A request dribbled in byte by byte is answered once it is whole.
    Bytes request = RequestFrame(kSet, 42, 6, Text("dribbled"));
    for (std::uint8_t byte : request)
    {
        first.Send({byte});
        // The pause makes it likely that the bytes reach the simulator in separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::optional<Answer> answer = first.ReceiveAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, kSuccess);

    // Two requests in one write: two answers, in order.
    Bytes two = RequestFrame(kGet, 42, 6);
    // A search carries ID 0 even here, and the device behind the connection answers it with its
    // own ID, 42.
    Bytes search = RequestFrame(kSearch, 0, 0);
    two.insert(two.end(), search.begin(), search.end());
    second.Send(two);
    // ReceiveAnswer takes just the first frame from the socket, so the second is still there for
    // the next call.
    answer = second.ReceiveAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, Text("dribbled"));
    answer = second.ReceiveAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->operation, kSearch);
    EXPECT_EQ(answer->id, 42u);

    // Another device's ID is not this connection's business.
    first.Send(RequestFrame(kGet, 43, 6));
    // The request is dropped without an answer, although device 43 exists and has a listener of
    // its own.
    EXPECT_TRUE(first.ReceiveFor(200).empty());
}

// After a frame that is too long or starts with the wrong bytes, there is no telling where the
// next one begins. The device therefore gives no answer and closes, but only that connection.
TEST(Simulator, TcpConnectionIsClosedOnAnUnreadableStream)
{
    SimProcess sim(OverTcp({"--device", "42"}));
    Bytes tooLong = RequestFrame(kSet, 42, 18, ServerListPayload(12));  // 1562 payload bytes
    Bytes badMagic = RequestFrame(kGet, 42, 6);
    // 0x99 is the second byte of an answer; a request has 0x98 there.
    badMagic[1] = 0x99;
    for (const Bytes& request : {tooLong, badMagic})
    {
        TcpPeer peer(sim.TcpPort(42));
        peer.Send(request);
        bool closed = false;
        EXPECT_TRUE(peer.ReceiveFor(1000, &closed).empty());
        EXPECT_TRUE(closed);
    }
    TcpPeer peer(sim.TcpPort(42));
    peer.Send(RequestFrame(kGet, 42, 3));
    EXPECT_TRUE(peer.ReceiveAnswer()) << "the device still serves new connections";
}

TEST(Simulator, StopsCleanlyOnInterrupt)
{
    SimProcess sim(OverUdp({"--device", "1"}));
    // Stop clears the process ID, so the destructor does not send SIGTERM or check the exit code
    // again.
    EXPECT_EQ(sim.Stop(SIGINT), 0);
}

TEST(Simulator, RefusesABadCommandLine)
{
    // Some rows sit just past a limit: 4294967296 is one more than 32 bits hold, 65536 does not
    // fit a 2-byte length field, and two devices from port 65535 on would need port 65536. "7" is
    // half a byte of hex and "0g" is no hex at all.
    const std::vector<std::string> bad[] = {
        {"--fault", "nonsense:1"},
        {"--fault", "silent:99:6", "--device", "1"},
        {"--fault", "overcount:1:6", "--device", "1"},
        {"--fault", "status:1:6", "--device", "1"},
        {"--device", "4294967296"},
        {"--device", "5", "--device", "5"},
        {"--device", "5:colour=red"},
        {"--device", "5:mode=5"},
        {"--device", "5:mac=02-56-4d-00-00"},
        {"--udp-port", "70000"},
        {"--tcp-port", "65535", "--devices", "2"},
        {"--devices"},
        {"--fault", "raw:1:16:7", "--device", "1"},
        {"--fault", "raw:1:16:0g", "--device", "1"},
        {"--fault", "raw:1:all:07", "--device", "1"},
        {"--fault", "raw:1:16", "--device", "1"},
        {"--fault", "length-field:1:6", "--device", "1"},
        {"--fault", "length-field:1:6:65536", "--device", "1"},
        {"--fault", "wrong-id:1", "--device", "1"},
        {"--fault", "tcp-reset:1:6:1", "--device", "1"},
        {"--fault", "reboot:1", "--device", "1"},
        {"--fault", "reboot:1:600001", "--device", "1"},
        {"--fault", "reset-drops:1:6", "--device", "1"},
        {"--fault", "not-kept:2:6", "--device", "1"},
        {"--fault", "lost-answer:1", "--device", "1"},
        {"--fault", "after-reset:", "--device", "1"},
        {"--fault", "after-reset:silent:1", "--device", "1"},
        {"--fault", "after-reset:silent:2:6", "--device", "1"},
    };
    for (const std::vector<std::string>& arguments : bad)
    {
        // Bounded, in case a bad line were taken and the simulator started serving.
        std::string command = "timeout 10 " + std::string(VELMORA_SIM_PATH) + " --no-udp";
        // The quotes keep the shell from splitting or expanding an argument, so a row must not
        // contain a single quote itself.
        for (const std::string& argument : arguments)
            command += " '" + argument + "'";
        // system returns a wait status, which has to be unpacked before it is compared. If the
        // time limit is reached, timeout exits with 124, which is not taken for a refusal.
        int status = std::system((command + " >/dev/null 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << command;
    }
}

// Faults: each row starts a simulator with one fault, sends one request and judges what
// arrived within the window.
struct FaultCase
{
    // Becomes part of the test's name once other characters than letters and digits are replaced,
    // so it must stay unique after that.
    const char* name;
    // Each entry is passed with a --fault option of its own.
    std::vector<std::string> faults;
    // Chooses the transport. Over UDP each datagram counts as a frame as it came; over TCP the
    // stream is cut by SplitFrames.
    bool tcp;
    Bytes request;
    // The full time is waited in every row, so answers beyond the expected number are seen as
    // well.
    int windowMs;
    int wholeFrames;                    // how many arrive; -1: left to `judgeAll`
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*judgeFirst)(const Answer&);  // when given: the first frame
    // Gets the raw stream besides the frames, because an incomplete frame shows up only there. For
    // UDP rows the stream is empty.
    void (*judgeAll)(const Bytes& request, const std::vector<Bytes>& frames, const Bytes& tcpStream);
};

void JudgeFlood(const Bytes& request, const std::vector<Bytes>& frames, const Bytes&)
{
    // Plenty of frames, and exactly one of them answers the request; over TCP, after a search,
    // exactly one passes for a search answer.
    EXPECT_GT(frames.size(), 20u);
    // The upper limit catches a flood that runs away; the two limits are wide enough not to depend
    // on the machine's speed.
    EXPECT_LT(frames.size(), 2000u);
    int matching = 0;
    for (const Bytes& frame : frames)
    {
        std::optional<Answer> answer = ParseAnswer(frame);
        bool search = request[2] == kSearch;
        // Offset 2 of the request is its operation and offset 11 its attribute. After a search, ID
        // and attribute are not compared, since any device may answer one.
        if (answer && answer->operation == request[2] && answer->sequence == kSequence && answer->status == kSuccess &&
            (search || (answer->id == 5 && answer->attribute == request[11])))
            ++matching;
    }
    EXPECT_EQ(matching, 1);
}

// Each row is judged against devices 5 and 6, started by FaultTest, and the requests go to 5 or to
// all. Rows whose fault names another attribute or device check that it stays within its bounds.
const FaultCase kFaultCases[] = {
    {"silent attribute", {"silent:5:6"}, false, RequestFrame(kGet, 5, 6), 300, 0, nullptr, nullptr},
    {"silent leaves others", {"silent:5:6"}, false, RequestFrame(kGet, 5, 4), 300, 1, nullptr, nullptr},
    {"silent search", {"silent:*:search"}, false, RequestFrame(kSearch, 0, 0), 300, 0, nullptr, nullptr},
    {"wrong sequence",
     {"wrong-seq:5:6"},
     false,
     RequestFrame(kGet, 5, 6),
     300,
     1,
     [](const Answer& answer) {
         EXPECT_NE(answer.sequence, kSequence);
         EXPECT_EQ(answer.status, kSuccess);
     },
     nullptr},
    {"status 7",
     {"status:*:6:7"},
     false,
     RequestFrame(kGet, 5, 6),
     300,
     1,
     [](const Answer& answer) {
         EXPECT_EQ(answer.status, 7);
         // An answer with a failure status carries no value.
         EXPECT_EQ(answer.length, 0);
         EXPECT_EQ(answer.sequence, kSequence);
     },
     nullptr},
    {"bad length",
     {"bad-length:5:7"},
     false,
     RequestFrame(kGet, 5, 7),
     300,
     1,
     [](const Answer& answer) {
         // Attribute 7 is normally 4 bytes wide. The length field agrees with the 3 bytes sent, so
         // the frame is whole and only the value is too short.
         EXPECT_EQ(answer.length, 3);
         EXPECT_EQ(answer.payload.size(), 3u);
     },
     nullptr},
    {"twice",
     {"twice:5"},
     false,
     RequestFrame(kGet, 5, 6),
     300,
     2,
     nullptr,
     [](const Bytes&, const std::vector<Bytes>& frames, const Bytes&) { EXPECT_EQ(frames[0], frames[1]); }},
    {"server list overcount",
     {"overcount:5:18"},
     false,
     RequestFrame(kGet, 5, 18),
     300,
     1,
     [](const Answer& answer) {
         // The size is that of the usual two entries, 262 bytes, while the count in front of them
         // says 3.
         EXPECT_EQ(answer.payload.size(), 2u + 2 * 130);
         EXPECT_EQ(answer.payload[0] << 8 | answer.payload[1], 3);
     },
     nullptr},
    {"connection list overcount",
     {"overcount:5:21:200"},
     false,
     RequestFrame(kGet, 5, 21),
     300,
     1,
     [](const Answer& answer) {
         // One entry is there as usual, 7 bytes with the count, but the count byte says the 200
         // given in the fault.
         EXPECT_EQ(answer.payload.size(), 7u);
         EXPECT_EQ(answer.payload[0], 200);
     },
     nullptr},
    {"frame too long",
     {"frame-too-long:5:6"},
     true,
     RequestFrame(kGet, 5, 6),
     300,
     1,
     [](const Answer& answer) {
         EXPECT_GT(answer.length, 1485);
         // The frame is oversized yet consistent: all the bytes it announces do arrive.
         EXPECT_EQ(answer.payload.size(), answer.length);
     },
     nullptr},
    {"tcp stall",
     {"tcp-stall:5"},
     true,
     RequestFrame(kGet, 5, 6),
     300,
     0,
     nullptr,
     [](const Bytes&, const std::vector<Bytes>&, const Bytes& stream) {
         // Ten bytes end inside the 15-byte header. SplitFrames returns nothing for them, which is
         // why the row expects 0 frames and looks at the stream.
         ASSERT_EQ(stream.size(), 10u);
         EXPECT_EQ(stream[0], 0x17);
         EXPECT_EQ(stream[1], 0x99);
     }},
    // Any raw value for one attribute, even one outside its range or of another width.
    {"raw working mode",
     {"raw:5:16:07"},
     true,
     RequestFrame(kGet, 5, 16),
     300,
     1,
     [](const Answer& answer) {
         // A set of attribute 16 refuses anything above 4, so 7 can only come from the fault.
         EXPECT_EQ(answer.status, kSuccess);
         EXPECT_EQ(answer.payload, Bytes{0x07});
     },
     nullptr},
    {"raw text",
     {"raw:5:6:4142ff"},
     false,
     RequestFrame(kGet, 5, 6),
     300,
     1,
     [](const Answer& answer) {
         // Neither ends in a NUL nor is plain ASCII, unlike any name sent by Text.
         EXPECT_EQ(answer.payload, (Bytes{0x41, 0x42, 0xff}));
     },
     nullptr},
    {"raw empty",
     {"raw:5:22:"},
     false,
     RequestFrame(kGet, 5, 22),
     300,
     1,
     [](const Answer& answer) {
         EXPECT_EQ(answer.status, kSuccess);
         EXPECT_EQ(answer.length, 0);
     },
     nullptr},
    {"raw leaves other attributes",
     {"raw:5:16:07"},
     false,
     RequestFrame(kGet, 5, 22),
     300,
     1,
     [](const Answer& answer) { EXPECT_EQ(answer.payload, Bytes{0x06}); },
     nullptr},
    {"raw leaves other devices",
     {"raw:6:16:07"},
     false,
     RequestFrame(kGet, 5, 16),
     300,
     1,
     [](const Answer& answer) { EXPECT_EQ(answer.payload, Bytes{0x00}); },
     nullptr},
    // Answers a device should never give: a length field that lies about the datagram, another
    // ID, a reset connection.
    {"length field says 2",
     {"length-field:5:6:2"},
     false,
     RequestFrame(kGet, 5, 6),
     300,
     1,
     [](const Answer& answer) {
         // The datagram still brings all 12 bytes of "Converter 5" and its NUL. This works over
         // UDP because datagrams are not cut by the length field.
         EXPECT_EQ(answer.length, 2);
         EXPECT_EQ(answer.payload, (Bytes{'C', 'o', 'n', 'v', 'e', 'r', 't', 'e', 'r', ' ', '5', 0}));
     },
     nullptr},
    {"wrong id",
     {"wrong-id:5:6"},
     false,
     RequestFrame(kGet, 5, 6),
     300,
     1,
     [](const Answer& answer) {
         // The ID in the answer is one higher than the one asked; sequence and attribute still
         // match, so only the ID gives the answer away.
         EXPECT_EQ(answer.id, 6u);
         EXPECT_EQ(answer.sequence, kSequence);
         EXPECT_EQ(answer.attribute, 6);
     },
     nullptr},
    {"tcp reset",
     {"tcp-reset:5:6"},
     true,
     RequestFrame(kGet, 5, 6),
     300,
     0,
     nullptr,
     [](const Bytes&, const std::vector<Bytes>&, const Bytes& stream) { EXPECT_TRUE(stream.empty()); }},
    {"flood", {"flood:150"}, false, RequestFrame(kGet, 5, 6), 400, -1, nullptr, JudgeFlood},
    {"flood over tcp", {"flood:100"}, true, RequestFrame(kSearch, 0, 0), 300, -1, nullptr, JudgeFlood},
};

class FaultTest : public testing::TestWithParam<FaultCase>
{
};

// Starts a new simulator for every row, so no fault or stored value leaks into the next. The frame
// count is checked before the judges run, which lets them index the frames they were promised.
TEST_P(FaultTest, ShapesTheAnswer)
{
    const FaultCase& c = GetParam();
    std::vector<std::string> arguments{"--device", "5", "--device", "6"};
    for (const std::string& fault : c.faults)
        arguments.insert(arguments.end(), {"--fault", fault});
    SimProcess sim(c.tcp ? OverTcp(arguments) : OverUdp(arguments));
    std::vector<Bytes> frames;
    Bytes stream;
    if (c.tcp)
    {
        TcpPeer peer(sim.TcpPort(5));
        peer.Send(c.request);
        stream = peer.ReceiveFor(c.windowMs);
        frames = SplitFrames(stream);
    }
    else
    {
        UdpPeer peer;
        peer.SendTo("127.0.0.1", sim.UdpPort(), c.request);
        frames = peer.ReceiveFor(c.windowMs);
    }
    if (c.wholeFrames >= 0)
    {
        // Leaves the test when the number is wrong; the judges below would otherwise read frames
        // that did not arrive.
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.wholeFrames));
    }
    if (c.judgeFirst)
    {
        std::optional<Answer> answer = ParseAnswer(frames.at(0));
        ASSERT_TRUE(answer);
        c.judgeFirst(*answer);
    }
    if (c.judgeAll)
        c.judgeAll(c.request, frames, stream);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "status 7" becomes
// "status_7".
INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& row) {
                             std::string name = row.param.name;
                             for (char& character : name)
                                 if (!std::isalnum(static_cast<unsigned char>(character)))
                                     character = '_';
                             return name;
                         });

TEST(SimulatorFaults, DelayHoldsTheAnswerBack)
{
    SimProcess sim(OverUdp({"--device", "5", "--fault", "delay:5:300"}));
    UdpPeer peer;
    // Taken before sending, so the measured time cannot come out shorter than the delay itself.
    auto start = std::chrono::steady_clock::now();
    peer.SendTo("127.0.0.1", sim.UdpPort(), RequestFrame(kGet, 5, 6));
    ASSERT_TRUE(peer.ReceiveOne(1000));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Ten milliseconds below the configured 300 allow for rounding of timers; the upper limit
    // leaves a slow machine 600 more.
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::milliseconds(900));
}

TEST(SimulatorFaults, RawValueIsAnsweredButNotStored)
{
    SimProcess sim(OverUdp({"--device", "5", "--fault", "raw:5:22:28"}));
    std::optional<Answer> answer = AskUdp(sim, RequestFrame(kGet, 5, 22));
    ASSERT_TRUE(answer);
    // The fault's value is hex: 28 is 40 in decimal. It lies above the 15 that a set of this
    // attribute accepts.
    EXPECT_EQ(answer->payload, Bytes{40});
    // The state file keeps the device's real value, 6 from the start.
    EXPECT_NE(sim.State().find("id=5 attr=22 hex=06\n"), std::string::npos);
    // A write is carried out as usual; the get still answers the raw value.
    EXPECT_EQ(AskStatus(sim, kSet, 5, 22, {12}), kSuccess);
    EXPECT_NE(sim.State().find("id=5 attr=22 hex=0c\n"), std::string::npos);
    EXPECT_EQ(AskUdp(sim, RequestFrame(kGet, 5, 22))->payload, Bytes{40});
}

TEST(Simulator, RequestLogRecordsEveryRequestInOrder)
{
    // The process ID in the name keeps test programs that run at the same time from writing to one
    // file.
    const std::string path = testing::TempDir() + "velmora-sim-requests-" + std::to_string(getpid());
    {
        // The inner block ends the simulator before the log is read, so nothing can still be on
        // its way to the file.
        SimProcess sim(OverUdp({"--device", "5", "--request-log", path}));
        EXPECT_EQ(AskStatus(sim, kGet, 5, 6), kSuccess);
        EXPECT_EQ(AskStatus(sim, kSet, 5, 17, {0x1f, 0x90}), kSuccess);
        EXPECT_EQ(AskStatus(sim, kGet, 9, 6), 0) << "not answered, still logged";
    }
    std::ifstream log(path);
    std::stringstream content;
    content << log.rdbuf();
    // Compares the whole file, so an extra, missing or reordered line fails. A get has nothing
    // after "hex=", and a set shows its payload.
    EXPECT_EQ(content.str(), "id=5 op=2 attr=6 hex=\n"
                             "id=5 op=3 attr=17 hex=1f90\n"
                             "id=9 op=2 attr=6 hex=\n");
    std::remove(path.c_str());
}

// The fault answers 2, which is kFailed, and the state file must still show the name the device
// started with. The write to attribute 12 shows that the others work as usual.
TEST(SimulatorFaults, StatusFaultDoesNotCarryOutTheWrite)
{
    SimProcess sim(OverUdp({"--device", "5", "--fault", "status:5:6:2"}));
    EXPECT_EQ(AskStatus(sim, kSet, 5, 6, Text("changed")), kFailed);
    EXPECT_EQ(AskStatus(sim, kSet, 5, 12, {10, 0, 0, 1}), kSuccess);
    EXPECT_NE(sim.State().find("id=5 attr=6 hex=" + Hex(Text("Converter 5")) + "\n"), std::string::npos);
}

// The faults of a device that fails around its restart or forgets what it acknowledged.
TEST(SimulatorFaults, RebootKeepsTheDeviceSilentThenItAnswersWithWhatItStored)
{
    SimProcess sim(OverUdp({"--device", "5", "--device", "6", "--fault", "reboot:5:2500"}));
    ASSERT_EQ(AskStatus(sim, kSet, 5, 6, Text("rebooted")), kSuccess);
    UdpPeer peer;
    peer.SendTo("127.0.0.1", sim.UdpPort(), RequestFrame(kSet, 5, 1));
    ASSERT_TRUE(sim.WaitForStateLine("id=5 reset=1"));
    // Taken after the state line was seen, so it lies a little later than the restart itself.
    // Waiting 2600 ms from here is therefore past the 2500 ms of silence.
    const auto reset = std::chrono::steady_clock::now();
    // Uses up AskUdp's full second, and the search below 150 ms more, which still leaves the
    // device well inside its 2500 ms.
    EXPECT_EQ(AskStatus(sim, kGet, 5, 6), 0) << "silent while it restarts";
    // A search meanwhile is answered by the other device only.
    peer.SendTo("127.0.0.1", sim.UdpPort(), RequestFrame(kSearch, 0, 0));
    std::vector<Bytes> answers = peer.ReceiveFor(150);
    // The reset sent through this peer gets no answer, so the only datagram that can be waiting is
    // the one to the search.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(ParseAnswer(answers[0])->id, 6u);
    std::this_thread::sleep_until(reset + std::chrono::milliseconds(2600));
    std::optional<Answer> answer = AskUdp(sim, RequestFrame(kGet, 5, 6));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, Text("rebooted"));
    // About 2.6 seconds have gone by since the restart; the limit of 3 is far below the clock a
    // device starts with.
    EXPECT_LE(AskNumber(sim, 5, 3), 3u) << "power-up time counts from the restart";
    // Without a reset first, the fault does nothing.
    EXPECT_EQ(AskStatus(sim, kGet, 6, 6), kSuccess);
}

// A fault after the restart only: the device answers as usual until its reset, then not
// that attribute; another device is not touched.
TEST(SimulatorFaults, AfterResetTakesEffectOnceTheDeviceHasRestarted)
{
    // The part after "after-reset:" is itself a fault. Its `*` covers both devices, but it takes
    // hold of each one only when that device restarts.
    SimProcess sim(OverUdp({"--device", "5", "--device", "6", "--fault", "after-reset:silent:*:6"}));
    EXPECT_EQ(AskStatus(sim, kGet, 5, 6), kSuccess);
    EXPECT_EQ(AskStatus(sim, kSet, 5, 6, Text("before")), kSuccess) << "written as usual";
    UdpPeer peer;
    peer.SendTo("127.0.0.1", sim.UdpPort(), RequestFrame(kSet, 5, 1));
    ASSERT_TRUE(sim.WaitForStateLine("id=5 reset=1"));
    // The write before the reset was acknowledged, so the silence comes from the fault and not
    // from a device that had stopped working.
    EXPECT_EQ(AskStatus(sim, kGet, 5, 6), 0) << "silent once restarted";
    EXPECT_EQ(AskStatus(sim, kGet, 5, 12), kSuccess) << "only the attribute named";
    EXPECT_EQ(AskStatus(sim, kGet, 6, 6), kSuccess) << "a device not restarted";
}

TEST(SimulatorFaults, ResetDropsTcpConnectionsAndTheListenerStays)
{
    // The first round, without the fault, shows that a reset by itself leaves the connection open;
    // only then does a close in the second round prove anything.
    for (bool drops : {false, true})
    {
        SCOPED_TRACE(drops ? "reset-drops" : "no fault");
        std::vector<std::string> arguments{"--device", "5"};
        if (drops)
            arguments.insert(arguments.end(), {"--fault", "reset-drops:5"});
        SimProcess sim(OverTcp(arguments));
        TcpPeer before(sim.TcpPort(5));
        before.Send(RequestFrame(kSet, 5, 1));
        bool closed = false;
        EXPECT_TRUE(before.ReceiveFor(300, &closed).empty()) << "a reset is not answered";
        EXPECT_EQ(closed, drops);
        // Opened while `before` still exists, so the listener has to take a second connection
        // whether or not the first was dropped.
        TcpPeer after(sim.TcpPort(5));
        after.Send(RequestFrame(kGet, 5, 3));
        EXPECT_TRUE(after.ReceiveAnswer()) << "a new connection is served";
    }
}

TEST(SimulatorFaults, LostAnswerCarriesOutTheRequest)
{
    // "set-6" limits the fault to one operation on one attribute, which is why the get below is
    // answered.
    SimProcess sim(OverUdp({"--device", "5", "--fault", "lost-answer:5:set-6"}));
    EXPECT_EQ(AskStatus(sim, kSet, 5, 6, Text("stored")), 0);
    // The missing answer already cost a second, so the write has had time to reach the file.
    EXPECT_NE(sim.State().find("id=5 attr=6 hex=" + Hex(Text("stored")) + "\n"), std::string::npos);
    std::optional<Answer> answer = AskUdp(sim, RequestFrame(kGet, 5, 6));
    ASSERT_TRUE(answer) << "a get of the same attribute is answered";
    EXPECT_EQ(answer->payload, Text("stored"));
}

TEST(SimulatorFaults, NotKeptAcknowledgesButStoresNothing)
{
    SimProcess sim(OverUdp({"--device", "5", "--fault", "not-kept:5:6"}));
    std::optional<Answer> answer = AskUdp(sim, RequestFrame(kSet, 5, 6, Text("forgotten")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, kSuccess);
    // The device said yes to the write but still returns its first name.
    EXPECT_EQ(AskUdp(sim, RequestFrame(kGet, 5, 6))->payload, Text("Converter 5"));
    // Ranges and lengths are checked before the fault applies: a name without its NUL gets the
    // failure status, not a false success.
    EXPECT_EQ(AskStatus(sim, kSet, 5, 6, {'x'}), kFailed) << "a value it would refuse is still refused";
    EXPECT_EQ(AskStatus(sim, kSet, 5, 17, {0x1f, 0x90}), kSuccess);
    EXPECT_NE(sim.State().find("id=5 attr=17 hex=1f90\n"), std::string::npos) << "other attributes are kept";
}

// With --follow-ip a device listens at its new address after the restart, on its port. On
// loopback every 127.x.y.z is this host's, so a move there is reachable; 192.0.2.1 is not.
TEST(SimulatorFaults, FollowIpMovesTheListenerToTheNewAddressAtTheRestart)
{
    SimProcess sim(OverTcp({"--follow-ip", "--device", "5"}));
    // Read once and used for every address, as the device keeps its port when it moves.
    const std::uint16_t port = sim.TcpPort(5);
    // Connects to the address the device listens at now, stores the new one if there is any, and
    // restarts it. `resets` is the total number of restarts so far, so an earlier restart cannot
    // be taken for this one.
    auto restart = [&](const char* host, const Bytes& ip, const std::string& resets) {
        TcpPeer peer(port, host);
        if (!ip.empty())
        {
            peer.Send(RequestFrame(kSet, 5, 12, ip));
            // Waiting for the answer makes sure that the address is stored before the restart.
            // ASSERT leaves only this lambda, not the test around it.
            ASSERT_TRUE(peer.ReceiveAnswer());
        }
        peer.Send(RequestFrame(kSet, 5, 1));
        ASSERT_TRUE(sim.WaitForStateLine("id=5 reset=" + resets));
    };
    restart("127.0.0.1", {}, "1");
    EXPECT_TRUE(Connects("127.0.0.1", port)) << "a restart without a new address stays";
    restart("127.0.0.1", {127, 0, 0, 7}, "2");
    // Checked as soon as the state line appears, so the old listener has to be gone by the time
    // the restart is recorded.
    EXPECT_FALSE(Connects("127.0.0.1", port));
    TcpPeer moved(port, "127.0.0.7");
    moved.Send(RequestFrame(kGet, 5, 12));
    std::optional<Answer> answer = moved.ReceiveAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, (Bytes{127, 0, 0, 7}));
    restart("127.0.0.7", {192, 0, 2, 1}, "3");
    // The device has left its old address although it could not take up the new one, so it cannot
    // be reached at either.
    EXPECT_FALSE(Connects("127.0.0.7", port)) << "an address this host lacks cannot be listened at";
}

// Broadcasts are sent only inside a private network namespace made for this test, where a
// veth pair stands for a LAN.
TEST(SimulatorBroadcast, AnswersALimitedBroadcastByUnicastOnTheDefaultPort)
{
    // The test creates network interfaces and broadcasts, so it runs only where the environment
    // variable says that the namespace is in place.
    if (!std::getenv("VELMORA_IN_NETNS"))
        GTEST_SKIP() << "needs the private network namespace of run-isolated.sh";
    // The && chain stops at the first command that fails and returns its status, so a half-built
    // network ends the test here.
    ASSERT_EQ(std::system("ip link add velsim0 type veth peer name velsim1 &&"
                          " ip addr add 203.0.113.1/24 dev velsim0 && ip addr add 203.0.113.2/24 dev velsim1 &&"
                          " ip link set velsim0 up && ip link set velsim1 up"),
              0);
    // Started without OverUdp, because the default port and the default binding are what is being
    // tested.
    SimProcess sim({"--device", "5", "--device", "6"});
    EXPECT_EQ(sim.UdpPort(), 1983);
    // Bound to its own address, this socket would not see an answer sent by broadcast.
    UdpPeer peer("203.0.113.1");
    peer.EnableBroadcast();
    peer.SendTo("255.255.255.255", 1983, RequestFrame(kSearch, 0, 0));
    std::set<std::uint32_t> ids;
    for (const Bytes& datagram : peer.ReceiveFor(500))
        ids.insert(ParseAnswer(datagram)->id);
    EXPECT_EQ(ids, (std::set<std::uint32_t>{5, 6}));
    peer.SendTo("255.255.255.255", 1983, RequestFrame(kGet, 6, 4));
    // The broadcast reaches both devices, but the request names 6, so only that one may answer.
    std::optional<Bytes> model = peer.ReceiveOne(1000);
    ASSERT_TRUE(model);
    EXPECT_EQ(ParseAnswer(*model)->id, 6u);
}

}  // namespace
