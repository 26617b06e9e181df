#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "AboutDialog.h"
#include "GuiTestSupport.h"
#include "InstanceLock.h"
#include "Language.h"
#include "MainFrame.h"
#include "NetLab.h"
#include "VelmoraGUIApp.h"

#ifndef HOLD_INSTANCE_LOCK
#error "HOLD_INSTANCE_LOCK must name the lock-holding helper"
#endif

namespace {

wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

std::string LockPath() { return std::string(std::getenv("HOME")) + "/AppNameMutex"; }

// Another running copy of the program, as far as the lock is concerned: a process that
// takes the lock, says so on its standard output and keeps it until its input closes.
class OtherInstance
{
public:
    OtherInstance()
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        char* const argv[] = {const_cast<char*>(HOLD_INSTANCE_LOCK), nullptr};
        if (posix_spawn(&pid, HOLD_INSTANCE_LOCK, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
    }
    ~OtherInstance() { Stop(); }

    bool WaitUntilLocked()
    {
        char line[16] = {};
        pollfd ready{output, POLLIN, 0};
        return pid > 0 && poll(&ready, 1, 10000) == 1 && read(output, line, sizeof line - 1) > 0 &&
               std::string(line) == "locked\n";
    }

    void Stop()
    {
        if (pid <= 0)
            return;
        close(input);
        close(output);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

}  // namespace

TEST(AppStart, SecondCopyIsRefusedInTheStoredLanguage)
{
    StoreSetting("Language", "zh_tw");
    OtherInstance other;
    ASSERT_TRUE(other.WaitUntilLocked());

    bool started = true;
    wxTEST_DIALOG(started = wxGetApp().OnInit(),
                  ExpectMessage(U("另一個進程正在運行，程序將退出！\n它持有鎖文件 ") + LockPath() + U("。")));
    EXPECT_FALSE(started);
    EXPECT_EQ(wxGetApp().GetMainFrame(), nullptr);
    EXPECT_EQ(CurrentLanguage(), LANGUAGE_TRADITIONAL_CHINESE);

    // Once the other copy has gone, a start succeeds, with the title in the stored language.
    other.Stop();
    ASSERT_TRUE(wxGetApp().OnInit());
    MainFrame* frame = wxGetApp().GetMainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), Translate("VelmoraGUI"));
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(3), U("幫助(&H)"));
    DestroyNow(frame);
    EXPECT_EQ(wxGetApp().GetMainFrame(), nullptr) << "no dangling window behind the log";
    wxGetApp().OnExit();
}

