#include "Simulator.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

using std::chrono::milliseconds;

// Caps one ReceiveUdp call, so that a steady stream of datagrams cannot keep TCP connections and
// due answers waiting.
constexpr std::size_t kMaxDatagramsPerWake = 64;
constexpr std::size_t kTcpReadChunk = 4096;
// Announced (and sent) by frame-too-long: more than fits behind a header in 1500 bytes.
constexpr std::size_t kTooLongPayload = 1600;
constexpr std::size_t kStallAfterBytes = 10;
// A peer that does not read its answers loses the connection rather than our memory.
constexpr std::size_t kMaxAnswerBacklog = 1 << 20;
// Far below kMaxAnswerBacklog, so that flood frames are skipped long before they alone could cost
// the requester its connection.
constexpr std::size_t kMaxFloodBacklog = 64 << 10;
constexpr std::uint32_t kFloodFramesPerMs = 2;
constexpr std::size_t kMaxFloods = 64;
// A requester that keeps asking thousands of devices faster than the answers go out loses
// answers rather than our memory.
constexpr std::size_t kMaxPendingSends = 1 << 17;
constexpr std::size_t kMaxConnectionsWanted = 4096;
// Set aside for what is not a TCP socket here: the standard streams, the UDP socket, the request
// log and the state file while it is written.
constexpr std::size_t kSpareDescriptors = 32;
constexpr int kListenBacklog = 64;

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Takes dotted IPv4 addresses only; inet_pton does not resolve names and returns 1 just for a
// valid address.
bool MakeAddress(const std::string& host, std::uint16_t port, sockaddr_in& address)
{
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

// Binds a fresh socket and reports the address it got (the port may have been 0).
int BoundSocket(int type, const sockaddr_in& address, sockaddr_in& bound, std::string& error)
{
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        // The text is built before close, which could overwrite errno.
        error = "cannot bind " + AddressText(address) + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return fd;
}

// Only a real sender gets an answer: never a broadcast, wildcard or port-0 address.
bool IsUnicastSender(const sockaddr_in& peer)
{
    in_addr_t address = ntohl(peer.sin_addr.s_addr);
    return peer.sin_port != 0 && address != INADDR_ANY && address != INADDR_BROADCAST && !IN_MULTICAST(address);
}

// 1000 listeners and their connections need more descriptors than the usual soft limit.
std::size_t RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    // Raises the soft limit to the hard one, which needs no privilege. The second getrlimit
    // reports what is really in force, even if setrlimit was refused.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

// Tells whether two destinations are the same requester: by connection number over TCP, by address
// and port over UDP. StartFlood uses it to find a flood already running.
bool Simulator::Destination::operator==(const Destination& other) const
{
    if (tcp != other.tcp)
        return false;
    if (tcp)
        return connection == other.connection;
    return peer.sin_addr.s_addr == other.peer.sin_addr.s_addr && peer.sin_port == other.peer.sin_port;
}

Simulator::Simulator(Options chosen, const std::vector<DeviceSetup>& setups)
    : options(std::move(chosen)), datagram(65536)
{
    Clock::time_point now = Clock::now();
    for (const DeviceSetup& setup : setups)
    {
        deviceIndex[setup.id] = devices.size();
        allDevices.push_back(devices.size());
        devices.emplace_back(setup.id, setup.values, setup.upSecondsAtStart, now);
        ipAtBoot.push_back(devices.back().Stored(kAttrIpAddress));
    }
    unusedId = 0xfffffffe;
    while (deviceIndex.count(unusedId))
        --unusedId;
    options.faults.SetRestarted([this](std::uint32_t id) {
        const auto found = deviceIndex.find(id);
        return found != deviceIndex.end() && devices[found->second].LastRestart().has_value();
    });
}

Simulator::~Simulator()
{
    if (requestLog)
        std::fclose(requestLog);
    if (udpFd >= 0)
        close(udpFd);
    for (const Listener& listener : listeners)
        if (listener.fd >= 0)
            close(listener.fd);
    for (auto& [id, connection] : connections)
        close(connection.fd);
}

bool Simulator::Open(std::string& error)
{
    std::size_t descriptors = RaiseDescriptorLimit();
    data = std::make_unique<DataCarrier>(options.data, devices, options.quiet);
    if ((options.udp && !OpenUdp(error)) || !OpenTcpListeners(error) || !data->Open(error))
        return false;
    std::size_t used = listeners.size() + kSpareDescriptors;
    maxConnections = descriptors > used ? std::min(kMaxConnectionsWanted, descriptors - used) : 0;
    if (!WriteStateFile())
    {
        error = "cannot write the state file " + options.stateFile;
        return false;
    }
    if (!options.requestLog.empty() && !(requestLog = std::fopen(options.requestLog.c_str(), "w")))
    {
        error = "cannot write the request log " + options.requestLog;
        return false;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return true;
}

bool Simulator::OpenUdp(std::string& error)
{
    sockaddr_in address{}, bound{};
    if (!MakeAddress(options.udpBind, options.udpPort, address))
    {
        error = "--udp-bind: not an IPv4 address: " + options.udpBind;
        return false;
    }
    udpFd = BoundSocket(SOCK_DGRAM, address, bound, error);
    if (udpFd < 0)
        return false;
    int on = 1;
    setsockopt(udpFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    std::printf("udp %s\n", AddressText(bound).c_str());
    return true;
}

bool Simulator::OpenTcpListeners(std::string& error)
{
    if (!options.tcpBasePort)
        return true;
    for (std::size_t index = 0; index < devices.size(); ++index)
    {
        std::uint16_t base = *options.tcpBasePort;
        sockaddr_in address{}, bound{};
        if (!MakeAddress(options.tcpBind, static_cast<std::uint16_t>(base == 0 ? 0 : base + index), address))
        {
            error = "--tcp-bind: not an IPv4 address: " + options.tcpBind;
            return false;
        }
        int fd = BoundSocket(SOCK_STREAM, address, bound, error);
        if (fd < 0)
            return false;
        listeners.push_back({fd, index, bound});
        if (listen(fd, kListenBacklog) != 0)
        {
            error = "cannot listen on " + AddressText(bound) + ": " + std::strerror(errno);
            return false;
        }
        std::printf("tcp %s id=%u\n", AddressText(bound).c_str(), static_cast<unsigned>(devices[index].Id()));
    }
    return true;
}

int Simulator::Run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask)
{
    enum class Source
    {
        kUdp,
        kListener,
        kConnection
    };
    struct Watched
    {
        Source source;
        std::size_t listener;
        std::uint64_t connection;
    };
    std::vector<pollfd> fds;
    std::vector<Watched> watched;
    while (!stop)
    {
        Clock::time_point now = Clock::now();
        RunDue(now);
        CloseBrokenConnections();

        fds.clear();
        watched.clear();
        if (udpFd >= 0)
        {
            fds.push_back({udpFd, POLLIN, 0});
            watched.push_back({Source::kUdp, 0, 0});
        }
        if (connections.size() < maxConnections)
        {
            for (std::size_t index = 0; index < listeners.size(); ++index)
            {
                if (listeners[index].fd < 0)
                    continue;
                fds.push_back({listeners[index].fd, POLLIN, 0});
                watched.push_back({Source::kListener, index, 0});
            }
        }
        for (const auto& [id, connection] : connections)
        {
            short events = POLLIN;
            if (!connection.output.empty())
                events |= POLLOUT;
            fds.push_back({connection.fd, events, 0});
            watched.push_back({Source::kConnection, 0, id});
        }
        const std::size_t dataFirst = fds.size();
        data->Watch(fds, now);
        auto wait =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(NextWake(now), data->NextWake(now)) - now);
        timespec timeout{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
        int ready = ppoll(fds.data(), fds.size(), &timeout, &waitMask);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "velmora-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        now = Clock::now();
        data->Serve(fds.data() + dataFirst, fds.size() - dataFirst, now);
        for (std::size_t index = 0; index < dataFirst && ready > 0; ++index)
        {
            if (fds[index].revents == 0)
                continue;
            --ready;
            switch (watched[index].source)
            {
            case Source::kUdp: ReceiveUdp(now); break;
            case Source::kListener: Accept(listeners[watched[index].listener]); break;
            case Source::kConnection:
            {
                auto found = connections.find(watched[index].connection);
                if (found == connections.end())
                    break;
                if (fds[index].revents & POLLOUT)
                    Flush(found->second);
                if (fds[index].revents & (POLLIN | POLLHUP | POLLERR))
                    ReceiveTcp(found->first, now);
                break;
            }
            }
        }
    }
    return 0;
}

void Simulator::ReceiveUdp(Clock::time_point now)
{
    for (std::size_t count = 0; count < kMaxDatagramsPerWake; ++count)
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ssize_t size = recvfrom(udpFd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&peer), &length);
        // Mostly the queue is empty; any other error also just ends this turn.
        if (size < 0)
            return;
        std::optional<Request> request = ParseRequest(datagram.data(), static_cast<std::size_t>(size));
        Destination from;
        from.peer = peer;
        if (!request || !IsUnicastSender(peer))
        {
            if (!options.quiet)
                std::fprintf(stderr, "ignored %zd bytes from %s\n", size, Describe(from).c_str());
            continue;
        }
        std::vector<std::size_t> addressed;
        // At most one device matches an ID. For an unknown ID the list stays empty, yet Dispatch
        // still logs the request and may start a flood.
        auto found = deviceIndex.find(request->deviceId);
        if (found != deviceIndex.end())
            addressed.push_back(found->second);
        Dispatch(*request, from, request->operation == kOpSearch ? allDevices : addressed, now);
    }
}

