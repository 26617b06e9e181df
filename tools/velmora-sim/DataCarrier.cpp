#include "DataCarrier.h"
#include "DeviceSetup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace sim {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// What a converter holds between its network side and its serial line; a sender that is
// faster than the line is held back by TCP (or loses datagrams, as with a real one).
constexpr std::size_t kLineBuffer = 4096;
constexpr std::size_t kMaxPeerBacklog = 1 << 20;
constexpr std::size_t kMaxDatagram = 1024;
constexpr std::size_t kReadChunk = 4096;
constexpr auto kReconnectPause = milliseconds(500);
constexpr int kListenBacklog = 8;
// The line runs in batches of at least this, rather than waking for every character of a fast line.
constexpr auto kLineGranularity = std::chrono::microseconds(200);

constexpr unsigned kBaudRates[16] = {110,   300,   600,   1200,  2400,   4800,   9600,   14400,
                                     19200, 28800, 38400, 57600, 115200, 230400, 460800, 921600};
const char* const kModeNames[] = {"tcp-server", "tcp-client", "tcp-auto", "udp", "multicast"};

enum Mode
{
    kTcpServer = 0,
    kTcpClient = 1,
    kTcpAuto = 2,
    kUdp = 3,
    kMulticast = 4
};

enum Role
{
    kRoleListener,
    kRolePeer,
    kRoleDatagram,
    kRolePty,
};

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

sockaddr_in Ipv4Address(const std::uint8_t* bytes, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, bytes, 4);
    address.sin_port = htons(port);
    return address;
}

sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The time one character takes on the line: a start bit, the data bits, a parity bit
// unless none, and the stop bits (1, 1.5 or 2).
nanoseconds CharacterTime(const SimDevice& device)
{
    unsigned baud = kBaudRates[std::min<std::size_t>(device.Value(kAttrBaudRate).at(0), 15)];
    double bits = 1 + 5 + std::min<int>(device.Value(kAttrDataBits).at(0), 3);
    bits += device.Value(kAttrParity).at(0) == 0 ? 0 : 1;
    bits += 1 + 0.5 * std::min<int>(device.Value(kAttrStopBits).at(0), 2);
    return nanoseconds(static_cast<std::int64_t>(bits * 1e9 / baud));
}

// The fields between the colons.
std::vector<std::string> SplitFault(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos)
            return parts;
        start = colon + 1;
    }
}

}  // namespace

std::optional<DataFault> ParseDataFault(const std::string& text, std::string& error)
{
    const std::vector<std::string> parts = SplitFault(text);
    DataFault fault;
    const std::string& kind = parts[0];
    std::size_t expected = 3;
    if (kind == "drop")
        fault.kind = DataFaultKind::kDrop;
    else if (kind == "corrupt")
        fault.kind = DataFaultKind::kCorrupt;
    else if (kind == "close")
        fault.kind = DataFaultKind::kClose;
    else if (kind == "stall")
    {
        fault.kind = DataFaultKind::kStall;
        expected = 4;
    }
    else
        expected = 0;
    std::uint64_t number = 0;
    bool ok = expected != 0 && parts.size() == expected;
    if (ok && parts[1] != "*")
    {
        ok = ParseNumber(parts[1], 0xffffffff, number);
        fault.device = static_cast<std::uint32_t>(number);
    }
    ok = ok && ParseNumber(parts[2], 0xffffffffffffull, fault.count);
    // Every 0th byte means nothing.
    ok = ok && (fault.count > 0 || fault.kind == DataFaultKind::kStall);
    if (ok && expected == 4)
    {
        ok = ParseNumber(parts[3], 3600000, number);
        fault.milliseconds = static_cast<std::uint32_t>(number);
    }
    if (!ok)
    {
        error = "bad data fault '" + text + "' (drop:ID:N, corrupt:ID:N, stall:ID:AFTER:MS, close:ID:AFTER)";
        return std::nullopt;
    }
    return fault;
}

