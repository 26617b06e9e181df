// Faults that tests switch on from the command line (--fault FAULT).
#pragma once

#include "Wire.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind
{
    kSilent,         // silent:ID:WHAT       no answer; the request is not carried out
    kWrongSequence,  // wrong-seq:ID:WHAT    answers with another sequence number
    kStatus,         // status:ID:WHAT:CODE  answers with that status; the request is not carried out
    kBadLength,      // bad-length:ID:WHAT   a get's payload one byte short
    kTwice,          // twice:ID             every answer sent twice
    kDelay,          // delay:ID:MS          answers MS ms late
    kOvercount,      // overcount:ID:ATTR[:COUNT]  server or connection list counts more than it holds
    kFlood,          // flood:MS             unrelated frames to the requester for MS ms
    kTcpStall,       // tcp-stall:ID         only 10 header bytes of the answer over TCP, then nothing
    kFrameTooLong,   // frame-too-long:ID:WHAT  a get answered with more than 1485 payload bytes
    kRaw,            // raw:ID:ATTR:HEX      a get of ATTR answered with the bytes HEX, whatever is stored
    kLengthField,    // length-field:ID:WHAT:N  the answer's length field says N, whatever payload follows
    kWrongId,        // wrong-id:ID:WHAT     answers as the device ID + 1
    kTcpReset,       // tcp-reset:ID:WHAT    over TCP, resets the connection instead of answering
    kReboot,         // reboot:ID:MS         after a reset, nothing is answered for MS ms
    kResetDrops,     // reset-drops:ID       a reset closes the device's TCP connections
    kLostAnswer,     // lost-answer:ID:WHAT  the request is carried out, the answer never leaves
    kNotKept,        // not-kept:ID:WHAT     a set is answered as done, the value is not stored
};

struct Fault
{
    enum class Target
    {
        kAll,
        kSearch,
        kAttribute,
        kSetOfAttribute,  // WHAT given as set-N: only a set of attribute N, gets answered as usual
    };
    FaultKind kind = FaultKind::kSilent;
    std::optional<std::uint32_t> deviceId;  // none: every device
    Target target = Target::kAll;
    std::uint8_t attribute = 0;
    std::optional<std::uint32_t> value;  // status code, milliseconds or announced count
    Bytes bytes;                         // raw: the payload to answer with
    // Given as after-reset:FAULT: in force only once the device has restarted, so that a
    // device can be read and written as usual and fail when it is read back.
    bool afterRestart = false;

    bool Covers(std::uint32_t device, const Request& request) const;
};

std::optional<Fault> ParseFault(const std::string& text, std::string& error);

class FaultSet
{
public:
    void Add(const Fault& fault) { faults.push_back(fault); }
    // Tells whether a device has restarted since the simulator began (for after-reset faults).
    void SetRestarted(std::function<bool(std::uint32_t device)> check) { restarted = std::move(check); }
    const Fault* Find(FaultKind kind, std::uint32_t device, const Request& request) const;
    // The device IDs the faults name, so that a typo can be refused.
    std::vector<std::uint32_t> NamedDevices() const;

private:
    std::vector<Fault> faults;
    std::function<bool(std::uint32_t device)> restarted;
};

}  // namespace sim
