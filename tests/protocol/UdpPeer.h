#pragma once

// A device end written inside a test: a thread in a network's peer namespace that
// listens on UDP port 1983 (or on loopback), records every request and lets a script answer it. Used to
// record the requests a search sends, and for datagrams no well-behaved device sends.

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "NetLab.h"
#include "TestFrames.h"

class UdpPeer
{
public:
    // Answers one request; `reply` sends one datagram back to its sender.
    using Script = std::function<void(const Request&, const std::function<void(const std::vector<uint8_t>&)>& reply)>;

    UdpPeer(const NetLab::Network& network, Script script)
    {
        std::promise<bool> bound;
        std::future<bool> boundResult = bound.get_future();
        thread = std::thread([this, &network, &bound, script] {
            if (!NetLab::JoinPeerNamespace(network) || !Bind(INADDR_ANY, VELMORALIB_PORT_UDP))
            {
                bound.set_value(false);
                return;
            }
            bound.set_value(true);
            Serve(script);
        });
        ready = boundResult.get();
    }

    // On 127.0.0.1, at a port the system picks (Port()), in this namespace: for requests
    // aimed there instead of broadcast.
    explicit UdpPeer(Script script)
    {
        ready = Bind(INADDR_LOOPBACK, 0);
        if (ready)
            thread = std::thread([this, script] { Serve(script); });
    }

    ~UdpPeer()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (udpSocket >= 0)
            close(udpSocket);
    }

    bool Ready() const { return ready; }
    int Port() const { return port; }

    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    bool Bind(in_addr_t host, uint16_t wantedPort)
    {
        udpSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(host);
        address.sin_port = htons(wantedPort);
        socklen_t size = sizeof address;
        if (udpSocket < 0 || bind(udpSocket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(udpSocket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return false;
        port = ntohs(address.sin_port);
        return true;
    }

    void Serve(const Script& script)
    {
        while (!stop)
        {
            pollfd fd{udpSocket, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0)
                continue;
            Request request;
            request.bytes.resize(2048);
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t count = recvfrom(udpSocket, request.bytes.data(), request.bytes.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
            if (count < 14)
                continue;
            request.bytes.resize(size_t(count));
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(request);
            }
            script(request, [this, from](const std::vector<uint8_t>& datagram) {
                sendto(udpSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                       sizeof from);
            });
        }
    }

    int udpSocket = -1;
    int port = 0;
    bool ready = false;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Request> requests;
    std::thread thread;
};
