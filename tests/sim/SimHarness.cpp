/*
 * Runs the simulator as a child process and talks to it over IPv4 sockets, with frames put
 * together and taken apart here byte by byte. Starting a SimProcess blocks until the child prints
 * that it is ready; the ports it prints are the ones the UDP and TCP peers are then pointed at.
 * Receiving measures against one deadline, so data that arrives in pieces does not lengthen the
 * wait. The child's state file gives tests a second view, beside the answers, of what a device
 * holds.
 */
#include "SimHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

// Most significant byte first: 0x1234 with width 2 is shifted by 8, then by 0, and gives 12 34.
// Bytes above `width` are dropped.
void AppendBe(Bytes& out, std::uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The caller checks the size first; at() throws on a read past the end.
std::uint32_t ReadBe(const Bytes& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int index = 0; index < width; ++index)
        value = value << 8 | bytes.at(at + index);
    return value;
}

// Never negative, because poll takes a negative timeout as "wait without end". Once the deadline
// has passed, 0 still lets poll report data that is already there.
int RemainingMs(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Also true when the peer hung up or the socket failed, as poll reports those too; the read that
// follows tells them apart.
bool WaitReadable(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

sockaddr_in Address(const char* host, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

// "udp 127.0.0.1:4000" or "tcp 127.0.0.1:4001 id=42" -> the port, and the ID for TCP.
std::uint16_t PortOf(const std::string& line)
{
    // stoul stops at the first character that is not a digit, so "4001 id=42" gives 4001. The ID
    // is read by the SimProcess constructor.
    std::size_t colon = line.find(':');
    return static_cast<std::uint16_t>(std::stoul(line.substr(colon + 1)));
}

}  // namespace

// The header is 14 bytes: 2 fixed, operation, 4 of sequence, 4 of ID, attribute and 2 of payload
// length. The operation is thus at offset 2 and the attribute at 11, where JudgeFlood reads them.
Bytes RequestFrame(std::uint8_t operation, std::uint32_t id, std::uint8_t attribute, const Bytes& payload,
                   std::uint32_t sequence)
{
    Bytes frame{0x16, 0x98, operation};
    AppendBe(frame, sequence, 4);
    AppendBe(frame, id, 4);
    frame.push_back(attribute);
    AppendBe(frame, static_cast<std::uint32_t>(payload.size()), 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes Text(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Two count bytes, then 130 bytes an entry: a host name padded with zeros to 128 and a 2-byte
// port. Eleven entries make 2 + 11 * 130 = 1432 bytes.
Bytes ServerListPayload(std::size_t entries)
{
    Bytes payload;
    AppendBe(payload, static_cast<std::uint32_t>(entries), 2);
    for (std::size_t index = 0; index < entries; ++index)
    {
        Bytes name(128, 0);
        std::string host = "10.0.0." + std::to_string(index + 1);
        std::copy(host.begin(), host.end(), name.begin());
        payload.insert(payload.end(), name.begin(), name.end());
        AppendBe(payload, static_cast<std::uint32_t>(5000 + index), 2);
    }
    return payload;
}

// Takes everything after the 15-byte header as payload and does not compare it with the announced
// length, so a test can see the two disagree.
std::optional<Answer> ParseAnswer(const Bytes& frame)
{
    if (frame.size() < 15 || frame[0] != 0x17 || frame[1] != 0x99)
        return std::nullopt;
    Answer answer;
    answer.operation = frame[2];
    answer.sequence = ReadBe(frame, 3, 4);
    answer.id = ReadBe(frame, 7, 4);
    answer.status = frame[11];
    answer.attribute = frame[12];
    answer.length = static_cast<std::uint16_t>(ReadBe(frame, 13, 2));
    answer.payload.assign(frame.begin() + 15, frame.end());
    return answer;
}

// Cuts by the length field alone and does not look at the first two bytes. Of 29 bytes whose first
// frame announces 4, it returns the first 19 and leaves 10.
std::vector<Bytes> SplitFrames(const Bytes& stream)
{
    std::vector<Bytes> frames;
    std::size_t at = 0;
    // `at` only moves over frames that fit, so the unsigned subtraction cannot wrap.
    while (stream.size() - at >= 15)
    {
        std::size_t size = 15 + ReadBe(stream, at + 13, 2);
        if (stream.size() - at < size)
            break;
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return frames;
}

// Throws std::runtime_error when the child cannot be started or does not get ready;
// StartWithDataPorts relies on that to try other ports.
SimProcess::SimProcess(std::vector<std::string> arguments)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. A directory
    // of its own keeps simulators that run side by side from sharing a state file.
    char pattern[] = "/tmp/velmora-sim-test.XXXXXX";
    directory = mkdtemp(pattern);
    arguments.insert(arguments.begin(), {VELMORA_SIM_PATH, "--quiet", "--state-file", directory + "/state"});
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // child is spawned.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe(output) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the write end, a child that died early would not show as end of file,
    // and the loop below would wait out its 20 seconds.
    close(output[1]);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + std::string(argv[0]));

    // Sanitizer builds start slowly; a simulator that never says "ready" fails the test.
    std::string text;
    Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (text.find("ready\n") == std::string::npos && WaitReadable(output[0], RemainingMs(end)))
    {
        char buffer[4096];
        ssize_t size = read(output[0], buffer, sizeof buffer);
        if (size <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(size));
    }
    close(output[0]);
    if (text.find("ready\n") == std::string::npos)
    {
        // The destructor does not run for an object whose constructor throws, so the child is
        // ended and reaped here.
        Stop(SIGKILL);
        throw std::runtime_error("velmora-sim did not get ready: " + text);
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("udp ", 0) == 0)
            udpPort = PortOf(line);
        std::size_t idAt = line.find(" id=");
        if (line.rfind("tcp ", 0) == 0 && idAt != std::string::npos)
            tcpPorts[static_cast<std::uint32_t>(std::stoul(line.substr(idAt + 4)))] = PortOf(line);
    }
}

// Every simulator a test has not stopped itself must exit with 0 on SIGTERM. The state file goes
// first, as rmdir removes only an empty directory.
SimProcess::~SimProcess()
{
    if (pid > 0)
    {
        EXPECT_EQ(Stop(SIGTERM), 0) << "velmora-sim did not exit cleanly";
    }
    std::string state = directory + "/state";
    std::remove(state.c_str());
    rmdir(directory.c_str());
}

std::string SimProcess::State() const
{
    std::ifstream file(directory + "/state");
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The newline ties the match to the end of the line, so "reset=1" is not found in "reset=10".
// Polling is needed because a reset sends no answer to wait for.
bool SimProcess::WaitForStateLine(const std::string& line) const
{
    Clock::time_point end = Clock::now() + std::chrono::seconds(1);
    do
    {
        if (State().find(line + "\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < end);
    return false;
}

// Waits without a limit for the child to end. Clearing `pid` makes a second call return -1 and
// keeps the destructor from signalling a process that is gone.
int SimProcess::Stop(int signal)
{
    if (pid <= 0)
        return -1;
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

UdpPeer::UdpPeer(const char* bindAddress)
{
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Address(bindAddress, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a UDP socket to " + std::string(bindAddress));
    // A thousand answers arrive in a burst.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

UdpPeer::~UdpPeer() { close(fd); }

// Without this option the system refuses to send to a broadcast address.
void UdpPeer::EnableBroadcast()
{
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void UdpPeer::SendTo(const char* address, std::uint16_t port, const Bytes& frame)
{
    sockaddr_in to = Address(address, port);
    ASSERT_EQ(sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(frame.size()))
        << std::strerror(errno);
}

// Lasts the whole window even after data has come, so a test that expects silence, or no extra
// answer, can rely on it.
std::vector<Bytes> UdpPeer::ReceiveFor(int milliseconds)
{
    std::vector<Bytes> datagrams;
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (WaitReadable(fd, RemainingMs(end)))
    {
        Bytes datagram(65536);
        ssize_t size = recv(fd, datagram.data(), datagram.size(), 0);
        if (size < 0)
            break;
        datagram.resize(static_cast<std::size_t>(size));
        datagrams.push_back(datagram);
    }
    return datagrams;
}

// Returns at the first datagram; later ones stay queued in the socket.
std::optional<Bytes> UdpPeer::ReceiveOne(int milliseconds)
{
    if (!WaitReadable(fd, milliseconds))
        return std::nullopt;
    Bytes datagram(65536);
    ssize_t size = recv(fd, datagram.data(), datagram.size(), 0);
    if (size < 0)
        return std::nullopt;
    datagram.resize(static_cast<std::size_t>(size));
    return datagram;
}

TcpPeer::TcpPeer(std::uint16_t port, const char* host)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Address(host, port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

TcpPeer::~TcpPeer() { close(fd); }

void TcpPeer::Send(const Bytes& bytes)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test program.
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

Bytes TcpPeer::ReceiveFor(int milliseconds, bool* closed)
{
    Bytes received;
    if (closed)
        *closed = false;
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (WaitReadable(fd, RemainingMs(end)))
    {
        std::uint8_t buffer[4096];
        ssize_t size = recv(fd, buffer, sizeof buffer, 0);
        // An orderly close gives 0 and a reset gives -1; both count as closed.
        if (size <= 0)
        {
            if (closed)
                *closed = true;
            break;
        }
        received.insert(received.end(), buffer, buffer + size);
    }
    return received;
}

// Reads one byte at a time, so the start of the next answer stays in the socket for the next call.
std::optional<Answer> TcpPeer::ReceiveAnswer(int milliseconds)
{
    Bytes received;
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (SplitFrames(received).empty() && WaitReadable(fd, RemainingMs(end)))
    {
        std::uint8_t byte = 0;
        if (recv(fd, &byte, 1, 0) != 1)
            break;
        received.push_back(byte);
    }
    std::vector<Bytes> frames = SplitFrames(received);
    if (frames.empty())
        return std::nullopt;
    return ParseAnswer(frames.front());
}

bool Connects(const char* host, std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Address(host, port);
    bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return connected;
}

// A new socket for each request means that a late answer to an earlier one cannot be taken for
// this one. Silence costs a full second.
std::optional<Answer> AskUdp(const SimProcess& sim, const Bytes& request)
{
    UdpPeer peer;
    peer.SendTo("127.0.0.1", sim.UdpPort(), request);
    std::optional<Bytes> datagram = peer.ReceiveOne(1000);
    if (!datagram)
        return std::nullopt;
    return ParseAnswer(*datagram);
}

}  // namespace simtest
