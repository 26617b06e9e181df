// Drives a real velmora-sim process over loopback sockets with frames built here by hand.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSequence = 0x01020304;

Bytes RequestFrame(std::uint8_t operation, std::uint32_t id, std::uint8_t attribute, const Bytes& payload = {},
                   std::uint32_t sequence = kSequence);
// The text's bytes and a NUL.
Bytes Text(const std::string& text);
Bytes ServerListPayload(std::size_t entries);

struct Answer
{
    std::uint8_t operation = 0;
    std::uint32_t sequence = 0;
    std::uint32_t id = 0;
    std::uint8_t status = 0;
    std::uint8_t attribute = 0;
    std::uint16_t length = 0;  // as announced
    Bytes payload;             // as received
};
std::optional<Answer> ParseAnswer(const Bytes& frame);
// Cuts a TCP byte stream into whole response frames; an incomplete tail is left out.
std::vector<Bytes> SplitFrames(const Bytes& stream);

class SimProcess
{
public:
    explicit SimProcess(std::vector<std::string> arguments);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::uint16_t UdpPort() const { return udpPort; }
    std::uint16_t TcpPort(std::uint32_t id) const { return tcpPorts.at(id); }
    std::size_t TcpListeners() const { return tcpPorts.size(); }
    std::string State() const;
    // Waits up to a second for the state file to hold `line`.
    bool WaitForStateLine(const std::string& line) const;
    // Sends the signal and returns the exit code (-1 when it did not exit by itself).
    int Stop(int signal);

private:
    int pid = -1;
    std::string directory;
    std::uint16_t udpPort = 0;
    std::map<std::uint32_t, std::uint16_t> tcpPorts;
};

class UdpPeer
{
public:
    explicit UdpPeer(const char* bindAddress = "127.0.0.1");
    ~UdpPeer();
    void EnableBroadcast();
    void SendTo(const char* address, std::uint16_t port, const Bytes& frame);
    // Every datagram that arrives within `milliseconds`.
    std::vector<Bytes> ReceiveFor(int milliseconds);
    // The first datagram within `milliseconds`.
    std::optional<Bytes> ReceiveOne(int milliseconds);

private:
    int fd = -1;
};

class TcpPeer
{
public:
    explicit TcpPeer(std::uint16_t port, const char* host = "127.0.0.1");
    ~TcpPeer();
    void Send(const Bytes& bytes);
    // Everything that arrives within `milliseconds`; `closed` tells whether the peer hung up.
    Bytes ReceiveFor(int milliseconds, bool* closed = nullptr);
    std::optional<Answer> ReceiveAnswer(int milliseconds = 1000);

private:
    int fd = -1;
};

// Whether a TCP connection to host:port is accepted (on loopback: refused at once otherwise).
bool Connects(const char* host, std::uint16_t port);

// One request over UDP on loopback and the first answer to it.
std::optional<Answer> AskUdp(const SimProcess& sim, const Bytes& request);

}  // namespace simtest
