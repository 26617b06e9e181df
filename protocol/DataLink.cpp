#include "DataLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Deadline.h"

namespace velmoralib {

namespace {

// How often a wait looks at the stop flag.
constexpr int kStopCheckMs = 20;

sockaddr_in SocketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(port);
    return out;
}

DataOutcome Failure(DataStatus status, int error = 0)
{
    DataOutcome outcome;
    outcome.status = status;
    outcome.error = error;
    return outcome;
}

DataOutcome SystemFailure(int error)
{
    if (error == ECONNREFUSED)
        return Failure(DataStatus::Refused, error);
    if (error == EADDRINUSE)
        return Failure(DataStatus::AddressInUse, error);
    if (error == ECONNRESET || error == EPIPE)
        return Failure(DataStatus::Closed, error);
    return Failure(DataStatus::Failed, error);
}

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// poll() on `fds` until one is ready, the time runs out or `stop` is set.
DataStatus WaitFor(pollfd* fds, int count, const Deadline& limit, const std::atomic<bool>* stop)
{
    for (;;)
    {
        if (stop && stop->load())
            return DataStatus::Stopped;
        const int ready = PollUntil(fds, count, Deadline(limit.Cap(kStopCheckMs)));
        if (ready > 0)
            return DataStatus::Ok;
        if (ready < 0)
            return DataStatus::Failed;
        if (limit.Expired())
            return DataStatus::Timeout;
    }
}

int NewSocket(int type)
{
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && type == SOCK_STREAM)
    {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

int Listener(uint16_t port, int& error)
{
    int fd = NewSocket(SOCK_STREAM);
    int on = 1;
    sockaddr_in any = SocketAddress(INADDR_ANY, port);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || listen(fd, 4) != 0)
    {
        error = errno;
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// The local address on the device's network, for joining its group there.
uint32_t AddressTowards(uint32_t device)
{
    for (const LocalAddress& local : LocalIpv4Addresses())
        if (local.netmask != 0 && (local.address & local.netmask) == (device & local.netmask))
            return local.address;
    return INADDR_ANY;
}

}  // namespace

std::vector<LocalAddress> LocalIpv4Addresses()
{
    std::vector<LocalAddress> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
    {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        LocalAddress local;
        local.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        if (entry->ifa_netmask)
            local.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        addresses.push_back(local);
    }
    freeifaddrs(list);
    return addresses;
}

bool IsLocalAddress(uint32_t address, const std::vector<LocalAddress>& local)
{
    // All of 127.0.0.0/8 is this machine, whatever lo is given.
    if ((address >> 24) == 127)
        return true;
    for (const LocalAddress& entry : local)
        if (entry.address == address)
            return true;
    return false;
}

std::string Ipv4Text(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

void DataLink::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

DataOutcome DataLink::Open(const DataEndpoint& wanted, int timeoutMs, const std::atomic<bool>* stop)
{
    Close();
    endpoint = wanted;
    if (endpoint.route == DataRoute::Udp || endpoint.route == DataRoute::Multicast)
        return OpenDatagram();
    return OpenTcp(timeoutMs, stop);
}

DataOutcome DataLink::OpenTcp(int timeoutMs, const std::atomic<bool>* stop)
{
    const Deadline limit(timeoutMs);
    int listener = -1;
    int listenError = 0;
    if (endpoint.route != DataRoute::TcpConnect)
    {
        // Listening first: a device in both roles may already be trying to reach us.
        listener = Listener(endpoint.localPort, listenError);
        if (listener < 0 && endpoint.route == DataRoute::TcpListen)
            return SystemFailure(listenError);
    }
    int connecting = -1;
    DataOutcome connectFailure = Failure(DataStatus::Timeout);
    if (endpoint.route != DataRoute::TcpListen)
    {
        connecting = NewSocket(SOCK_STREAM);
        sockaddr_in to = SocketAddress(endpoint.deviceAddress, endpoint.devicePort);
        if (connecting < 0 ||
            (connect(connecting, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS))
        {
            connectFailure = SystemFailure(errno);
            if (connecting >= 0)
                close(connecting);
            connecting = -1;
        }
    }
    DataOutcome outcome = connectFailure;
    while (connecting >= 0 || listener >= 0)
    {
        pollfd fds[2];
        int count = 0;
        if (connecting >= 0)
            fds[count++] = {connecting, POLLOUT, 0};
        if (listener >= 0)
            fds[count++] = {listener, POLLIN, 0};
        const DataStatus waited = WaitFor(fds, count, limit, stop);
        if (waited != DataStatus::Ok)
        {
            outcome = Failure(waited, waited == DataStatus::Failed ? errno : 0);
            break;
        }
        if (connecting >= 0 && fds[0].revents)
        {
            int failure = 0;
            socklen_t length = sizeof failure;
            getsockopt(connecting, SOL_SOCKET, SO_ERROR, &failure, &length);
            if (failure == 0)
            {
                fd = connecting;
                connecting = -1;
                outcome = DataOutcome{};
                outcome.peerAddress = endpoint.deviceAddress;
                outcome.peerPort = endpoint.devicePort;
                break;
            }
            close(connecting);
            connecting = -1;
            // Either way the device may still come to us; otherwise this is the reason.
            outcome = SystemFailure(failure);
            continue;
        }
        if (listener >= 0 && fds[count - 1].revents)
        {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            int accepted = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted < 0)
                continue;
            // Only the device itself is let in: a stranger on our port gets nothing of it.
            if (endpoint.deviceAddress != 0 && ntohl(from.sin_addr.s_addr) != endpoint.deviceAddress)
            {
                close(accepted);
                continue;
            }
            int on = 1;
            setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fd = accepted;
            outcome = DataOutcome{};
            outcome.peerAddress = ntohl(from.sin_addr.s_addr);
            outcome.peerPort = ntohs(from.sin_port);
            outcome.accepted = true;
            break;
        }
    }
    if (connecting >= 0)
        close(connecting);
    if (listener >= 0)
        close(listener);
    // A listener that could not be opened is the reason when nothing else is.
    if (!IsOpen() && outcome.status == DataStatus::Timeout && listenError != 0 &&
        endpoint.route == DataRoute::TcpEither)
        outcome = SystemFailure(listenError);
    return outcome;
}

DataOutcome DataLink::OpenDatagram()
{
    const bool multicast = endpoint.route == DataRoute::Multicast;
    fd = NewSocket(SOCK_DGRAM);
    if (fd < 0)
        return SystemFailure(errno);
    int on = 1;
    // Room for a while of a fast line's datagrams, should this program be held up.
    int receiveBuffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local = SocketAddress(INADDR_ANY, endpoint.localPort);
    bool ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    if (ok && multicast)
    {
        const uint32_t own = endpoint.localAddress ? endpoint.localAddress : AddressTowards(endpoint.deviceAddress);
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = htonl(endpoint.group);
        membership.imr_interface.s_addr = htonl(own);
        in_addr outgoing{};
        outgoing.s_addr = htonl(own);
        // Our own datagrams to the group are not the device's.
        unsigned char loop = 0;
        ok = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 &&
             setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) == 0 &&
             setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
    }
    else if (ok)
    {
        // Connected: only the device's datagrams arrive, and sends go to it.
        sockaddr_in device = SocketAddress(endpoint.deviceAddress, endpoint.devicePort);
        ok = connect(fd, reinterpret_cast<const sockaddr*>(&device), sizeof device) == 0;
    }
    if (!ok)
    {
        const int error = errno;
        Close();
        return SystemFailure(error);
    }
    DataOutcome outcome;
    outcome.peerAddress = multicast ? endpoint.group : endpoint.deviceAddress;
    outcome.peerPort = endpoint.devicePort;
    return outcome;
}

DataOutcome DataLink::Send(const uint8_t* data, size_t size, size_t& done)
{
    done = 0;
    if (fd < 0)
        return Failure(DataStatus::Closed);
    const bool datagrams = endpoint.route == DataRoute::Udp || endpoint.route == DataRoute::Multicast;
    const sockaddr_in group = SocketAddress(endpoint.group, endpoint.devicePort);
    while (done < size)
    {
        const size_t chunk = datagrams ? std::min(size - done, kMaxDataDatagram) : size - done;
        ssize_t sent =
            endpoint.route == DataRoute::Multicast
                ? sendto(fd, data + done, chunk, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&group), sizeof group)
                : send(fd, data + done, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0)
        {
            // A datagram the device's port refused (ICMP) is lost like any datagram.
            if (IsWouldBlock(errno) || (datagrams && errno == ECONNREFUSED))
                return DataOutcome{};
            return SystemFailure(errno);
        }
        done += static_cast<size_t>(sent);
    }
    return DataOutcome{};
}

DataOutcome DataLink::Receive(uint8_t* data, size_t capacity, size_t& done)
{
    done = 0;
    if (fd < 0)
        return Failure(DataStatus::Closed);
    const bool datagrams = endpoint.route == DataRoute::Udp || endpoint.route == DataRoute::Multicast;
    while (done < capacity)
    {
        if (datagrams)
        {
            // Whole datagrams only: one that does not fit waits for the next call.
            ssize_t next = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (next >= 0 && static_cast<size_t>(next) > capacity - done && done > 0)
                break;
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got =
            recvfrom(fd, data + done, capacity - done, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
        {
            if (IsWouldBlock(errno) || (datagrams && errno == ECONNREFUSED))
                break;
            return SystemFailure(errno);
        }
        if (got == 0 && !datagrams)
            return done > 0 ? DataOutcome{} : Failure(DataStatus::Closed);
        // The group carries what any member sends: only the device's datagrams count.
        if (endpoint.route == DataRoute::Multicast && endpoint.deviceAddress != 0 &&
            ntohl(from.sin_addr.s_addr) != endpoint.deviceAddress)
            continue;
        done += static_cast<size_t>(got);
    }
    return DataOutcome{};
}

DataOutcome DataLink::Wait(bool forSending, int timeoutMs, const std::atomic<bool>* stop) const
{
    if (fd < 0)
        return Failure(DataStatus::Closed);
    pollfd watched{fd, static_cast<short>(forSending ? POLLOUT : POLLIN), 0};
    const DataStatus waited = WaitFor(&watched, 1, Deadline(timeoutMs), stop);
    return Failure(waited, waited == DataStatus::Failed ? errno : 0);
}

DataOutcome DataLink::SendAll(const uint8_t* data, size_t size, int timeoutMs, const std::atomic<bool>* stop)
{
    const Deadline limit(timeoutMs);
    size_t sent = 0;
    while (sent < size)
    {
        size_t done = 0;
        DataOutcome outcome = Send(data + sent, size - sent, done);
        if (!outcome.Ok())
            return outcome;
        sent += done;
        if (sent < size)
        {
            outcome = Wait(true, limit.RemainingMs(), stop);
            if (!outcome.Ok())
                return outcome;
        }
    }
    return DataOutcome{};
}

}  // namespace velmoralib
