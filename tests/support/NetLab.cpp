#include "NetLab.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto kReadyLimit = std::chrono::seconds(20);
constexpr const char* kNamespacePrefix = "velmora-";
constexpr const char* kNamespaceDirectory = "/run/netns";

// Runs a command and waits for it; its output goes to stderr. True when it exits with 0.
bool Run(const std::vector<std::string>& command)
{
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::string text;
        for (const std::string& word : command)
            text += word + " ";
        std::fprintf(stderr, "NetLab: failed: %s\n", text.c_str());
        return false;
    }
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    return bool(file);
}

// Namespaces are named after the process that made them, so that one whose maker is gone
// can be told apart from one still in use by a test running beside us.
std::string NamespaceName(int index)
{
    return kNamespacePrefix + std::to_string(getpid()) + "-" + std::to_string(index);
}

void RemoveAbandonedNamespaces()
{
    DIR* directory = opendir(kNamespaceDirectory);
    if (!directory)
        return;
    while (dirent* entry = readdir(directory))
    {
        std::string name = entry->d_name;
        if (name.rfind(kNamespacePrefix, 0) != 0)
            continue;
        pid_t maker = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kNamespacePrefix)));
        if (maker > 0 && kill(maker, 0) != 0 && errno == ESRCH)
            Run({"ip", "netns", "del", name});
    }
    closedir(directory);
}

// A fixed MAC per network and side, so that each side can know the other's in advance.
std::string Mac(size_t network, int side)
{
    char text[18];
    std::snprintf(text, sizeof text, "02:76:6c:00:%02zx:%02x", network, side);
    return text;
}

}  // namespace

NetLab::NetLab()
{
    RemoveAbandonedNamespaces();
    char pattern[] = "/tmp/velmora-netlab.XXXXXX";
    if (mkdtemp(pattern))
        directory = pattern;
}

NetLab::~NetLab()
{
    simulators.clear();
    // The veth pair goes at once; a deleted namespace takes its end with it only later,
    // and the next lab of this process would find the interface name still taken.
    for (const auto& network : networks)
    {
        Run({"ip", "link", "del", network->localInterface});
        Run({"ip", "netns", "del", network->peerNamespace});
    }
    if (!directory.empty())
        Run({"rm", "-rf", directory});
}

bool NetLab::EnterPrivateNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
    {
        std::fprintf(stderr, "NetLab: cannot make a network namespace: %s\n", std::strerror(errno));
        return false;
    }
    return Run({"ip", "link", "set", "lo", "up"});
}

const NetLab::Network* NetLab::AddNetwork(const std::string& prefix)
{
    size_t index = networks.size();
    auto network = std::make_unique<Network>();
    network->peerNamespace = NamespaceName(int(index));
    network->localInterface = "vlab" + std::to_string(index);
    network->localAddress = prefix + ".1";
    network->peerAddress = prefix + ".2";
    network->peerInterface = "vdev" + std::to_string(index);
    const std::string& peerInterface = network->peerInterface;
    const std::string& ns = network->peerNamespace;
    const std::string& local = network->localInterface;
    if (!Run({"ip", "netns", "add", ns}))
        return nullptr;
    networks.push_back(std::move(network));
    const Network& made = *networks.back();
    // IPv6 stays off and both neighbours are fixed, so that the only packets this side
    // sends are the ones the test makes: its transmit counter counts them exactly.
    bool ok =
        Run({"ip", "link", "add", local, "address", Mac(index, 1), "type", "veth", "peer", "name", peerInterface,
             "address", Mac(index, 2), "netns", ns}) &&
        WriteFile("/proc/sys/net/ipv6/conf/" + local + "/disable_ipv6", "1") &&
        Run({"ip", "netns", "exec", ns, "sh", "-c",
             "echo 1 > /proc/sys/net/ipv6/conf/" + peerInterface + "/disable_ipv6"}) &&
        Run({"ip", "addr", "add", made.localAddress + "/24", "dev", local}) &&
        Run({"ip", "link", "set", local, "up"}) &&
        Run({"ip", "neigh", "replace", made.peerAddress, "lladdr", Mac(index, 2), "dev", local, "nud", "permanent"}) &&
        Run({"ip", "-n", ns, "addr", "add", made.peerAddress + "/24", "dev", peerInterface}) &&
        Run({"ip", "-n", ns, "link", "set", peerInterface, "up"}) && Run({"ip", "-n", ns, "link", "set", "lo", "up"}) &&
        Run({"ip", "-n", ns, "neigh", "replace", made.localAddress, "lladdr", Mac(index, 1), "dev", peerInterface,
             "nud", "permanent"});
    return ok ? &made : nullptr;
}

