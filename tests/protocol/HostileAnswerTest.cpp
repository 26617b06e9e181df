// Devices that answer, but wrongly: what the library takes of their answers, and what it
// says it heard instead when it takes none. Device ends written in the test, on loopback
// TCP (the datagrams are in UdpLoopbackTest).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "LibState.h"
#include "LoopbackPeer.h"
#include "VelmoraLib.h"

namespace {

constexpr DeviceId kDevice = 0x00C0FFEE;
constexpr int kNameAttribute = 6;

// A text as a device sends it, with its NUL.
std::vector<uint8_t> Text(const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// The answer with its length field set to `announced`, whatever payload follows.
std::vector<uint8_t> Announcing(std::vector<uint8_t> frame, uint16_t announced)
{
    frame[13] = uint8_t(announced >> 8);
    frame[14] = uint8_t(announced);
    return frame;
}

class HostileTcpAnswer : public testing::Test
{
protected:
    void SetUp() override
    {
        VelmoraLib_Init();
        ASSERT_EQ(VelmoraLib_SetMode(VELMORALIB_TCP_MODE), VELMORALIB_OK);
    }

    void TearDown() override { VelmoraLib_SetMode(VELMORALIB_UDP_MODE); }
};

// Aborts the connection: the library's next read fails with ECONNRESET.
void ResetConnection(int connection)
{
    linger abort{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Each peer answers the request for the name in its own wrong way, every time.
TEST_F(HostileTcpAnswer, ARequestThatGetsNoAnswerSaysWhatItHeard)
{
    using Answer = std::function<void(int connection, const Request& request)>;
    const auto send = [](std::function<std::vector<uint8_t>(const Request&)> frame) -> Answer {
        return [frame](int connection, const Request& r) {
            LoopbackPeer::Send(connection, frame(r));
            LoopbackPeer::WaitForClose(connection);
        };
    };
    const struct
    {
        const char* what;
        Answer answer;
        int result;
        int heard;
    } cases[] = {
        {"silence", [](int connection, const Request&) { LoopbackPeer::WaitForClose(connection); },
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_NOTHING},
        {"another sequence number",
         send([](const Request& r) { return Response(r.Operation(), r.Sequence() + 1, kDevice, 1, kNameAttribute); }),
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_OTHER_SEQUENCE},
        {"another device ID", send([](const Request& r) { return r.Answer(kDevice + 1, 1, Text("Other")); }),
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_OTHER_ID},
        {"another attribute",
         send([](const Request& r) { return Response(r.Operation(), r.Sequence(), kDevice, 1, kNameAttribute + 1); }),
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_OTHER_REQUEST},
        {"another operation",
         send([](const Request& r) { return Response(VELMORALIB_OP_SET, r.Sequence(), kDevice, 1, kNameAttribute); }),
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_OTHER_REQUEST},
        {"more payload announced than a frame holds",
         send([](const Request& r) { return Announcing(r.Answer(kDevice, 1), VELMORALIB_MAX_PAYLOAD); }),
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_MALFORMED},
        {"a header cut short", send([](const Request& r) {
             auto frame = r.Answer(kDevice, 1, Text("Control"));
             frame.resize(10);
             return frame;
         }),
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_INCOMPLETE},
        {"a payload cut short", send([](const Request& r) { return Announcing(r.Answer(kDevice, 1, Text("AB")), 5); }),
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_INCOMPLETE},
        {"closed", [](int, const Request&) {}, VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_CLOSED},
        {"reset", [](int connection, const Request&) { ResetConnection(connection); }, VELMORALIB_ERR_TIMEOUT,
         VELMORALIB_HEARD_RESET},
        {"another sequence number, then reset",
         [](int connection, const Request& r) {
             LoopbackPeer::Send(connection, Response(r.Operation(), r.Sequence() + 1, kDevice, 1, kNameAttribute));
             ResetConnection(connection);
         },
         VELMORALIB_ERR_TIMEOUT, VELMORALIB_HEARD_RESET},
        {"a stray frame, then the answer",
         [](int connection, const Request& r) {
             LoopbackPeer::Send(connection, r.Answer(kDevice + 1, 1, Text("Other")));
             LoopbackPeer::Send(connection, r.Answer(kDevice, 1, Text("Control")));
             LoopbackPeer::WaitForClose(connection);
         },
         VELMORALIB_OK, VELMORALIB_HEARD_NOTHING},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LoopbackPeer peer([&c](LoopbackPeer& p, int connection) {
            Request r;
            if (p.ReadRequest(connection, &r))
                c.answer(connection, r);
        });
        ASSERT_EQ(peer.Connect(), VELMORALIB_OK);
        const char* name = nullptr;
        EXPECT_EQ(VelmoraLib_GetName(kDevice, &name), c.result);
        EXPECT_EQ(VelmoraLib_LastHeard(), c.heard);
        if (c.result == VELMORALIB_OK)
        {
            EXPECT_STREQ(name, "Control");
        }
        // The next request starts from silence: with no connection it hears nothing.
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        peer.Finish();
        EXPECT_EQ(VelmoraLib_GetName(kDevice, &name), VELMORALIB_ERR_CONNECTION);
        EXPECT_EQ(VelmoraLib_LastHeard(), VELMORALIB_HEARD_NOTHING);
    }
}

// A text is the whole payload; a NUL inside it ends the copy handed out, which is then not
// the device's whole value.
TEST_F(HostileTcpAnswer, ANameCutAtAnInnerNulIsMarked)
{
    const struct
    {
        std::vector<uint8_t> payload;
        const char* name;
        bool whole;
    } cases[] = {
        {{'A', 'B', 0}, "AB", true},
        {{'A', 'B'}, "AB", true},
        {{'A', 'B', 0, 'C', 'D'}, "AB", false},
        {{0, 'C', 'D', 0}, "", false},
    };
    for (const auto& c : cases)
    {
        LoopbackPeer peer(AnswerEach([&c](const Request& r) { return r.Answer(kDevice, 1, c.payload); }));
        ASSERT_EQ(peer.Connect(), VELMORALIB_OK);
        const char* name = nullptr;
        ASSERT_EQ(VelmoraLib_GetName(kDevice, &name), VELMORALIB_OK);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(VelmoraLib_TextWhole(), c.whole) << c.payload.size() << " bytes";
        ASSERT_EQ(VelmoraLib_GetModel(kDevice, &name), VELMORALIB_OK);
        EXPECT_EQ(VelmoraLib_TextWhole(), c.whole) << "the model is a text too";
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    }
}

// A connection that fails says why, in the system's own terms.
TEST(HostileConnect, AFailedConnectionKeepsItsCause)
{
    VelmoraLib_Init();
    VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
    // A port bound but not listening refuses.
    const int unused = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int port = BindToLoopback(unused);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(VelmoraLib_Connect(loopback, port), VELMORALIB_ERR_CONNECTION);
    EXPECT_EQ(VelmoraLib_ConnectError(), ECONNREFUSED);

    VelmoraLibConnectTarget targets[2] = {};
    std::memcpy(targets[0].where.address, loopback, 4);
    targets[0].where.port = uint16_t(port);
    targets[0].timeoutMs = 1000;
    targets[0].error = 99;
    targets[1] = targets[0];
    // Port 0 cannot be connected to at all.
    targets[1].where.port = uint16_t(0);
    ASSERT_EQ(VelmoraLib_ConnectAll(targets, 2), VELMORALIB_OK);
    EXPECT_EQ(targets[0].result, VELMORALIB_ERR_CONNECTION);
    EXPECT_EQ(targets[0].error, ECONNREFUSED) << "set, not left as given";
    EXPECT_EQ(targets[1].result, VELMORALIB_ERR_CONNECTION);
    EXPECT_NE(targets[1].error, 0);
    EXPECT_NE(targets[1].error, 99);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
    close(unused);
}

}  // namespace
