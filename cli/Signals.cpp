/*
 * Turns the first stop signal into a flag that the running work polls, and makes the standard
 * descriptors usable. A StopGuard installs the handler and puts the earlier actions back; the flag
 * outlives it, so main can still turn it into an exit code.
 */
#include "Signals.h"

#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t stopSignal = 0;
// There is one set of saved actions, so two guards must not live at once: the inner one would
// overwrite what the outer one saved.
struct sigaction previous[std::size(kStopSignals)];

void NoteStop(int signal)
{
    if (stopSignal == 0)
    {
        stopSignal = signal;
        return;
    }
    // The second one does what the signal does by default: the program ends at once.
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so the default action strikes when this
    // handler returns.
    std::raise(signal);
}

}  // namespace

void ProtectStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        // open() takes the lowest free descriptor: this very one.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0)
            close(opened);
    }
}

StopGuard::StopGuard()
{
    stopSignal = 0;
    struct sigaction action = {};
    action.sa_handler = NoteStop;
    // Interrupted calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &previous[i]);
}

StopGuard::~StopGuard()
{
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &previous[i], nullptr);
}

bool StopRequested() { return stopSignal != 0; }

int StopSignal() { return stopSignal; }

const char* StopSignalName()
{
    switch (stopSignal)
    {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "";
    }
}
