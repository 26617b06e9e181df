#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "FirmwareTestSupport.h"
#include "FirmwareUpload.h"
#include "SerialPort.h"
#include "Xxtea.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the progress window would have shown.
struct RecordedProgress : UploadProgress
{
    void Started(size_t blockCount, const std::string& text) override
    {
        startedWith = blockCount;
        texts.push_back(text);
    }
    void BlockAccepted(size_t blocksDone, const std::string& text) override
    {
        EXPECT_EQ(blocksDone, texts.size());
        texts.push_back(text);
    }

    size_t startedWith = 0;
    std::vector<std::string> texts;
};

Bytes Frame(const Bytes& image, size_t k)
{
    Bytes frame(1 + 1024);
    frame[0] = kBlockStart;
    std::copy(image.begin() + k * 1024, image.begin() + (k + 1) * 1024, frame.begin() + 1);
    uint8_t check = 0;
    for (size_t i = 1; i < frame.size(); ++i)
        check ^= frame[i];
    frame.push_back(check);
    return frame;
}

// The opening marker and a challenge that the test key deciphers to r and ~r.
void ExpectHandshake(const Bytes& line)
{
    const std::string tag = TestSecrets().updateSessionTag;
    ASSERT_GE(line.size(), 44u);
    EXPECT_EQ(std::string(line.begin(), line.begin() + 36), tag);
    uint32_t words[2] = {};
    for (size_t i = 0; i < 8; ++i)
        words[i / 4] |= static_cast<uint32_t>(line[36 + i]) << (8 * (i % 4));
    XxteaDecrypt(words, 2, TestSecrets().handshakeKey);
    EXPECT_LE(words[0], kMaxChallengeNumber);
    EXPECT_EQ(words[1], ~words[0]);
}

// An upload of a pattern image to a simulator with the given faults.
class Upload : public testing::Test
{
protected:
    UploadResult Run(size_t blocks, const std::vector<std::string>& faults = {})
    {
        file = PatternImage(blocks);
        progress = RecordedProgress();
        FirmwareImage image;
        image.size = file.size();
        image.bytes.reset(new uint8_t[file.size()]);
        std::copy(file.begin(), file.end(), image.bytes.get());
        simulator = std::make_unique<SimulatedBootLoader>(faults);
        const auto start = Clock::now();
        const UploadResult result = UploadFirmware(simulator->PortPath(), image, TestSecrets(), progress);
        elapsed = Clock::now() - start;
        simulator->Finish();
        line = simulator->Captured();
        return result;
    }

    Bytes file;
    std::unique_ptr<SimulatedBootLoader> simulator;
    RecordedProgress progress;
    Clock::duration elapsed{};
    Bytes line;
};

TEST_F(Upload, ThreeBlocksPutExactlyTheExchangeOnTheLine)
{
    ASSERT_EQ(Run(3).outcome, UploadOutcome::Succeeded);
    ASSERT_EQ(line.size(), 36u + 8 + 3 * 1026 + 1);
    ExpectHandshake(line);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(Bytes(line.begin() + 44 + k * 1026, line.begin() + 44 + (k + 1) * 1026), Frame(file, k)) << k;
    EXPECT_EQ(line.back(), kEndMarker);
    EXPECT_EQ(progress.startedWith, 3u);
    EXPECT_EQ(progress.texts,
              (std::vector<std::string>{"0% Complete.", "33% Complete.", "66% Complete.", "100% Complete."}));
    EXPECT_EQ(simulator->Recorded(), file);
}

TEST_F(Upload, BlockRefusedOnceIsSentAgainAndTheUploadGoesOn)
{
    ASSERT_EQ(Run(3, {"--refuse-block", "1:1"}).outcome, UploadOutcome::Succeeded);
    ASSERT_EQ(line.size(), 44u + 4 * 1026 + 1);
    EXPECT_EQ(Bytes(line.begin() + 44 + 1026, line.begin() + 44 + 2 * 1026), Frame(file, 1));
    EXPECT_EQ(Bytes(line.begin() + 44 + 2 * 1026, line.begin() + 44 + 3 * 1026), Frame(file, 1));
    EXPECT_EQ(progress.texts.back(), "100% Complete.");
    EXPECT_EQ(simulator->Recorded(), file);
}

TEST_F(Upload, BlockRefusedThreeTimesEndsWithoutTheEndMarker)
{
    const UploadResult result = Run(3, {"--refuse-block", "1:3"});
    ASSERT_EQ(result.outcome, UploadOutcome::BlockRefused);
    EXPECT_EQ(result.block, 1u);
    // Block 0 once, block 1 three times, nothing after.
    ASSERT_EQ(line.size(), 44u + 4 * 1026);
    for (size_t sending = 1; sending <= 3; ++sending)
        EXPECT_EQ(Bytes(line.begin() + 44 + sending * 1026, line.begin() + 44 + (sending + 1) * 1026), Frame(file, 1));
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"0% Complete.", "33% Complete."}));
    EXPECT_TRUE(simulator->Recorded().empty());
}

