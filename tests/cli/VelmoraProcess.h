#pragma once

// Runs the velmora program as a separate process, as a shell script would: standard input
// from a pipe (so never a terminal), standard output and error captured.

#include <map>
#include <string>
#include <vector>

struct VelmoraRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
    bool terminalEchoes = false;  // after a run on a terminal: whether it echoes typing again
};

// Waits for the program to end. `environment` entries are added to (or replace) the
// test's own; `input` is written to its standard input, which is then closed.
VelmoraRun RunVelmora(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}, const std::string& input = "");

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
