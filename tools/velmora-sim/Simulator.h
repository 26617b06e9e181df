// The event loop: one UDP socket for every device, one TCP listener per device, and the
// answers, delayed answers and floods that go out of them. Single-threaded, poll() based.
#pragma once

#include "DataCarrier.h"
#include "DeviceSetup.h"
#include "Options.h"
#include "SimDevice.h"

#include <netinet/in.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

class Simulator
{
public:
    Simulator(Options chosen, const std::vector<DeviceSetup>& setups);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens every socket and prints where it listens, then "ready".
    bool Open(std::string& error);
    // Serves until `stop` is set; signals are let in only while waiting in ppoll (`waitMask`).
    int Run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask);

private:
    // Where an answer goes: the UDP sender, or one TCP connection.
    struct Destination
    {
        bool tcp = false;
        sockaddr_in peer{};
        std::uint64_t connection = 0;
        bool operator==(const Destination& other) const;
    };
    struct Connection
    {
        int fd = -1;
        std::size_t device = 0;
        std::string peerText;
        Bytes input;
        Bytes output;
        bool stalled = false;  // a tcp-stall answer was cut short: nothing more goes out
        bool broken = false;   // closed after the current poll round
    };
    struct Listener
    {
        int fd = -1;  // none while the device's address cannot be listened at
        std::size_t device = 0;
        sockaddr_in address{};
    };
    struct PendingSend
    {
        Clock::time_point due;
        std::uint64_t order = 0;
        Destination to;
        Bytes frame;
        bool stall = false;
    };
    struct LaterFirst
    {
        bool operator()(const PendingSend& a, const PendingSend& b) const
        {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };
    struct Flood
    {
        Destination to;
        Request trigger;
        Clock::time_point end;
        Clock::time_point next;
        std::uint32_t sent = 0;
    };

    bool OpenUdp(std::string& error);
    bool OpenTcpListeners(std::string& error);
    void ReceiveUdp(Clock::time_point now);
    void Accept(const Listener& listener);
    void ReceiveTcp(std::uint64_t connectionId, Clock::time_point now);
    void Dispatch(const Request& request, const Destination& from, const std::vector<std::size_t>& addressed,
                  Clock::time_point now);
    bool Respond(SimDevice& device, const Request& request, const Destination& to, std::size_t slot,
                 Clock::time_point now);
    bool IsRebooting(const SimDevice& device, const Request& request, Clock::time_point now) const;
    void Restarted(std::size_t device, const Request& reset);
    void Relisten(Listener& listener, const Bytes& ip);
    void ApplyAnswerFaults(std::uint32_t device, const Request& request, Response& response) const;
    void Deliver(const Destination& to, Bytes frame, bool stall, bool droppable);
    void Flush(Connection& connection);
    void StartFlood(const Destination& to, const Request& request, Clock::time_point now);
    Bytes FloodFrame(const Request& trigger, std::uint32_t counter) const;
    void RunDue(Clock::time_point now);
    Clock::time_point NextWake(Clock::time_point now) const;
    // Ends the connection of `to` with a reset, dropping what it still had to send.
    void ResetConnection(const Destination& to);
    void CloseBrokenConnections();
    bool WriteStateFile();  // also when there is none to write
    std::string Describe(const Destination& destination) const;

    Options options;
    std::vector<SimDevice> devices;
    std::unordered_map<std::uint32_t, std::size_t> deviceIndex;
    std::vector<std::size_t> allDevices;
    std::vector<Bytes> ipAtBoot;  // each device's IP address when it last started
    std::uint32_t unusedId = 0;   // the ID of flood answers "from another device"
    int udpFd = -1;
    std::FILE* requestLog = nullptr;
    std::vector<Listener> listeners;
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t nextConnectionId = 1;
    std::size_t maxConnections = 0;
    std::priority_queue<PendingSend, std::vector<PendingSend>, LaterFirst> pending;
    std::uint64_t nextOrder = 0;
    std::vector<Flood> floods;
    Bytes datagram;
    std::unique_ptr<DataCarrier> data;  // the serial bytes each device carries
};

}  // namespace sim
