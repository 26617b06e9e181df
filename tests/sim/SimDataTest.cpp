// The serial bytes the simulated converters carry, over loopback: the line's pace by its
// frame format, the Status page's counters, a restart, and the data options refused.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "SimHarness.h"

using namespace simtest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kOpGet = 2;
constexpr std::uint8_t kOpSet = 3;

// A simulator whose devices carry data on loopback from port `base` on. A port another
// process took meanwhile makes it fail to start: then it is tried again elsewhere.
std::unique_ptr<SimProcess> StartWithDataPorts(std::vector<std::string> arguments, std::uint16_t& base)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        base = ntohs(address.sin_port);
        std::vector<std::string> all = {"--no-udp",    "--tcp-port",        "0", "--data", "loopback",
                                        "--data-port", std::to_string(base)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        try
        {
            return std::make_unique<SimProcess>(all);
        }
        catch (const std::runtime_error&)
        {
        }
    }
    ADD_FAILURE() << "no free data ports";
    return nullptr;
}

Bytes Pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t at = 0; at < size; ++at)
        bytes[at] = static_cast<std::uint8_t>(at * 7 + 3);
    return bytes;
}

// Sends `bytes` into the device's data port and collects them back; the seconds it took.
double EchoSeconds(std::uint16_t port, const Bytes& bytes, Bytes& back)
{
    TcpPeer data(port);
    const Clock::time_point start = Clock::now();
    data.Send(bytes);
    while (back.size() < bytes.size() && Clock::now() - start < std::chrono::seconds(10))
    {
        const Bytes got = data.ReceiveFor(20);
        back.insert(back.end(), got.begin(), got.end());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint32_t Counter(SimProcess& sim, std::uint32_t id, std::uint8_t attribute)
{
    TcpPeer control(sim.TcpPort(id));
    control.Send(RequestFrame(kOpGet, id, attribute));
    const std::optional<Answer> answer = control.ReceiveAnswer();
    if (!answer || answer->payload.size() != 4)
        return 0xffffffff;
    const Bytes& p = answer->payload;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

TEST(SimulatorData, TheLinePacesEveryCharacterByItsFrameFormat)
{
    std::uint16_t base = 0;
    // 115200 baud: 8N1 is 10 bits a character (11520 a second), 8E2 12 (9600 a second).
    const auto sim = StartWithDataPorts({"--device", "1:baud=12", "--device", "2:baud=12,parity=1,stopbits=2"}, base);
    ASSERT_NE(sim, nullptr);
    const struct
    {
        std::uint16_t port;
        std::size_t bytes;  // half a second of the line
    } lines[] = {{base, 5760}, {static_cast<std::uint16_t>(base + 1), 4800}};
    for (const auto& line : lines)
    {
        SCOPED_TRACE(line.bytes);
        const Bytes sent = Pattern(line.bytes);
        Bytes back;
        const double seconds = EchoSeconds(line.port, sent, back);
        EXPECT_EQ(back, sent);
        // A slower machine only takes longer; a character counted short comes back too soon.
        EXPECT_GE(seconds, 0.49);
    }
}

TEST(SimulatorData, CountersHoldTheBytesCarriedUntilARestart)
{
    std::uint16_t port = 0;
    const auto started = StartWithDataPorts({"--device", "7:baud=15"}, port);
    ASSERT_NE(started, nullptr);
    SimProcess& sim = *started;
    EXPECT_EQ(Counter(sim, 7, 27), 0u) << "nothing carried yet";
    TcpPeer data(port);
    const Bytes sent = Pattern(1000);
    data.Send(sent);
    Bytes back;
    for (int round = 0; round < 100 && back.size() < sent.size(); ++round)
    {
        const Bytes got = data.ReceiveFor(20);
        back.insert(back.end(), got.begin(), got.end());
    }
    ASSERT_EQ(back, sent);
    EXPECT_EQ(Counter(sim, 7, 27), 1000u) << "sent out of the serial port";
    EXPECT_EQ(Counter(sim, 7, 28), 1000u) << "received by it, through the plug";

    // A restart drops the connection and counts from zero; the port serves again.
    TcpPeer control(sim.TcpPort(7));
    control.Send(RequestFrame(kOpSet, 7, 1));
    ASSERT_TRUE(sim.WaitForStateLine("id=7 reset=1"));
    bool closed = false;
    data.ReceiveFor(500, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Counter(sim, 7, 27), 0u);
    Bytes again;
    EchoSeconds(port, Pattern(10), again);
    EXPECT_EQ(again, Pattern(10));
}

TEST(SimulatorData, RefusesBadDataOptions)
{
    const std::vector<std::string> bad[] = {
        {"--data", "everywhere"},       {"--serial", "modem"},
        {"--data-fault", "drop:1:0"},   {"--data-fault", "drop:1"},
        {"--data-fault", "stall:1:5"},  {"--data-fault", "corrupt:x:3"},
        {"--data-fault", "unplug:1:3"},
        {"--data-fault", "drop:99:5", "--device", "1"}, {"--device", "5:server=no-port"},
        {"--device", "5:udp=1:2"},      {"--device", "5:multicast=1:2:239.0.0"},
        {"--device", "5:parity=5"},     {"--device", "5:databits=4"},
    };
    for (const std::vector<std::string>& arguments : bad)
    {
        std::string command = "timeout 10 " + std::string(VELMORA_SIM_PATH) + " --no-udp";
        for (const std::string& argument : arguments)
            command += " '" + argument + "'";
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << command;
    }
}

}  // namespace