TEST_F(Upload, SilentDeviceFailsAfterTwoSecondsWithoutProgress)
{
    ASSERT_EQ(Run(3, {"--silent-handshake"}).outcome, UploadOutcome::BootLoaderSilent);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
    EXPECT_EQ(line.size(), 44u);
    EXPECT_TRUE(progress.texts.empty());
}

TEST_F(Upload, SilenceAfterABlockFailsAfterTwoSeconds)
{
    const UploadResult result = Run(3, {"--silent-after-block", "1"});
    ASSERT_EQ(result.outcome, UploadOutcome::BlockNotAnswered);
    EXPECT_EQ(result.block, 1u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_EQ(line.size(), 44u + 2 * 1026);
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"0% Complete.", "33% Complete."}));
}

TEST_F(Upload, ReplyThatDiffersInOneByteSendsNoBlock)
{
    ASSERT_EQ(Run(3, {"--wrong-tag"}).outcome, UploadOutcome::HandshakeRefused);
    EXPECT_EQ(line.size(), 44u);
    EXPECT_TRUE(progress.texts.empty());
}

TEST_F(Upload, PortHeldByAnotherProgramIsNotOpened)
{
    SimulatedBootLoader device;
    PortHeldElsewhere holder(device.PortPath());
    ASSERT_TRUE(holder.Holding());
    FirmwareImage image;
    image.size = 1024;
    image.bytes.reset(new uint8_t[1024]());
    const UploadResult result = UploadFirmware(device.PortPath(), image, TestSecrets(), progress);
    EXPECT_EQ(result.outcome, UploadOutcome::PortNotOpened);
    EXPECT_EQ(result.opening.state, PortOpening::Busy);
    device.Finish();
    EXPECT_TRUE(device.Captured().empty());
    EXPECT_TRUE(progress.texts.empty());
}

TEST_F(Upload, AbsentPortIsNotOpened)
{
    FirmwareImage image;
    image.size = 1024;
    image.bytes.reset(new uint8_t[1024]());
    const UploadResult result = UploadFirmware(MakeTempDir() + "/ttyNone0", image, TestSecrets(), progress);
    EXPECT_EQ(result.outcome, UploadOutcome::PortNotOpened);
    EXPECT_EQ(result.opening.state, PortOpening::Missing);
}

// The faults that end an upload quickly, each with its own outcome and the words the person
// reads: which port, which block of how many (from 1), what to do.
TEST_F(Upload, EachFaultGivesItsOwnOutcomeAndMessage)
{
    const struct
    {
        std::vector<std::string> faults;
        UploadOutcome outcome;
        size_t block;
        std::string message;
    } cases[] = {
        {{"--refuse-block", "2:3"},
         UploadOutcome::BlockRefused,
         2,
         "The boot loader refused the firmware at block 3 of 4 three times. The converter may hold a partial "
         "image: program it again."},
        {{"--wrong-tag"},
         UploadOutcome::HandshakeRefused,
         0,
         "The boot loader on PORT refused the handshake: its answer was not the session tag. Check HandshakeKey "
         "and UpdateSessionTag in firmware.conf."},
        {{"--vanish-at-block", "2"},
         UploadOutcome::PortLost,
         2,
         "The serial port PORT went away at block 3 of 4: Input/output error. The converter may hold a partial "
         "image: program it again."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.faults[0]);
        const UploadResult result = Run(4, c.faults);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.block, c.block);
        EXPECT_EQ(result.blockCount, 4u);
        const FirmwareMessage said = DescribeUpload(result, "PORT");
        EXPECT_EQ(FillIn(said.text, said.arguments), c.message);
        EXPECT_TRUE(simulator->Recorded().empty()) << "no end marker after a failure";
    }
}

