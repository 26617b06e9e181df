// Uploads a 1 MiB image over a pseudo-terminal to a boot loader that answers at once,
// and compares it with copying the same bytes through the same pair with no protocol.
// On a real line one block (1026 bytes at 115200 baud, 10 bits a byte) takes 89 ms; the
// program's own work per block should stay under 1 % of that.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <stdlib.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "BootLoader.h"
#include "FirmwareUpload.h"
#include "SerialPort.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBlocks = 1024;
constexpr double kLineBlockMs = 1026 * 10 * 1000.0 / 115200;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double ThreadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

struct NoProgress : UploadProgress
{
    void Started(size_t, const std::string&) override {}
    void BlockAccepted(size_t, const std::string&) override {}
};

struct Figures
{
    double wallMs;
    double cpuMs;  // of the thread that runs the program's side
};

// The boot loader on the device side of the pair, in a thread, until Stop().
class DeviceThread
{
public:
    DeviceThread(int device, const FirmwareSecrets& secrets)
        : bootLoader(secrets, {}, device, "/dev/null"), line(device)
    {
        if (pipe(stop) != 0)
            abort();
        thread = std::thread([this] { ServeLine(line, bootLoader, stop[0], -1); });
    }
    void Stop()
    {
        close(stop[1]);
        thread.join();
        close(stop[0]);
    }

private:
    BootLoader bootLoader;
    int line;
    int stop[2] = {-1, -1};
    std::thread thread;
};

Figures TimeUpload(const std::string& port, const FirmwareImage& image, const FirmwareSecrets& secrets)
{
    NoProgress progress;
    const double cpuStart = ThreadCpuMs();
    const auto start = Clock::now();
    if (!UploadFirmware(port, image, secrets, progress).Succeeded())
    {
        fprintf(stderr, "upload failed\n");
        exit(1);
    }
    return {Milliseconds(Clock::now() - start), ThreadCpuMs() - cpuStart};
}

// The same bytes the upload puts on the line, written as one stream; done when the
// device side has read them all.
Figures TimeCopy(const std::string& port, int device, size_t bytes)
{
    std::thread reader([device, bytes] {
        std::vector<uint8_t> buffer(4096);
        size_t received = 0;
        while (received < bytes)
        {
            const ssize_t count = read(device, buffer.data(), buffer.size());
            if (count <= 0)
                abort();
            received += static_cast<size_t>(count);
        }
    });
    SerialPort writer;
    if (!writer.Open(port) || !writer.Configure())
        abort();
    const std::vector<uint8_t> data(bytes, 0x5A);
    const double cpuStart = ThreadCpuMs();
    const auto start = Clock::now();
    writer.WriteAll(data.data(), data.size());
    reader.join();
    return {Milliseconds(Clock::now() - start), ThreadCpuMs() - cpuStart};
}

}  // namespace

int main()
{
    FirmwareSecrets secrets;
    secrets.handshakeKey = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    secrets.updateSessionTag = "00112233-4455-6677-8899-AABBCCDDEEFF";

    FirmwareImage image;
    image.size = kBlocks * FirmwareBlockSize;
    image.bytes.reset(new uint8_t[image.size]);
    std::mt19937 random(1);
    for (size_t i = 0; i < image.size; ++i)
        image.bytes[i] = static_cast<uint8_t>(random());

    const int device = posix_openpt(O_RDWR | O_NOCTTY);
    if (device < 0 || grantpt(device) != 0 || unlockpt(device) != 0)
        return 1;
    const std::string port = ptsname(device);
    const int keepOpen = open(port.c_str(), O_RDWR | O_NOCTTY);  // the pair outlives each use

    constexpr int kRuns = 5;
    Figures upload{1e9, 0};
    DeviceThread bootLoader(device, secrets);
    for (int run = 0; run < kRuns; ++run)
    {
        const Figures figures = TimeUpload(port, image, secrets);
        if (figures.wallMs < upload.wallMs)
            upload = figures;
    }
    bootLoader.Stop();

    const size_t lineBytes = 36 + 8 + kBlocks * (1 + FirmwareBlockSize + 1) + 1;
    Figures copy{1e9, 0};
    for (int run = 0; run < kRuns; ++run)
    {
        const Figures figures = TimeCopy(port, device, lineBytes);
        if (figures.wallMs < copy.wallMs)
            copy = figures;
    }
    close(keepOpen);
    close(device);

    printf("firmware upload, 1 MiB (%zu blocks) over a pseudo-terminal, best of %d\n", kBlocks, kRuns);
    printf("  upload:            %8.1f ms total  %7.1f us/block  (program thread CPU %6.1f us/block)\n", upload.wallMs,
           upload.wallMs * 1000 / kBlocks, upload.cpuMs * 1000 / kBlocks);
    printf("  plain copy:        %8.1f ms total  %7.1f us/block  (writer thread CPU %6.1f us/block)\n", copy.wallMs,
           copy.wallMs * 1000 / kBlocks, copy.cpuMs * 1000 / kBlocks);
    printf("  upload / copy:     %8.1f x\n", upload.wallMs / copy.wallMs);
    printf("  one block on a 115200-baud line: %.1f ms (a 1 MiB upload: %.0f s)\n", kLineBlockMs,
           kLineBlockMs * kBlocks / 1000);
    printf("  program's share of a line block: %.3f %% wall, %.3f %% CPU (goal: under 1 %%)\n",
           upload.wallMs / kBlocks / kLineBlockMs * 100, upload.cpuMs / kBlocks / kLineBlockMs * 100);
    return 0;
}
