// Files put in place of others: the old file survives every failure (a full disk, a folder
// that cannot be written), and a link or a pipe at the name is refused, not followed. The
// full disk is a small tmpfs and the read-only folder a read-only bind mount, both in a
// mount namespace of a child process of their own (root).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TextFile.h"

namespace {

std::string Folder()
{
    static int count = 0;
    const std::string path = std::string(std::getenv("HOME")) + "/replace" + std::to_string(++count);
    mkdir(path.c_str(), 0755);
    return path;
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(directory))
        {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kOldList(560, 'o');
const std::string kNewList(100000, 'n');

TEST(ReplaceFile, PutsTheNewBytesInPlaceAndKeepsThePermissions)
{
    const std::string folder = Folder();
    const std::string path = folder + "/devices.csv";
    ASSERT_TRUE([&] {
        std::string problem;
        return ReplaceFile(path, "first", problem);
    }());
    EXPECT_EQ(Read(path), "first");
    Write(path, kOldList);
    chmod(path.c_str(), 0640);
    std::string problem;
    ASSERT_TRUE(ReplaceFile(path, kNewList, problem)) << problem;
    EXPECT_EQ(Read(path), kNewList);
    struct stat info
    {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"devices.csv"}) << "no file left beside it";
}

// What is at the name when the person saves there, and what must be left afterwards.
TEST(ReplaceFile, RefusesWhatIsNotARegularFileAndTouchesNothing)
{
    const struct
    {
        const char* name;
        std::function<void(const std::string& folder, const std::string& path)> plant;
        const char* problem;
    } cases[] = {
        {"link to another file",
         [](const std::string& folder, const std::string& path) {
             Write(folder + "/victim", kOldList);
             ASSERT_EQ(symlink((folder + "/victim").c_str(), path.c_str()), 0);
         },
         kReplacedIsALink},
        {"dangling link",
         [](const std::string& folder, const std::string& path) {
             ASSERT_EQ(symlink((folder + "/victim").c_str(), path.c_str()), 0);
         },
         kReplacedIsALink},
        {"directory", [](const std::string&, const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
         kReplacedIsNotAFile},
        {"pipe that nobody reads",
         [](const std::string&, const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
         kReplacedIsNotAFile},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = Folder();
        const std::string path = folder + "/devices.csv";
        c.plant(folder, path);
        const std::vector<std::string> before = Names(folder);
        const std::string victimBefore = Read(folder + "/victim");
        std::string problem;
        EXPECT_FALSE(ReplaceFile(path, kNewList, problem));
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(Names(folder), before);
        EXPECT_EQ(Read(folder + "/victim"), victimBefore);
    }
}

// Runs `body` in a child with a mount namespace of its own and returns what it reports.
std::string InPrivateMounts(const std::function<std::string()>& body)
{
    int report[2];
    if (pipe(report) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0)
    {
        close(report[0]);
        std::string said = "cannot make a mount namespace";
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            said = body();
        (void)!write(report[1], said.data(), said.size());
        _exit(0);
    }
    close(report[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t count; (count = read(report[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(count));
    close(report[0]);
    waitpid(child, nullptr, 0);
    return said;
}

// The result of replacing the old list, then the file's bytes and the folder's names.
std::string ReplaceAndLook(const std::string& folder, const std::string& path)
{
    std::string problem;
    const bool replaced = ReplaceFile(path, kNewList, problem);
    std::string names;
    for (const std::string& name : Names(folder))
        names += name + " ";
    return (replaced ? "replaced" : problem) + "|" + (Read(path) == kOldList ? "old kept" : "old lost") + "|" + names;
}

TEST(ReplaceFile, KeepsTheOldFileWhenTheDiskIsFullOrTheFolderReadOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    const std::string folder = Folder();
    const std::string path = folder + "/devices.csv";

    const std::string full = InPrivateMounts([&] {
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("no tmpfs");
        Write(path, kOldList);
        // Fill what is left, so that not even a block for the new file remains.
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string chunk(4096, 'f');
        for (int i = 0; i < 64 && filler.write(chunk.data(), chunk.size()); ++i)
            filler.flush();
        return ReplaceAndLook(folder, path);
    });
    EXPECT_EQ(full, std::string(std::strerror(ENOSPC)) + "|old kept|devices.csv filler ");

    Write(path, kOldList);
    const std::string readOnly = InPrivateMounts([&] {
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("no read-only bind mount");
        return ReplaceAndLook(folder, path);
    });
    EXPECT_EQ(readOnly, std::string(std::strerror(EROFS)) + "|old kept|devices.csv ");
}

}  // namespace
