// Secrets out of core dumps and out of memory: both programs, running as an ordinary user,
// are undumpable (their /proc files then belong to root) with a core limit of 0, and the
// wipes clear what they are given without touching a copy.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FirmwareTestSupport.h"
#include "SecretMemory.h"

namespace {

// Tests both halves of keeping secrets out of reach: the calls themselves, in a forked child and
// on local strings, and the two real programs run as uid 65534. For the programs, SetUp builds a
// folder that user owns, Start gives up root in a child and executes the program, and
// BecomesUndumpable polls the child's /proc entries from the root parent. The folder and the
// child's pid are the state these steps share, so Start has to follow SetUp and precede the
// polling. TearDown ends the child and removes the folder.
constexpr uid_t kNobody = 65534;

TEST(SecretMemory, TheProcessBecomesUndumpableWithNoCoreLimit)
{
    // Done in a child because a lowered hard limit and a cleared dumpable flag would otherwise
    // stay with the test process and its later tests.
    const pid_t child = fork();
    if (child == 0)
    {
        KeepSecretsOutOfCoreDumps();
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        // _exit hands the verdict back as the exit status without running the exit handlers or
        // flushing the streams copied from the parent.
        _exit(prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SecretMemory, WipesClearTheirOwnBufferAndNoCopy)
{
    // Forty characters are more than common libraries keep inside the string object, so the bytes
    // lie in an allocation that can still be read through `buffer` once the string is empty,
    // provided that WipeSecret does not release it.
    std::string password(40, 's');
    const char* buffer = password.data();
    WipeSecret(password);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(std::string(buffer, 40), std::string(40, '\0')) << "the bytes themselves are zeros";

    wxString typed = "geheim-passwort";
    // Where string copies share one buffer, zeroing it in place would blank this copy too.
    const wxString copy = typed;
    WipeSecret(typed);
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(copy, "geheim-passwort") << "a string that shared the buffer keeps its text";

    // Two characters that take six bytes in UTF-8, so a conversion through a narrower encoding
    // would show. The temporary lives until the comparison is done.
    EXPECT_STREQ(SecretText(wxString::FromUTF8("密码")).Text(), "密码");
}

// A folder an ordinary user may use, outside the test's private HOME.
class AsOrdinaryUser : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to start the programs as another user";
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char name[] = "/tmp/velmora-dump.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        // Parents come before children, since mkdir makes one level at a time. The empty entry is
        // the folder itself: its mkdir fails because it exists, but the chown is needed, as
        // mkdtemp made it for root alone.
        for (const std::string& below :
             {std::string(), std::string("/.config"), std::string("/.config/velmoragui"), std::string("/lock")})
        {
            mkdir((folder + below).c_str(), 0755);
            ASSERT_EQ(chown((folder + below).c_str(), kNobody, kNobody), 0);
        }
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a skipped SetUp, when `child` is still -1, and
        // kill(-1) as root would signal nearly every process on the system.
        if (child > 0)
        {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());
    }

    // Returns at once in the parent, with `child` set. Failures in the child show only as exit
    // status 126 (user not changed) or 127 (program not executed).
    void Start(const std::vector<std::string>& argv)
    {
        child = fork();
        if (child == 0)
        {
            setenv("HOME", folder.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
            setenv("VELMORA_UUCP_LOCK_DIR", (folder + "/lock").c_str(), 1);
            // Groups first, then gid, then uid: after setuid the process no longer has the right
            // to change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(126);
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }

    // Whether, within ten seconds, the running program's /proc files belong to root (it is
    // undumpable) and its core limit is 0.
    bool BecomesUndumpable() const
    {
        const std::string proc = "/proc/" + std::to_string(child);
        for (int i = 0; i < 200; ++i)
        {
            struct stat info
            {
            };
            // Opened anew in each round, so that a limit the program sets after starting is seen.
            std::ifstream limits(proc + "/limits");
            std::string line;
            bool noCore = false;
            // Soft and hard limit stand in padded columns. The spaces around both zeros keep a
            // number that merely ends or begins with 0, such as 1000, from matching.
            while (std::getline(limits, line))
                noCore = noCore || (line.rfind("Max core file size", 0) == 0 &&
                                    line.find(" 0                    0 ") != std::string::npos);
            // Root ownership alone would not do, because the child's files also belong to root
            // until it has changed user.
            if (stat((proc + "/status").c_str(), &info) == 0 && info.st_uid == 0 && noCore)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string folder;
    pid_t child = -1;
};

TEST_F(AsOrdinaryUser, VelmoraHoldsTheKeyUndumpable)
{
    // An upload that waits for a boot loader that never answers: the key is in memory.
    const FirmwareSecrets secrets = TestSecrets();
    const std::string secretsFile = folder + "/.config/velmoragui/firmware.conf";
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the program starts. std::hex stays in force, so the tag is written in hexadecimal like
        // the key words.
        std::ofstream(secretsFile) << "HandshakeKey = " << std::hex << secrets.handshakeKey[0] << " "
                                   << secrets.handshakeKey[1] << " " << secrets.handshakeKey[2] << " "
                                   << secrets.handshakeKey[3] << "\nUpdateSessionTag = " << secrets.updateSessionTag
                                   << "\n";
    }
    const std::string image = folder + "/image.bin";
    WriteFile(image, PatternImage(1));
    PseudoTerminal line;
    // All three were made by root; the program opens them as the ordinary user.
    for (const std::string& path : {secretsFile, image, line.path})
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    Start({VELMORA_PATH, "firmware", "--port", line.path, image});
    EXPECT_TRUE(BecomesUndumpable());
}

TEST_F(AsOrdinaryUser, TheWindowIsUndumpable)
{
    // No firmware.conf is written here, so the window has to protect itself without having been
    // given a key.
    Start({VELMORA_GUI_PATH});
    EXPECT_TRUE(BecomesUndumpable());
}

}  // namespace
