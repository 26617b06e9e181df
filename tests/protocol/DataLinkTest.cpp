// The data path and the link test's reckoning: what comes back read against what was sent,
// the line's ceiling, and the data link's TCP and UDP ends on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "DataLink.h"
#include "LinkTest.h"

using namespace velmoralib;

namespace {

constexpr uint32_t kLoopback = 0x7f000001;

// The pattern as a line with these faults would return it.
std::vector<uint8_t> Returned(const std::vector<uint8_t>& sent, const std::function<int(size_t, uint8_t&)>& fault)
{
    std::vector<uint8_t> back;
    for (size_t offset = 0; offset < sent.size(); ++offset)
    {
        // A copy, which the fault may change through its reference while the sent pattern stays
        // whole for the comparison. The offset it is given counts sent bytes, so earlier drops do
        // not shift later faults.
        uint8_t byte = sent[offset];
        // 0 keeps the byte, -1 drops it, 1 adds one more after it.
        const int what = fault(offset, byte);
        if (what >= 0)
            back.push_back(byte);
        if (what > 0)
            back.push_back(0x55);
    }
    return back;
}

// A fault and the exact figures it must lead to. firstDifference counts from 0 and is -1 when
// nothing differs.
struct CheckCase
{
    const char* name;
    std::function<int(size_t, uint8_t&)> fault;
    size_t pieces;  // the bytes back arrive in this many parts
    uint64_t lost;
    uint64_t corrupted;
    int64_t firstDifference;
};

TEST(PatternCheck, CountsLostAndChangedBytesExactly)
{
    const std::vector<uint8_t> sent = TestPattern(20000, 11);
    // The figures follow from 20000 bytes: dropping every 100th loses 200, the first at offset 99,
    // and inverting every 1000th changes 20, the first at 999. A byte added after offset 300
    // counts as one corrupted at 301, not as a loss.
    const CheckCase cases[] = {
        {"clean", [](size_t, uint8_t&) { return 0; }, 1, 0, 0, -1},
        {"clean in small pieces", [](size_t, uint8_t&) { return 0; }, 997, 0, 0, -1},
        {"every 100th dropped", [](size_t at, uint8_t&) { return (at + 1) % 100 == 0 ? -1 : 0; }, 37, 200, 0, 99},
        {"every 1000th inverted",
         [](size_t at, uint8_t& byte) {
             if ((at + 1) % 1000 == 0)
                 byte ^= 0xff;
             return 0;
         },
         13, 0, 20, 999},
        {"a run of 700 lost", [](size_t at, uint8_t&) { return at >= 5000 && at < 5700 ? -1 : 0; }, 5, 700, 0, 5000},
        {"the tail lost", [](size_t at, uint8_t&) { return at >= 19000 ? -1 : 0; }, 3, 1000, 0, 19000},
        {"one byte too many", [](size_t at, uint8_t&) { return at == 300 ? 1 : 0; }, 2, 0, 1, 301},
        {"dropped and changed side by side",
         [](size_t at, uint8_t& byte) {
             // A loss right next to a change: byte 4000 is gone and 4001 has one bit flipped. The
             // check must report one of each, not two changed bytes.
             if (at == 4000)
                 return -1;
             if (at == 4001)
                 byte ^= 1;
             return 0;
         },
         1, 1, 1, 4000},
    };
    for (const CheckCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        const std::vector<uint8_t> back = Returned(sent, test.fault);
        PatternCheck check(sent);
        // Adding 1 keeps the piece above zero and the number of parts within the one asked for:
        // 20000 bytes in 997 pieces gives 20000 / 997 + 1 = 21 bytes each, so 953 parts.
        const size_t piece = back.size() / test.pieces + 1;
        // The last argument says how much has been sent so far. Here it is the whole pattern from
        // the start, so only the size of the pieces varies.
        for (size_t at = 0; at < back.size(); at += piece)
            check.Add(back.data() + at, std::min(piece, back.size() - at), sent.size());
        // Must come before the figures are read: a missing tail cannot be told from bytes still
        // under way until the end is declared.
        check.Finish(sent.size());
        EXPECT_EQ(check.Returned(), back.size());
        EXPECT_EQ(check.Lost(), test.lost);
        EXPECT_EQ(check.Corrupted(), test.corrupted);
        EXPECT_EQ(check.FirstDifference(), test.firstDifference);
        // The whole pattern is accounted for even when its last 1000 bytes never came back.
        EXPECT_EQ(check.Reached(), sent.size());
    }
}

TEST(PatternCheck, BytesBackBeforeTheRestIsSentAreNotCountedLost)
{
    const std::vector<uint8_t> sent = TestPattern(1000, 3);
    PatternCheck check(sent);
    // Only 500 are out; the first 400 are back.
    check.Add(sent.data(), 400, 500);
    // Up to 8 of the 400 bytes may still be undecided, so 392 is the least that has to be placed.
    EXPECT_GE(check.Reached(), 400u - 8) << "a few wait to be placed";
    // The 100 bytes between 400 returned and 500 sent are still under way, which is no loss.
    EXPECT_EQ(check.Lost(), 0u);
    check.Add(sent.data() + 400, 600, 1000);
    check.Finish(1000);
    EXPECT_EQ(check.Lost(), 0u);
    EXPECT_EQ(check.FirstDifference(), -1);
}

TEST(LinkFigures, CeilingFollowsTheFrameFormat)
{
    // The ceiling is the baud rate divided by the bits each byte takes: a start bit, the data
    // bits, one more if the flag is set, and the stop bits. 115200 / (1 + 8 + 1) is 11520, 9600 /
    // (1 + 8 + 1 + 2) is 800, and 110 / (1 + 5 + 1.5) uses a stop length that is not whole.
    const struct
    {
        LineFormat line;
        double ceiling;
    } cases[] = {
        {{115200, 8, false, 1}, 11520}, {{921600, 8, false, 1}, 92160},    {{9600, 8, true, 2}, 800},  // 12 bits a byte
        {{9600, 7, true, 1}, 960},      {{110, 5, false, 1.5}, 110 / 7.5},
    };
    for (const auto& test : cases)
        EXPECT_DOUBLE_EQ(LineCeiling(test.line), test.ceiling) << test.line.baudRate << " " << test.line.dataBits;
}

TEST(LinkFigures, PercentilesAreNearestRank)
{
    std::vector<double> values;
    // Filled from 100 down to 1, so picking by position without sorting would give wrong values.
    for (int value = 100; value >= 1; --value)
        values.push_back(value);
    // Nearest rank takes a value from the list and does not interpolate: 0.5 of 100 values is the
    // 50th smallest, which is 50, where a median by averaging would give 50.5.
    EXPECT_EQ(Percentile(values, 0.5), 50);
    EXPECT_EQ(Percentile(values, 0.99), 99);
    // A single value is every percentile of itself, and an empty list gives 0.
    EXPECT_EQ(Percentile({7}, 0.99), 7);
    EXPECT_EQ(Percentile({}, 0.5), 0);
}

TEST(LinkFigures, PatternsDifferBySeedAndRepeatByIt)
{
    EXPECT_EQ(TestPattern(64, 5), TestPattern(64, 5));
    EXPECT_NE(TestPattern(64, 5), TestPattern(64, 6));
}

// A listening socket on a free loopback port.
int Listen(uint16_t& port)
{
    // The caller owns the returned descriptor and has to close it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 4);
    // The address was bound with port 0, which lets the system choose. Only after bind can the
    // chosen number be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Takes a port from the system and closes its listener at once. A connect to it is then refused,
// and a later listener can bind it.
uint16_t FreePort()
{
    uint16_t port = 0;
    close(Listen(port));
    return port;
}

TEST(DataLinkTcp, ConnectsToTheDeviceAndSaysWhenItCloses)
{
    uint16_t port = 0;
    const int listener = Listen(port);
    DataEndpoint endpoint;
    endpoint.route = DataRoute::TcpConnect;
    endpoint.deviceAddress = kLoopback;
    endpoint.devicePort = port;
    DataLink link;
    // Open can succeed before accept is called, because the system completes the handshake for a
    // listening socket on its own. That is why one thread is enough here.
    ASSERT_TRUE(link.Open(endpoint, 2000, nullptr).Ok());
    const int device = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(link.SendAll(reinterpret_cast<const uint8_t*>("ping"), 4, 1000, nullptr).Ok());
    char got[4] = {};
    // TCP may hand over the four bytes in parts; MSG_WAITALL waits for all of them.
    ASSERT_EQ(recv(device, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    close(device);
    // The peer's close ends the wait as Ok, just as arriving data would. It is Receive that tells
    // the two apart by returning Closed.
    ASSERT_TRUE(link.Wait(false, 2000, nullptr).Ok());
    uint8_t buffer[16];
    size_t done = 0;
    EXPECT_EQ(link.Receive(buffer, sizeof buffer, done).status, DataStatus::Closed);
    close(listener);
}

TEST(DataLinkTcp, RefusedTimedOutAndStoppedWaitsEndAsSaid)
{
    DataEndpoint endpoint;
    endpoint.deviceAddress = kLoopback;
    endpoint.devicePort = FreePort();
    DataLink link;
    // Nothing listens on the port, so the answer is Refused and not a time-out.
    EXPECT_EQ(link.Open(endpoint, 2000, nullptr).status, DataStatus::Refused);

    // Waiting for a device that never comes: bounded, and a stop ends it at once.
    endpoint.route = DataRoute::TcpListen;
    endpoint.localPort = FreePort();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.Open(endpoint, 300, nullptr).status, DataStatus::Timeout);
    // Far above the 300 ms asked for, to leave room for a loaded machine, yet low enough to catch
    // a wait that is not bounded.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    start = std::chrono::steady_clock::now();
    // With a time-out of 60 s, only the stop flag set after 100 ms can end this within the 2 s
    // allowed below.
    EXPECT_EQ(link.Open(endpoint, 60000, &stop).status, DataStatus::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A thread must be joined before its object is destroyed, or the program terminates.
    stopper.join();
}

TEST(DataLinkTcp, ListensForTheDeviceAndTurnsAwayAnyoneElse)
{
    DataEndpoint endpoint;
    endpoint.route = DataRoute::TcpListen;
    endpoint.localPort = FreePort();
    // The device is 127.0.0.2: a connection from 127.0.0.1 is someone else.
    endpoint.deviceAddress = kLoopback + 1;
    std::thread devices([&] {
        // Gives Open time to start listening, as each connect below is tried only once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The stranger comes first, so a link that took the first caller would fail the checks on
        // the peer and on the bytes.
        for (uint32_t from : {kLoopback, kLoopback + 1})
        {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(from);
            // Binding before connect fixes the source address, which is how the link can tell the
            // two callers apart. The port stays 0 for the system to choose.
            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            address.sin_addr.s_addr = htonl(kLoopback);
            address.sin_port = htons(endpoint.localPort);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // Both texts are 8 bytes long, so one length serves for either.
            send(fd, from == kLoopback ? "stranger" : "device!!", 8, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            close(fd);
        }
    });
    DataLink link;
    const DataOutcome opened = link.Open(endpoint, 3000, nullptr);
    ASSERT_TRUE(opened.Ok());
    EXPECT_TRUE(opened.accepted);
    EXPECT_EQ(opened.peerAddress, kLoopback + 1);
    ASSERT_TRUE(link.Wait(false, 2000, nullptr).Ok());
    uint8_t buffer[16];
    size_t done = 0;
    ASSERT_TRUE(link.Receive(buffer, sizeof buffer, done).Ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "device!!");
    devices.join();
}

TEST(DataLinkUdp, SendsToTheDevicesPortAndTakesOnlyItsDatagrams)
{
    // The device end: a socket on 127.0.0.2.
    const int device = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback + 1);
    ASSERT_EQ(bind(device, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(device, reinterpret_cast<sockaddr*>(&address), &length);

    DataEndpoint endpoint;
    endpoint.route = DataRoute::Udp;
    endpoint.deviceAddress = kLoopback + 1;
    endpoint.devicePort = ntohs(address.sin_port);
    endpoint.localPort = FreePort();
    DataLink link;
    ASSERT_TRUE(link.Open(endpoint, 1000, nullptr).Ok());
    // 2500 bytes go as datagrams of 1024 at most.
    const std::vector<uint8_t> bytes = TestPattern(2500, 9);
    ASSERT_TRUE(link.SendAll(bytes.data(), bytes.size(), 1000, nullptr).Ok());
    // Larger than the biggest datagram expected, as recvfrom would cut off whatever did not fit
    // and the sizes would be wrong.
    std::vector<uint8_t> datagram(4096);
    sockaddr_in from{};
    std::vector<size_t> sizes;
    for (int count = 0; count < 3; ++count)
    {
        // recvfrom overwrites the length with the size of the sender's address, so it is set again
        // for each call.
        length = sizeof from;
        sizes.push_back(static_cast<size_t>(
            recvfrom(device, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length)));
    }
    // 1024 + 1024 + 452 makes up the 2500 bytes.
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
    // The datagrams leave from the local port asked for, so a device that answers the sender
    // reaches the link.
    EXPECT_EQ(ntohs(from.sin_port), endpoint.localPort);

    // A stranger's datagram to our port is not the device's.
    const int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in ours{};
    ours.sin_family = AF_INET;
    ours.sin_addr.s_addr = htonl(kLoopback);
    ours.sin_port = htons(endpoint.localPort);
    sendto(stranger, "stranger", 8, 0, reinterpret_cast<sockaddr*>(&ours), sizeof ours);
    sendto(device, "device", 6, 0, reinterpret_cast<sockaddr*>(&ours), sizeof ours);
    ASSERT_TRUE(link.Wait(false, 2000, nullptr).Ok());
    // Wait can return on the first datagram alone; the pause lets both arrive before Receive is
    // called.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<uint8_t> buffer(1 << 16);
    size_t done = 0;
    // One call has to pass over the stranger's datagram and still deliver the device's 6 bytes.
    ASSERT_TRUE(link.Receive(buffer.data(), buffer.size(), done).Ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), done), "device");
    close(stranger);
    close(device);
}

}  // namespace