struct DataCarrier::Link
{
    struct Peer
    {
        int fd = -1;
        bool connecting = false;
        Bytes output;
        std::uint64_t returned = 0;  // bytes from the line sent to this peer (for the close fault)
        int server = -1;             // the server-list entry it was made for, or -1 when accepted
        bool broken = false;
    };

    std::size_t index = 0;
    std::uint32_t id = 0;
    int mode = kTcpServer;
    unsigned restartsSeen = 0;
    sockaddr_in local{};  // where the device listens or binds
    std::vector<sockaddr_in> servers;
    std::vector<Clock::time_point> serverRetry;
    sockaddr_in datagramPeer{};  // where datagrams from the line go
    int listenFd = -1;
    int datagramFd = -1;
    std::vector<Peer> peers;

    // The serial line.
    std::deque<std::uint8_t> toLine;   // from the network, waiting for the line
    Bytes fromLine;                    // from the line, waiting for the network
    Bytes toPty;                       // transmitted, waiting for the pseudo-terminal
    std::deque<std::uint8_t> fromPty;  // from the field device, waiting to be received
    Clock::time_point receiveFree{};   // when the next character from it is in
    nanoseconds characterTime{};
    Clock::time_point lineFree{};   // when the line may start the next character
    std::uint64_t towardsLine = 0;  // bytes taken from the network since the restart
    // Datagram modes: the frame split, and how far the frame under way had grown when.
    std::chrono::milliseconds frameInterval{50};
    std::size_t frameLength = kMaxDatagram;
    std::size_t framed = 0;
    Clock::time_point lastGrowth{};
    Clock::time_point stalledUntil{};
    bool stallDone = false;
    int ptyMaster = -1;
    int ptyHeld = -1;  // our own open of the terminal side, so that it never hangs up
    std::string ptyPath;

    const DataFault* dropFault = nullptr;
    const DataFault* corruptFault = nullptr;
    const DataFault* stallFault = nullptr;
    const DataFault* closeFault = nullptr;

    ~Link()
    {
        CloseNetwork();
        if (ptyHeld >= 0)
            close(ptyHeld);
        if (ptyMaster >= 0)
            close(ptyMaster);
    }

    void CloseNetwork()
    {
        for (Peer& peer : peers)
            close(peer.fd);
        peers.clear();
        if (listenFd >= 0)
            close(listenFd);
        if (datagramFd >= 0)
            close(datagramFd);
        listenFd = datagramFd = -1;
    }

    bool Listens() const { return mode == kTcpServer || mode == kTcpAuto; }
    bool Connects() const { return mode == kTcpClient || mode == kTcpAuto; }
    bool Datagrams() const { return mode == kUdp || mode == kMulticast; }

    std::size_t Backlog() const
    {
        std::size_t most = 0;
        for (const Peer& peer : peers)
            most = std::max(most, peer.output.size());
        return most;
    }
    bool TakesInput() const { return toLine.size() < kLineBuffer && Backlog() < kMaxPeerBacklog; }

    void Take(const std::uint8_t* bytes, std::size_t size, Clock::time_point now)
    {
        if (toLine.empty())
            lineFree = std::max(lineFree, now);
        toLine.insert(toLine.end(), bytes, bytes + size);
    }
};

DataCarrier::DataCarrier(DataOptions chosen, std::vector<SimDevice>& simulated, bool quietLog)
    : options(std::move(chosen)), devices(simulated), quiet(quietLog)
{
}

DataCarrier::~DataCarrier() = default;

