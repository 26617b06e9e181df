#pragma once

// Everything `velmora` says to people goes to standard error; standard output carries only
// the command's result (a table, or one JSON document with --json).

#include <optional>
#include <string>
#include <wx/string.h>

#include "Result.h"

// With --verbose, the steps of the operations on devices are said too (SayStep).
void SetVerbose(bool verbose);
bool Verbose();
void SayError(const std::string& text);
void SayInfo(const std::string& text);
// A step of an operation on a device, said only with --verbose.
void SayStep(const std::string& text);

// While one lives, every line said on standard error names this device first, unless it
// already does: in a run over many devices each line tells whose it is.
class DeviceLines
{
public:
    explicit DeviceLines(const std::string& device);
    ~DeviceLines();
    DeviceLines(const DeviceLines&) = delete;
    DeviceLines& operator=(const DeviceLines&) = delete;
};

// While one lives, the lines said are held and written together when it ends: lines said one
// after the other at the end of a batch (one for each device) then cost one system call.
class LinesTogether
{
public:
    LinesTogether();
    ~LinesTogether();
    LinesTogether(const LinesTogether&) = delete;
    LinesTogether& operator=(const LinesTogether&) = delete;
};

// The exit code of a result: a time-out or lost connection means the device is gone,
// "password required" that it wants its password, a refused value a usage error, anything
// else that the device refused or failed the request.
int ExitCodeOf(const Result& result);
// The last error message of the run, whatever said it.
std::string LastErrorSaid();

bool StdinIsTerminal();
bool StderrIsTerminal();
// Asks on the terminal; true only for an answer starting with y or Y.
bool Confirm(const std::string& question);
// Reads one line from the terminal without echo. A signal that would end the program ends
// the prompt instead (nullopt); the terminal echoes again before the signal takes effect.
std::optional<std::string> PromptHidden(const std::string& prompt);
