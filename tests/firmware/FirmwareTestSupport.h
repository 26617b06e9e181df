#pragma once

// What the firmware tests share: their own secrets, files in the test's HOME, and the
// boot-loader simulator running as a separate program on a pseudo-terminal.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FirmwareSecrets.h"

using Bytes = std::vector<uint8_t>;

// The tests' own key and tag; the program holds none.
FirmwareSecrets TestSecrets();
// Writes them as the user's secrets file (in the test's temporary HOME) and returns its path.
std::string WriteUserSecretsFile();
void RemoveUserSecretsFile();

// A fresh directory under the test's HOME.
std::string MakeTempDir();
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
// Blocks whose bytes differ from block to block and from byte to byte.
Bytes PatternImage(size_t blocks);

// A pseudo-terminal pair made by the test: the test plays the device on `device`, the
// port under test opens `path`.
struct PseudoTerminal
{
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int device = -1;
    std::string path;
};

// Another program, with a pipe to its standard input and one from its standard output.
class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of its output, without the line feed; empty when none came within 10 s.
    std::string ReadLine();
    // Closes its input and waits until it has ended; returns its exit status.
    int CloseInputAndWait();

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

// The simulated boot loader with the test secrets and the given faults. It records every
// byte it receives and the image it accepted.
class SimulatedBootLoader
{
public:
    explicit SimulatedBootLoader(const std::vector<std::string>& faults = {});

    const std::string& PortPath() const { return portPath; }
    // Ends the simulator once it has taken everything still on the line.
    void Finish();
    Bytes Captured() const { return ReadFile(capturePath); }
    Bytes Recorded() const { return ReadFile(recordPath); }

private:
    std::string directory;
    std::string capturePath;
    std::string recordPath;
    ChildProcess process;
    std::string portPath;
};

// Holds a port the way other serial programs do (flock), until it goes out of scope.
class PortHeldElsewhere
{
public:
    explicit PortHeldElsewhere(const std::string& path);
    bool Holding() const { return holding; }

private:
    ChildProcess process;
    bool holding = false;
};
