#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr size_t FirmwareBlockSize = 1024;

// A raw image, sent to the device as it stands: block k is bytes 1024·k to 1024·k + 1023.
struct FirmwareImage
{
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    size_t BlockCount() const { return size / FirmwareBlockSize; }
    const uint8_t* Block(size_t k) const { return bytes.get() + k * FirmwareBlockSize; }
};

// Reads the whole file into `image`. Returns nullptr on success, otherwise the message
// (an untranslated user-interface text) that says why the file cannot be sent. The file
// is closed again on every path.
const char* LoadFirmwareImage(const std::string& path, FirmwareImage& image);

// The exclusive OR of the block's 1024 bytes.
uint8_t BlockCheckByte(const uint8_t* block);