void Simulator::Accept(const Listener& listener)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    int on = 1;
    // Answers are small and should leave at once instead of being held back to be merged with
    // later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection connection;
    connection.fd = fd;
    connection.device = listener.device;
    connection.peerText = AddressText(peer);
    if (!options.quiet)
        std::fprintf(stderr, "tcp connection from %s to id=%u\n", connection.peerText.c_str(),
                     static_cast<unsigned>(devices[listener.device].Id()));
    // Numbers only count up, so an answer still queued for a closed connection cannot reach a
    // newer one.
    connections.emplace(nextConnectionId++, std::move(connection));
}

// Reads one chunk per wake; what remains in the socket makes the next poll report it again. Bytes
// collect in `input` until a frame is complete, since a frame may arrive in pieces and one chunk
// may hold several.
void Simulator::ReceiveTcp(std::uint64_t connectionId, Clock::time_point now)
{
    Connection& connection = connections.at(connectionId);
    std::uint8_t chunk[kTcpReadChunk];
    ssize_t size = recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (size == 0 || (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    {
        connection.broken = true;
        return;
    }
    if (size < 0)
        return;
    connection.input.insert(connection.input.end(), chunk, chunk + size);
    Destination from;
    from.tcp = true;
    from.connection = connectionId;
    // A connection speaks for the device whose port was used, so even a search over TCP reaches
    // only that one.
    std::vector<std::size_t> device{connection.device};
    // The flag is checked on each turn because an answer sent by Dispatch may have broken the
    // connection.
    while (!connection.broken && connection.input.size() >= kRequestHeaderSize)
    {
        std::size_t payloadLength = 0;
        HeaderCheck check = CheckRequestHeader(connection.input.data(), payloadLength);
        if (check != HeaderCheck::kValid)
        {
            // A stream without a valid header cannot be resynchronised.
            if (!options.quiet)
                std::fprintf(stderr, "%s: %s, closing\n", connection.peerText.c_str(),
                             check == HeaderCheck::kBadMagic ? "bad magic" : "payload too long");
            connection.broken = true;
            return;
        }
        std::size_t frameSize = kRequestHeaderSize + payloadLength;
        if (connection.input.size() < frameSize)
            return;
        // The header has passed the check and exactly one frame is handed over, which is what the
        // unconditional *request below relies on.
        std::optional<Request> request = ParseRequest(connection.input.data(), frameSize);
        connection.input.erase(connection.input.begin(),
                               connection.input.begin() + static_cast<std::ptrdiff_t>(frameSize));
        Dispatch(*request, from, device, now);
    }
}

void Simulator::Dispatch(const Request& request, const Destination& from, const std::vector<std::size_t>& addressed,
                         Clock::time_point now)
{
    if (!options.quiet)
        std::fprintf(stderr, "%s: op=%u id=%u attr=%u length=%zu\n", Describe(from).c_str(), request.operation,
                     static_cast<unsigned>(request.deviceId), request.attribute, request.payload.size());
    // Flushed line by line, so that a test reading it after an answer finds its request.
    if (requestLog)
    {
        std::fprintf(requestLog, "id=%u op=%u attr=%u hex=%s\n", static_cast<unsigned>(request.deviceId),
                     request.operation, request.attribute, HexText(request.payload).c_str());
        std::fflush(requestLog);
    }
    // Counts only devices that answered, so silent ones leave no gaps in the paced answers to a
    // search.
    std::size_t slot = 0;
    for (std::size_t index : addressed)
        if (Respond(devices[index], request, from, slot, now))
            ++slot;
    // Comes after the answers and does not depend on them: a flood also starts when no device
    // replied.
    StartFlood(from, request, now);
}

bool Simulator::Respond(SimDevice& device, const Request& request, const Destination& to, std::size_t slot,
                        Clock::time_point now)
{
    const FaultSet& faults = options.faults;
    std::uint32_t id = device.Id();
    if (!device.IsAddressed(request) || faults.Find(FaultKind::kSilent, id, request) ||
        IsRebooting(device, request, now))
        return false;
    if (to.tcp && faults.Find(FaultKind::kTcpReset, id, request))
    {
        ResetConnection(to);
        return false;
    }
    std::optional<Response> response;
    if (const Fault* status = faults.Find(FaultKind::kStatus, id, request))
    {
        response = AnswerTo(request, id, static_cast<std::uint8_t>(*status->value));
    }
    else
    {
        bool keep = !(request.operation == kOpSet && faults.Find(FaultKind::kNotKept, id, request));
        SimDevice::Outcome outcome = device.Handle(request, now, keep);
        // Written before the answer leaves, so that whoever got the answer finds the new state.
        if (outcome.changed)
            WriteStateFile();
        if (outcome.restarted)
            Restarted(deviceIndex.at(id), request);
        response = outcome.response;
    }
    if (!response || faults.Find(FaultKind::kLostAnswer, id, request))
        return false;
    ApplyAnswerFaults(id, request, *response);
    Bytes frame = EncodeResponse(*response);

    Clock::time_point due = now;
    if (const Fault* delay = faults.Find(FaultKind::kDelay, id, request))
        due += milliseconds(*delay->value);
    if (options.searchRate > 0)
        due += std::chrono::microseconds(slot * 1000 / options.searchRate);
    bool stall = to.tcp && faults.Find(FaultKind::kTcpStall, id, request);
    int copies = faults.Find(FaultKind::kTwice, id, request) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy)
    {
        if (due <= now)
            Deliver(to, frame, stall, false);
        else if (pending.size() < kMaxPendingSends)
            pending.push({due, nextOrder++, to, frame, stall});
    }
    return true;
}

bool Simulator::IsRebooting(const SimDevice& device, const Request& request, Clock::time_point now) const
{
    const Fault* reboot = options.faults.Find(FaultKind::kReboot, device.Id(), request);
    std::optional<Clock::time_point> restart = device.LastRestart();
    return reboot && restart && now < *restart + milliseconds(*reboot->value);
}

void Simulator::Restarted(std::size_t device, const Request& reset)
{
    Bytes ip = devices[device].Stored(kAttrIpAddress);
    bool moved = options.followIp && ip != ipAtBoot[device];
    ipAtBoot[device] = ip;
    if (moved || options.faults.Find(FaultKind::kResetDrops, devices[device].Id(), reset))
    {
        for (auto& [id, connection] : connections)
            if (connection.device == device)
                connection.broken = true;
    }
    if (!moved)
        return;
    for (Listener& listener : listeners)
        if (listener.device == device)
            Relisten(listener, ip);
}

// The listener moves to the new address and keeps its port; where this host has no such
// address, the device cannot be reached over TCP any more, as on a real network.
void Simulator::Relisten(Listener& listener, const Bytes& ip)
{
    if (listener.fd >= 0)
        close(listener.fd);
    listener.fd = -1;
    std::memcpy(&listener.address.sin_addr, ip.data(), sizeof listener.address.sin_addr);
    std::string error;
    sockaddr_in bound{};
    int fd = BoundSocket(SOCK_STREAM, listener.address, bound, error);
    if (fd >= 0 && listen(fd, kListenBacklog) != 0)
    {
        error = "cannot listen on " + AddressText(bound) + ": " + std::strerror(errno);
        close(fd);
        fd = -1;
    }
    listener.fd = fd;
    if (options.quiet)
        return;
    unsigned id = devices[listener.device].Id();
    if (fd >= 0)
        std::fprintf(stderr, "tcp %s id=%u\n", AddressText(bound).c_str(), id);
    else
        std::fprintf(stderr, "id=%u: %s\n", id, error.c_str());
}

void Simulator::ApplyAnswerFaults(std::uint32_t device, const Request& request, Response& response) const
{
    const FaultSet& faults = options.faults;
    if (faults.Find(FaultKind::kWrongSequence, device, request))
        ++response.sequence;
    if (faults.Find(FaultKind::kWrongId, device, request))
        ++response.deviceId;
    if (const Fault* lengthField = faults.Find(FaultKind::kLengthField, device, request))
        response.announcedLength = static_cast<std::uint16_t>(*lengthField->value);
    if (request.operation != kOpGet || response.status != kStatusSuccess)
        return;
    Bytes& payload = response.payload;
    if (const Fault* raw = faults.Find(FaultKind::kRaw, device, request))
        payload = raw->bytes;
    if (faults.Find(FaultKind::kBadLength, device, request) && !payload.empty())
        payload.pop_back();
    if (const Fault* overcount = faults.Find(FaultKind::kOvercount, device, request))
    {
        if (request.attribute == kAttrServerList)
        {
            std::uint32_t sent = payload.size() >= 2 ? ReadBe16(payload.data()) : 0;
            auto announced = static_cast<std::uint16_t>(overcount->value.value_or(sent + 1));
            if (payload.size() < 2)
                payload.assign(2, 0);
            payload[0] = static_cast<std::uint8_t>(announced >> 8);
            payload[1] = static_cast<std::uint8_t>(announced);
        }
        else
        {
            std::uint32_t sent = payload.at(0);
            payload[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(overcount->value.value_or(sent + 1), 0xff));
        }
    }
    if (faults.Find(FaultKind::kFrameTooLong, device, request))
        payload.resize(kTooLongPayload, 0);
}

// Over UDP the frame is sent or lost right here; over TCP it joins the connection's output and is
// flushed as far as the socket takes it. `droppable` marks flood frames, whose loss is neither
// reported nor held against the connection.
void Simulator::Deliver(const Destination& to, Bytes frame, bool stall, bool droppable)
{
    if (!to.tcp)
    {
        if (sendto(udpFd, frame.data(), frame.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to.peer),
                   sizeof to.peer) < 0 &&
            !options.quiet && !droppable)
            std::fprintf(stderr, "answer to %s lost: %s\n", Describe(to).c_str(), std::strerror(errno));
        return;
    }
    // The connection may have been closed while the answer waited in the queue.
    auto found = connections.find(to.connection);
    if (found == connections.end())
        return;
    Connection& connection = found->second;
    if (connection.stalled || connection.broken)
        return;
    if (droppable && connection.output.size() >= kMaxFloodBacklog)
        return;
    if (stall)
    {
        // Only the first bytes are sent. The flag then discards all later frames, so the peer
        // keeps waiting on an open connection.
        frame.resize(kStallAfterBytes);
        connection.stalled = true;
    }
    connection.output.insert(connection.output.end(), frame.begin(), frame.end());
    if (connection.output.size() > kMaxAnswerBacklog)
    {
        // Only marked, because callers such as ReceiveTcp still hold a reference to this
        // connection.
        connection.broken = true;
        return;
    }
    Flush(connection);
}

