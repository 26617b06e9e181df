#pragma once

// velmora's one policy for the signals that end a run: SIGINT (Ctrl-C), SIGTERM (`timeout`,
// systemd, CI) and SIGHUP (a closed terminal or session). While a StopGuard lives, the
// first of them only asks the work to stop where it safely can: between devices, never in
// the middle of a device's writes and its reset. The commands ask StopRequested(). A second
// one ends the program at once, as the signal does by default.

// Standard error may be closed or a pipe nobody reads (`2>&-`, `2>&1 | head`): SIGPIPE is
// ignored, so that a failed message never ends a run, and descriptors 0 to 2 are opened on
// /dev/null when they are closed, so that no socket to a device can become "standard error"
// and receive what is said to people. Once, first thing in main.
void ProtectStandardStreams();

class StopGuard
{
public:
    StopGuard();
    ~StopGuard();
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;
};

bool StopRequested();
// The signal that asked to stop, or 0.
int StopSignal();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* StopSignalName();
