// The data commands against a simulated converter on loopback (no root needed): velmora
// tty's throughput and the round trip it adds, each beside a direct socket to the same
// device in the same run, and link-test's measured throughput against the line's ceiling.
// Prints figures and ratios; not a test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "NetLab.h"
#include "VelmoraProcess.h"

// Handed to posix_spawn in StartTty, so that velmora tty runs with this process's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Opens a blocking TCP connection to a port on 127.0.0.1. A failure ends the whole benchmark, so
// callers use the result unchecked; they own the descriptor and close it.
int Connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Writes `size` bytes and reads them back through `fd`, both at once; the seconds it took.
double Stream(int fd, size_t size)
{
    // The multiplier is odd, so the pattern runs through all 256 byte values before it repeats: 7,
    // 138, 13 and so on. Neighbouring bytes differ, which lets the comparison at the end notice a
    // lost or altered one.
    std::vector<uint8_t> out(size), in(size);
    for (size_t at = 0; at < size; ++at)
        out[at] = static_cast<uint8_t>(at * 131 + 7);
    // Sending and receiving share one thread, so a write must not block while echoed bytes wait to
    // be read. The flag stays set after the return, and RoundTrip then works on the same
    // non-blocking descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t sent = 0, got = 0;
    const Clock::time_point start = Clock::now();
    while (got < size)
    {
        // POLLOUT is asked for only while bytes remain to be sent. Afterwards a writable
        // descriptor would make every poll return at once and the loop would spin until the last
        // echo.
        pollfd ready{fd, static_cast<short>(POLLIN | (sent < size ? POLLOUT : 0)), 0};
        // The five seconds limit one wait without any event, not the transfer, which may take
        // longer as long as something keeps moving.
        if (poll(&ready, 1, 5000) <= 0)
        {
            std::fprintf(stderr, "stalled at %zu of %zu bytes back\n", got, size);
            std::exit(1);
        }
        if ((ready.revents & POLLOUT) && sent < size)
        {
            // A write may take fewer bytes than offered, or none; `sent` advances by what was
            // accepted and the next turn offers the rest.
            const ssize_t written = write(fd, out.data() + sent, std::min<size_t>(size - sent, 4096));
            if (written > 0)
                sent += static_cast<size_t>(written);
        }
        if (ready.revents & POLLIN)
        {
            const ssize_t read_ = read(fd, in.data() + got, size - got);
            if (read_ > 0)
                got += static_cast<size_t>(read_);
        }
    }
    // The clock stops once the last byte is back, so the comparison below is not part of the
    // figure.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (in != out)
    {
        std::fprintf(stderr, "the bytes came back changed\n");
        std::exit(1);
    }
    return seconds;
}

