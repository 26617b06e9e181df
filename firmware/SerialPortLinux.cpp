// Serial ports through termios.
#include "SerialLine.h"
#include "SerialPort.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "Deadline.h"

namespace {

using velmoralib::Deadline;

constexpr int kReadTotalTimeoutMs = 2000;
constexpr int kReadIntervalTimeoutMs = 100;
// Nothing bounds a write on the original line; a port that takes no byte for this long
// (a stuck adapter, a peer that stopped reading) fails the write instead of hanging.
constexpr int kWriteStallTimeoutMs = 2000;

const char* const kDefaultPatterns[] = {"/dev/ttyS*",   "/dev/ttyUSB*", "/dev/ttyACM*",
                                        "/dev/ttyAMA*", "/dev/ttyXR*",  "/dev/rfcomm*"};

// Waits for `events` on fd; false when the time runs out or the wait fails.
bool WaitFor(int fd, short events, const Deadline& limit)
{
    pollfd request{fd, events, 0};
    return velmoralib::PollUntil(&request, 1, limit) > 0;
}

// Digit runs compare by value, so "ttyS2" sorts before "ttyS10".
bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j])))
        {
            char* endA = nullptr;
            char* endB = nullptr;
            const unsigned long long numberA = std::strtoull(a.c_str() + i, &endA, 10);
            const unsigned long long numberB = std::strtoull(b.c_str() + j, &endB, 10);
            if (numberA != numberB)
                return numberA < numberB;
            i = static_cast<size_t>(endA - a.c_str());
            j = static_cast<size_t>(endB - b.c_str());
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// The lock file other serial programs look for: LCK.. and the device's name under /dev,
// links resolved ("/dev/serial/by-id/x" is the ttyUSB0 it points to), '/' as '_'.
std::string LockFilePath(const std::string& device)
{
    std::string name = device;
    if (char* real = realpath(device.c_str(), nullptr))
    {
        name = real;
        std::free(real);
    }
    const std::string dev = "/dev/";
    if (name.compare(0, dev.size(), dev) == 0)
        name.erase(0, dev.size());
    else if (const size_t slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    std::replace(name.begin(), name.end(), '/', '_');
    return SerialLockDirectory() + "/LCK.." + name;
}

// The process a lock file names: its ID in ASCII, blanks around it. 0 when the file names
// none (empty, garbled, or gone).
pid_t LockHolder(const std::string& lockFile)
{
    const int fd = open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t count = read(fd, text, sizeof text - 1);
    close(fd);
    if (count <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\n'))
        ++end;
    return pid > 0 && pid <= INT_MAX && end && *end == '\0' ? static_cast<pid_t>(pid) : 0;
}

bool IsAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Leaves a lock file naming this process, unless a live process holds one already (then
// Busy). A stale one (its process is gone) is removed first. The file is written whole
// under another name and linked into place, so nobody ever reads it half written. Where
// the directory takes no file (no permission), the port goes unlocked, as it would have
// without this; `lockFile` then stays empty.
PortOpening TakeLockFile(const std::string& device, std::string& lockFile)
{
    const std::string path = LockFilePath(device);
    const std::string draft = SerialLockDirectory() + "/LTMP." + std::to_string(getpid());
    // O_EXCL: the directory is everyone's, and a name planted there is never written through.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(draft.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST && unlink(draft.c_str()) == 0)
        fd = open(draft.c_str(), flags, 0644);
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool drafted = fd >= 0 && write(fd, text, static_cast<size_t>(length)) == length;
    if (fd >= 0)
        close(fd);
    PortOpening result;
    result.state = PortOpening::Opened;
    for (int attempt = 0; drafted && attempt < 3; ++attempt)
    {
        if (link(draft.c_str(), path.c_str()) == 0)
        {
            lockFile = path;
            break;
        }
        if (errno != EEXIST)
            break;
        const pid_t holder = LockHolder(path);
        if (holder != 0 && IsAlive(holder))
        {
            result = {PortOpening::Busy, 0, holder, path};
            break;
        }
        unlink(path.c_str());
    }
    if (fd >= 0)
        unlink(draft.c_str());
    return result;
}

void DropLockFile(std::string& lockFile)
{
    // Only while it still names this process: never another program's lock.
    if (!lockFile.empty() && LockHolder(lockFile) == getpid())
        unlink(lockFile.c_str());
    lockFile.clear();
}

PortOpening Refusal(PortOpening::State state, int error = 0) { return {state, error, 0, {}}; }

PortOpening::State StateOfOpenError(int error)
{
    switch (error)
    {
    case EACCES:
    case EPERM: return PortOpening::Denied;
    case EBUSY: return PortOpening::Busy;  // another opener set TIOCEXCL
    case ENOENT:
    case ENXIO:
    case ENODEV: return PortOpening::Missing;  // unplugged between the look and the open
    default: return PortOpening::Failed;
    }
}

}  // namespace

std::string SerialLockDirectory()
{
    const char* configured = std::getenv("VELMORA_UUCP_LOCK_DIR");
    return configured && *configured ? configured : "/run/lock";
}

PortOpening SerialPort::Open(const std::string& path)
{
    Close();
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0)
        return Refusal(errno == ENOENT || errno == ENOTDIR ? PortOpening::Missing : PortOpening::Failed, errno);
    if (!S_ISCHR(info.st_mode))
        return Refusal(PortOpening::NotSerial);
    // Before the port is opened: opening it may already change its lines under the holder.
    if (PortOpening locked = TakeLockFile(path, lockFile); !locked)
        return locked;
    // O_NONBLOCK: opening must not wait for a modem's carrier; every read and write polls.
    const int candidate = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (candidate < 0)
    {
        const int error = errno;
        DropLockFile(lockFile);
        return Refusal(StateOfOpenError(error), error);
    }
    // flock keeps out the programs that lock a port the usual way; TIOCEXCL refuses any
    // later open by an unprivileged program while this one holds the port.
    PortOpening opened = Refusal(PortOpening::Opened);
    if (!isatty(candidate))
        opened = Refusal(PortOpening::NotSerial);
    else if (flock(candidate, LOCK_EX | LOCK_NB) != 0 || ioctl(candidate, TIOCEXCL) != 0)
        opened = Refusal(PortOpening::Busy, errno);
    if (!opened)
    {
        close(candidate);
        DropLockFile(lockFile);
        return opened;
    }
    fd = candidate;
    lastError = 0;
    return opened;
}

bool SerialPort::Configure()
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return cfsetispeed(&settings, B115200) == 0 && cfsetospeed(&settings, B115200) == 0 &&
           tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool SerialPort::WriteAll(const uint8_t* data, size_t size)
{
    size_t sent = 0;
    while (sent < size)
    {
        const ssize_t written = write(fd, data + sent, size - sent);
        if (written > 0)
            sent += static_cast<size_t>(written);
        else if (written < 0 && errno == EAGAIN)
        {
            if (!WaitFor(fd, POLLOUT, Deadline(kWriteStallTimeoutMs)))
            {
                lastError = 0;
                return false;
            }
        }
        else if (!(written < 0 && errno == EINTR))
        {
            lastError = written < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

size_t SerialPort::Read(uint8_t* data, size_t size)
{
    const Deadline whole(kReadTotalTimeoutMs);
    Deadline next = whole;
    size_t received = 0;
    while (received < size)
    {
        if (!WaitFor(fd, POLLIN, next))
            break;
        const ssize_t count = read(fd, data + received, size - received);
        if (count > 0)
        {
            received += static_cast<size_t>(count);
            next = Deadline(whole.Cap(kReadIntervalTimeoutMs));
        }
        else if (!(count < 0 && (errno == EAGAIN || errno == EINTR)))
        {
            lastError = count < 0 ? errno : EIO;  // the device went away
            return received;
        }
    }
    lastError = 0;
    return received;
}

void SerialPort::Close()
{
    if (fd < 0)
        return;
    // The exclusive flag outlives this descriptor when another one (a pseudo-terminal's
    // other user) keeps the device open; clear it so the next open is not refused.
    ioctl(fd, TIOCNXCL);
    close(fd);
    fd = -1;
    DropLockFile(lockFile);
}

std::vector<std::string> SerialPortPatterns()
{
    const char* configured = std::getenv("VELMORA_SERIAL_PORTS");
    if (!configured || !*configured)
        return {std::begin(kDefaultPatterns), std::end(kDefaultPatterns)};
    std::vector<std::string> patterns;
    const std::string text = configured;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            patterns.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return patterns;
}

std::vector<std::string> ListSerialPorts(const std::vector<std::string>& patterns)
{
    std::vector<std::string> candidates;
    for (const std::string& pattern : patterns)
    {
        glob_t found{};
        if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
            candidates.insert(candidates.end(), found.gl_pathv, found.gl_pathv + found.gl_pathc);
        globfree(&found);
    }
    std::sort(candidates.begin(), candidates.end(), NaturalLess);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<std::string> ports;
    for (const std::string& path : candidates)
    {
        if (ports.size() == kMaxListedPorts)
            break;
        SerialPort probe;
        if (probe.Open(path))
            ports.push_back(path);
    }
    return ports;
}

// The serial line of the link test, in the converter's frame format.
namespace velmoralib {

namespace {

struct LineSpeed
{
    unsigned baud;
    speed_t speed;
};
constexpr LineSpeed kLineSpeeds[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

SerialLine::~SerialLine()
{
    if (fd >= 0)
        close(fd);
}

bool SerialLine::Open(const std::string& path, const LineFormat& format)
{
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    const LineSpeed* speed = nullptr;
    for (const LineSpeed& entry : kLineSpeeds)
        if (entry.baud == format.baudRate)
            speed = &entry;
    if (fd < 0 || !isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &settings) != 0)
    {
        error = errno ? errno : ENOTTY;
        return false;
    }
    if (!speed)
    {
        error = EINVAL;
        return false;
    }
    cfmakeraw(&settings);
    cfsetspeed(&settings, speed->speed);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= kSizes[std::clamp(format.dataBits, 5, 8) - 5] | CLOCAL | CREAD;
    if (format.parity)
        settings.c_cflag |= PARENB;
    if (format.stopBits > 1)
        settings.c_cflag |= CSTOPB;
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
    {
        error = errno;
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    return true;
}

DataOutcome SerialLine::Send(const uint8_t* data, size_t size, size_t& done)
{
    done = 0;
    const ssize_t written = write(fd, data, size);
    DataOutcome outcome;
    if (written >= 0)
        done = static_cast<size_t>(written);
    else if (errno != EAGAIN && errno != EINTR)
    {
        outcome.status = DataStatus::Failed;
        outcome.error = errno;
    }
    return outcome;
}

DataOutcome SerialLine::Receive(uint8_t* data, size_t capacity, size_t& done)
{
    done = 0;
    const ssize_t got = read(fd, data, capacity);
    DataOutcome outcome;
    if (got >= 0)
        done = static_cast<size_t>(got);
    else if (errno != EAGAIN && errno != EINTR)
    {
        outcome.status = DataStatus::Failed;
        outcome.error = errno;
    }
    return outcome;
}

}  // namespace velmoralib
