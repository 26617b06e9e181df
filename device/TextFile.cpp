#include "TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit, std::string& problem)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        problem = std::strerror(errno);
        return std::nullopt;
    }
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
        const ssize_t count = read(fd, &bytes[got], bytes.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
        {
            problem = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (count == 0)
            break;
        got += static_cast<size_t>(count);
    }
    close(fd);
    bytes.resize(std::min(got, limit));
    return FilePrefix{std::move(bytes), got <= limit};
}