TEST(UploadMessages, SilenceAndRefusalsOfThePortAreToldApart)
{
    const auto text = [](const FirmwareMessage& said) { return FillIn(said.text, said.arguments); };
    UploadResult silent;
    silent.outcome = UploadOutcome::BootLoaderSilent;
    silent.blockCount = 64;
    UploadResult stalled = silent;
    stalled.outcome = UploadOutcome::BlockNotAnswered;
    stalled.block = 2;
    EXPECT_EQ(text(DescribeUpload(silent, "/dev/ttyUSB0")),
              "The boot loader on /dev/ttyUSB0 did not answer the handshake: check the cable, that the converter "
              "is waiting for a firmware update, and HandshakeKey in firmware.conf.");
    UploadResult lostEarly = silent;
    lostEarly.outcome = UploadOutcome::PortLost;
    lostEarly.error = EIO;
    EXPECT_EQ(text(DescribeUpload(lostEarly, "/dev/ttyUSB0")),
              "The serial port /dev/ttyUSB0 went away during the handshake: Input/output error.");
    EXPECT_EQ(text(DescribeUpload(stalled, "/dev/ttyUSB0")),
              "The boot loader stopped answering at block 3 of 64. The converter may hold a partial image: "
              "program it again.");
    const struct
    {
        PortOpening::State state;
        int error;
        int lockPid;
        const char* lockFile;
        const char* message;
    } refusals[] = {
        {PortOpening::Missing, ENOENT, 0, "", "The serial port /dev/ttyUSB0 is not there: was the adapter unplugged?"},
        {PortOpening::NotSerial, 0, 0, "", "/dev/ttyUSB0 is not a serial port."},
        {PortOpening::Busy, 0, 0, "", "The serial port /dev/ttyUSB0 is in use by another program."},
        {PortOpening::Busy, 0, 4321, "/run/lock/LCK..ttyUSB0",
         "The serial port /dev/ttyUSB0 is in use by another program (process 4321, lock file "
         "/run/lock/LCK..ttyUSB0)."},
        {PortOpening::Denied, EACCES, 0, "",
         "No permission to open the serial port /dev/ttyUSB0: add your user to the dialout group and log in "
         "again."},
        {PortOpening::Failed, EIO, 0, "", "The serial port /dev/ttyUSB0 cannot be opened: Input/output error."},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(text(DescribePortOpening({c.state, c.error, c.lockPid, c.lockFile}, "/dev/ttyUSB0")), c.message);
}

TEST(FillIn, PutsArgumentsInAsTheyStand)
{
    EXPECT_EQ(FillIn("%s is %s.", {"a%sb", "%n"}), "a%sb is %n.");
    EXPECT_EQ(FillIn("no places", {"x"}), "no places");
    EXPECT_EQ(FillIn("%s and %s", {"one"}), "one and ");
}

// While the upload holds the port, the lock directory names this process for it; afterwards
// the lock file is gone.
TEST(UploadLock, ThePortIsLockedForOtherProgramsWhileTheUploadRuns)
{
    struct LookAtLocks : RecordedProgress
    {
        void Started(size_t blockCount, const std::string& text) override
        {
            RecordedProgress::Started(blockCount, text);
            for (const auto& entry : std::filesystem::directory_iterator(SerialLockDirectory()))
            {
                const Bytes bytes = ReadFile(entry.path().string());
                locks.push_back(entry.path().filename().string() + "=" + std::string(bytes.begin(), bytes.end()));
            }
        }
        std::vector<std::string> locks;
    } progress;
    SimulatedBootLoader device;
    std::string deviceName = std::filesystem::canonical(device.PortPath()).string().substr(5);
    std::replace(deviceName.begin(), deviceName.end(), '/', '_');
    const Bytes file = PatternImage(1);
    FirmwareImage image;
    image.size = file.size();
    image.bytes.reset(new uint8_t[file.size()]);
    std::copy(file.begin(), file.end(), image.bytes.get());
    ASSERT_TRUE(UploadFirmware(device.PortPath(), image, TestSecrets(), progress).Succeeded());
    device.Finish();
    char pid[16];
    std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(progress.locks, std::vector<std::string>{"LCK.." + deviceName + "=" + pid});
    EXPECT_TRUE(std::filesystem::is_empty(SerialLockDirectory())) << "nothing left after the upload";
}

TEST(UploadAgain, EachUploadStartsAfreshOnTheSamePort)
{
    SimulatedBootLoader device;
    const Bytes file = PatternImage(2);
    FirmwareImage image;
    image.size = file.size();
    image.bytes.reset(new uint8_t[file.size()]);
    std::copy(file.begin(), file.end(), image.bytes.get());
    RecordedProgress first;
    RecordedProgress second;
    EXPECT_TRUE(UploadFirmware(device.PortPath(), image, TestSecrets(), first).Succeeded());
    EXPECT_TRUE(UploadFirmware(device.PortPath(), image, TestSecrets(), second).Succeeded());
    device.Finish();
    const Bytes line = device.Captured();
    ASSERT_EQ(line.size(), 2 * (44u + 2 * 1026 + 1));
    const size_t session = line.size() / 2;
    ExpectHandshake(Bytes(line.begin() + session, line.end()));
    EXPECT_EQ(second.texts, first.texts);
    EXPECT_EQ(device.Recorded(), file);
}

}  // namespace
