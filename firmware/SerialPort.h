#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One serial port, held by this program alone while it is open.
class SerialPort
{
public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Refuses a device that is not a terminal or that another program holds.
    bool Open(const std::string& path);
    // Raw bytes at 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control.
    bool Configure();
    // Every byte is written, or the write fails.
    bool WriteAll(const uint8_t* data, size_t size);
    // Returns how many of `size` bytes arrived before the deadlines: at most 2000 ms for
    // the whole read and 100 ms between two bytes.
    size_t Read(uint8_t* data, size_t size);
    void Close();

private:
    int fd = -1;
};

constexpr size_t kMaxListedPorts = 128;

// The device paths (glob patterns) to probe for serial ports: the environment variable
// VELMORA_SERIAL_PORTS (patterns joined by ':') when it is set and not empty, else the
// usual names of serial devices under /dev.
std::vector<std::string> SerialPortPatterns();

// The paths matching the patterns that open as serial ports now, in natural order
// ("ttyS2" before "ttyS10"), at most kMaxListedPorts. Each is closed again at once.
std::vector<std::string> ListSerialPorts(const std::vector<std::string>& patterns);