void Simulator::Flush(Connection& connection)
{
    while (!connection.output.empty())
    {
        // MSG_NOSIGNAL turns a peer that has gone into an error code; without it SIGPIPE would by
        // default end the process.
        ssize_t sent =
            send(connection.fd, connection.output.data(), connection.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0)
        {
            // A full socket buffer is no failure: the rest stays in `output`, and Run asks for
            // POLLOUT until it is gone.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                connection.broken = true;
            return;
        }
        connection.output.erase(connection.output.begin(), connection.output.begin() + sent);
    }
}

void Simulator::StartFlood(const Destination& to, const Request& request, Clock::time_point now)
{
    const Fault* flood = options.faults.Find(FaultKind::kFlood, request.deviceId, request);
    if (!flood)
        return;
    Clock::time_point end = now + milliseconds(*flood->value);
    for (Flood& running : floods)
    {
        // A repeated request prolongs the running flood and renews its trigger instead of adding a
        // second one, so the frame rate per requester stays the same.
        if (running.to == to)
        {
            running.trigger = request;
            running.end = end;
            return;
        }
    }
    // New floods are added at the back, so the first entry is the one that was started earliest.
    if (floods.size() >= kMaxFloods)
        floods.erase(floods.begin());
    floods.push_back({to, request, end, now, 0});
}

