// The program started where no display can be opened: it must say so and end, not die
// of a signal. Needs neither X nor root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VELMORA_GUI_PATH
#error "VELMORA_GUI_PATH must name the program"
#endif

TEST(StartWithoutDisplay, SaysSoAndEnds)
{
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    // No X server has this display: its socket does not exist.
    setenv("DISPLAY", ":64999", 1);
    char* const argv[] = {const_cast<char*>(VELMORA_GUI_PATH), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, VELMORA_GUI_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);

    std::string text;
    char buffer[4096];
    pollfd readable{output[0], POLLIN, 0};
    while (poll(&readable, 1, 20000) == 1)
    {
        ssize_t count = read(output[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, size_t(count));
    }
    close(output[0]);
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 200 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++wait)
        usleep(100000);
    if (ended == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running";
    }
    EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status) << "\n" << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_NE(text.find("is DISPLAY set properly?"), std::string::npos) << text;
}
