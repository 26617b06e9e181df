// The UDP tries without root: one library socket on loopback whose requests go to a device
// end in this test instead of the broadcast address. Nothing leaves loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "LibState.h"
#include "LoopbackPeer.h"
#include "VelmoraLib.h"

namespace {

constexpr DeviceId DEVICE = 0x0BADCAFE;

using Clock = std::chrono::steady_clock;
using Reply = std::function<void(const std::vector<uint8_t>&)>;

// A UDP device end on 127.0.0.1 that records every request and lets a script answer it.
class UdpLoopbackDevice
{
public:
    using Script = std::function<void(const Request&, const Reply&)>;

    explicit UdpLoopbackDevice(Script script)
    {
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        port_ = BindToLoopback(socket_);
        thread_ = std::thread([this, script] { Serve(script); });
    }

    ~UdpLoopbackDevice()
    {
        stop_ = true;
        thread_.join();
        close(socket_);
    }

    int Port() const { return port_; }

    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve(const Script& script)
    {
        // Bounded, like every loop of a test that sends.
        for (auto start = Clock::now(); !stop_ && Clock::now() - start < std::chrono::seconds(20);)
        {
            if (!LoopbackPeer::WaitReadable(socket_, 20))
                continue;
            uint8_t bytes[VELMORALIB_FRAME_SIZE];
            sockaddr_in sender{};
            socklen_t size = sizeof sender;
            ssize_t received = recvfrom(socket_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&sender), &size);
            if (received < 14)
                continue;
            Request request{{bytes, bytes + received}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            script(request, [&](const std::vector<uint8_t>& datagram) {
                sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sender), size);
            });
        }
    }

    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

class UdpLoopbackTest : public testing::Test
{
protected:
    // UDP mode with one socket whose requests go to `device`.
    void Aim(const UdpLoopbackDevice& device)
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
    UdpLoopbackDevice device([](const Request&, const Reply&) {});
    Aim(device);
    uint32_t version = 0;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(DEVICE, &version), VELMORALIB_ERR_TIMEOUT);
    auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const Request& request : requests)
    {
        EXPECT_EQ(request.bytes, requests[0].bytes) << "every try sends the same request";
    }
    EXPECT_EQ(requests[0].Id(), DEVICE);
    EXPECT_EQ(requests[0].Attribute(), 7);
}

// An empty datagram is no silence: the try goes on and takes the answer behind it.
TEST_F(UdpLoopbackTest, EmptyDatagramDoesNotEndATry)
{
    UdpLoopbackDevice device([](const Request& request, const Reply& reply) {
        reply({});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reply(request.Answer(DEVICE, 1, {0, 0, 0x01, 0x2C}));
    });
    Aim(device);
    uint32_t version = 0;
    EXPECT_EQ(VelmoraLib_GetFirmwareVersion(DEVICE, &version), VELMORALIB_OK);
    EXPECT_EQ(version, 300u);
    EXPECT_EQ(device.Requests().size(), 1u) << "one try";
}

}  // namespace
