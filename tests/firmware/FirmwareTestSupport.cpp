#include "FirmwareTestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

extern char** environ;

FirmwareSecrets TestSecrets()
{
    FirmwareSecrets secrets;
    secrets.handshakeKey = {0x0BADF00D, 0x13579BDF, 0x2468ACE0, 0xC0FFEE11};
    secrets.updateSessionTag = "5A0E3C71-9B24-4D8F-A613-2C7E90B4F5D1";
    return secrets;
}

std::string WriteUserSecretsFile()
{
    const std::string path = FirmwareSecretsFiles().back();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "# test secrets\n"
                           "HandshakeKey = 0x0BADF00D 0x13579BDF 0x2468ACE0 0xC0FFEE11\n"
                           "UpdateSessionTag = 5A0E3C71-9B24-4D8F-A613-2C7E90B4F5D1\n";
    return path;
}

void RemoveUserSecretsFile() { std::filesystem::remove(FirmwareSecretsFiles().back()); }

std::string MakeTempDir()
{
    std::string pattern = std::string(std::getenv("HOME")) + "/fw.XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes PatternImage(size_t blocks)
{
    Bytes bytes(blocks * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 1024 * 13 + 1);
    return bytes;
}

PseudoTerminal::PseudoTerminal()
{
    device = posix_openpt(O_RDWR | O_NOCTTY);
    if (device < 0 || grantpt(device) != 0 || unlockpt(device) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal");
    path = ptsname(device);
}

PseudoTerminal::~PseudoTerminal() { close(device); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    if (failed != 0)
    {
        pid = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess()
{
    CloseInputAndWait();
    if (output >= 0)
        close(output);
}

std::string ChildProcess::ReadLine()
{
    std::string line;
    char c = 0;
    while (true)
    {
        pollfd ready{output, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0 || read(output, &c, 1) != 1)
            return {};
        if (c == '\n')
            return line;
        line.push_back(c);
    }
}

int ChildProcess::CloseInputAndWait()
{
    if (input >= 0)
    {
        close(input);
        input = -1;
    }
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    pid = -1;
    return status;
}

namespace {

std::string SimulatorConfig(const std::string& directory)
{
    const std::string path = directory + "/sim.conf";
    std::ofstream(path) << "HandshakeKey = 0BADF00D,13579BDF,2468ACE0,C0FFEE11\n"
                           "UpdateSessionTag = 5A0E3C71-9B24-4D8F-A613-2C7E90B4F5D1\n";
    return path;
}

std::vector<std::string> SimulatorCommand(const std::string& directory, const std::vector<std::string>& faults)
{
    std::vector<std::string> argv = {VELMORA_BOOTLOADER_SIM, "--config", SimulatorConfig(directory), "--capture",
                                     directory + "/capture", "--record", directory + "/record"};
    argv.insert(argv.end(), faults.begin(), faults.end());
    return argv;
}

}  // namespace

SimulatedBootLoader::SimulatedBootLoader(const std::vector<std::string>& faults)
    : directory(MakeTempDir()), capturePath(directory + "/capture"), recordPath(directory + "/record"),
      process(SimulatorCommand(directory, faults)), portPath(process.ReadLine())
{
    if (portPath.empty())
        throw std::runtime_error("the boot-loader simulator did not start");
}

void SimulatedBootLoader::Finish() { process.CloseInputAndWait(); }

PortHeldElsewhere::PortHeldElsewhere(const std::string& path)
    : process({"flock", "--exclusive", "--nonblock", path, "sh", "-c", "echo held; exec cat >/dev/null"}),
      holding(process.ReadLine() == "held")
{
}
