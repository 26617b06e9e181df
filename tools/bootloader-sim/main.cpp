// velmora-bootloader-sim: plays a converter's boot loader on a serial line, for the
// tests, the benchmark and trying the firmware update without a device.
//
//   velmora-bootloader-sim --config FILE [--port PATH] [--record FILE] [--capture FILE]
//                          [--refuse-block K:N] [--silent-handshake] [--wrong-tag]
//                          [--silent-after-block K] [--vanish-at-block K]
//
// Without --port it makes a pseudo-terminal pair and prints the path of the side the
// program opens. It serves upload after upload until its standard input is closed (or
// receives anything), then takes what is still on the line and ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "BootLoader.h"

namespace {

struct Options
{
    std::string configPath;
    std::string portPath;
    std::string recordPath = "/dev/null";
    std::string capturePath;
    BootLoaderFaults faults;
};

[[noreturn]] void Usage()
{
    fprintf(stderr, "usage: velmora-bootloader-sim --config FILE [--port PATH] [--record FILE] [--capture FILE]\n"
                    "       [--refuse-block K:N] [--silent-handshake] [--wrong-tag] [--silent-after-block K]\n"
                    "       [--vanish-at-block K]\n");
    exit(2);
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage();
            return argv[++i];
        };
        if (name == "--config")
            options.configPath = value();
        else if (name == "--port")
            options.portPath = value();
        else if (name == "--record")
            options.recordPath = value();
        else if (name == "--capture")
            options.capturePath = value();
        else if (name == "--refuse-block")
        {
            if (sscanf(value().c_str(), "%ld:%d", &options.faults.refuseBlock, &options.faults.refuseTimes) != 2)
                Usage();
        }
        else if (name == "--silent-handshake")
            options.faults.silentHandshake = true;
        else if (name == "--wrong-tag")
            options.faults.wrongTag = true;
        else if (name == "--silent-after-block")
            options.faults.silentAfterBlock = std::strtol(value().c_str(), nullptr, 10);
        else if (name == "--vanish-at-block")
            options.faults.vanishAtBlock = std::strtol(value().c_str(), nullptr, 10);
        else
            Usage();
    }
    if (options.configPath.empty())
        Usage();
    return options;
}

void MakeRaw(int fd)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return;
    cfmakeraw(&settings);
    cfsetspeed(&settings, B115200);
    tcsetattr(fd, TCSANOW, &settings);
}

// Makes a pseudo-terminal pair and returns the device side; `programSide` gets the path
// the program opens. The simulator keeps that side open too, so that the line outlives
// each upload and no byte the program wrote before closing it is lost.
int MakePseudoTerminal(std::string& programSide)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    programSide = ptsname(master);
    const int keepOpen = open(programSide.c_str(), O_RDWR | O_NOCTTY);
    if (keepOpen < 0)
        return -1;
    MakeRaw(keepOpen);
    return master;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    FirmwareSecrets secrets;
    std::string problem;
    if (!LoadFirmwareSecrets({options.configPath}, secrets, problem))
    {
        fprintf(stderr, "bootloader-sim: %s\n", problem.c_str());
        return 2;
    }

    std::string programSide = options.portPath;
    const int line =
        options.portPath.empty() ? MakePseudoTerminal(programSide) : open(options.portPath.c_str(), O_RDWR | O_NOCTTY);
    if (line < 0)
    {
        perror("bootloader-sim: line");
        return 1;
    }
    if (!options.portPath.empty())
        MakeRaw(line);
    const int capture = options.capturePath.empty()
                            ? -1
                            : open(options.capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    printf("%s\n", programSide.c_str());
    fflush(stdout);

    BootLoader bootLoader(secrets, options.faults, line, options.recordPath);
    ServeLine(line, bootLoader, STDIN_FILENO, capture);
    return 0;
}
