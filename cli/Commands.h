#pragma once

// The commands of `velmora`, one function each. They print their result on `out` (a table,
// or one JSON document with --json), say everything else on standard error, and return the
// exit code.

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Verify.h"

struct CommandOptions
{
    bool json = false;
    bool verbose = false;
    std::vector<std::string> tcp;  // ADDRESSES[:PORT] of the TCP connections; none: broadcast
    std::optional<int> connectTimeoutMs;
    std::string passwordFile;
    std::string newPasswordFile;
    bool yes = false;
    bool noReset = false;
    bool noVerify = false;
    double verifyTimeoutSeconds = kDefaultVerifyTimeoutMs / 1000.0;  // how long restarted devices are waited for
    bool allowProtectionOff = false;  // apply: a profile may switch password protection off
};

// One JSON document on `out`; bytes that are not UTF-8 show as U+FFFD.
void PrintDocument(std::ostream& out, const nlohmann::json& document);
// What came of the targets given with --tcp, as every document of a command that reaches
// devices has it: {"unreachable": [{"target", "error"}], "silent": addresses of blocks and
// ranges where nothing listens}.
nlohmann::json ReachJson();

int RunSearch(const CommandOptions& options, std::ostream& out);
int RunShow(const CommandOptions& options, const std::string& id, std::ostream& out);
// With `dryRun`, reads, merges and checks, reports the changes and writes nothing.
int RunSet(const CommandOptions& options, const std::string& id, const std::vector<std::string>& assignments,
           bool dryRun, std::ostream& out);
// The plain reset, or the return to factory settings followed by a reset.
int RunReset(const CommandOptions& options, const std::string& id, bool factoryDefault, std::ostream& out);
// Password protection goes into the profile only with `includePasswordProtection`.
int RunExport(const CommandOptions& options, const std::string& id, bool includeIp, bool includePasswordProtection,
              std::ostream& out);
int RunApply(const CommandOptions& options, const std::string& profileFile, const std::vector<std::string>& ids,
             bool all, bool dryRun, std::ostream& out);
// What `assign` was given: the addresses as typed, and the devices by ID or every one whose
// address another device shares.
struct AssignArguments
{
    std::string start;
    std::string netmask;
    std::string gateway;
    std::string dns;
    std::vector<std::string> ids;
    bool duplicates = false;
    bool dryRun = false;
};
int RunAssign(const CommandOptions& options, const AssignArguments& arguments, std::ostream& out);
int RunFirmware(const CommandOptions& options, const std::string& port, const std::string& file, std::ostream& out);

// What the data commands share with the others: the device named by `idText` reached and
// its settings read (the exit code of a failure, reported), and a commit after unlocking
// (the exit code; the report gets "written", "not-written", "reset" and any "error").
class Device;
class PasswordSource;
struct DeviceSettings;
using DeviceId = uint32_t;
int ReachAndReadDevice(const CommandOptions& options, const std::string& idText, DeviceId& id,
                       DeviceSettings& settings);
int CommitDeviceSettings(Device& device, const DeviceSettings& settings, const DeviceSettings& loaded,
                         PasswordSource& passwords, nlohmann::json& report);
