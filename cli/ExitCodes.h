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
    kExitInterrupted = 130,  // apply: Ctrl-C, stopped between devices (the shell's 128 + SIGINT)
    kExitDeclined = 130,     // the person answered no to a confirmation: stopped by them, as by Ctrl-C
};
