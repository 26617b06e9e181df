#pragma once

// What `velmora` returns to the shell. Documented in docs/cli.md and velmora.1.
enum ExitCode
{
    kExitOk = 0,
    kExitDeviceError = 1,    // a device refused or failed a request; apply: any device failed; a target not
                             // reached or a search list that was full
    kExitUsage = 2,          // bad command line, key, value, profile or file
    kExitNotFound = 3,       // no such device, nothing answered, a time-out, no connection
    kExitPasswordError = 4,  // the device password is missing, wrong, or asked for by the device
    kExitNotVerified = 5,    // everything was written, but a device did not come back or holds other values
    kExitStopped = 128,      // + the signal (SIGINT, SIGTERM, SIGHUP) that stopped set, apply or assign
    kExitInterrupted = 130,  // what a command returns when it stopped; main gives the signal's own code
    kExitDeclined = 130,     // the person answered no to a confirmation: stopped by them, as by Ctrl-C
};
