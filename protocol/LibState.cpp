#include "LibState.h"

#include "Exchange.h"
#include "Routes.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace velmoralib {

int32_t sequenceNumber = 0;
int modeFlag = VELMORALIB_UDP_MODE;
SocketEntry* socketList = nullptr;
uint8_t frameBuffer[VELMORALIB_FRAME_SIZE];
alignas(8) uint8_t resultBuffer[VELMORALIB_RESULT_SIZE];
bool valueDelivered = true;
bool textWhole = true;
int heard = VELMORALIB_HEARD_NOTHING;
VelmoraLibCounters counters{};
FrameOrigin receivedFrom;

namespace {

// The range of the classic rand(), which devices have always seen.
constexpr int32_t kMaxSequenceNumber = 32767;

uint32_t lastSerial = 0;

void WriteToStderr(const char* text) { std::fprintf(stderr, "VelmoraLib: %s\n", text); }

VelmoraLibErrorHandler errorHandler = WriteToStderr;
VelmoraLibErrorHandler fatalErrorHandler = nullptr;

}  // namespace

void NoteHeard(int what)
{
    if (what > heard)
        heard = what;
}

SocketEntry* NewSocketEntry() { return static_cast<SocketEntry*>(std::calloc(1, sizeof(SocketEntry))); }

void InsertSocketEntry(SocketEntry* entry)
{
    entry->serial = ++lastSerial;
    entry->prev = nullptr;
    entry->next = socketList;
    if (socketList)
        socketList->prev = entry;
    socketList = entry;
}

SocketEntry* FindSocketEntry(uint32_t serial)
{
    SocketEntry* entry = socketList;
    while (entry && entry->serial != serial)
        entry = entry->next;
    return entry;
}

void DropSocketEntry(SocketEntry* entry)
{
    close(entry->socket);
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        socketList = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    std::free(entry);
}

void CloseAllSockets()
{
    while (socketList)
        DropSocketEntry(socketList);
}

void ReportError(const char* text) { errorHandler(text); }

void FatalError(const char* text) { (fatalErrorHandler ? fatalErrorHandler : errorHandler)(text); }

}  // namespace velmoralib

using namespace velmoralib;

void VelmoraLib_SetErrorHandler(VelmoraLibErrorHandler handler) { errorHandler = handler ? handler : WriteToStderr; }

void VelmoraLib_SetFatalErrorHandler(VelmoraLibErrorHandler handler) { fatalErrorHandler = handler; }

void VelmoraLib_Init()
{
    // Fixed for the whole run, but drawn afresh for each run, so that the answers meant
    // for another run (or another copy of the program on the LAN) do not match ours.
    std::mt19937 generator{std::random_device{}()};
    sequenceNumber = std::uniform_int_distribution<int32_t>(0, kMaxSequenceNumber)(generator);
    VelmoraLib_SetMode(VELMORALIB_UDP_MODE);
}

int VelmoraLib_SetMode(int mode)
{
    if (mode == modeFlag)
        return VELMORALIB_OK;
    if (mode != VELMORALIB_UDP_MODE && mode != VELMORALIB_TCP_MODE)
        return VELMORALIB_ERR_PARAMETER;
    modeFlag = mode;
    CloseAllSockets();
    ForgetRoutes();
    DropReadAhead();
    return VELMORALIB_OK;
}

int VelmoraLib_GetMode() { return modeFlag; }

void VelmoraLib_GetCounters(VelmoraLibCounters* counted)
{
    if (counted)
        *counted = counters;
}
