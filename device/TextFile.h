#pragma once

// Files named on the command line are read with a bound, whatever a person names: a
// profile, a password file, or a directory, /dev/zero or a pipe instead.

#include <optional>
#include <string>

struct FilePrefix
{
    std::string bytes;  // at most the limit asked for
    bool complete;      // whether that was the whole file
};

// The first `limit` bytes of a file; nullopt, with the system's reason in `problem`, when
// it cannot be opened or read.
std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit, std::string& problem);

// Puts `bytes` in place of the file at `path`: they go to a new file beside it, which is
// synced and then renamed over the old one, so that the old file stays whole when anything
// fails (a full disk, a folder that cannot be written). A symbolic link or anything else
// that is not a regular file at `path` is refused, not followed. False with the reason in
// `problem`: the system's text, or one of kReplacedIsALink and kReplacedIsNotAFile.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& problem);

extern const char* const kReplacedIsALink;
extern const char* const kReplacedIsNotAFile;