// The median round trip of one byte, in milliseconds.
double RoundTrip(int fd, int count)
{
    std::vector<double> times;
    for (int probe = 0; probe < count; ++probe)
    {
        // The value wraps after 255, so probe 256 sends 0 again; consecutive probes always differ,
        // and a late echo of the previous one is not taken for this one.
        const uint8_t byte = static_cast<uint8_t>(probe);
        uint8_t back = 0;
        const Clock::time_point start = Clock::now();
        if (write(fd, &byte, 1) != 1)
            std::exit(1);
        // The loop waits again when poll reports an event but read yields no byte; two seconds
        // without an event end it.
        pollfd ready{fd, POLLIN, 0};
        while (poll(&ready, 1, 2000) > 0 && read(fd, &back, 1) != 1)
        {
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (back != byte)
        {
            std::fprintf(stderr, "probe %d came back as %u\n", probe, back);
            std::exit(1);
        }
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle values: for 500 probes, index 250.
    // `count` must be at least 1.
    return times[times.size() / 2];
}

// Opens the pseudo-terminal in raw mode. Without it the terminal layer would echo, hold back input
// until a line end and act on control characters, and Stream's pattern, which contains every byte
// value, would not come back intact. O_NOCTTY keeps it from becoming this process's controlling
// terminal.
int OpenRaw(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

// velmora tty in the background; its pseudo-terminal's path.
pid_t StartTty(const std::vector<std::string>& arguments, std::string& path)
{
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(VELMORA_PATH)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, VELMORA_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or the read below would never see end of file
    // if the child exits without printing a line.
    close(out[1]);
    char buffer[256] = "";
    size_t length = 0;
    // The path may arrive in pieces, so reading goes on until a newline, end of output or a full
    // buffer. Waiting for that line also means the path is known before anyone opens it.
    while (length < sizeof buffer - 1 && !std::memchr(buffer, '\n', length))
    {
        const ssize_t got = read(out[0], buffer + length, sizeof buffer - 1 - length);
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    close(out[0]);
    path.assign(buffer, std::find(buffer, buffer + length, '\n'));
    return pid;
}

// "127.0.0.1:PORT" where the simulator carries the serial bytes of device `id`.
std::string DataPeer(const NetLab::Simulator& sim, uint32_t id)
{
    // The surrounding spaces make the match exact: " id=1 " does not match a line with id=12.
    const std::string wanted = " id=" + std::to_string(id) + " ";
    for (const std::string& line : sim.Listening())
    {
        const size_t at = line.find("127.0.0.1:");
        if (line.rfind("data ", 0) == 0 && line.find(wanted) != std::string::npos && at != std::string::npos)
            return line.substr(at, line.find(' ', at) - at);
    }
    // Empty when no line matches the device.
    return {};
}

}  // namespace

int main()
{
    NetLab lab;
    // 921600 baud 8N1: 92160 bytes a second is what the line carries.
    NetLab::Simulator* sim =
        lab.StartSimulator(nullptr, {"--quiet", "--no-udp", "--tcp-port", "0", "--data", "loopback", "--device",
                                     "1:baud=15", "--device", "2:baud=12", "--device", "3:baud=15"});
    if (!sim)
        return 1;
    // A converter sends what its line receives to every connection: the direct socket and
    // the tty each get a device of their own, with the same line.
    const std::string direct = DataPeer(*sim, 1);
    const int data = std::stoi(direct.substr(direct.find(':') + 1));
    constexpr size_t kBytes = 460800;  // five seconds of the line
    constexpr int kProbes = 500;
    constexpr int kRounds = 3;

    std::printf("throughput, %zu bytes each way at 921600 baud (ceiling 92160 bytes/s), %d rounds:\n", kBytes, kRounds);
    std::string path;
    // Started once and kept for all rounds, so velmora's start-up is in none of the figures.
    const pid_t tty = StartTty(
        {"--tcp", "127.0.0.1:" + std::to_string(sim->TcpPort(3)), "tty", "3", "--peer", DataPeer(*sim, 3)}, path);
    double directBest = 1e9, ttyBest = 1e9;
    double directLatency = 1e9, ttyLatency = 1e9;
    for (int round = 0; round < kRounds; ++round)
    {
        // One after the other: both devices are served by one simulator thread.
        int socket = Connect(data);
        // Stream goes first and returns only when every byte is back, so no leftover echo is
        // waiting when RoundTrip sends its first probe.
        directBest = std::min(directBest, Stream(socket, kBytes));
        directLatency = std::min(directLatency, RoundTrip(socket, kProbes));
        close(socket);
        int pty = OpenRaw(path);
        ttyBest = std::min(ttyBest, Stream(pty, kBytes));
        ttyLatency = std::min(ttyLatency, RoundTrip(pty, kProbes));
        close(pty);
    }
    // Stops the background process and reaps it before the link tests begin.
    kill(tty, SIGTERM);
    waitpid(tty, nullptr, 0);
    std::printf("  direct socket   %8.0f bytes/s\n", kBytes / directBest);
    // Both values are seconds for the same number of bytes, so the ratio of the rates is the
    // inverse ratio of the times: 5.0 s direct and 5.1 s through the tty give 0.980.
    std::printf("  velmora tty     %8.0f bytes/s   ratio to direct %.3f (goal >= 0.95)\n", kBytes / ttyBest,
                directBest / ttyBest);
    std::printf("round trip of one byte, median of %d, best of %d rounds:\n", kProbes, kRounds);
    std::printf("  direct socket   %.3f ms\n  velmora tty     %.3f ms   added %.3f ms (goal < 0.2)\n", directLatency,
                ttyLatency, ttyLatency - directLatency);

    std::printf("link-test throughput against the line's ceiling:\n");
    const struct
    {
        // The ids must match the devices given to the simulator above; `line` is only the label
        // printed.
        uint32_t id;
        const char* line;
    } lines[] = {{1, "921600 8N1"}, {2, "115200 8N1"}};
    for (const auto& line : lines)
    {
        const std::string device = std::to_string(line.id);
        const VelmoraRun run = RunVelmora({"--tcp", "127.0.0.1:" + std::to_string(sim->TcpPort(line.id)), "link-test",
                                           device, "--peer", DataPeer(*sim, line.id), "--json", "--probes", "20"});
        // Exceptions are off, so output that is not JSON gives a discarded value, and velmora's
        // error text is printed instead.
        const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
        if (result.is_discarded())
        {
            std::fprintf(stderr, "link-test: %s\n", run.err.c_str());
            return 1;
        }
        const nlohmann::json& loop = result["directions"][0];
        std::printf("  %-11s %8.0f of %8.0f bytes/s   ratio %.4f (goal within 0.02 of 1)   verdict %s\n", line.line,
                    loop["throughput"].get<double>(), loop["ceiling"].get<double>(),
                    loop["throughput-ratio"].get<double>(), loop["verdict"].get<std::string>().c_str());
    }
    return 0;
}
