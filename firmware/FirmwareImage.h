#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FirmwareMessage.h"

constexpr size_t FirmwareBlockSize = 1024;
// The largest image a converter's flash can hold: 16 MiB, a 128-Mbit flash, the largest
// these devices carry (about 24 minutes on the line at 115200 baud). A larger file is no
// image for them, and it is refused before a byte of it is read.
constexpr size_t kMaxFirmwareBlocks = 16384;
constexpr size_t kMaxFirmwareSize = kMaxFirmwareBlocks * FirmwareBlockSize;

// A raw image, sent to the device as it stands: block k is bytes 1024·k to 1024·k + 1023.
struct FirmwareImage
{
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    size_t BlockCount() const { return size / FirmwareBlockSize; }
    const uint8_t* Block(size_t k) const { return bytes.get() + k * FirmwareBlockSize; }
};

// Reads the whole file into `image`. Returns an empty message on success, otherwise what is
// wrong with the file (its size, its kind, the system's reason). A pipe or a device is
// refused without waiting for it; the file is closed again on every path.
FirmwareMessage LoadFirmwareImage(const std::string& path, FirmwareImage& image);

// The exclusive OR of the block's 1024 bytes.
uint8_t BlockCheckByte(const uint8_t* block);
