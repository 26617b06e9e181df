/*
 * Runs a SerialPort against pseudo-terminals, whose device end plays the attached hardware, and
 * checks read timing, line settings, byte transparency and exclusive use. A test opens the port by
 * path, mostly configures it, then reads or writes at either end and compares. The lock file tests
 * plant files in the lock directory before or during an open and look at what the port makes of
 * them. The last tests cover which ports are listed, and in what order. Two environment variables
 * steer this code for the whole process, so a change to either one reaches later tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "FirmwareTestSupport.h"
#include "SerialPort.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(SerialPort, ReadGivesUpOneHundredMillisecondsAfterTheLastByte)
{
    PseudoTerminal line;
    SerialPort port;
    ASSERT_TRUE(port.Open(line.path));
    ASSERT_TRUE(port.Configure());
    // The bytes are queued before the clock starts, so the measured time holds the silence after
    // the last byte and no wait for a first one.
    ASSERT_EQ(write(line.device, "abc", 3), 3);
    uint8_t buffer[36] = {};
    const auto start = Clock::now();
    // The buffer has room for 36 bytes and only 3 come, so the read cannot end by being full; it
    // has to give up on the silence and still return what it has.
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 3u);
    // Far below the 2000 ms that a read waits for its first byte.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
}

// The line settings as the device end of the line reads them back: the port starts out
// at 9600 7E2 with flow control and echo, so that each setting must be changed.
TEST(SerialPort, ConfiguresRaw115200EightNoneOneWithoutFlowControl)
{
    PseudoTerminal line;
    termios start{};
    ASSERT_EQ(tcgetattr(line.device, &start), 0);
    // The character size is a field of several bits, so it is cleared before CS7 goes in; ORing
    // CS7 into CS8 would leave CS8.
    start.c_cflag = (start.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    start.c_iflag |= IXON | IXOFF | ICRNL;
    start.c_lflag |= ICANON | ECHO;
    start.c_oflag |= OPOST;
    cfsetispeed(&start, B9600);
    cfsetospeed(&start, B9600);
    ASSERT_EQ(tcsetattr(line.device, TCSANOW, &start), 0);

    SerialPort port;
    ASSERT_TRUE(port.Open(line.path));
    ASSERT_TRUE(port.Configure());
    termios set{};
    // Both ends of a pseudo-terminal show the same settings, so what Configure set through the
    // port can be read here without access to the port's descriptor.
    ASSERT_EQ(tcgetattr(line.device, &set), 0);
    EXPECT_EQ(cfgetispeed(&set), speed_t(B115200));
    EXPECT_EQ(cfgetospeed(&set), speed_t(B115200));
    EXPECT_EQ(set.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(set.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "no parity, one stop bit, no hardware flow control";
    EXPECT_EQ(set.c_iflag & (IXON | IXOFF | ICRNL), 0u) << "no software flow control, bytes unchanged";
    EXPECT_EQ(set.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(set.c_oflag & OPOST, 0u);
}

TEST(SerialPort, PassesEveryByteValueUnchangedBothWays)
{
    PseudoTerminal line;
    SerialPort port;
    ASSERT_TRUE(port.Open(line.path));
    ASSERT_TRUE(port.Configure());
    // The values 0 to 255 include those a terminal in its usual mode acts on or changes, such as
    // 0x03 (interrupt), 0x0D (carriage return) and 0x11 and 0x13 (flow control).
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(port.WriteAll(all.data(), all.size()));
    Bytes received(all.size());
    size_t got = 0;
    // One read may return only part of the data, so the loop appends at offset `got` until all 256
    // bytes are there; a result of 0 or -1 ends the test instead of looping.
    while (got < received.size())
    {
        const ssize_t count = read(line.device, received.data() + got, received.size() - got);
        ASSERT_GT(count, 0);
        got += static_cast<size_t>(count);
    }
    EXPECT_EQ(received, all);

    ASSERT_EQ(write(line.device, all.data(), all.size()), 256);
    Bytes back(all.size());
    EXPECT_EQ(port.Read(back.data(), back.size()), all.size());
    EXPECT_EQ(back, all);
}

TEST(SerialPort, IsHeldByOneOpenerAtATime)
{
    PseudoTerminal line;
    SerialPort first;
    SerialPort second;
    ASSERT_TRUE(first.Open(line.path));
    // Both openers live in this one process, so the exclusion has to work within a process and not
    // just between processes.
    EXPECT_FALSE(second.Open(line.path));
    first.Close();
    EXPECT_TRUE(second.Open(line.path));
}

TEST(SerialPort, RefusesWhatIsNotATerminalOrDoesNotExist)
{
    const std::string directory = MakeTempDir();
    WriteFile(directory + "/plain", {1, 2, 3});
    PseudoTerminal line;
    SerialPort holder;
    ASSERT_TRUE(holder.Open(line.path));
    // The rows differ in how the path fails. /dev/null is a character device, so the file type
    // alone does not settle the matter. "absent" is a missing name in a real directory, while
    // "plain/below" treats a file as a directory, which the system reports as a different error.
    // The last row is busy because `holder` stays open through the loop.
    const struct
    {
        std::string path;
        PortOpening::State state;
    } cases[] = {
        {directory + "/plain", PortOpening::NotSerial},
        {"/dev/null", PortOpening::NotSerial},
        {directory, PortOpening::NotSerial},
        {directory + "/absent", PortOpening::Missing},
        {directory + "/plain/below", PortOpening::Missing},
        {line.path, PortOpening::Busy},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        SerialPort port;
        EXPECT_EQ(port.Open(c.path).state, c.state);
    }
}

// The lock files of other serial programs: LCK..<device> in the lock directory (the tests'
// own), the holder's process ID in ten ASCII characters and a line feed.
class UucpLock : public testing::Test
{
protected:
    // The next pseudo-terminal may get this one's number.
    void TearDown() override { unlink(LockPath().c_str()); }
    // Drops the leading "/dev/" by length and turns the remaining slashes into underscores, as the
    // lock directory is flat: /dev/pts/7 gives LCK..pts_7. The path must start with "/dev/".
    std::string LockPath() const
    {
        std::string name = line.path.substr(std::string("/dev/").size());
        std::replace(name.begin(), name.end(), '/', '_');
        return SerialLockDirectory() + "/LCK.." + name;
    }
    void Plant(const std::string& text) const { WriteFile(LockPath(), Bytes(text.begin(), text.end())); }
    std::string LockText() const
    {
        const Bytes bytes = ReadFile(LockPath());
        return std::string(bytes.begin(), bytes.end());
    }
    // Pads to ten columns: 1234 becomes six spaces, the four digits and a line feed, 11 characters
    // in all.
    static std::string PidText(pid_t pid)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
        return text;
    }
    // The child exits at once and waitpid reaps it; unreaped, it would stay a zombie, whose ID
    // still counts as existing. _exit keeps the child from running the test program's exit
    // handlers.
    static pid_t GonePid()
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }

    PseudoTerminal line;
};

// One process ID is written in three ways, for 1234: padded to ten columns, bare with a line feed,
// and after two spaces with no line feed. All three must be understood.
TEST_F(UucpLock, AFileNamingALiveProcessKeepsThePortAndIsLeftAlone)
{
    // The test runner that started this test is alive, and not this process.
    const std::vector<std::string> liveLocks = {PidText(getppid()), std::to_string(getppid()) + "\n",
                                                "  " + std::to_string(getppid())};
    for (const std::string& planted : liveLocks)
    {
        SCOPED_TRACE(planted);
        Plant(planted);
        SerialPort port;
        const PortOpening opening = port.Open(line.path);
        EXPECT_EQ(opening.state, PortOpening::Busy);
        EXPECT_EQ(opening.holder, getppid());
        EXPECT_EQ(opening.lockFile, LockPath());
        EXPECT_TRUE(ListSerialPorts({line.path}).empty()) << "not listed either";
        EXPECT_EQ(LockText(), planted);
    }
}

TEST_F(UucpLock, AStaleFileIsReplacedByOursWhileThePortIsOpenAndRemovedAfter)
{
    // Zero needs its own case: kill() with ID 0 addresses the caller's own process group, so a
    // liveness check by kill alone would find it alive.
    const std::vector<std::string> staleLocks = {"", PidText(GonePid()), "garbled\n", PidText(0)};
    for (const std::string& planted : staleLocks)
    {
        SCOPED_TRACE(planted);
        // An empty text plants nothing, so that pass starts with no lock file at all.
        if (!planted.empty())
            Plant(planted);
        SerialPort port;
        ASSERT_TRUE(port.Open(line.path));
        EXPECT_EQ(LockText(), PidText(getpid()));
        // A second opener in this process is refused by the lock that names it.
        SerialPort second;
        EXPECT_EQ(second.Open(line.path).state, PortOpening::Busy);
        port.Close();
        EXPECT_EQ(access(LockPath().c_str(), F_OK), -1) << "removed after";
    }
    EXPECT_EQ(access((SerialLockDirectory() + "/LTMP." + std::to_string(getpid())).c_str(), F_OK), -1);
}

TEST_F(UucpLock, ALockFileReplacedByAnotherProgramIsNotRemoved)
{
    SerialPort port;
    ASSERT_TRUE(port.Open(line.path));
    // The file changes hands while the port is open. Close therefore has to look at whom the file
    // names; removing it by name alone would free another program's lock.
    Plant(PidText(getppid()));
    port.Close();
    EXPECT_EQ(LockText(), PidText(getppid()));
}

TEST_F(UucpLock, ADirectoryThatTakesNoFileLeavesThePortUnlocked)
{
    const char* saved = std::getenv("VELMORA_UUCP_LOCK_DIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string kept = saved ? saved : "";
    setenv("VELMORA_UUCP_LOCK_DIR", (MakeTempDir() + "/absent").c_str(), 1);
    SerialPort port;
    // EXPECT rather than ASSERT, so that a failure does not leave the test before the variable is
    // put back.
    EXPECT_TRUE(port.Open(line.path));
    setenv("VELMORA_UUCP_LOCK_DIR", kept.c_str(), 1);
}

TEST(PortList, NaturalOrderAtMost128AndOnlyPortsThatOpen)
{
    // 130 ports named port0 .. port129 (links to pseudo-terminals), a plain file that
    // matches the pattern, and a port that another program holds.
    const std::string directory = MakeTempDir();
    std::vector<std::unique_ptr<PseudoTerminal>> lines;
    // The vector keeps every pseudo-terminal open until the test ends, so that the links still
    // lead to live ports during the listing.
    for (int i = 0; i < 130; ++i)
    {
        lines.push_back(std::make_unique<PseudoTerminal>());
        ASSERT_EQ(symlink(lines.back()->path.c_str(), (directory + "/port" + std::to_string(i)).c_str()), 0);
    }
    WriteFile(directory + "/port-file", {0});
    PortHeldElsewhere holder(directory + "/port3");
    ASSERT_TRUE(holder.Holding());

    const std::vector<std::string> ports = ListSerialPorts({directory + "/port*"});
    ASSERT_EQ(ports.size(), 128u);
    std::vector<std::string> expected;
    // Without port3 the first 128 usable ports are port0 to port128, and port129 falls to the
    // limit. A limit applied before the held port is dropped would give fewer. Natural order puts
    // port2 before port10, which plain string order would not.
    for (int i = 0; expected.size() < 128; ++i)
    {
        if (i != 3)
            expected.push_back(directory + "/port" + std::to_string(i));
    }
    EXPECT_EQ(ports, expected);
}

TEST(PortList, PatternsComeFromTheEnvironmentOrTheUsualDeviceNames)
{
    // The list is split at colons and empty parts are dropped, so the two trailing colons add no
    // pattern.
    setenv("VELMORA_SERIAL_PORTS", "/tmp/ttyV0:/dev/ttyXYZ*::", 1);
    EXPECT_EQ(SerialPortPatterns(), (std::vector<std::string>{"/tmp/ttyV0", "/dev/ttyXYZ*"}));
    unsetenv("VELMORA_SERIAL_PORTS");
    const std::vector<std::string> usual = SerialPortPatterns();
    for (const char* expected : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*"})
        EXPECT_NE(std::find(usual.begin(), usual.end(), expected), usual.end()) << expected;
}

}  // namespace
