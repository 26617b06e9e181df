#pragma once

// Private networks for tests that broadcast. Each network is a veth pair from the
// test's own namespace to a peer namespace of its own, where simulated converters
// (velmora-sim) run. The caller must already be root inside a private network namespace
// (run-isolated.sh --netns, or NetLab::EnterPrivateNamespace), so that nothing it sends
// reaches the machine's own network. Everything made is removed again by the destructor;
// namespaces left behind by a crashed test process are removed by the next NetLab.

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// While one lives, no local port is left for a socket bound to port 0 in this network
// namespace: the range of such ports is cut to two, which it holds. `taken` says whether
// that worked (it needs root in the namespace). The range is restored afterwards.
class EphemeralPortsTaken
{
public:
    EphemeralPortsTaken();
    ~EphemeralPortsTaken();
    EphemeralPortsTaken(const EphemeralPortsTaken&) = delete;
    EphemeralPortsTaken& operator=(const EphemeralPortsTaken&) = delete;
    bool taken = false;

private:
    std::string range;
    int holders[2] = {-1, -1};
};

class NetLab
{
public:
    struct Network
    {
        std::string peerNamespace;   // where the network's devices run
        std::string localInterface;  // this side of the veth pair
        std::string localAddress;    // PREFIX.1
        std::string peerAddress;     // PREFIX.2
        std::string peerInterface;   // the peer's side of the veth pair
    };

    // One running velmora-sim.
    class Simulator
    {
    public:
        ~Simulator();
        pid_t Pid() const { return pid; }
        // The lines printed before "ready": where it listens.
        const std::vector<std::string>& Listening() const { return listening; }
        // The TCP port that serves `id` ("tcp ADDR:PORT id=ID"), or 0.
        int TcpPort(uint32_t id) const;
        // The rest of the first state-file line that starts with `prefix`, such as
        // "id=5 attr=6 hex=" or "id=5 reset="; empty when there is none.
        std::string State(const std::string& prefix) const;
        // Ends it with SIGTERM; true when it exited with 0.
        bool Stop();

    private:
        friend class NetLab;
        pid_t pid = -1;
        std::string stateFile;
        std::string outputFile;
        std::vector<std::string> listening;
    };

    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Makes the calling process root of a fresh network namespace with only loopback up.
    // False (with the reason on stderr) where that is not allowed.
    static bool EnterPrivateNamespace();

    // A network PREFIX.0/24 (PREFIX such as "203.0.113"). No route leads anywhere else.
    // Null, with the reason on stderr, when it cannot be made.
    const Network* AddNetwork(const std::string& prefix);

    // One more address of the network's peer, where a simulator may listen.
    static bool AddPeerAddress(const Network& network, const std::string& address);
    // Routes `block` (such as "198.51.100.0/24") from this namespace into the network, to a
    // neighbour that nobody is: connections there neither succeed nor fail, they time out.
    static bool RouteToNobody(const Network& network, const std::string& block);

    // Starts velmora-sim inside the network's peer namespace, or in this namespace when
    // `network` is null, and waits for its "ready". Null, with its output on stderr,
    // when it does not get there.
    Simulator* StartSimulator(const Network* network, const std::vector<std::string>& arguments);

    // Moves the calling thread (only it) into the network's peer namespace, where a test
    // can run a device end of its own. False, with the reason on stderr, on failure.
    static bool JoinPeerNamespace(const Network& network);

    // Packets sent so far through an interface of this namespace.
    static unsigned long long TxPackets(const std::string& interface);

private:
    std::string directory;
    std::vector<std::unique_ptr<Network>> networks;
    std::vector<std::unique_ptr<Simulator>> simulators;
};
