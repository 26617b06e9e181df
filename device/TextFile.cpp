#include "TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

const char* const kReplacedIsALink = "the name is a symbolic link, which is not followed: choose another name";
const char* const kReplacedIsNotAFile = "the name is not a regular file: choose another name";

namespace {

bool WriteWhole(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t count = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            errno = count == 0 ? EIO : errno;
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}

// A new file beside `path` that nobody else can have opened: O_EXCL under a random name.
int CreateSibling(const std::string& path, std::string& sibling)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        sibling = folder + "." + name + "." + std::to_string(entropy() % 1000000000u) + ".tmp";
        const int fd = open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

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

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& problem)
{
    struct stat old
    {
    };
    if (lstat(path.c_str(), &old) == 0)
    {
        // Whoever planted a link there chose where the bytes would go; the person did not.
        if (S_ISLNK(old.st_mode))
        {
            problem = kReplacedIsALink;
            return false;
        }
        if (!S_ISREG(old.st_mode))
        {
            problem = kReplacedIsNotAFile;
            return false;
        }
    }
    std::string sibling;
    const int fd = CreateSibling(path, sibling);
    if (fd < 0)
    {
        problem = std::strerror(errno);
        return false;
    }
    // The new file keeps the old one's permissions, so a file the person shared stays shared.
    int error = 0;
    if ((old.st_mode != 0 && fchmod(fd, old.st_mode & 07777) != 0) || !WriteWhole(fd, bytes) || fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(sibling.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
    {
        problem = std::strerror(error);
        unlink(sibling.c_str());
        return false;
    }
    SyncFolderOf(path);
    return true;
}
