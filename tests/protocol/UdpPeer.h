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
        std::future<bool> ready = bound.get_future();
        thread_ = std::thread([this, &network, &bound, script] {
            if (!NetLab::JoinPeerNamespace(network) || !Bind(INADDR_ANY, VELMORALIB_PORT_UDP))
            {
                bound.set_value(false);
                return;
            }
            bound.set_value(true);
            Serve(script);
        });
        ready_ = ready.get();
    }

    // On 127.0.0.1, at a port the system picks (Port()), in this namespace: for requests
    // aimed there instead of broadcast.
    explicit UdpPeer(Script script)
    {
        ready_ = Bind(INADDR_LOOPBACK, 0);
        if (ready_)
            thread_ = std::thread([this, script] { Serve(script); });
    }

    ~UdpPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (socket_ >= 0)
            close(socket_);
    }

    bool Ready() const { return ready_; }
    int Port() const { return port_; }

    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    bool Bind(in_addr_t host, uint16_t port)
    {
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(host);
        address.sin_port = htons(port);
        socklen_t size = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return false;
        port_ = ntohs(address.sin_port);
        return true;
    }

    void Serve(const Script& script)
    {
        while (!stop_)
        {
            pollfd fd{socket_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0)
                continue;
            Request request;
            request.bytes.resize(2048);
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t count = recvfrom(socket_, request.bytes.data(), request.bytes.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
            if (count < 14)
                continue;
            request.bytes.resize(size_t(count));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            script(request, [this, from](const std::vector<uint8_t>& datagram) {
                sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                       sizeof from);
            });
        }
    }

    int socket_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};
