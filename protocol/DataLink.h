#pragma once

// The data path to a converter's serial line: the TCP connection, TCP listener, UDP socket
// or multicast group through which its serial bytes travel. Plain C++ over POSIX. Every
// wait has a limit and can be stopped through a flag (set from a signal handler or another
// thread); nothing here reports to a person.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmoralib {

enum class DataRoute
{
    TcpConnect,  // the device listens: connect to it
    TcpListen,   // the device connects: listen and wait for it
    TcpEither,   // the device does both: connect, else wait for it
    Udp,         // datagrams between our port and the device's
    Multicast,   // datagrams through a group
};

// Addresses are IPv4 in host order.
struct DataEndpoint
{
    DataRoute route = DataRoute::TcpConnect;
    uint32_t deviceAddress = 0;  // connect or send to, and the only sender accepted
    uint16_t devicePort = 0;     // its listen port, or its local UDP port
    uint16_t localPort = 0;      // ours: the one we listen on, or bind for datagrams
    uint32_t group = 0;          // Multicast only
    // Multicast only: the address of ours that the group is joined on; 0 for the one that
    // shares a network with the device.
    uint32_t localAddress = 0;
};

enum class DataStatus
{
    Ok,
    Timeout,       // the wait ran out
    Stopped,       // the stop flag was set
    Refused,       // nothing listens at the device's port
    AddressInUse,  // our port is taken by another program
    Closed,        // the other side closed the connection
    Failed,        // any other failure of the system; see `error`
};

struct DataOutcome
{
    DataStatus status = DataStatus::Ok;
    int error = 0;  // errno of a failure
    // Once open: who is at the other end.
    uint32_t peerAddress = 0;
    uint16_t peerPort = 0;
    bool accepted = false;  // TcpListen and TcpEither: the device connected to us

    bool Ok() const { return status == DataStatus::Ok; }
};

struct LocalAddress
{
    uint32_t address = 0;
    uint32_t netmask = 0;
};

// The IPv4 addresses of this machine's interfaces that are up, loopback included.
std::vector<LocalAddress> LocalIpv4Addresses();
bool IsLocalAddress(uint32_t address, const std::vector<LocalAddress>& local);

// Dotted quad of a host-order address.
std::string Ipv4Text(uint32_t address);

// Largest datagram sent: what a converter takes in one frame.
constexpr size_t kMaxDataDatagram = 1024;

// Either end of a serial line's bytes: the data path, or a serial port of this machine.
class ByteChannel
{
public:
    virtual ~ByteChannel() = default;
    // For poll(): readable when bytes wait, writable when some can be sent.
    virtual int Descriptor() const = 0;
    // Without waiting: sends what can be sent now and says how much in `done`.
    virtual DataOutcome Send(const uint8_t* data, size_t size, size_t& done) = 0;
    // Without waiting: the bytes that have arrived, up to `capacity`.
    virtual DataOutcome Receive(uint8_t* data, size_t capacity, size_t& done) = 0;
};

class DataLink : public ByteChannel
{
public:
    DataLink() = default;
    ~DataLink() override { Close(); }
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    // Opens the path; for the TCP routes waits at most `timeoutMs` for the connection.
    // `stop` may be null.
    DataOutcome Open(const DataEndpoint& endpoint, int timeoutMs, const std::atomic<bool>* stop);
    bool IsOpen() const { return fd >= 0; }
    void Close();
    const DataEndpoint& Endpoint() const { return endpoint; }
    int Descriptor() const override { return fd; }

    // Without waiting: sends what the system takes now (datagrams of at most
    // kMaxDataDatagram, each whole or not at all) and says how much in `done`.
    DataOutcome Send(const uint8_t* data, size_t size, size_t& done) override;
    // Without waiting: the bytes that have arrived, up to `capacity`; Closed once the
    // connection has ended and nothing more is left. Datagrams are taken whole: with a
    // capacity of 64 KiB none is ever cut.
    DataOutcome Receive(uint8_t* data, size_t capacity, size_t& done) override;

    // Waits until bytes can be read (or, with `forSending`, sent), at most `timeoutMs`.
    DataOutcome Wait(bool forSending, int timeoutMs, const std::atomic<bool>* stop) const;
    // Sends everything, waiting for room at most `timeoutMs` in all.
    DataOutcome SendAll(const uint8_t* data, size_t size, int timeoutMs, const std::atomic<bool>* stop);

private:
    DataOutcome OpenTcp(int timeoutMs, const std::atomic<bool>* stop);
    DataOutcome OpenDatagram();

    DataEndpoint endpoint;
    int fd = -1;
};

}  // namespace velmoralib
