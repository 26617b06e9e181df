// velmora firmware against the boot-loader simulator on a pseudo-terminal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "FirmwareTestSupport.h"
#include "VelmoraProcess.h"

namespace {

class CliFirmware : public testing::Test
{
protected:
    void SetUp() override
    {
        WriteUserSecretsFile();
        directory = MakeTempDir();
        image = PatternImage(3);
        imagePath = directory + "/image.bin";
        WriteFile(imagePath, image);
    }

    std::string directory;
    Bytes image;
    std::string imagePath;
};

}  // namespace

TEST_F(CliFirmware, UploadPrintsProgressLinesAndTheDeviceGetsTheImage)
{
    SimulatedBootLoader bootLoader;
    const VelmoraRun run = RunVelmora({"firmware", "--port", bootLoader.PortPath(), imagePath, "--json"});
    bootLoader.Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out),
              nlohmann::json::parse(R"({"port": ")" + bootLoader.PortPath() + R"(", "blocks": 3, "result": "ok"})"));
    EXPECT_EQ(run.err, "0% Complete.\n33% Complete.\n66% Complete.\n100% Complete.\nFirmware update OK!\n");
    EXPECT_EQ(bootLoader.Recorded(), image);
}

TEST_F(CliFirmware, ASecretsFileAnyoneMayChangeIsWarnedOfAndUsed)
{
    const std::string secrets = WriteUserSecretsFile();
    ASSERT_EQ(chmod(secrets.c_str(), 0666), 0);
    SimulatedBootLoader bootLoader;
    const VelmoraRun run = RunVelmora({"firmware", "--port", bootLoader.PortPath(), imagePath});
    bootLoader.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("velmora: warning: " + secrets +
                           " can be changed by any user of this machine, who could put a key of their own in it"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(bootLoader.Recorded(), image);
    EXPECT_EQ(run.err.find("0BADF00D"), std::string::npos) << "the key itself is never shown";
}

TEST_F(CliFirmware, OnATerminalTheProgressIsOneBar)
{
    SimulatedBootLoader bootLoader;
    const VelmoraRun run = RunVelmoraOnTerminal({"firmware", "--port", bootLoader.PortPath(), imagePath});
    bootLoader.Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("\r[" + std::string(40, '#') + "] 100% Complete."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\r[#############                           ] 33% Complete."), std::string::npos);
    EXPECT_EQ(run.err.find("33% Complete.\r\n"), std::string::npos) << "no line per block on a terminal";
    EXPECT_EQ(bootLoader.Recorded(), image);
}

TEST_F(CliFirmware, FailuresEndWithTheirExitCodes)
{
    // Refused blocks and a wrong answer fail the update; silence is a time-out, like a port
    // that is not there.
    struct Case
    {
        std::vector<std::string> faults;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--refuse-block", "1:3"}, 1, "at block 2 of 3 three times"},
        {{"--wrong-tag"}, 1, "refused the handshake"},
        {{"--vanish-at-block", "0"}, 1, "went away at block 1 of 3"},
        {{"--silent-handshake"}, 3, "did not answer the handshake"},
        {{"--silent-after-block", "1"}, 3, "stopped answering at block 2 of 3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.faults[0]);
        SimulatedBootLoader bootLoader(c.faults);
        const VelmoraRun run = RunVelmora({"firmware", "--port", bootLoader.PortPath(), imagePath, "--json"});
        bootLoader.Finish();
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        const nlohmann::json document = nlohmann::json::parse(run.out);
        EXPECT_EQ(document["result"], "failed");
        EXPECT_NE(document["error"].get<std::string>().find(c.message), std::string::npos);
    }
    // The port is looked at before the file: a wrong port is told whatever the file.
    WriteFile(directory + "/odd.bin", Bytes(1000, 1));
    const struct
    {
        std::string port;
        std::string file;
        int exitCode;
        std::string message;
    } refusals[] = {
        {directory + "/no-such-port", directory + "/odd.bin", 3,
         "The serial port " + directory + "/no-such-port is not there"},
        {imagePath, imagePath, 2, imagePath + " is not a serial port."},
        {"/dev/null", imagePath, 2, "/dev/null is not a serial port."},
    };
    for (const auto& c : refusals)
    {
        SCOPED_TRACE(c.port);
        const VelmoraRun run = RunVelmora({"firmware", "--port", c.port, c.file});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    SimulatedBootLoader bootLoader;
    const VelmoraRun odd = RunVelmora({"firmware", "--port", bootLoader.PortPath(), directory + "/odd.bin"});
    bootLoader.Finish();
    EXPECT_EQ(odd.exitCode, 2);
    EXPECT_NE(odd.err.find(directory + "/odd.bin is not an image: its size, 1000 bytes"), std::string::npos) << odd.err;
    EXPECT_TRUE(bootLoader.Captured().empty());

    const VelmoraRun noPort = RunVelmora({"firmware", imagePath});
    EXPECT_EQ(noPort.exitCode, 2);
    EXPECT_NE(noPort.err.find("--port"), std::string::npos) << noPort.err;

    RemoveUserSecretsFile();
    const VelmoraRun noSecrets = RunVelmora({"firmware", "--port", directory + "/no-such-port", imagePath});
    EXPECT_EQ(noSecrets.exitCode, 2);
    EXPECT_NE(noSecrets.err.find("HandshakeKey"), std::string::npos) << noSecrets.err;
}
