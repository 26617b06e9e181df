// The UDP tries without root: one library socket on loopback whose requests go to a device
// end in this test instead of the broadcast address. Nothing leaves loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LibState.h"
#include "LoopbackPeer.h"
#include "UdpPeer.h"
#include "VelmoraLib.h"

namespace {

constexpr DeviceId kDevice = 0x0BADCAFE;

using Reply = std::function<void(const std::vector<uint8_t>&)>;

class UdpLoopbackTest : public testing::Test
{
protected:
    // UDP mode with one socket whose requests go to `device`.
    void Aim(const UdpPeer& device)
    {
        VelmoraLib_Init();
        VelmoraLib_SetMode(VELMORALIB_TCP_MODE);
        VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
        SocketEntry* entry = velmoralib::NewSocketEntry();
        entry->socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        BindToLoopback(entry->socket);
        entry->remote.sin_family = AF_INET;
        entry->remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        entry->remote.sin_port = htons(uint16_t(device.Port()));
        velmoralib::InsertSocketEntry(entry);
    }

    void TearDown() override { velmoralib::CloseAllSockets(); }
};

TEST_F(UdpLoopbackTest, SilenceCostsThreeTriesOfTheSameRequest)
{
    UdpPeer device([](const Request&, const Reply&) {});
    ASSERT_TRUE(device.Ready());
    Aim(device);
    uint32_t version = 0;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(kDevice, &version), VELMORALIB_ERR_TIMEOUT);
    auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const Request& request : requests)
    {
        EXPECT_EQ(request.bytes, requests[0].bytes) << "every try sends the same request";
    }
    EXPECT_EQ(requests[0].Id(), kDevice);
    EXPECT_EQ(requests[0].Attribute(), 7);
}

// An empty datagram is no silence: the try goes on and takes the answer behind it.
TEST_F(UdpLoopbackTest, EmptyDatagramDoesNotEndATry)
{
    UdpPeer device([](const Request& request, const Reply& reply) {
        reply({});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reply(request.Answer(kDevice, 1, {0, 0, 0x01, 0x2C}));
    });
    ASSERT_TRUE(device.Ready());
    Aim(device);
    uint32_t version = 0;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(kDevice, &version), VELMORALIB_OK);
    EXPECT_EQ(version, 300u);
    EXPECT_EQ(device.Requests().size(), 1u) << "one try";
}

// A datagram is one frame: one whose size is not its header plus the payload its length
// field announces is dropped, not cut to the field (a name "Co" read from "Control" would
// be written back so) nor filled from whatever the buffer held.
TEST_F(UdpLoopbackTest, DatagramsOfAnotherSizeThanAnnouncedAreDropped)
{
    const struct
    {
        const char* what;
        int announced;  // -1: as sent
        int result;
        const char* name;
        int heard;
    } cases[] = {
        {"as announced", -1, VELMORALIB_OK, "Control", VELMORALIB_HEARD_NOTHING},
        {"two bytes announced, eight sent", 2, VELMORALIB_ERR_TIMEOUT, nullptr, VELMORALIB_HEARD_MALFORMED},
        {"nine announced, eight sent", 9, VELMORALIB_ERR_TIMEOUT, nullptr, VELMORALIB_HEARD_MALFORMED},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        UdpPeer device([&c](const Request& request, const Reply& reply) {
            const std::vector<uint8_t> control = {'C', 'o', 'n', 't', 'r', 'o', 'l', 0};
            auto answer = request.Answer(kDevice, 1, control);
            if (c.announced >= 0)
            {
                answer[13] = uint8_t(c.announced >> 8);
                answer[14] = uint8_t(c.announced);
            }
            reply(answer);
        });
        ASSERT_TRUE(device.Ready());
        Aim(device);
        const char* name = nullptr;
        EXPECT_EQ(VelmoraLib_GetName(kDevice, &name), c.result);
        if (c.name)
        {
            EXPECT_STREQ(name, c.name);
        }
        else
        {
            EXPECT_EQ(name, nullptr) << "nothing is handed out";
        }
        EXPECT_EQ(VelmoraLib_LastHeard(), c.heard);
        velmoralib::CloseAllSockets();
    }
}

}  // namespace
