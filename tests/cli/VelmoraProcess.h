#pragma once

// Runs the velmora program as a separate process, as a shell script would: standard input
// from a pipe (so never a terminal), standard output and error captured.

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct VelmoraRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
    bool terminalEchoes = false;  // after a run on a terminal: whether it echoes typing again
};

// What the program's standard error is: a file the run's `err` is read from, a closed
// descriptor (`2>&-`), or a pipe whose reader has gone (`2>&1 | head` after head ended).
enum class ErrorStream
{
    Captured,
    Closed,
    NobodyReads,
};

// Waits for the program to end. `environment` entries are added to (or replace) the
// test's own; `input` is written to its standard input, which is then closed. `whileRunning`,
// when given, is called with the program's pid once it has started (to send it signals).
VelmoraRun RunVelmora(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}, const std::string& input = "",
                      const std::function<void(pid_t)>& whileRunning = {},
                      ErrorStream errorStream = ErrorStream::Captured);

// The same for the program at `path`: the benchmarks start a reference program exactly as
// they start velmora.
VelmoraRun RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}, const std::string& input = "",
                      const std::function<void(pid_t)>& whileRunning = {},
                      ErrorStream errorStream = ErrorStream::Captured);

// For RunVelmora: ends the program with SIGKILL should it still run after `seconds` (for
// inputs that an unbounded read would never finish with).
std::function<void(pid_t)> KillAfter(int seconds);

// One exchange with a person at the terminal: once `prompt` has appeared, `answer` is typed,
// or the program gets `signal` when that is not 0.
struct TerminalAnswer
{
    std::string prompt;
    std::string answer;
    int signal = 0;
};

// The same with standard input and standard error on a pseudo-terminal, which the program
// then treats as a person's terminal; `err` holds what appeared on it (typed text included,
// where the terminal echoed it).
VelmoraRun RunVelmoraOnTerminal(const std::vector<std::string>& arguments,
                                const std::vector<TerminalAnswer>& answers = {});
