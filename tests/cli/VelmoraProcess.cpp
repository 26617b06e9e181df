/*
 * Runs a program as a child process and returns its exit code with what it wrote to standard
 * output and standard error. RunProgram sends the child's output to temporary files, not pipes, so
 * a long output cannot block the child while nobody reads it; the files are read and deleted once
 * the child has ended. RunVelmoraOnTerminal instead gives the child a pseudo-terminal as standard
 * input and standard error, and answers its prompts while it runs. Both start the child through
 * Spawn and must reap it through Wait before they collect the results.
 */
#include "VelmoraProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The process ID keeps parallel test processes apart, the counter the calls within one process:
// process 4711 gets "velmora-run-4711-1.out", then "velmora-run-4711-2.err". HOME must be set,
// since a null pointer cannot become a std::string.
std::string TempPath(const char* name)
{
    static int counter = 0;
    return std::string(std::getenv("HOME")) + "/velmora-run-" + std::to_string(getpid()) + "-" +
           std::to_string(++counter) + "." + name;
}

// Starts the program at `path`; `errFd` is its standard error, none when negative. Returns its pid.
pid_t Spawn(const std::string& path, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment, int inFd, int outFd, int errFd)
{
    // A map, so that a variable given by the caller replaces the inherited one instead of standing
    // beside it. Entries are split at the first '=': "A=b=c" gives the name "A" and the value
    // "b=c".
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment)
        variables[name] = value;
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : variables)
        envTexts.push_back(name + "=" + value);
    // The pointers are taken only once envTexts is complete, because a growing vector moves its
    // strings and would leave them dangling.
    std::vector<char*> envp;
    for (std::string& text : envTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argvTexts = {path};
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // The descriptors passed in are close-on-exec, but their copies made by dup2 are not, so the
    // child keeps just the copies at 0, 1 and 2.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, and does not search PATH.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + path);
    return pid;
}

// Reaps the child, starting over when a signal interrupts the wait. A child ended by a signal is
// reported as a shell does it: SIGTERM (15) gives 143.
int Wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

VelmoraRun RunVelmora(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                      const std::string& input, const std::function<void(pid_t)>& whileRunning, ErrorStream errorStream)
{
    return RunProgram(VELMORA_PATH, arguments, environment, input, whileRunning, errorStream);
}

VelmoraRun RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::string& input,
                      const std::function<void(pid_t)>& whileRunning, ErrorStream errorStream)
{
    const std::string outPath = TempPath("out");
    const std::string errPath = TempPath("err");
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int errFd = -1;
    if (errorStream == ErrorStream::Captured)
        errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // For NobodyReads the read end is closed before the child starts, so its first write to
    // standard error already meets a broken pipe.
    int unread[2] = {-1, -1};
    if (errorStream == ErrorStream::NobodyReads && pipe2(unread, O_CLOEXEC) == 0)
    {
        close(unread[0]);
        errFd = unread[1];
    }
    int in[2];
    if (outFd < 0 || (errorStream != ErrorStream::Closed && errFd < 0) || pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the files of a run");
    const pid_t pid = Spawn(path, arguments, environment, in[0], outFd, errFd);
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot write the input");
    // The child sees the end of its input only when this last write end is closed; with an empty
    // input that is at once.
    close(in[1]);
    close(outFd);
    if (errFd >= 0)
        close(errFd);
    // The child is not reaped yet, so its pid cannot have passed to another process and the
    // callback may signal it.
    if (whileRunning)
        whileRunning(pid);
    VelmoraRun run;
    run.exitCode = Wait(pid);
    run.out = ReadAll(outPath);
    // Unless standard error was captured this file does not exist, and ReadAll gives an empty
    // string.
    run.err = ReadAll(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

// Meant as `whileRunning`: it holds up RunProgram until the child ends or the time is over. A
// killed child then shows exit code 137 (128 + 9).
std::function<void(pid_t)> KillAfter(int seconds)
{
    return [seconds](pid_t pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // Zeroed, because si_pid staying 0 is the sign that the child still runs.
        siginfo_t info{};
        // WNOWAIT leaves the exit status to the wait that follows.
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        {
            if (std::chrono::steady_clock::now() > end)
            {
                kill(pid, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
}

VelmoraRun RunVelmoraOnTerminal(const std::vector<std::string>& arguments, const std::vector<TerminalAnswer>& answers)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal");
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const std::string outPath = TempPath("out");
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Spawn(VELMORA_PATH, arguments, {}, terminal, outFd, terminal);
    // While this process held the terminal side open, the read below would not fail at the child's
    // end.
    close(terminal);
    close(outFd);
    VelmoraRun run;
    size_t answered = 0;
    size_t searchFrom = 0;
    // Read while it runs: a full terminal buffer would stop it.
    char buffer[4096];
    while (true)
    {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0)
            break;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EIO once the program has closed its side
        run.err.append(buffer, static_cast<size_t>(got));
        if (answered < answers.size())
        {
            // The search covers all text so far, so a prompt split over two reads is still found.
            // Starting behind the last match makes a repeated prompt wait for its next appearance.
            const size_t found = run.err.find(answers[answered].prompt, searchFrom);
            if (found != std::string::npos)
            {
                const std::string typed = answers[answered].answer + "\n";
                if (answers[answered].signal != 0)
                    kill(pid, answers[answered].signal);
                else if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
                    break;
                searchFrom = found + answers[answered].prompt.size();
                ++answered;
            }
        }
    }
    run.exitCode = Wait(pid);
    // The master must still be open here: it keeps the terminal, and the echo setting the child
    // left on it, in existence.
    const int reopened = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    run.terminalEchoes = reopened >= 0 && tcgetattr(reopened, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    if (reopened >= 0)
        close(reopened);
    close(master);
    run.out = ReadAll(outPath);
    unlink(outPath.c_str());
    return run;
}