// Frames that no request can match: a request's magic, another device's answer, an unknown
// operation, a stale sequence number.
Bytes Simulator::FloodFrame(const Request& trigger, std::uint32_t counter) const
{
    Response response = AnswerTo(trigger, trigger.deviceId, kStatusSuccess);
    // Length and content vary with the counter, from 0 to 8 bytes: counter 13 gives four bytes of
    // value 13.
    response.payload.assign(counter % 9, static_cast<std::uint8_t>(counter));
    switch (counter % 4)
    {
    case 0:
    {
        Bytes frame = EncodeResponse(response);
        frame[0] = 0x16;
        frame[1] = 0x98;
        return frame;
    }
    case 1:
        response.deviceId = unusedId;
        // A requester that searches expects answers from IDs it does not know, so a foreign ID
        // alone would not make the frame unrelated.
        if (response.operation == kOpSearch)
            response.operation = kOpGet;
        break;
    // Counters 2, 6 and 10 give the operations 7, 5 and 6.
    case 2: response.operation = static_cast<std::uint8_t>(5 + counter % 3); break;
    default: ++response.sequence; break;
    }
    return EncodeResponse(response);
}

void Simulator::RunDue(Clock::time_point now)
{
    while (!pending.empty() && pending.top().due <= now)
    {
        // Copied because top() gives only const access and pop() destroys the element.
        PendingSend send = pending.top();
        pending.pop();
        Deliver(send.to, std::move(send.frame), send.stall, false);
    }
    for (Flood& flood : floods)
    {
        if (flood.next > now || now >= flood.end)
            continue;
        for (std::uint32_t frame = 0; frame < kFloodFramesPerMs; ++frame)
            Deliver(flood.to, FloodFrame(flood.trigger, flood.sent++), false, true);
        // Counted from now and not from the missed time, so a late wake-up is not followed by a
        // burst to catch up.
        flood.next = now + milliseconds(1);
    }
    floods.erase(std::remove_if(floods.begin(), floods.end(), [now](const Flood& flood) { return now >= flood.end; }),
                 floods.end());
}

