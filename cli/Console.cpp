#include "Console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "ExitCodes.h"

namespace {

// The signal that ended a hidden prompt, raised again once the terminal echoes.
volatile sig_atomic_t promptSignal = 0;

void NotePromptSignal(int signal) { promptSignal = signal; }

bool verboseLog = false;
std::string linesDevice;

std::string Named(const std::string& text)
{
    if (linesDevice.empty() || text.find(linesDevice) != std::string::npos)
        return text;
    return linesDevice + ": " + text;
}
std::string lastSaid;
bool holdingLines = false;
std::string heldLines;

// One write a line, or the lines held: standard error is unbuffered, and a line written in
// pieces costs a system call each and may be cut by another writer's.
void WriteLine(const std::string& line)
{
    if (holdingLines)
        heldLines += line;
    else
        std::cerr << line;
}

}  // namespace

void SetVerbose(bool verbose) { verboseLog = verbose; }

bool Verbose() { return verboseLog; }

void SayError(const std::string& text)
{
    lastSaid = Named(text);
    WriteLine("velmora: " + lastSaid + "\n");
}

DeviceLines::DeviceLines(const std::string& device) { linesDevice = device; }

DeviceLines::~DeviceLines() { linesDevice.clear(); }

void SayInfo(const std::string& text) { WriteLine(Named(text) + "\n"); }

LinesTogether::LinesTogether() { holdingLines = true; }

LinesTogether::~LinesTogether()
{
    holdingLines = false;
    if (!heldLines.empty())
        std::cerr << heldLines;
    heldLines.clear();
}

void SayStep(const std::string& text)
{
    if (verboseLog)
        SayInfo(text);
}

int ExitCodeOf(const Result& result)
{
    switch (result.code)
    {
    case ResultCode::Ok: return kExitOk;
    case ResultCode::Timeout:
    case ResultCode::Connection: return kExitNotFound;
    case ResultCode::PasswordRequired: return kExitPasswordError;
    case ResultCode::Invalid:
    case ResultCode::Declined: return kExitUsage;
    case ResultCode::Interrupted: return kExitInterrupted;
    case ResultCode::ExecuteFailed:
    case ResultCode::Parameter:
    case ResultCode::SharedId:
    case ResultCode::Misanswered:
    case ResultCode::Changed:
    case ResultCode::Unknown: break;
    }
    return kExitDeviceError;
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool Confirm(const std::string& question)
{
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::optional<std::string> PromptHidden(const std::string& prompt)
{
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
    {
        std::cerr << prompt << std::flush;
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        return line;
    }
    // The signals stay blocked but while the line is awaited, so that none slips in
    // between a check and the read; one that comes outside the wait is delivered once
    // everything is restored.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    sigset_t blocked;
    sigset_t waitMask;
    sigemptyset(&blocked);
    for (int signal : signals)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    struct sigaction action = {};
    action.sa_handler = NotePromptSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[std::size(signals)];
    promptSignal = 0;
    for (size_t i = 0; i < std::size(signals); ++i)
        sigaction(signals[i], &action, &previous[i]);
    // Echo goes off before the prompt shows, so that nothing typed after it is echoed.
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    std::cerr << prompt << std::flush;

    std::string line;
    bool complete = false;
    while (!complete && promptSignal == 0)
    {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&input, 1, nullptr, &waitMask) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        // The terminal hands over one line at a time; byte by byte leaves nothing of the
        // next line behind in a buffer of ours.
        char c = 0;
        if (read(STDIN_FILENO, &c, 1) != 1)
        {
            // Ctrl-D after some text ends that text, as a line end would.
            complete = !line.empty();
            break;
        }
        complete = c == '\n';
        if (!complete)
            line.push_back(c);
    }

    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << std::endl;
    for (size_t i = 0; i < std::size(signals); ++i)
        sigaction(signals[i], &previous[i], nullptr);
    // Whatever the signal would have done (end the program, or stop an apply between
    // devices), it does now.
    if (promptSignal != 0)
        std::raise(promptSignal);
    sigprocmask(SIG_SETMASK, &waitMask, nullptr);
    if (!complete)
        return std::nullopt;
    return line;
}

std::string LastErrorSaid() { return lastSaid; }
