#pragma once

// What the velmora tests share: simulated converters over loopback TCP with a log of every
// request they receive, and velmora run against them as a separate program.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "NetLab.h"
#include "VelmoraProcess.h"

class CliTest : public testing::Test
{
protected:
    // Starts velmora-sim with these arguments, each device on a TCP port of its own.
    void StartSimulator(std::vector<std::string> arguments);

    // "--tcp 127.0.0.1:PORT" for each device.
    std::vector<std::string> Tcp(const std::vector<uint32_t>& ids) const;

    // velmora with these arguments, reaching the devices `ids` over TCP.
    VelmoraRun Run(const std::vector<uint32_t>& ids, std::vector<std::string> arguments,
                   const std::map<std::string, std::string>& environment = {},
                   const std::function<void(pid_t)>& whileRunning = {});

    // The requests received so far, as "id=ID op=OP attr=ATTR hex=HEX", optionally only
    // those of one operation (1 verify password, 2 get, 3 set, 4 search).
    std::vector<std::string> Requests(int operation = 0) const;

    // What the device holds now for an attribute, as lower-case hex.
    std::string Stored(uint32_t id, int attribute) const;
    // Waits up to two seconds for the state line "id=ID WHAT=" to read `value`.
    bool AwaitState(uint32_t id, const std::string& what, const std::string& value) const;

    // A file in the test's HOME with these contents; returns its path.
    static std::string WriteTextFile(const std::string& name, const std::string& text);

    NetLab lab;
    NetLab::Simulator* sim = nullptr;
    ErrorStream errorStream = ErrorStream::Captured;  // of the runs of Run
    std::string requestLog;
};

// Waits up to ten seconds for the first write request to device `id` in the request log.
bool AwaitFirstWrite(const std::function<std::vector<std::string>()>& writes, uint32_t id);

// The JSON document of a run's standard output; a test failure (and an empty object) when
// it is not one.
nlohmann::json ParseOutput(const VelmoraRun& run);
