#pragma once

// The library's global state, shared by its own source files only.

#include <cstdint>
#include <netinet/in.h>

#include "VelmoraLib.h"

// A request sent on a connection whose answer has not been read yet.
struct OwedAnswer
{
    uint8_t operation;
    uint8_t attribute;
    DeviceId id;
};

// More requests in flight on one connection than a device's read ahead sends at once.
constexpr int kMaxOwedAnswers = 64;

struct SocketEntry
{
    SocketEntry* prev;
    SocketEntry* next;
    int socket;
    sockaddr_in local;
    sockaddr_in remote;
    // Unique for the run: a dropped entry's memory may come back for the next socket, and
    // what was learnt about the old socket must not pass to the new one.
    uint32_t serial;
    // The requests sent on this connection whose answers have not been read, so that a wait
    // polls only the connections an awaited answer can come on. Past kMaxOwedAnswers (many
    // requests never answered) the connection is waited on always.
    OwedAnswer owed[kMaxOwedAnswers];
    int owedCount;
    bool owedOverflow;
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
extern bool textWhole;
// What the current request heard instead of its answer (a VelmoraLibHeard).
extern int heard;
extern VelmoraLibCounters counters;

// Where a received frame came from: the socket it was read from, and the sender (over TCP
// the connection's peer).
struct FrameOrigin
{
    uint32_t socket = 0;
    sockaddr_in peer{};
};
extern FrameOrigin receivedFrom;

// Zero-filled, or null when memory runs out.
SocketEntry* NewSocketEntry();
// Links the entry in, newest first, and gives it its serial.
void InsertSocketEntry(SocketEntry* entry);
// The open socket with this serial, or null.
SocketEntry* FindSocketEntry(uint32_t serial);
// Closes the entry's socket, unlinks it from the list and releases it.
void DropSocketEntry(SocketEntry* entry);
void CloseAllSockets();

// Keeps `what` when it tells more than what was heard so far.
void NoteHeard(int what);

void ReportError(const char* text);
// A failure after which the broadcast sockets cannot be used; the caller returns
// VELMORALIB_ERR_SOCKET.
void FatalError(const char* text);

}  // namespace velmoralib