// Lock files that a crash, a reboot or someone else left behind. A file naming a live process
// is no obstacle; one that cannot be locked safely stops the start with a message naming it,
// and what it points to is not touched.
TEST(AppStart, LockFilesLeftBehindDecideNothingAndBrokenOnesAreNamed)
{
    StoreSetting("Language", "en_us");
    const std::string home = std::getenv("HOME");
    const std::string victim = home + "/victim";
    const struct
    {
        const char* name;
        std::function<void()> plant;
        const char* problem;  // none: the program starts
    } cases[] = {
        {"a live process's ID", [] { std::ofstream(LockPath()) << getppid() << "\n"; }, nullptr},
        {"a link", [&] { ASSERT_EQ(symlink(victim.c_str(), LockPath().c_str()), 0); }, "it is a symbolic link"},
        {"a folder", [] { ASSERT_EQ(mkdir(LockPath().c_str(), 0700), 0); }, "it is a folder"},
        {"a pipe", [] { ASSERT_EQ(mkfifo(LockPath().c_str(), 0600), 0); }, "it is not a regular file"},
        {"another user's file",
         [] {
             std::ofstream(LockPath()) << "1\n";
             ASSERT_EQ(chown(LockPath().c_str(), 65534, 65534), 0);
         },
         "it belongs to another user"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's file" && geteuid() != 0)
            continue;  // only root can give a file away
        c.plant();
        bool started = false;
        if (c.problem)
        {
            wxTEST_DIALOG(started = wxGetApp().OnInit(),
                          ExpectMessage("The single-instance lock " + LockPath() + " cannot be used: " + c.problem +
                                        ". Remove or repair it, then start the program again."));
            EXPECT_FALSE(started);
            EXPECT_EQ(wxGetApp().GetMainFrame(), nullptr) << "no window without the guard";
        }
        else
        {
            started = wxGetApp().OnInit();
            EXPECT_TRUE(started);
            if (wxGetApp().GetMainFrame())
                DestroyNow(wxGetApp().GetMainFrame());
            wxGetApp().OnExit();
        }
        EXPECT_EQ(access(victim.c_str(), F_OK), -1) << "the link's target was not made";
        std::filesystem::remove_all(LockPath());
    }
}

TEST(AppStart, OfCopiesStartedAtOnceExactlyOneHoldsTheLock)
{
    std::vector<std::unique_ptr<OtherInstance>> copies;
    for (int i = 0; i < 8; ++i)
        copies.push_back(std::make_unique<OtherInstance>());
    int holding = 0;
    for (auto& copy : copies)
        holding += copy->WaitUntilLocked() ? 1 : 0;
    EXPECT_EQ(holding, 1);
}

// In a child with a mount namespace of its own, HOME read-only: the lock still works when the
// file is there, and is named as unusable when it cannot be made.
TEST(AppStart, ReadOnlyHomeKeepsTheGuardOrSaysWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    const std::string home = std::getenv("HOME");
    for (const bool present : {true, false})
    {
        SCOPED_TRACE(present ? "lock file present" : "no lock file");
        std::filesystem::remove_all(LockPath());
        if (present)
            std::ofstream(LockPath()) << "";
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        if (child == 0)
        {
            std::string said = "no read-only HOME";
            if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                mount(nullptr, home.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            {
                InstanceLock lock(LockPath());
                said = lock.GetState() == InstanceLock::Held ? "held" : "unusable: " + lock.Problem();
            }
            (void)!write(report[1], said.data(), said.size());
            _exit(0);
        }
        close(report[1]);
        char buffer[256] = {};
        const ssize_t count = read(report[0], buffer, sizeof buffer - 1);
        close(report[0]);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(std::string(buffer, count > 0 ? static_cast<size_t>(count) : 0),
                  present ? "held" : "unusable: " + std::string(std::strerror(EROFS)));
    }
    std::filesystem::remove_all(LockPath());
}

TEST(AppStart, LibraryErrorsGetTheirOwnMessageBox)
{
    wxTEST_DIALOG(ShowLibraryError("Bind socket failed!"),
                  ExpectMessage("Bind socket failed!", "VelmoraLib Fatal Error!"));
}

// Run in a child process: a search whose broadcast socket cannot be bound, which must end
// the program with exit code 1 once its message box has been answered.
void SearchWithoutAPortToBind()
{
    // Both ends stay in this test's own namespace: an interface to broadcast on, nobody behind.
    if (std::system("ip link add velfatal0 type veth peer name velfatal1 && "
                    "ip addr add 198.51.100.1/24 brd + dev velfatal0 && ip link set velfatal0 up && "
                    "ip link set velfatal1 up") != 0)
        std::exit(3);
    EphemeralPortsTaken noPort;
    if (!noPort.taken)
        std::exit(4);
    MainFrame* frame = OpenMainFrame("en_us");
    wxCommandEvent search(wxEVT_MENU, MainFrame::ID_SEARCH);
    search.SetEventObject(frame);
    wxTEST_DIALOG(frame->ProcessWindowEvent(search), ExpectDialog<wxMessageDialog>([](wxMessageDialog* box) {
                      std::fprintf(stderr, "box \"%s\": %s\n", box->GetCaption().utf8_str().data(),
                                   box->GetMessage().utf8_str().data());
                      return wxID_OK;
                  }));
    std::exit(0);
}

TEST(AppStart, ABroadcastSocketThatCannotBeBoundEndsTheProgramAfterItsBox)
{
    if (!std::getenv("VELMORA_IN_NETNS"))
        GTEST_SKIP() << "needs the private network namespace of run-isolated.sh";
    const char* const portRange = "/proc/sys/net/ipv4/ip_local_port_range";
    std::string range;
    std::getline(std::ifstream(portRange), range);
    // A fresh process of its own, with its own connection to the display.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SearchWithoutAPortToBind(), testing::ExitedWithCode(1),
                "box \"VelmoraLib Fatal Error!\": Bind socket failed!");
    // The child could not clean up after itself: it ended in the middle of a search.
    std::system("ip link del velfatal0 2>/dev/null");
    std::ofstream(portRange) << range << std::endl;
}

TEST(AboutBox, ShowsLogoFixedTextAndOkInEveryLanguage)
{
    const struct
    {
        const char* language;
        const char* title;
    } cases[] = {{"en_us", "About"}, {"zh_cn", "关于"}, {"zh_tw", "關於"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.language);
        MainFrame* frame = OpenMainFrame(c.language);
        bool shown = false;
        auto inspect = [&](AboutDialog* dialog) {
            shown = true;
            EXPECT_EQ(dialog->GetTitle(), Translate("About"));
            EXPECT_EQ(dialog->GetId(), MainFrame::ID_ABOUT_DIALOG);
            auto* logo = wxDynamicCast(dialog->FindWindowByName("staticBitmap", dialog), wxStaticBitmap);
            EXPECT_TRUE(logo && logo->GetBitmap().IsOk() && logo->GetBitmap().GetSize() == wxSize(430, 80));
            auto* text = wxDynamicCast(dialog->FindWindowByName("staticText", dialog), wxStaticText);
            EXPECT_TRUE(text && text->GetLabel() == AboutDialog::kAboutText);
            auto* ok = wxDynamicCast(dialog->FindWindow(AboutDialog::ID_OK_BUTTON), wxButton);
            EXPECT_TRUE(ok && ok->GetLabel() == "OK");
            EXPECT_GE(dialog->GetClientSize().x, 430 + 2 * 5);
            return 0;
        };
        wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
        wxTEST_DIALOG(frame->ProcessWindowEvent(about), ExpectDialog<AboutDialog>(inspect));
        EXPECT_TRUE(shown);
        EXPECT_EQ(Translate("About"), wxString::FromUTF8(c.title));
        DestroyNow(frame);
    }
}
