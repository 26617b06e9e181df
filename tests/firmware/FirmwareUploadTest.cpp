#include <gtest/gtest.h>

#include <chrono>

#include "FirmwareTestSupport.h"
#include "FirmwareUpload.h"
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
    Bytes frame = {kBlockStart};
    frame.insert(frame.end(), image.begin() + k * 1024, image.begin() + (k + 1) * 1024);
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
    UploadOutcome Run(size_t blocks, const std::vector<std::string>& faults = {})
    {
        file = PatternImage(blocks);
        FirmwareImage image;
        image.size = file.size();
        image.bytes.reset(new uint8_t[file.size()]);
        std::copy(file.begin(), file.end(), image.bytes.get());
        simulator = std::make_unique<SimulatedBootLoader>(faults);
        const auto start = Clock::now();
        const UploadOutcome outcome = UploadFirmware(simulator->PortPath(), image, TestSecrets(), progress);
        elapsed = Clock::now() - start;
        simulator->Finish();
        line = simulator->Captured();
        return outcome;
    }

    Bytes file;
    std::unique_ptr<SimulatedBootLoader> simulator;
    RecordedProgress progress;
    Clock::duration elapsed{};
    Bytes line;
};

TEST_F(Upload, ThreeBlocksPutExactlyTheExchangeOnTheLine)
{
    ASSERT_EQ(Run(3), UploadOutcome::Succeeded);
    ASSERT_EQ(line.size(), 36u + 8 + 3 * 1026 + 1);
    ExpectHandshake(line);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(Bytes(line.begin() + 44 + k * 1026, line.begin() + 44 + (k + 1) * 1026), Frame(file, k)) << k;
    EXPECT_EQ(line.back(), kEndMarker);
    EXPECT_EQ(progress.startedWith, 3u);
    EXPECT_EQ(progress.texts,
              (std::vector<std::string>{"0% Complete.", "33% Complete.", "66% Complete.", "100% Complete."}));
    EXPECT_EQ(simulator->Recorded(), file);
    EXPECT_STREQ(UploadOutcomeMessage(UploadOutcome::Succeeded), "Firmware update OK!");
}

TEST_F(Upload, BlockRefusedOnceIsSentAgainAndTheUploadGoesOn)
{
    ASSERT_EQ(Run(3, {"--refuse-block", "1:1"}), UploadOutcome::Succeeded);
    ASSERT_EQ(line.size(), 44u + 4 * 1026 + 1);
    EXPECT_EQ(Bytes(line.begin() + 44 + 1026, line.begin() + 44 + 2 * 1026), Frame(file, 1));
    EXPECT_EQ(Bytes(line.begin() + 44 + 2 * 1026, line.begin() + 44 + 3 * 1026), Frame(file, 1));
    EXPECT_EQ(progress.texts.back(), "100% Complete.");
    EXPECT_EQ(simulator->Recorded(), file);
}

TEST_F(Upload, BlockRefusedThreeTimesEndsWithoutTheEndMarker)
{
    ASSERT_EQ(Run(3, {"--refuse-block", "1:3"}), UploadOutcome::PortFailed);
    // Block 0 once, block 1 three times, nothing after.
    ASSERT_EQ(line.size(), 44u + 4 * 1026);
    for (size_t sending = 1; sending <= 3; ++sending)
        EXPECT_EQ(Bytes(line.begin() + 44 + sending * 1026, line.begin() + 44 + (sending + 1) * 1026), Frame(file, 1));
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"0% Complete.", "33% Complete."}));
    EXPECT_TRUE(simulator->Recorded().empty());
    EXPECT_STREQ(UploadOutcomeMessage(UploadOutcome::PortFailed), "Com port error!");
}

TEST_F(Upload, SilentDeviceFailsAfterTwoSecondsWithoutProgress)
{
    ASSERT_EQ(Run(3, {"--silent-handshake"}), UploadOutcome::NoAnswer);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
    EXPECT_EQ(line.size(), 44u);
    EXPECT_TRUE(progress.texts.empty());
    // The window says what it says for any other port failure.
    EXPECT_STREQ(UploadOutcomeMessage(UploadOutcome::NoAnswer), "Com port error!");
}

TEST_F(Upload, SilenceAfterABlockFailsAfterTwoSeconds)
{
    ASSERT_EQ(Run(3, {"--silent-after-block", "1"}), UploadOutcome::NoAnswer);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_EQ(line.size(), 44u + 2 * 1026);
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"0% Complete.", "33% Complete."}));
}

TEST_F(Upload, ReplyThatDiffersInOneByteSendsNoBlock)
{
    ASSERT_EQ(Run(3, {"--wrong-tag"}), UploadOutcome::PortFailed);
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
    EXPECT_EQ(UploadFirmware(device.PortPath(), image, TestSecrets(), progress), UploadOutcome::PortNotOpened);
    device.Finish();
    EXPECT_TRUE(device.Captured().empty());
    EXPECT_TRUE(progress.texts.empty());
    EXPECT_STREQ(UploadOutcomeMessage(UploadOutcome::PortNotOpened), "Can not open com port!");
}

TEST_F(Upload, AbsentPortIsNotOpened)
{
    FirmwareImage image;
    image.size = 1024;
    image.bytes.reset(new uint8_t[1024]());
    EXPECT_EQ(UploadFirmware(MakeTempDir() + "/ttyNone0", image, TestSecrets(), progress),
              UploadOutcome::PortNotOpened);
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
    EXPECT_EQ(UploadFirmware(device.PortPath(), image, TestSecrets(), first), UploadOutcome::Succeeded);
    EXPECT_EQ(UploadFirmware(device.PortPath(), image, TestSecrets(), second), UploadOutcome::Succeeded);
    device.Finish();
    const Bytes line = device.Captured();
    ASSERT_EQ(line.size(), 2 * (44u + 2 * 1026 + 1));
    const size_t session = line.size() / 2;
    ExpectHandshake(Bytes(line.begin() + session, line.end()));
    EXPECT_EQ(second.texts, first.texts);
    EXPECT_EQ(device.Recorded(), file);
}

}  // namespace
