#include "FirmwareImage.h"

#include <cstdio>
#include <new>

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

const char* LoadFirmwareImage(const std::string& path, FirmwareImage& image)
{
    if (path.empty())
        return "Please select a firmware.";
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return "Can not open file!";
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return "Read file error!";
    const long length = std::ftell(file.get());
    if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return "Read file error!";
    // An empty file passes the multiple-of-1024 rule but holds no block to send.
    if (length == 0 || length % FirmwareBlockSize != 0)
        return "Firmware file format error!";
    const auto size = static_cast<size_t>(length);
    // nothrow: a file larger than memory is a message for the user, not a crash.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]());
    if (!bytes)
        return "Not enough memory!";
    if (std::fread(bytes.get(), 1, size, file.get()) != size)
        return "Read file error!";
    image.bytes = std::move(bytes);
    image.size = size;
    return nullptr;
}

uint8_t BlockCheckByte(const uint8_t* block)
{
    uint8_t check = 0;
    for (size_t i = 0; i < FirmwareBlockSize; ++i)
        check ^= block[i];
    return check;
}