bool NetLab::AddPeerAddress(const Network& network, const std::string& address)
{
    return Run({"ip", "-n", network.peerNamespace, "addr", "add", address + "/24", "dev", network.peerInterface});
}

bool NetLab::RouteToNobody(const Network& network, const std::string& block)
{
    // The gateway's address is the network's .99, its MAC one that no interface has; the
    // fixed neighbour entry spares the ARP requests that would otherwise be sent for it.
    const std::string gateway = network.localAddress.substr(0, network.localAddress.rfind('.')) + ".99";
    return Run({"ip", "neigh", "replace", gateway, "lladdr", "02:00:5e:00:00:99", "dev", network.localInterface, "nud",
                "permanent"}) &&
           Run({"ip", "route", "add", block, "via", gateway});
}

NetLab::Simulator* NetLab::StartSimulator(const Network* network, const std::vector<std::string>& arguments)
{
    auto simulator = std::make_unique<Simulator>();
    std::string base = directory + "/sim" + std::to_string(simulators.size());
    simulator->stateFile = base + ".state";
    simulator->outputFile = base + ".out";
    std::vector<std::string> command = {VELMORA_SIM_PATH, "--state-file", simulator->stateFile};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string nsPath = network ? std::string(kNamespaceDirectory) + "/" + network->peerNamespace : "";

    pid_t pid = fork();
    if (pid == 0)
    {
        int output = open(simulator->outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        if (network)
        {
            int ns = open(nsPath.c_str(), O_RDONLY);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                _exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    simulator->pid = pid;

    auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (std::chrono::steady_clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0)
    {
        std::istringstream output(ReadFile(simulator->outputFile));
        std::vector<std::string> lines;
        for (std::string line; std::getline(output, line);)
        {
            if (line == "ready")
            {
                simulator->listening = lines;
                simulators.push_back(std::move(simulator));
                return simulators.back().get();
            }
            lines.push_back(line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "NetLab: velmora-sim did not get ready:\n%s\n", ReadFile(simulator->outputFile).c_str());
    return nullptr;
}

bool NetLab::JoinPeerNamespace(const Network& network)
{
    std::string path = std::string(kNamespaceDirectory) + "/" + network.peerNamespace;
    int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool joined = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (!joined)
        std::fprintf(stderr, "NetLab: cannot enter %s: %s\n", path.c_str(), std::strerror(errno));
    if (ns >= 0)
        close(ns);
    return joined;
}

unsigned long long NetLab::TxPackets(const std::string& interface)
{
    // /proc/net follows the reader's own namespace, unlike /sys/class/net.
    std::istringstream table(ReadFile("/proc/net/dev"));
    for (std::string line; std::getline(table, line);)
    {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != interface)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        unsigned long long value = 0;
        for (int field = 0; field <= 9; ++field)  // 8 receive counters, then bytes and packets sent
            fields >> value;
        return value;
    }
    return 0;
}

NetLab::Simulator::~Simulator() { Stop(); }

int NetLab::Simulator::TcpPort(uint32_t id) const
{
    const std::string suffix = " id=" + std::to_string(id);
    for (const std::string& line : listening)
    {
        if (line.rfind("tcp ", 0) != 0 || line.size() < suffix.size() ||
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        size_t colon = line.rfind(':', line.size() - suffix.size());
        return std::atoi(line.c_str() + colon + 1);
    }
    return 0;
}

std::string NetLab::Simulator::State(const std::string& prefix) const
{
    std::istringstream state(ReadFile(stateFile));
    for (std::string line; std::getline(state, line);)
    {
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    }
    return "";
}

bool NetLab::Simulator::Stop()
{
    if (pid <= 0)
        return false;
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = waitpid(pid, &status, 0) == pid;
    pid = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

constexpr const char* kPortRange = "/proc/sys/net/ipv4/ip_local_port_range";
constexpr int kOnlyPorts = 40000;

}  // namespace

EphemeralPortsTaken::EphemeralPortsTaken()
{
    std::getline(std::ifstream(kPortRange), range);
    taken = !range.empty();
    for (int i = 0; i < 2; ++i)
    {
        holders[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(kOnlyPorts + i));
        taken =
            taken && holders[i] >= 0 && bind(holders[i], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    std::ofstream cut(kPortRange);
    cut << kOnlyPorts << " " << kOnlyPorts + 1 << std::endl;
    taken = taken && cut.good();
}

EphemeralPortsTaken::~EphemeralPortsTaken()
{
    if (!range.empty())
        std::ofstream(kPortRange) << range << std::endl;
    for (int holder : holders)
        if (holder >= 0)
            close(holder);
}
