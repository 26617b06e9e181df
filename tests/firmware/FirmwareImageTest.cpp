#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "FirmwareImage.h"
#include "FirmwareTestSupport.h"

namespace {

std::string Refusal(const std::string& path)
{
    FirmwareImage image;
    const FirmwareMessage said = LoadFirmwareImage(path, image);
    EXPECT_EQ(image.bytes, nullptr);
    EXPECT_EQ(image.BlockCount(), 0u);
    return said.Empty() ? "accepted" : FillIn(said.text, said.arguments);
}

// Sparse: the length without the disk space, so that a file far too large costs nothing.
void MakeSparse(const std::string& path, long long size)
{
    WriteFile(path, {});
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

TEST(FirmwareImage, FilesThatAreNoImageAreRefusedWithTheReason)
{
    const struct
    {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string reason;  // after "The firmware file PATH "
    } cases[] = {
        {"missing", [](const std::string&) {}, "cannot be opened: No such file or directory."},
        {"empty", [](const std::string& path) { WriteFile(path, {}); }, "is not an image: it is empty."},
        {"short", [](const std::string& path) { WriteFile(path, Bytes(1000, 0x5A)); },
         "is not an image: its size, 1000 bytes, is not a multiple of 1024."},
        {"one byte over", [](const std::string& path) { WriteFile(path, Bytes(1025, 0x5A)); },
         "is not an image: its size, 1025 bytes, is not a multiple of 1024."},
        {"one byte under", [](const std::string& path) { WriteFile(path, Bytes(2047, 0x5A)); },
         "is not an image: its size, 2047 bytes, is not a multiple of 1024."},
        {"one block beyond the flash", [](const std::string& path) { MakeSparse(path, 16 * 1024 * 1024 + 1024); },
         "is not an image: its 16778240 bytes are more than a converter's flash holds (at most 16777216 bytes)."},
        {"2 GiB", [](const std::string& path) { MakeSparse(path, 2LL << 30); },
         "is not an image: its 2147483648 bytes are more than a converter's flash holds (at most 16777216 "
         "bytes)."},
        {"4 TiB", [](const std::string& path) { MakeSparse(path, 4LL << 40); },
         "is not an image: its 4398046511104 bytes are more than a converter's flash holds (at most 16777216 "
         "bytes)."},
        // Nobody writes to the pipe: opening or reading it must not wait.
        {"pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is not an image: it is not a regular file (a folder, pipe or device)."},
        {"folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         "is not an image: it is not a regular file (a folder, pipe or device)."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = MakeTempDir() + "/image.bin";
        c.make(path);
        EXPECT_EQ(Refusal(path), "The firmware file " + path + " " + c.reason);
    }
    EXPECT_EQ(Refusal("/dev/zero"),
              "The firmware file /dev/zero is not an image: it is not a regular file (a folder, pipe or device).");
}

TEST(FirmwareImage, EmptyPathAsksForAFirmware) { EXPECT_EQ(Refusal(""), "Please select a firmware."); }

TEST(FirmwareImage, FileThatEndsBeforeItsLengthIsAReadError)
{
    // Kernel attribute files claim 4096 bytes and hold a few.
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0 || info.st_size != 4096)
        GTEST_SKIP() << path << " is not a 4096-byte attribute file here";
    const std::string said = Refusal(path);
    EXPECT_EQ(said.rfind("The firmware file " + path + " ended after ", 0), 0u) << said;
    EXPECT_NE(said.find(" of its 4096 bytes: it changed while it was read."), std::string::npos) << said;
}

TEST(FirmwareImage, TheLargestImageTheFlashHoldsIsTaken)
{
    const std::string path = MakeTempDir() + "/image.bin";
    MakeSparse(path, static_cast<long long>(kMaxFirmwareSize));
    FirmwareImage image;
    ASSERT_TRUE(LoadFirmwareImage(path, image).Empty());
    EXPECT_EQ(image.BlockCount(), 16384u);
}

TEST(FirmwareImage, OneBlockFile)
{
    const std::string path = MakeTempDir() + "/image.bin";
    WriteFile(path, PatternImage(1));
    FirmwareImage image;
    ASSERT_TRUE(LoadFirmwareImage(path, image).Empty());
    EXPECT_EQ(image.BlockCount(), 1u);
    EXPECT_EQ(Bytes(image.Block(0), image.Block(0) + FirmwareBlockSize), PatternImage(1));
}

TEST(FirmwareImage, OneMebibyteFileGives1024BlocksInFileOrder)
{
    const Bytes file = PatternImage(1024);
    const std::string path = MakeTempDir() + "/image.bin";
    WriteFile(path, file);
    FirmwareImage image;
    ASSERT_TRUE(LoadFirmwareImage(path, image).Empty());
    ASSERT_EQ(image.BlockCount(), 1024u);
    EXPECT_EQ(Bytes(image.Block(1023), image.Block(1023) + FirmwareBlockSize), Bytes(file.end() - 1024, file.end()));
    EXPECT_EQ(Bytes(image.bytes.get(), image.bytes.get() + image.size), file);
}

TEST(BlockCheckByte, IsTheExclusiveOrOfTheBlock)
{
    Bytes block(FirmwareBlockSize, 0);
    EXPECT_EQ(BlockCheckByte(block.data()), 0x00);
    block[0] = 0x01;
    EXPECT_EQ(BlockCheckByte(block.data()), 0x01);
    block[1023] = 0xF0;
    block[512] = 0x0C;
    EXPECT_EQ(BlockCheckByte(block.data()), 0xFD);
    Bytes ones(FirmwareBlockSize, 0xFF);  // an even count of 0xFF cancels out
    EXPECT_EQ(BlockCheckByte(ones.data()), 0x00);
}

}  // namespace
