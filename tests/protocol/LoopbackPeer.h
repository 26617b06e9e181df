#pragma once

// A device end written inside a test: a TCP listener on loopback that accepts one
// connection and runs a script on it in its own thread. Used where a fault is easiest
// to show byte by byte (a stalled header, a frame too long, a closed connection).

#include <arpa/inet.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestFrames.h"

// Binds a socket to 127.0.0.1 on a port the system picks, and returns that port.
inline int BindToLoopback(int socket)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

class LoopbackPeer
{
public:
    static constexpr int kWaitMs = 5000;
    using Script = std::function<void(LoopbackPeer& peer, int connection)>;

    explicit LoopbackPeer(Script script)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port = BindToLoopback(listener);
        listen(listener, 1);
        thread = std::thread([this, script] {
            if (!WaitReadable(listener, kWaitMs))
                return;
            int connection = accept(listener, nullptr, nullptr);
            if (connection < 0)
                return;
            script(*this, connection);
            close(connection);
        });
    }

    ~LoopbackPeer()
    {
        Finish();
        close(listener);
    }

    int Connect() const
    {
        const uint8_t loopback[4] = {127, 0, 0, 1};
        return VelmoraLib_Connect(loopback, port);
    }

    // Waits for the script to end.
    void Finish()
    {
        if (thread.joinable())
            thread.join();
    }

    // The requests the script read, in order.
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    // Reads one whole request; false when the library closed the connection or nothing came.
    bool ReadRequest(int connection, Request* request)
    {
        request->bytes.resize(14);
        if (!ReadExact(connection, request->bytes.data(), 14))
            return false;
        request->bytes.resize(14 + request->PayloadLength());
        if (!ReadExact(connection, request->bytes.data() + 14, request->PayloadLength()))
            return false;
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(*request);
        return true;
    }

    static void Send(int connection, const std::vector<uint8_t>& bytes)
    {
        send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // True when the library closed its end within the wait.
    static bool WaitForClose(int connection)
    {
        uint8_t byte;
        while (WaitReadable(connection, kWaitMs))
        {
            if (recv(connection, &byte, 1, 0) <= 0)
                return true;
        }
        return false;
    }

    static bool WaitReadable(int socket, int timeoutMs)
    {
        pollfd fd{socket, POLLIN, 0};
        return poll(&fd, 1, timeoutMs) > 0;
    }

private:
    static bool ReadExact(int connection, uint8_t* buffer, int n)
    {
        for (int received = 0; received < n;)
        {
            if (!WaitReadable(connection, kWaitMs))
                return false;
            ssize_t count = recv(connection, buffer + received, n - received, 0);
            if (count <= 0)
                return false;
            received += int(count);
        }
        return true;
    }

    int listener = -1;
    int port = 0;
    std::mutex mutex;
    std::vector<Request> requests;
    std::thread thread;
};

// A script that answers every request with what `answer` makes of it, until the
// library closes the connection.
inline LoopbackPeer::Script AnswerEach(std::function<std::vector<uint8_t>(const Request&)> answer)
{
    return [answer](LoopbackPeer& peer, int connection) {
        Request request;
        while (peer.ReadRequest(connection, &request))
            LoopbackPeer::Send(connection, answer(request));
    };
}
