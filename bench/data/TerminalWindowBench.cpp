// The window's serial terminal against a direct socket, on the same simulated line in the
// same run: 921600 baud 8N1 (92160 bytes a second each way) on loopback, five seconds of
// bytes through each, best of three. Needs an X display; run it under
// tests/support/run-isolated.sh --xvfb. Prints figures and a ratio; not a test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
#include <wx/app.h>
#include <wx/init.h>

#include "NetLab.h"
#include "SerialTerminalDialog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = 460800;
constexpr int kRounds = 3;

std::vector<uint8_t> Pattern()
{
    std::vector<uint8_t> bytes(kBytes);
    for (size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = static_cast<uint8_t>(at * 131 + 7);
    return bytes;
}

// The seconds from the first byte out to the last one back, through a socket of our own.
double Direct(uint16_t port, const std::vector<uint8_t>& bytes)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd connecting{fd, POLLOUT, 0};
    poll(&connecting, 1, 2000);
    std::vector<uint8_t> back(bytes.size());
    size_t sent = 0, got = 0;
    const Clock::time_point start = Clock::now();
    while (got < bytes.size())
    {
        pollfd ready{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (poll(&ready, 1, 5000) <= 0)
            break;
        if ((ready.revents & POLLOUT) && sent < bytes.size())
        {
            const ssize_t written = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (written > 0)
                sent += static_cast<size_t>(written);
        }
        const ssize_t read_ = recv(fd, back.data() + got, back.size() - got, 0);
        if (read_ > 0)
            got += static_cast<size_t>(read_);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    return back == bytes ? seconds : -1;
}

// The same through the dialog, with the window's events running as its modal loop runs them.
double Window(uint16_t port, const std::vector<uint8_t>& bytes)
{
    DeviceSettings settings;
    settings.ipAddress = "127.0.0.1";
    settings.listenPort = wxString::Format("%u", static_cast<unsigned>(port));
    settings.mode = WorkingMode::TcpServer;
    settings.baudRate = 15;
    settings.dataBits = 3;
    auto* dialog = new SerialTerminalDialog(nullptr, "bench", settings);
    dialog->Show();
    while (!dialog->IsConnected())
    {
        wxTheApp->Yield(true);
        wxMilliSleep(1);
    }
    const Clock::time_point start = Clock::now();
    dialog->QueueBytes(bytes);
    const Clock::time_point limit = start + std::chrono::seconds(30);
    while (dialog->Captured().size() < bytes.size() && Clock::now() < limit)
    {
        wxTheApp->Yield(true);
        wxMilliSleep(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool same = dialog->Captured() == bytes;
    dialog->Destroy();
    wxTheApp->ProcessIdle();
    return same ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    NetLab lab;
    // Two devices with the same line: a converter sends what its line receives to every
    // connection, so the window and the socket each get their own.
    NetLab::Simulator* sim = lab.StartSimulator(
        nullptr, {"--quiet", "--no-udp", "--data", "loopback", "--device", "1:baud=15", "--device", "2:baud=15"});
    if (!sim)
        return 1;
    uint16_t ports[2] = {};
    for (const std::string& line : sim->Listening())
        if (line.rfind("data ", 0) == 0)
            ports[line.find(" id=2 ") != std::string::npos] =
                static_cast<uint16_t>(std::stoi(line.substr(line.find("127.0.0.1:") + 10)));
    const std::vector<uint8_t> bytes = Pattern();
    double direct = 1e9, window = 1e9;
    for (int round = 0; round < kRounds; ++round)
    {
        const double socketSeconds = Direct(ports[0], bytes);
        const double windowSeconds = Window(ports[1], bytes);
        if (socketSeconds < 0 || windowSeconds < 0)
        {
            std::fprintf(stderr, "bytes lost or changed\n");
            return 1;
        }
        direct = std::min(direct, socketSeconds);
        window = std::min(window, windowSeconds);
    }
    std::printf("%zu bytes each way at 921600 baud (ceiling 92160 bytes/s), best of %d:\n", kBytes, kRounds);
    std::printf("  direct socket     %8.0f bytes/s\n", kBytes / direct);
    std::printf("  window terminal   %8.0f bytes/s   ratio to direct %.3f (goal >= 0.95)\n", kBytes / window,
                direct / window);
    wxEntryCleanup();
    return 0;
}
