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
