#include "TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads from `fd` until the end, the limit or a failure. With `silence`, each read waits for
// bytes at most that long (the descriptor is non-blocking then).
std::optional<FilePrefix> ReadPrefix(int fd, size_t limit, std::string& problem,
                                     std::optional<std::chrono::milliseconds> silence)
{
    // One byte beyond the limit tells whether there is more. The buffer grows with what
    // arrives: a zeroed megabyte for a profile of a few hundred bytes costs a page fault
    // for each of its pages.
    constexpr size_t kFirstRead = 4096;
    std::string bytes;
    size_t got = 0;
    while (got < limit + 1)
    {
        if (got == bytes.size())
            bytes.resize(std::min(limit + 1, std::max(kFirstRead, 2 * bytes.size())));
        if (silence)
        {
            pollfd waiting{fd, POLLIN, 0};
            const int ready = poll(&waiting, 1, static_cast<int>(silence->count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
            {
                const long long ms = silence->count();
                const std::string waited =
                    ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
                problem = (got == 0 ? "nothing came from it for " + waited
                                    : "it fell silent for " + waited + " before its end") +
                          " (it is not a regular file)";
                return std::nullopt;
            }
        }
        const ssize_t count = read(fd, &bytes[got], bytes.size() - got);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
        {
            problem = std::strerror(errno);
            return std::nullopt;
        }
        if (count == 0)
            break;
        got += static_cast<size_t>(count);
    }
    bytes.resize(std::min(got, limit));
    return FilePrefix{std::move(bytes), got <= limit};
}

}  // namespace

std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit, std::string& problem,
                                         std::chrono::milliseconds silence)
{
    // Not blocking: opening a FIFO would otherwise wait for a writer that may never come.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    struct stat status = {};
    std::optional<FilePrefix> read;
    if (fstat(fd, &status) != 0)
        problem = std::strerror(errno);
    else
        read = ReadPrefix(fd, limit, problem,
                          S_ISREG(status.st_mode) ? std::nullopt : std::optional<std::chrono::milliseconds>(silence));
    close(fd);
    return read;
}

std::optional<FilePrefix> ReadStandardInputPrefix(size_t limit, std::string& problem)
{
    return ReadPrefix(STDIN_FILENO, limit, problem, std::nullopt);
}