// The latest moment Run may sleep to: the next due answer or flood frame, but a second at most. A
// time already past is raised to `now`, since ppoll refuses a negative timeout.
Clock::time_point Simulator::NextWake(Clock::time_point now) const
{
    Clock::time_point wake = now + milliseconds(1000);
    if (!pending.empty())
        wake = std::min(wake, pending.top().due);
    for (const Flood& flood : floods)
        wake = std::min(wake, flood.next);
    return std::max(wake, now);
}

void Simulator::ResetConnection(const Destination& to)
{
    auto found = connections.find(to.connection);
    if (found == connections.end())
        return;
    // Closed with a zero linger time, the connection ends with a reset, not a FIN.
    linger abort{1, 0};
    setsockopt(found->second.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    found->second.output.clear();
    found->second.broken = true;
}

void Simulator::CloseBrokenConnections()
{
    for (auto it = connections.begin(); it != connections.end();)
    {
        if (!it->second.broken)
        {
            ++it;
            continue;
        }
        if (!options.quiet)
            std::fprintf(stderr, "tcp connection from %s closed\n", it->second.peerText.c_str());
        close(it->second.fd);
        // erase returns the following element, which keeps the iterator usable.
        it = connections.erase(it);
    }
}

// Writes the state of all devices anew on each call. No configured path counts as success, so
// callers need not ask first.
bool Simulator::WriteStateFile()
{
    if (options.stateFile.empty())
        return true;
    Clock::time_point now = Clock::now();
    std::string content;
    for (const SimDevice& device : devices)
        content += device.StateLines(now);
    // Readers must never see half a file: write aside, then rename over.
    std::string temporary = options.stateFile + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    bool written = file && std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // Buffered data may reach the disk only at fclose, so an error there counts as a failed write
    // and the old file stays in place.
    if (file && std::fclose(file) != 0)
        written = false;
    if (!written || std::rename(temporary.c_str(), options.stateFile.c_str()) != 0)
    {
        std::fprintf(stderr, "velmora-sim: cannot write %s: %s\n", options.stateFile.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

std::string Simulator::Describe(const Destination& destination) const
{
    if (!destination.tcp)
        return "udp " + AddressText(destination.peer);
    auto found = connections.find(destination.connection);
    // A connection that is already gone is shown as "?", so that logging does not depend on it.
    return "tcp " + (found == connections.end() ? std::string("?") : found->second.peerText);
}

}  // namespace sim
