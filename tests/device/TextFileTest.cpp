// Files read with a bound: all of a short file, the limit's bytes of a longer one, however
// the reads hand them over.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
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

TEST(TextFile, AFileThatStaysSilentIsGivenUp)
{
    constexpr std::chrono::milliseconds kSilence{200};
    // A FIFO that nothing ever writes into: opening it alone would wait for a writer.
    const std::string fifo = std::string(std::getenv("HOME")) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string problem;
    EXPECT_FALSE(ReadFilePrefix(fifo, 100, problem, kSilence));
    EXPECT_EQ(problem, "nothing came from it for 200 ms (it is not a regular file)");

    // A pipe whose writer gave a line and then fell silent without closing it.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "secret\n", 7), 7);
    EXPECT_FALSE(ReadFilePrefix("/proc/self/fd/" + std::to_string(ends[0]), 100, problem, kSilence));
    EXPECT_EQ(problem, "it fell silent for 200 ms before its end (it is not a regular file)");
    // Once it is closed, the end is seen at once.
    ASSERT_EQ(write(ends[1], "secret\n", 7), 7);
    close(ends[1]);
    const std::optional<FilePrefix> read = ReadFilePrefix("/proc/self/fd/" + std::to_string(ends[0]), 100, problem);
    close(ends[0]);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(read->bytes, "secret\n");

    // A writer that comes late but within the limit is waited for.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(fifo) << "late\n";
    });
    const std::optional<FilePrefix> late = ReadFilePrefix(fifo, 100, problem, std::chrono::milliseconds(5000));
    writer.join();
    ASSERT_TRUE(late) << problem;
    EXPECT_EQ(late->bytes, "late\n");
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
