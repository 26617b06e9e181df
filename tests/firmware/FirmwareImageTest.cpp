#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "FirmwareImage.h"
#include "FirmwareTestSupport.h"

// A huge sparse file must fail the allocation, not end the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

struct RefusedFile
{
    const char* name;
    long size;  // -1: no file at all
    const char* message;
};

class RefusedImage : public testing::TestWithParam<RefusedFile>
{
};

TEST_P(RefusedImage, GivesItsMessageAndNoImage)
{
    const RefusedFile& c = GetParam();
    const std::string path = MakeTempDir() + "/image.bin";
    if (c.size >= 0)
        WriteFile(path, Bytes(static_cast<size_t>(c.size), 0x5A));
    FirmwareImage image;
    EXPECT_STREQ(LoadFirmwareImage(path, image), c.message);
    EXPECT_EQ(image.bytes, nullptr);
    EXPECT_EQ(image.BlockCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedImage,
                         testing::Values(RefusedFile{"Missing", -1, "Can not open file!"},
                                         RefusedFile{"Empty", 0, "Firmware file format error!"},
                                         RefusedFile{"Short", 1000, "Firmware file format error!"},
                                         RefusedFile{"OneByteOver", 1025, "Firmware file format error!"},
                                         RefusedFile{"OneByteUnder", 2047, "Firmware file format error!"}),
                         [](const testing::TestParamInfo<RefusedFile>& param) { return param.param.name; });

TEST(FirmwareImage, EmptyPathAsksForAFirmware)
{
    FirmwareImage image;
    EXPECT_STREQ(LoadFirmwareImage("", image), "Please select a firmware.");
}

TEST(FirmwareImage, FileThatEndsBeforeItsLengthIsAReadError)
{
    // Kernel attribute files claim 4096 bytes and hold a few.
    const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info
    {
    };
    if (stat(path, &info) != 0 || info.st_size != 4096)
        GTEST_SKIP() << path << " is not a 4096-byte attribute file here";
    FirmwareImage image;
    EXPECT_STREQ(LoadFirmwareImage(path, image), "Read file error!");
    EXPECT_EQ(image.bytes, nullptr);
}

TEST(FirmwareImage, FileLargerThanMemoryIsRefused)
{
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int mode = 0;
    if (overcommit >> mode && mode == 1)
        GTEST_SKIP() << "the kernel grants any allocation (overcommit_memory=1)";
    // Sparse: 4 TiB of length, no disk space.
    const std::string path = MakeTempDir() + "/huge.bin";
    WriteFile(path, {});
    ASSERT_EQ(truncate(path.c_str(), 4LL << 40), 0);
    FirmwareImage image;
    EXPECT_STREQ(LoadFirmwareImage(path, image), "Not enough memory!");
    EXPECT_EQ(image.bytes, nullptr);
}

TEST(FirmwareImage, OneBlockFile)
{
    const std::string path = MakeTempDir() + "/image.bin";
    WriteFile(path, PatternImage(1));
    FirmwareImage image;
    ASSERT_EQ(LoadFirmwareImage(path, image), nullptr);
    EXPECT_EQ(image.BlockCount(), 1u);
    EXPECT_EQ(Bytes(image.Block(0), image.Block(0) + FirmwareBlockSize), PatternImage(1));
}

TEST(FirmwareImage, OneMebibyteFileGives1024BlocksInFileOrder)
{
    const Bytes file = PatternImage(1024);
    const std::string path = MakeTempDir() + "/image.bin";
    WriteFile(path, file);
    FirmwareImage image;
    ASSERT_EQ(LoadFirmwareImage(path, image), nullptr);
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
