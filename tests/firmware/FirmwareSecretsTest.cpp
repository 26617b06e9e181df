#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "FirmwareSecrets.h"
#include "FirmwareTestSupport.h"

namespace {

const char* const kKeyLine = "HandshakeKey = 0x0BADF00D 0x13579BDF 0x2468ACE0 0xC0FFEE11\n";
const char* const kTagLine = "UpdateSessionTag = 5A0E3C71-9B24-4D8F-A613-2C7E90B4F5D1\n";

// An installation file and a user file in a fresh directory.
class SecretsFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::string directory = MakeTempDir();
        installation = directory + "/etc-firmware.conf";
        user = directory + "/user-firmware.conf";
    }
    bool Load(FirmwareSecrets& secrets) { return LoadFirmwareSecrets({installation, user}, secrets, problem); }

    std::string installation;
    std::string user;
    std::string problem;
};

TEST_F(SecretsFiles, InstallationFileAlone)
{
    std::ofstream(installation) << "# supplied with the installation\n\n" << kKeyLine << kTagLine;
    FirmwareSecrets secrets;
    ASSERT_TRUE(Load(secrets)) << problem;
    EXPECT_EQ(secrets.handshakeKey, TestSecrets().handshakeKey);
    EXPECT_EQ(secrets.updateSessionTag, TestSecrets().updateSessionTag);
}

TEST_F(SecretsFiles, UserValuesReplaceTheInstallationsOneByOne)
{
    std::ofstream(installation) << "HandshakeKey = 1 2 3 4\n" << kTagLine;
    std::ofstream(user) << "  HandshakeKey=0BADF00D, 13579bdf, 2468ACE0, 0xc0ffee11  \r\n";
    FirmwareSecrets secrets;
    ASSERT_TRUE(Load(secrets)) << problem;
    EXPECT_EQ(secrets.handshakeKey, TestSecrets().handshakeKey);
    EXPECT_EQ(secrets.updateSessionTag, TestSecrets().updateSessionTag);
}

TEST_F(SecretsFiles, MissingValuesNameWhatAndWhere)
{
    FirmwareSecrets secrets;
    EXPECT_FALSE(Load(secrets));
    EXPECT_NE(problem.find("HandshakeKey and UpdateSessionTag"), std::string::npos) << problem;
    EXPECT_NE(problem.find(installation), std::string::npos) << problem;
    EXPECT_NE(problem.find(user), std::string::npos) << problem;

    std::ofstream(user) << kKeyLine;
    EXPECT_FALSE(Load(secrets));
    EXPECT_NE(problem.find("UpdateSessionTag must be set"), std::string::npos) << problem;
}

struct MalformedLine
{
    const char* line;
    const char* complaint;
};

class MalformedSecrets : public SecretsFiles, public testing::WithParamInterface<MalformedLine>
{
};

TEST_P(MalformedSecrets, AreRefusedWithoutQuotingTheKey)
{
    std::ofstream(user) << kKeyLine << kTagLine << GetParam().line << "\n";
    FirmwareSecrets secrets;
    EXPECT_FALSE(Load(secrets));
    EXPECT_NE(problem.find(user + ", line 3: "), std::string::npos) << problem;
    EXPECT_NE(problem.find(GetParam().complaint), std::string::npos) << problem;
    EXPECT_EQ(problem.find("0BADF00D"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("DEADBEEF"), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedSecrets,
    testing::Values(MalformedLine{"HandshakeKey = DEADBEEF 2 3", "four 32-bit hexadecimal words"},
                    MalformedLine{"HandshakeKey = DEADBEEF 2 3 4 5", "four 32-bit hexadecimal words"},
                    MalformedLine{"HandshakeKey = 1DEADBEEF 2 3 4", "four 32-bit hexadecimal words"},
                    MalformedLine{"HandshakeKey = DEADBEEG 2 3 4", "four 32-bit hexadecimal words"},
                    MalformedLine{"HandshakeKey =", "four 32-bit hexadecimal words"},
                    MalformedLine{"UpdateSessionTag = 5a0e3c71-9b24-4d8f-a613-2c7e90b4f5d1", "upper-case"},
                    MalformedLine{"UpdateSessionTag = 5A0E3C71-9B24-4D8F-A613-2C7E90B4F5D", "upper-case"},
                    MalformedLine{"UpdateSessionTag = 5A0E3C71-9B244-D8F-A613-2C7E90B4F5D1", "upper-case"},
                    MalformedLine{"UpdateSessionTag = {5A0E3C71-9B24-4D8F-A613-2C7E90B4F5D1}", "upper-case"},
                    MalformedLine{"HandshakeKy = DEADBEEF 2 3 4", "unknown setting \"HandshakeKy\"."},
                    // Only the line's first word is quoted, and only when it is a name.
                    MalformedLine{"HandshakeKey: DEADBEEF 2 3 4 = 1", "unknown setting \"HandshakeKey\"."},
                    MalformedLine{"HandshakeKey,DEADBEEF,2,3,4 = 1", "unknown setting \"HandshakeKey\"."},
                    MalformedLine{"DEADBEEF 2 3 4 = 1", "the line does not start with a setting name."},
                    MalformedLine{"0xDEADBEEF = 1", "the line does not start with a setting name."},
                    MalformedLine{"HandshakeKey DEADBEEF 2 3 4", "Name = value"}));

TEST_F(SecretsFiles, UnreadableFileIsAProblemNotAnAbsence)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    std::ofstream(installation) << kKeyLine << kTagLine;
    chmod(installation.c_str(), 0);
    FirmwareSecrets secrets;
    EXPECT_FALSE(Load(secrets));
    EXPECT_EQ(problem, installation + " cannot be read.");
}

TEST_F(SecretsFiles, FilesThatAnyoneMayChangeAreWarnedOf)
{
    const std::string folder = installation.substr(0, installation.rfind('/'));
    std::ofstream(installation) << kKeyLine << kTagLine;
    std::ofstream(user) << kKeyLine;
    const struct
    {
        const char* name;
        mode_t file;
        mode_t folder;
        bool warned;
    } cases[] = {
        {"the group's, as installed", 0640, 0755, false},
        {"the owner's", 0600, 0700, false},
        {"anyone may write the file", 0646, 0755, true},
        {"anyone may replace it", 0640, 0777, true},
        {"a shared folder that keeps users to their own files", 0640, 01777, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chmod(installation.c_str(), c.file), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
        const std::vector<FirmwareMessage> warnings = SecretsFileWarnings({installation, "/nonexistent/firmware.conf"});
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned)
        {
            EXPECT_EQ(FillIn(warnings[0].text, warnings[0].arguments),
                      installation + " can be changed by any user of this machine, who could put a key of their "
                                     "own in it: make it and its folder writable by their owner alone (chmod o-w).");
        }
        FirmwareSecrets secrets;
        EXPECT_TRUE(Load(secrets)) << "a warning, not a refusal";
    }
    chmod(folder.c_str(), 0755);
}

TEST(SecretsFileNames, InstallationFirstThenTheUsersConfigDirectory)
{
    const std::vector<std::string> files = FirmwareSecretsFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "/etc/velmoragui/firmware.conf");
    EXPECT_EQ(files[1], std::string(std::getenv("XDG_CONFIG_HOME")) + "/velmoragui/firmware.conf");
}

}  // namespace
