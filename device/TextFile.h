#pragma once

// Files named on the command line are read with a bound, whatever a person names: a
// profile, a password file, or a directory, /dev/zero or a pipe instead.

#include <chrono>
#include <optional>
#include <string>

struct FilePrefix
{
    std::string bytes;  // at most the limit asked for
    bool complete;      // whether that was the whole file
};

// How long a file that is not a regular one (a pipe, a FIFO, a terminal) may stay silent:
// a FIFO that nothing writes into would otherwise be waited for forever.
constexpr std::chrono::milliseconds kSilentFileLimit{5000};

// The first `limit` bytes of a file; nullopt, with the reason in `problem` (the system's, or
// that nothing came within `silence`), when it cannot be opened or read.
std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit, std::string& problem,
                                         std::chrono::milliseconds silence = kSilentFileLimit);

// The same for standard input, which is waited for as long as its writer takes: the person
// chose the program that feeds it.
std::optional<FilePrefix> ReadStandardInputPrefix(size_t limit, std::string& problem);

// Puts `bytes` in place of the file at `path`: they go to a new file beside it, which is
// synced and then renamed over the old one, so that the old file stays whole when anything
// fails (a full disk, a folder that cannot be written). A symbolic link or anything else
// that is not a regular file at `path` is refused, not followed. False with the reason in
// `problem`: the system's text, or one of kReplacedIsALink and kReplacedIsNotAFile.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& problem);

extern const char* const kReplacedIsALink;
extern const char* const kReplacedIsNotAFile;
