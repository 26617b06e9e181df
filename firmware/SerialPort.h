#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Why a port did not open, or that it did.
struct PortOpening
{
    enum State
    {
        Opened,
        Missing,    // nothing at the path
        NotSerial,  // something that is no terminal
        Busy,       // another program holds it (its lock, or the port itself)
        Denied,     // no permission (the dialout group)
        Failed,     // any other reason: `error`
    };
    State state = Failed;
    int error = 0;
    pid_t holder = 0;      // Busy: the process that a lock file names, if one does
    std::string lockFile;  // ... and that file

    explicit operator bool() const { return state == Opened; }
};

// One serial port, held by this program alone while it is open. It honours the lock
// files that other serial programs leave in the lock directory (LCK..ttyS0 with the
// holder's process ID) and leaves one of its own while it holds the port.
class SerialPort
{
public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Refuses a device that is not a terminal or that another program holds.
    PortOpening Open(const std::string& path);
    // Raw bytes at 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control.
    bool Configure();
    // Every byte is written, or the write fails.
    bool WriteAll(const uint8_t* data, size_t size);
    // Returns how many of `size` bytes arrived before the deadlines: at most 2000 ms for
    // the whole read and 100 ms between two bytes.
    size_t Read(uint8_t* data, size_t size);
    // The system's error of the last failed write or read, 0 when it only ran out of time.
    int LastError() const { return lastError; }
    void Close();

private:
    int fd = -1;
    int lastError = 0;
    std::string lockFile;  // the lock file this port left, to remove at Close
};

// The directory of the serial ports' lock files: VELMORA_UUCP_LOCK_DIR when it is set and
// not empty, else /run/lock.
std::string SerialLockDirectory();

constexpr size_t kMaxListedPorts = 128;

// The device paths (glob patterns) to probe for serial ports: the environment variable
// VELMORA_SERIAL_PORTS (patterns joined by ':') when it is set and not empty, else the
// usual names of serial devices under /dev.
std::vector<std::string> SerialPortPatterns();

// The paths matching the patterns that open as serial ports now, in natural order
// ("ttyS2" before "ttyS10"), at most kMaxListedPorts. Each is closed again at once.
std::vector<std::string> ListSerialPorts(const std::vector<std::string>& patterns);
