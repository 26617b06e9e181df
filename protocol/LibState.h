#pragma once

// The library's global state, shared by its own source files only.

#include <cstdint>
#include <netinet/in.h>

#include "VelmoraLib.h"

struct SocketEntry
{
    SocketEntry* prev;
    SocketEntry* next;
    int socket;
    sockaddr_in local;
    sockaddr_in remote;
};

namespace velmoralib {

extern int32_t sequenceNumber;
extern int modeFlag;
extern SocketEntry* socketList;  // newest first

// Requests are built in, and responses received into, this one buffer.
extern uint8_t frameBuffer[VELMORALIB_FRAME_SIZE];
// Texts, addresses, lists and search results handed out to callers live here.
extern uint8_t resultBuffer[VELMORALIB_RESULT_SIZE];
extern bool valueDelivered;

// Zero-filled, or null when memory runs out.
SocketEntry* NewSocketEntry();
void InsertSocketEntry(SocketEntry* entry);
// Closes the entry's socket, unlinks it from the list and releases it.
void DropSocketEntry(SocketEntry* entry);
void CloseAllSockets();

void ReportError(const char* text);
[[noreturn]] void FatalError(const char* text);

}  // namespace velmoralib
