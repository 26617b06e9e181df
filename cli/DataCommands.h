#pragma once

// The commands that carry a converter's serial bytes: a terminal on standard input and
// output, the loopback link test, and a pseudo-terminal for other programs.

#include <optional>
#include <ostream>
#include <string>

#include "Commands.h"

struct DataArguments
{
    // The path chosen by hand instead of from the device's settings.
    std::string mode;  // a working mode's name
    std::string peer;  // ADDR:PORT of the device's side
    std::optional<int> localPort;
    int waitMs = 10000;  // for the connection, or for the device to connect
    // terminal
    bool hex = false;
    int lingerMs = 1000;  // after the end of standard input, for what is still on its way
    // link-test
    size_t bytes = 0;
    std::string serialPort;
    int probes = 100;
    // tty
    std::string link;
    bool followLineSettings = false;
};

int RunTerminal(const CommandOptions& options, const std::string& id, const DataArguments& arguments);
int RunLinkTest(const CommandOptions& options, const std::string& id, const DataArguments& arguments,
                std::ostream& out);
int RunTty(const CommandOptions& options, const std::string& id, const DataArguments& arguments);