namespace {

int OpenSocket(int type, const sockaddr_in& address, std::string& error, bool reusePort)
{
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (reusePort && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        const int failure = errno;
        error = "cannot bind " + AddressText(address) + ": " + std::strerror(failure);
        if (fd >= 0)
            close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

std::uint16_t BoundPort(int fd)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

// The numeric entries of the server list (a converter resolves names; the simulator never
// looks one up), as `place` reaches them.
std::vector<sockaddr_in> ServerAddresses(const SimDevice& device, DataOptions::Place place)
{
    std::vector<sockaddr_in> servers;
    const Bytes& list = device.Value(kAttrServerList);
    std::size_t count = list.size() >= 2 ? ReadBe16(list.data()) : 0;
    for (std::size_t entry = 0; entry < count && 2 + 130 * (entry + 1) <= list.size(); ++entry)
    {
        const std::uint8_t* at = list.data() + 2 + 130 * entry;
        std::string host(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), 128));
        std::uint16_t port = ReadBe16(at + 128);
        in_addr address{};
        if (port == 0 || inet_pton(AF_INET, host.c_str(), &address) != 1)
            continue;
        servers.push_back(place == DataOptions::Place::kLoopback
                              ? LoopbackAddress(port)
                              : Ipv4Address(reinterpret_cast<const std::uint8_t*>(&address), port));
    }
    return servers;
}

// Opens the network side from the device's settings as they are now.
bool OpenNetwork(DataCarrier::Link& link, const SimDevice& device, const DataOptions& options, std::string& error)
{
    link.mode = std::min<int>(device.Value(kAttrWorkingMode).at(0), kMulticast);
    link.characterTime = CharacterTime(device);
    const Bytes& split = device.Value(kAttrFrameSplit);
    link.frameInterval = milliseconds(ReadBe16(split.data()));
    link.frameLength = std::clamp<std::size_t>(ReadBe16(split.data() + 2), 1, kMaxDatagram);
    link.towardsLine = 0;
    link.stallDone = false;
    link.toLine.clear();
    link.fromLine.clear();
    link.restartsSeen = device.Restarts();
    const bool loopback = options.place == DataOptions::Place::kLoopback;
    const Bytes& own = device.Value(kAttrIpAddress);
    std::uint16_t listenPort = ReadBe16(device.Value(kAttrListenPort).data());
    const Bytes& datagram = device.Value(link.mode == kMulticast ? kAttrMulticastSettings : kAttrUdpSettings);
    std::uint16_t localPort = link.Datagrams() ? ReadBe16(datagram.data()) : listenPort;
    std::uint16_t remotePort = ReadBe16(datagram.data() + 2);
    // On loopback the first opening's port is kept over restarts, so that a client finds it again.
    if (loopback)
        link.local = LoopbackAddress(link.local.sin_port ? ntohs(link.local.sin_port) : options.basePort);
    else
        link.local = Ipv4Address(own.data(), localPort);

    if (link.Listens())
    {
        link.listenFd = OpenSocket(SOCK_STREAM, link.local, error, false);
        if (link.listenFd < 0 || listen(link.listenFd, kListenBacklog) != 0)
            return false;
        link.local.sin_port = htons(BoundPort(link.listenFd));
    }
    if (link.Connects())
    {
        link.servers = ServerAddresses(device, options.place);
        link.serverRetry.assign(link.servers.size(), Clock::time_point{});
    }
    if (link.mode == kUdp)
    {
        link.datagramFd = OpenSocket(SOCK_DGRAM, link.local, error, false);
        if (link.datagramFd < 0)
            return false;
        link.local.sin_port = htons(BoundPort(link.datagramFd));
        link.datagramPeer = loopback ? LoopbackAddress(remotePort) : Ipv4Address(datagram.data() + 4, remotePort);
    }
    if (link.mode == kMulticast)
    {
        if (loopback)
        {
            error = "multicast needs --data own (a private network)";
            return false;
        }
        // Bound to the port alone, as the group's datagrams carry the group as destination.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(localPort);
        link.datagramFd = OpenSocket(SOCK_DGRAM, any, error, true);
        if (link.datagramFd < 0)
            return false;
        ip_mreq membership{};
        std::memcpy(&membership.imr_multiaddr, datagram.data() + 4, 4);
        std::memcpy(&membership.imr_interface, own.data(), 4);
        in_addr outgoing{};
        std::memcpy(&outgoing, own.data(), 4);
        unsigned char noLoop = 0;
        if (setsockopt(link.datagramFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
            setsockopt(link.datagramFd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0 ||
            setsockopt(link.datagramFd, IPPROTO_IP, IP_MULTICAST_LOOP, &noLoop, sizeof noLoop) != 0)
        {
            error = "cannot join the multicast group: " + std::string(std::strerror(errno));
            return false;
        }
        link.datagramPeer = Ipv4Address(datagram.data() + 4, remotePort);
    }
    return true;
}

bool OpenPty(DataCarrier::Link& link, std::string& error)
{
    link.ptyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const char* name = link.ptyMaster >= 0 && grantpt(link.ptyMaster) == 0 && unlockpt(link.ptyMaster) == 0
                           ? ptsname(link.ptyMaster)
                           : nullptr;
    if (name)
        link.ptyHeld = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (link.ptyHeld < 0 || tcgetattr(link.ptyHeld, &raw) != 0)
    {
        error = "cannot open a pseudo-terminal: " + std::string(std::strerror(errno));
        return false;
    }
    cfmakeraw(&raw);
    tcsetattr(link.ptyHeld, TCSANOW, &raw);
    link.ptyPath = name;
    return true;
}

const DataFault* FindFault(const std::vector<DataFault>& faults, DataFaultKind kind, std::uint32_t id)
{
    for (const DataFault& fault : faults)
        if (fault.kind == kind && (!fault.device || *fault.device == id))
            return &fault;
    return nullptr;
}

}  // namespace

bool DataCarrier::Open(std::string& error)
{
    if (options.place == DataOptions::Place::kOff)
        return true;
    for (std::size_t index = 0; index < devices.size(); ++index)
    {
        auto link = std::make_unique<Link>();
        link->index = index;
        link->id = devices[index].Id();
        link->dropFault = FindFault(options.faults, DataFaultKind::kDrop, link->id);
        link->corruptFault = FindFault(options.faults, DataFaultKind::kCorrupt, link->id);
        link->stallFault = FindFault(options.faults, DataFaultKind::kStall, link->id);
        link->closeFault = FindFault(options.faults, DataFaultKind::kClose, link->id);
        if (options.place == DataOptions::Place::kLoopback && options.basePort != 0)
            link->local.sin_port = htons(static_cast<std::uint16_t>(options.basePort + index));
        std::string why;
        if (options.ptySerial && !OpenPty(*link, why))
        {
            error = "device " + std::to_string(link->id) + " data: " + why;
            return false;
        }
        if (!OpenNetwork(*link, devices[index], options, why))
        {
            // On its own address, a device the network gives no such address carries nothing.
            if (options.place == DataOptions::Place::kOwnAddress && errno == EADDRNOTAVAIL)
            {
                std::printf("data off id=%u: %s\n", static_cast<unsigned>(link->id), why.c_str());
                continue;
            }
            error = "device " + std::to_string(link->id) + " data: " + why;
            return false;
        }
        // The counters count what is carried from now on.
        devices[index].CountSerialBytes(0, 0);
        std::printf("data %s %s id=%u serial=%s\n", kModeNames[link->mode], AddressText(link->local).c_str(),
                    static_cast<unsigned>(link->id), options.ptySerial ? link->ptyPath.c_str() : "loopback");
        links.push_back(std::move(link));
    }
    return true;
}

namespace {

void StartConnecting(DataCarrier::Link& link, std::size_t server, bool loopback, Clock::time_point now)
{
    link.serverRetry[server] = now + kReconnectPause;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // From the device's own address, as the real one connects.
    sockaddr_in from = link.local;
    from.sin_port = 0;
    if (!loopback)
        bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    const sockaddr_in& to = link.servers[server];
    int started = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (started != 0 && errno != EINPROGRESS)
    {
        close(fd);
        return;
    }
    // Retried only once this connection is gone.
    link.serverRetry[server] = Clock::time_point::max();
    DataCarrier::Link::Peer peer;
    peer.fd = fd;
    peer.connecting = started != 0;
    peer.server = static_cast<int>(server);
    link.peers.push_back(std::move(peer));
}

void FlushPeer(DataCarrier::Link::Peer& peer)
{
    while (!peer.output.empty() && !peer.connecting)
    {
        ssize_t sent = send(peer.fd, peer.output.data(), peer.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (!IsWouldBlock(errno))
                peer.broken = true;
            return;
        }
        peer.output.erase(peer.output.begin(), peer.output.begin() + sent);
    }
}

// Moves what the line has received to the network.
void Deliver(DataCarrier::Link& link, Clock::time_point now)
{
    if (link.fromLine.empty())
        return;
    if (link.Datagrams())
    {
        // A datagram is a frame: it goes when it is full, or once the line has been quiet for
        // the frame split's interval, as a converter frames its serial bytes.
        if (link.fromLine.size() != link.framed)
        {
            link.framed = link.fromLine.size();
            link.lastGrowth = now;
        }
        std::size_t at = 0;
        const bool quiet = now - link.lastGrowth >= link.frameInterval;
        while (at < link.fromLine.size() && (link.fromLine.size() - at >= link.frameLength || quiet))
        {
            std::size_t size = std::min(link.frameLength, link.fromLine.size() - at);
            sendto(link.datagramFd, link.fromLine.data() + at, size, MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&link.datagramPeer), sizeof link.datagramPeer);
            at += size;
        }
        link.fromLine.erase(link.fromLine.begin(), link.fromLine.begin() + static_cast<std::ptrdiff_t>(at));
        link.framed = link.fromLine.size();
        return;
    }
    else
    {
        // What reaches the line from the field goes to every connection, as on a converter.
        for (DataCarrier::Link::Peer& peer : link.peers)
        {
            if (peer.connecting || peer.broken)
                continue;
            peer.output.insert(peer.output.end(), link.fromLine.begin(), link.fromLine.end());
            peer.returned += link.fromLine.size();
            FlushPeer(peer);
        }
    }
    link.fromLine.clear();
}

// Sends what is due on the line, applying the faults to each character.
void RunLine(DataCarrier::Link& link, SimDevice& device, bool toPty, Clock::time_point now)
{
    if (now < link.stalledUntil)
        return;
    std::uint64_t sent = 0;
    while (!link.toLine.empty() && link.lineFree <= now)
    {
        if (link.stallFault && !link.stallDone && link.towardsLine >= link.stallFault->count)
        {
            link.stallDone = true;
            link.stalledUntil = now + milliseconds(link.stallFault->milliseconds);
            link.lineFree = link.stalledUntil;
            break;
        }
        std::uint8_t byte = link.toLine.front();
        link.toLine.pop_front();
        ++link.towardsLine;
        if (link.dropFault && link.towardsLine % link.dropFault->count == 0)
            continue;
        if (link.corruptFault && link.towardsLine % link.corruptFault->count == 0)
            byte ^= 0xff;
        link.lineFree += link.characterTime;
        ++sent;
        (toPty ? link.toPty : link.fromLine).push_back(byte);
    }
    // A loopback plug receives each character as it is sent.
    device.CountSerialBytes(sent, toPty ? 0 : sent);
}

// What the field device sent arrives at the line's pace too: a pseudo-terminal has none.
void ReceiveFromPty(DataCarrier::Link& link, SimDevice& device, Clock::time_point now)
{
    std::uint64_t received = 0;
    while (!link.fromPty.empty() && link.receiveFree <= now)
    {
        link.fromLine.push_back(link.fromPty.front());
        link.fromPty.pop_front();
        link.receiveFree += link.characterTime;
        ++received;
    }
    device.CountSerialBytes(0, received);
}

void WritePty(DataCarrier::Link& link)
{
    if (link.toPty.empty())
        return;
    ssize_t written = write(link.ptyMaster, link.toPty.data(), link.toPty.size());
    if (written > 0)
        link.toPty.erase(link.toPty.begin(), link.toPty.begin() + written);
}

// A connection that brought the close fault's count of bytes back goes once nothing is
// under way, so that no byte is lost with it: the peer sees a dropped connection and nothing else.
void CloseQuietPeers(DataCarrier::Link& link)
{
    if (!link.closeFault || !link.toLine.empty() || !link.fromLine.empty())
        return;
    for (DataCarrier::Link::Peer& peer : link.peers)
        if (peer.returned >= link.closeFault->count && peer.output.empty())
            peer.broken = true;
}

}  // namespace

void DataCarrier::Watch(std::vector<pollfd>& fds, Clock::time_point now)
{
    watched.clear();
    const bool loopback = options.place == DataOptions::Place::kLoopback;
    for (const auto& owned : links)
    {
        Link& link = *owned;
        SimDevice& device = devices[link.index];
        if (device.Restarts() != link.restartsSeen)
        {
            // A restart drops every connection and takes up the settings as they are now.
            link.CloseNetwork();
            std::string error;
            if (!OpenNetwork(link, device, options, error))
                std::fprintf(stderr, "velmora-sim: device %u data: %s\n", static_cast<unsigned>(link.id),
                             error.c_str());
        }
        RunLine(link, device, options.ptySerial, now);
        ReceiveFromPty(link, device, now);
        Deliver(link, now);
        WritePty(link);
        CloseQuietPeers(link);
        link.peers.erase(std::remove_if(link.peers.begin(), link.peers.end(),
                                        [&](const Link::Peer& peer) {
                                            if (!peer.broken)
                                                return false;
                                            if (!quiet)
                                                std::fprintf(stderr, "data id=%u connection closed\n",
                                                             static_cast<unsigned>(link.id));
                                            close(peer.fd);
                                            if (peer.server >= 0)
                                                link.serverRetry[static_cast<std::size_t>(peer.server)] =
                                                    now + kReconnectPause;
                                            return true;
                                        }),
                         link.peers.end());
        for (std::size_t server = 0; server < link.servers.size(); ++server)
            if (now >= link.serverRetry[server])
                StartConnecting(link, server, loopback, now);

        const short input = link.TakesInput() ? POLLIN : 0;
        if (link.listenFd >= 0)
        {
            fds.push_back({link.listenFd, POLLIN, 0});
            watched.push_back({&link, kRoleListener, 0});
        }
        if (link.datagramFd >= 0)
        {
            fds.push_back({link.datagramFd, input, 0});
            watched.push_back({&link, kRoleDatagram, 0});
        }
        for (std::size_t peer = 0; peer < link.peers.size(); ++peer)
        {
            const Link::Peer& connection = link.peers[peer];
            short events = connection.connecting || !connection.output.empty() ? POLLOUT : 0;
            fds.push_back({connection.fd, static_cast<short>(events | (connection.connecting ? 0 : input)), 0});
            watched.push_back({&link, kRolePeer, peer});
        }
        if (link.ptyMaster >= 0)
        {
            short events = static_cast<short>((link.fromPty.size() < kLineBuffer ? POLLIN : 0) |
                                              (link.toPty.empty() ? 0 : POLLOUT));
            fds.push_back({link.ptyMaster, events, 0});
            watched.push_back({&link, kRolePty, 0});
        }
    }
}

void DataCarrier::Serve(const pollfd* fds, std::size_t count, Clock::time_point now)
{
    std::uint8_t chunk[kReadChunk];
    for (std::size_t index = 0; index < count && index < watched.size(); ++index)
    {
        const short events = fds[index].revents;
        if (events == 0)
            continue;
        Link& link = *watched[index].link;
        switch (watched[index].role)
        {
        case kRoleListener:
        {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            int fd = accept4(link.listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                break;
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (!quiet)
                std::fprintf(stderr, "data id=%u connection from %s\n", static_cast<unsigned>(link.id),
                             AddressText(from).c_str());
            Link::Peer peer;
            peer.fd = fd;
            link.peers.push_back(std::move(peer));
            break;
        }
        case kRoleDatagram:
        {
            std::size_t room = kLineBuffer - std::min(kLineBuffer, link.toLine.size());
            ssize_t size = recv(link.datagramFd, chunk, sizeof chunk, MSG_DONTWAIT);
            // A datagram the buffer has no room for is lost whole, as on a converter.
            if (size > 0 && static_cast<std::size_t>(size) <= room)
                link.Take(chunk, static_cast<std::size_t>(size), now);
            break;
        }
        case kRolePeer:
        {
            Link::Peer& peer = link.peers[watched[index].peer];
            if (peer.connecting && (events & (POLLOUT | POLLERR | POLLHUP)))
            {
                int failure = 0;
                socklen_t length = sizeof failure;
                getsockopt(peer.fd, SOL_SOCKET, SO_ERROR, &failure, &length);
                peer.connecting = false;
                peer.broken = failure != 0;
                if (!peer.broken && !quiet)
                    std::fprintf(stderr, "data id=%u connected to %s\n", static_cast<unsigned>(link.id),
                                 AddressText(link.servers[static_cast<std::size_t>(peer.server)]).c_str());
                break;
            }
            if (events & POLLOUT)
                FlushPeer(peer);
            if (events & (POLLIN | POLLHUP | POLLERR))
            {
                std::size_t room = kLineBuffer - std::min(kLineBuffer, link.toLine.size());
                ssize_t size = recv(peer.fd, chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
                if (size > 0)
                    link.Take(chunk, static_cast<std::size_t>(size), now);
                else if (size == 0 && room > 0)
                    peer.broken = true;
                else if (size < 0 && !IsWouldBlock(errno))
                    peer.broken = true;
            }
            break;
        }
        case kRolePty:
        {
            if (events & POLLOUT)
                WritePty(link);
            if (events & POLLIN)
            {
                std::size_t room = kLineBuffer - std::min(kLineBuffer, link.fromPty.size());
                ssize_t size = read(link.ptyMaster, chunk, std::min(room, sizeof chunk));
                if (size > 0)
                {
                    if (link.fromPty.empty())
                        link.receiveFree = std::max(link.receiveFree, now);
                    link.fromPty.insert(link.fromPty.end(), chunk, chunk + size);
                }
            }
            break;
        }
        default: break;
        }
    }
    for (const auto& owned : links)
    {
        RunLine(*owned, devices[owned->index], options.ptySerial, now);
        ReceiveFromPty(*owned, devices[owned->index], now);
        Deliver(*owned, now);
    }
}

Clock::time_point DataCarrier::NextWake(Clock::time_point now) const
{
    Clock::time_point wake = now + milliseconds(1000);
    for (const auto& owned : links)
    {
        const Link& link = *owned;
        if (!link.toLine.empty())
            wake = std::min(wake, std::max({link.lineFree, link.stalledUntil, now + kLineGranularity}));
        if (!link.fromPty.empty())
            wake = std::min(wake, std::max(link.receiveFree, now + kLineGranularity));
        if (link.Datagrams() && !link.fromLine.empty())
            wake = std::min(wake, link.lastGrowth + link.frameInterval);
        for (const Clock::time_point& retry : link.serverRetry)
            wake = std::min(wake, retry);
    }
    return std::max(wake, now);
}

}  // namespace sim
