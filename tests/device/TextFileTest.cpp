// Files read with a bound: all of a short file, the limit's bytes of a longer one, however
// the reads hand them over.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "TextFile.h"

namespace {

// Bytes that differ from their neighbours, so that a piece read twice or left as zeros shows.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

std::string WriteFile(const std::string& name, const std::string& bytes)
{
    const std::string path = std::string(std::getenv("HOME")) + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(TextFile, ReadsUpToTheLimitAndTellsWhetherThereWasMore)
{
    struct Case
    {
        size_t size;
        size_t limit;
    };
    constexpr size_t kMiB = 1 << 20;
    // Around the limit, and around the sizes at which the buffer grows.
    const Case cases[] = {
        {0, 10},      {10, 10},       {11, 10},         {4095, kMiB},     {4096, kMiB},    {4097, kMiB}, {8192, kMiB},
        {8193, kMiB}, {kMiB, kMiB},   {kMiB + 1, kMiB}, {3 * kMiB, kMiB}, {4096, 4096},    {4097, 4096}, {4096, 4095},
        {5000, 4096}, {12289, 12288}, {12288, 12289},   {100000, 65537},  {65537, 100000}, {1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
        const std::string path = WriteFile("file", Pattern(c.size));
        std::string problem;
        const std::optional<FilePrefix> read = ReadFilePrefix(path, c.limit, problem);
        ASSERT_TRUE(read) << problem;
        EXPECT_TRUE(read->bytes == Pattern(std::min(c.size, c.limit))) << read->bytes.size() << " bytes read";
        EXPECT_EQ(read->complete, c.size <= c.limit);
    }
}

TEST(TextFile, APipeHandingOverSmallPiecesIsReadWhole)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string sent = Pattern(100000);
    std::thread writer([&] {
        for (size_t at = 0; at < sent.size(); at += 1000)
        {
            if (write(ends[1], sent.data() + at, std::min<size_t>(1000, sent.size() - at)) < 0)
                break;
        }
        close(ends[1]);
    });
    std::string problem;
    const std::optional<FilePrefix> read = ReadFilePrefix("/proc/self/fd/" + std::to_string(ends[0]), 1 << 20, problem);
    // A read that stopped early leaves the writer blocked: the closed end fails its write.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    close(ends[0]);
    writer.join();
    signal(SIGPIPE, previous);
    ASSERT_TRUE(read) << problem;
    EXPECT_TRUE(read->bytes == sent) << read->bytes.size() << " bytes read";
    EXPECT_TRUE(read->complete);
}

TEST(TextFile, EndlessAndMissingFiles)
{
    std::string problem;
    const std::optional<FilePrefix> zeros = ReadFilePrefix("/dev/zero", 70000, problem);
    ASSERT_TRUE(zeros) << problem;
    EXPECT_EQ(zeros->bytes, std::string(70000, '\0'));
    EXPECT_FALSE(zeros->complete);

    EXPECT_FALSE(ReadFilePrefix(std::string(std::getenv("HOME")) + "/no-such-file", 10, problem));
    EXPECT_EQ(problem, "No such file or directory");
}

}  // namespace
