#include "Console.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "ExitCodes.h"
#include "Log.h"

namespace {

// The terminal settings to restore should the program be interrupted at a hidden prompt.
termios promptSaved{};

void RestoreEchoAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &promptSaved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool verboseLog = false;
std::string lastSaid;

void PrintLogLine(const wxString& text, bool isError)
{
    if (isError)
        SayError(std::string(text.utf8_str()));
    else if (verboseLog)
        SayInfo(std::string(text.utf8_str()));
}

}  // namespace

void InstallLogSink(bool verbose)
{
    verboseLog = verbose;
    SetLogSink(PrintLogLine);
}

void SayError(const std::string& text)
{
    lastSaid = text;
    std::cerr << "velmora: " << text << std::endl;
}

void SayInfo(const std::string& text) { std::cerr << text << std::endl; }

int ExitCodeOf(const Result& result)
{
    switch (result.code)
    {
    case ResultCode::Ok: return kExitOk;
    case ResultCode::Timeout:
    case ResultCode::Connection: return kExitNotFound;
    case ResultCode::PasswordRequired: return kExitPasswordError;
    case ResultCode::Invalid: return kExitUsage;
    case ResultCode::Interrupted: return kExitInterrupted;
    case ResultCode::ExecuteFailed:
    case ResultCode::Parameter:
    case ResultCode::Unknown: break;
    }
    return kExitDeviceError;
}

int DeviceFailureCode() { return ExitCodeOf(LastDeviceFailure()); }

std::string LastFailure() { return std::string(LastDeviceFailure().message.utf8_str()); }

std::string Joined(const std::vector<std::string>& keys)
{
    std::string joined;
    for (const std::string& key : keys)
        joined += (joined.empty() ? "" : ", ") + key;
    return joined.empty() ? "-" : joined;
}

std::string Printable(const std::string& text)
{
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080..U+009F, in UTF-8 the byte 0xC2 and a byte 0x80..0x9F.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (byte < 0x20 || byte == 0x7F || c1)
        {
            shown.push_back('?');
            i += c1;
        }
        else
            shown.push_back(text[i]);
    }
    return shown;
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
    // Echo goes off before the prompt shows, so that nothing typed after it is echoed.
    const bool terminal = tcgetattr(STDIN_FILENO, &promptSaved) == 0;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    if (terminal)
    {
        for (int signal : signals)
            std::signal(signal, RestoreEchoAndDie);
        termios hidden = promptSaved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    }
    std::cerr << prompt << std::flush;
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal)
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &promptSaved);
        for (int signal : signals)
            std::signal(signal, SIG_DFL);
    }
    std::cerr << std::endl;
    if (!read)
        return std::nullopt;
    return line;
}

std::string LastErrorSaid() { return lastSaid; }
