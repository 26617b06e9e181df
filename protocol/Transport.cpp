#include "Transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Frame.h"

namespace velmoralib {

namespace {

constexpr int kTcpWaitMs = 500;
// A search round may bring hundreds of answers at once; the default buffer drops some.
constexpr int kUdpReceiveBuffer = 1 << 20;

bool AnyEntry(const SocketEntry&) { return true; }

bool OwesAnswer(const SocketEntry& entry) { return entry.owedCount > 0 || entry.owedOverflow; }

// Every socket of the list that `listed` takes, once, newest first.
struct WaitSet
{
    std::vector<pollfd> fds;
    std::vector<SocketEntry*> entries;
    int count = 0;

    // A /24 of connections is 256 of them, and a device whose connection was left out
    // would never be heard.
    explicit WaitSet(bool (*listed)(const SocketEntry&))
    {
        std::vector<bool> taken;
        for (SocketEntry* entry = socketList; entry; entry = entry->next)
        {
            const auto socket = static_cast<size_t>(entry->socket);
            if (socket >= taken.size())
                taken.resize(socket + 1);
            if (taken[socket] || !listed(*entry))
                continue;
            taken[socket] = true;
            fds.push_back(pollfd{entry->socket, POLLIN, 0});
            entries.push_back(entry);
        }
        count = static_cast<int>(fds.size());
    }

    bool WaitReadable(int timeoutMs) { return count > 0 && PollUntil(fds.data(), count, Deadline(timeoutMs)) > 0; }
    // Also true after an error or a hang-up: the read that follows reports it.
    bool IsReadable(int i) const { return fds[i].revents != 0; }
};

// A connection reaches one device, so an awaited answer can only come on a connection the
// request was sent on: polling the others costs a batch over many connections most of its
// time. A connection that owes nothing and closes is found before the next send on it.
// When none owes an answer, the wait is over every connection, as it always was.
WaitSet TcpConnectionsToWaitOn()
{
    WaitSet owing(OwesAnswer);
    return owing.count > 0 ? owing : WaitSet(AnyEntry);
}

void NoteOwedAnswer(SocketEntry& entry, const uint8_t* request)
{
    if (entry.owedCount == kMaxOwedAnswers)
    {
        entry.owedOverflow = true;
        return;
    }
    entry.owed[entry.owedCount++] = {static_cast<uint8_t>(RequestOperation(request)),
                                     static_cast<uint8_t>(RequestAttribute(request)), RequestDeviceId(request)};
}

// The request `response` answers is owed no more. A frame that answers none (a device
// answering twice, or answering what it was not asked) settles nothing: the answer still
// awaited on the connection keeps it waited on.
void SettleOwedAnswer(SocketEntry& entry, const uint8_t* response)
{
    for (int i = 0; i < entry.owedCount; ++i)
    {
        const OwedAnswer& owed = entry.owed[i];
        // Any device may answer a search: its answer carries its own ID.
        if (owed.operation == VELMORALIB_OP_SEARCH
                ? MatchResponseHead(response, sequenceNumber, VELMORALIB_OP_SEARCH)
                : MatchResponse(response, sequenceNumber, owed.operation, owed.id, owed.attribute))
        {
            entry.owed[i] = entry.owed[--entry.owedCount];
            return;
        }
    }
}

// The name without an alias label ("eth0:1"), as the kernel knows the device.
void DeviceName(const char* label, char (&name)[IFNAMSIZ])
{
    std::size_t length = std::min(std::strcspn(label, ":"), sizeof name - 1);
    std::memcpy(name, label, length);
    name[length] = 0;
}

// SO_RCVBUF is capped by net.core.rmem_max (212992 on a stock system); a process allowed
// to administer the network may go beyond the cap.
void ReserveReceiveBuffer(int socket)
{
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &kUdpReceiveBuffer, sizeof kUdpReceiveBuffer) != 0)
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &kUdpReceiveBuffer, sizeof kUdpReceiveBuffer);
}

// The text of a fatal error, or null.
const char* OpenInterfaceSocket(const char* label, const sockaddr_in& address)
{
    SocketEntry* entry = NewSocketEntry();
    if (!entry)
        return "malloc() failed, not enough memory!";
    entry->socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (entry->socket < 0)
    {
        std::free(entry);
        return "Can not create socket!";
    }
    entry->local = address;
    entry->local.sin_port = 0;
    entry->remote.sin_family = AF_INET;
    entry->remote.sin_port = htons(VELMORALIB_PORT_UDP);
    entry->remote.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    int on = 1;
    setsockopt(entry->socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The bound address alone leaves 255.255.255.255 to the routing table, which may
    // send it out of another interface, or nowhere without a default route.
    char device[IFNAMSIZ];
    DeviceName(label, device);
    setsockopt(entry->socket, SOL_SOCKET, SO_BINDTODEVICE, device, std::strlen(device));
    ReserveReceiveBuffer(entry->socket);
    if (bind(entry->socket, reinterpret_cast<const sockaddr*>(&entry->local), sizeof entry->local) != 0)
    {
        close(entry->socket);
        std::free(entry);
        return "Bind socket failed!";
    }
    InsertSocketEntry(entry);
    return nullptr;
}

bool IsBroadcastInterface(const ifaddrs& interface)
{
    return interface.ifa_addr && interface.ifa_addr->sa_family == AF_INET && (interface.ifa_flags & IFF_UP) &&
           (interface.ifa_flags & IFF_BROADCAST) && !(interface.ifa_flags & IFF_LOOPBACK);
}

// VELMORALIB_HEARD_NOTHING when a whole frame is in, else why the connection must go.
int ReadTcpFrame(int socket, uint8_t* buffer, const Deadline& limit)
{
    int read = ReceiveExact(socket, buffer, kResponseHeaderSize, kTcpWaitMs, limit);
    if (read == kResponseHeaderSize)
    {
        const int length = ResponsePayloadLength(buffer);
        if (length > kMaxResponsePayload)
            return VELMORALIB_HEARD_MALFORMED;
        read = ReceiveExact(socket, buffer + kResponseHeaderSize, length, kTcpWaitMs, limit);
        if (read == length)
            return VELMORALIB_HEARD_NOTHING;
    }
    if (read == kPeerClosed)
        return VELMORALIB_HEARD_CLOSED;
    if (read == kReadFailed && errno == ECONNRESET)
        return VELMORALIB_HEARD_RESET;
    return VELMORALIB_HEARD_INCOMPLETE;
}

}  // namespace

