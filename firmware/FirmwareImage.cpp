#include "FirmwareImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Descriptor
{
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

// Reads up to `size` bytes; fewer only at the end of the file. -1 on a read error.
ssize_t ReadUpTo(int fd, uint8_t* data, size_t size)
{
    size_t got = 0;
    while (got < size)
    {
        const ssize_t count = read(fd, data + got, size - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        got += static_cast<size_t>(count);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

FirmwareMessage LoadFirmwareImage(const std::string& path, FirmwareImage& image)
{
    if (path.empty())
        return {"Please select a firmware.", {}};
    // O_NONBLOCK: opening a pipe nobody writes to would wait for a writer.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return {"The firmware file %s cannot be opened: %s.", {path, std::strerror(errno)}};
    struct stat info
    {
    };
    if (fstat(file.fd, &info) != 0)
        return {"The firmware file %s cannot be read: %s.", {path, std::strerror(errno)}};
    if (!S_ISREG(info.st_mode))
        return {"The firmware file %s is not an image: it is not a regular file (a folder, pipe or device).", {path}};
    const auto size = static_cast<unsigned long long>(info.st_size);
    const std::string sizeText = std::to_string(size);
    // An empty file passes the multiple-of-1024 rule but holds no block to send.
    if (size == 0)
        return {"The firmware file %s is not an image: it is empty.", {path}};
    if (size > kMaxFirmwareSize)
        return {"The firmware file %s is not an image: its %s bytes are more than a converter's flash holds (at "
                "most %s bytes).",
                {path, sizeText, std::to_string(kMaxFirmwareSize)}};
    if (size % FirmwareBlockSize != 0)
        return {"The firmware file %s is not an image: its size, %s bytes, is not a multiple of 1024.",
                {path, sizeText}};
    // nothrow: memory that is not there is a message for the user, not a crash.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]());
    if (!bytes)
        return {"Not enough memory!", {}};
    const ssize_t got = ReadUpTo(file.fd, bytes.get(), size);
    if (got < 0)
        return {"The firmware file %s cannot be read: %s.", {path, std::strerror(errno)}};
    if (static_cast<unsigned long long>(got) != size)
        return {"The firmware file %s ended after %s of its %s bytes: it changed while it was read.",
                {path, std::to_string(got), sizeText}};
    image.bytes = std::move(bytes);
    image.size = size;
    return {};
}

uint8_t BlockCheckByte(const uint8_t* block)
{
    uint8_t check = 0;
    for (size_t i = 0; i < FirmwareBlockSize; ++i)
        check ^= block[i];
    return check;
}