bool OpenUdpSockets()
{
    ifaddrs* interfaces = nullptr;
    const char* failure = getifaddrs(&interfaces) != 0 ? "getaddrinfo() failed!" : nullptr;
    for (ifaddrs* interface = interfaces; interface && !failure; interface = interface->ifa_next)
    {
        if (IsBroadcastInterface(*interface))
            failure =
                OpenInterfaceSocket(interface->ifa_name, *reinterpret_cast<const sockaddr_in*>(interface->ifa_addr));
    }
    if (interfaces)
        freeifaddrs(interfaces);
    if (!failure)
        return true;
    // Some interfaces without their socket would be searched as if they had none.
    CloseAllSockets();
    FatalError(failure);
    return false;
}

void SendUdp(SocketEntry* entry, const uint8_t* data, int length)
{
    if (sendto(entry->socket, data, length, 0, reinterpret_cast<const sockaddr*>(&entry->remote),
               sizeof entry->remote) == length)
        ++counters.framesSent;
}

void SendToAllUdp(const uint8_t* data, int length)
{
    for (SocketEntry* entry = socketList; entry; entry = entry->next)
        SendUdp(entry, data, length);
}

int ReceiveUdp(int timeoutMs, uint8_t* buffer, int size)
{
    WaitSet sockets(AnyEntry);
    if (!sockets.WaitReadable(timeoutMs))
        return 0;
    for (int i = 0; i < sockets.count; ++i)
    {
        if (!sockets.IsReadable(i))
            continue;
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        ssize_t received = recvfrom(sockets.fds[i].fd, buffer, size, MSG_TRUNC | MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (received > 0)
        {
            receivedFrom = {sockets.entries[i]->serial, sender};
            return static_cast<int>(received);  // a datagram is at most 64 KiB
        }
    }
    return -1;
}

int ReceiveExact(int socket, uint8_t* buffer, int n, int waitMs, const Deadline& limit)
{
    int received = 0;
    while (received < n)
    {
        // What has arrived is taken at once (a frame's header and payload come together as
        // a rule): the poll is for waiting, not a system call before every read.
        ssize_t count = recv(socket, buffer + received, n - received, MSG_DONTWAIT);
        if (count == 0)
            return kPeerClosed;
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return kReadFailed;
        if (count > 0)
        {
            received += static_cast<int>(count);
            continue;
        }
        pollfd fd{socket, POLLIN, 0};
        int ready = PollUntil(&fd, 1, Deadline(limit.Cap(waitMs)), false);
        if (ready == 0)
            return received;
        if (ready < 0)
            return kReadFailed;
    }
    return n;
}

int ReceiveTcpFrame(int timeoutMs, uint8_t* buffer, const Deadline& limit)
{
    WaitSet connections = TcpConnectionsToWaitOn();
    if (!connections.WaitReadable(timeoutMs))
        return 0;
    for (int i = 0; i < connections.count; ++i)
    {
        if (!connections.IsReadable(i))
            continue;
        const int failure = ReadTcpFrame(connections.fds[i].fd, buffer, limit);
        if (failure == VELMORALIB_HEARD_NOTHING)
        {
            SettleOwedAnswer(*connections.entries[i], buffer);
            receivedFrom = {connections.entries[i]->serial, connections.entries[i]->remote};
            return kResponseHeaderSize + ResponsePayloadLength(buffer);
        }
        NoteHeard(failure);
        DropSocketEntry(connections.entries[i]);
    }
    return -1;
}

int KeepOpenConnections(SocketEntry** entries, int count)
{
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        pollfd fd{entries[i]->socket, POLLRDHUP, 0};
        if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            DropSocketEntry(entries[i]);
        else
            entries[kept++] = entries[i];
    }
    return kept;
}

bool SendTcp(SocketEntry* entry, const uint8_t* data, int length, bool answerDue)
{
    if (send(entry->socket, data, length, MSG_NOSIGNAL) != length)
    {
        DropSocketEntry(entry);
        return false;
    }
    ++counters.framesSent;
    if (answerDue)
        NoteOwedAnswer(*entry, data);
    return true;
}

int SendToAllTcp(const uint8_t* data, int length, bool answerDue)
{
    if (!socketList)
        return 0;
    for (SocketEntry *entry = socketList, *next; entry; entry = next)
    {
        next = entry->next;
        SendTcp(entry, data, length, answerDue);
    }
    return 1;
}

bool AnswerDueOnAnyConnection()
{
    for (const SocketEntry* entry = socketList; entry; entry = entry->next)
    {
        if (OwesAnswer(*entry))
            return true;
    }
    return false;
}

}  // namespace velmoralib
