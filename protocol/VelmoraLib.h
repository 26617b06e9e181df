#pragma once

// VelmoraLib: the converters' request/response protocol over UDP broadcast or TCP.
// Plain functions over global state, GUI thread only, not re-entrant. Every function
// returns one of the result codes below and never throws. Pointers handed out by the
// getters point into one shared result buffer and stay valid until the next call.

#include <cstdint>

using DeviceId = uint32_t;

enum VelmoraLibResult
{
    VELMORALIB_OK = 0,
    VELMORALIB_ERR_TIMEOUT = -1,
    VELMORALIB_ERR_PASSWORD_REQUIRED = -2,
    VELMORALIB_ERR_EXECUTE_FAILED = -3,
    VELMORALIB_ERR_PARAMETER = -4,
    VELMORALIB_ERR_CONNECTION = -5,
    VELMORALIB_ERR_SOCKET = -6,     // the broadcast sockets could not be opened (see the fatal error handler)
    VELMORALIB_ERR_ABANDONED = -7,  // given up from a wait handler (VelmoraLib_Abandon)
};

enum VelmoraLibMode
{
    VELMORALIB_UDP_MODE = 0,
    VELMORALIB_TCP_MODE = 1,
};

constexpr int VELMORALIB_FRAME_SIZE = 1500;
constexpr int VELMORALIB_RESULT_SIZE = 2048;
constexpr int VELMORALIB_MAX_PAYLOAD = 1486;
constexpr int VELMORALIB_PORT_UDP = 1983;
constexpr int VELMORALIB_PORT_TCP_DEFAULT = 1982;

enum VelmoraLibOperation
{
    VELMORALIB_OP_VERIFY_PASSWORD = 1,
    VELMORALIB_OP_GET = 2,
    VELMORALIB_OP_SET = 3,
    VELMORALIB_OP_SEARCH = 4,
};

enum VelmoraLibStatus
{
    VELMORALIB_STATUS_SUCCESS = 1,
    VELMORALIB_STATUS_FAILED = 2,
    VELMORALIB_STATUS_PASSWORD_REQUIRED = 3,
};

// The search keeps at most this many IDs (what the result buffer holds behind the count)
// and lists at most VELMORALIB_MAX_LISTED_IDS of them in a request (what the payload holds).
constexpr int VELMORALIB_MAX_SEARCH_IDS = 511;
constexpr int VELMORALIB_MAX_LISTED_IDS = VELMORALIB_MAX_PAYLOAD / 4;

struct SearchResult
{
    uint32_t count;
    DeviceId ids[VELMORALIB_MAX_SEARCH_IDS];
};

struct ServerEntry
{
    char name[128];  // UTF-8, NUL-padded
    uint16_t port;   // host order
} __attribute__((packed));

struct ServerList
{
    uint32_t count;
    ServerEntry entries[1];  // count entries, 130 bytes apart
} __attribute__((packed));

struct UdpSettings
{
    uint16_t localPort;
    uint16_t remotePort;
    uint8_t address[4];  // network order
};

struct ConnectionEntry
{
    uint8_t address[4];  // network order
    uint16_t port;       // host order
} __attribute__((packed));

struct ConnectionList
{
    uint32_t count;
    ConnectionEntry entries[1];
} __attribute__((packed));

// Start-up and mode.
void VelmoraLib_Init();
int VelmoraLib_SetMode(int mode);
int VelmoraLib_GetMode();

// How many devices answered the last search beyond the VELMORALIB_MAX_SEARCH_IDS kept.
uint32_t VelmoraLib_SearchOverflow();
// Whether yet more answered than VelmoraLib_SearchOverflow counts: only so many are told
// apart, and the count is then a lower bound.
bool VelmoraLib_SearchOverflowCapped();

// Requests to a device go only where its ID has answered (its TCP connection, or by broadcast
// through the interface its answer came in on) once the library has heard it; the first
// request to an ID not heard from yet, and every search, go everywhere. A search starts
// over, and so does a change of mode.
// How many different senders (device addresses and ports) have answered as this ID since
// then: 0 for none, more than 1 when devices share the ID, whose answers can then not be
// told apart.
int VelmoraLib_AnsweringPeers(DeviceId id);

// What the library has done since it started, for tests and benchmarks.
struct VelmoraLibCounters
{
    uint64_t framesSent;   // datagrams and TCP writes, one per socket a frame went out on
    uint64_t silentWaits;  // waits for answers that ended in silence or at their limit
};
void VelmoraLib_GetCounters(VelmoraLibCounters* counters);

// Whether the last successful get delivered its value. A device may answer status 1
// with a payload of another length than the attribute's, or a server list whose count
// disagrees with the entries behind it; the getter then returns 0 but leaves its output
// untouched, and this tells the caller so.
bool VelmoraLib_ValueDelivered();

// Whether the text the last successful get of a text (model, name) returned is the device's
// whole value. A device may hold a NUL inside a text ("AB", NUL, "CD"); the copy handed out
// ends at that NUL, so that writing it back would cut the value. NULs at the end are padding
// and leave the text whole.
bool VelmoraLib_TextWhole();

// What the last request heard instead of its answer, when it ended without one: the most
// telling kind when it heard several (the highest value). VELMORALIB_HEARD_NOTHING, which
// is silence, after a request that got its answer; every request and search starts over.
enum VelmoraLibHeard
{
    VELMORALIB_HEARD_NOTHING = 0,
    VELMORALIB_HEARD_OTHER_REQUEST = 1,   // an answer to another operation or attribute of the device
    VELMORALIB_HEARD_OTHER_SEQUENCE = 2,  // an answer with another sequence number
    VELMORALIB_HEARD_OTHER_ID = 3,        // this request's answer, from another device ID
    VELMORALIB_HEARD_MALFORMED = 4,       // an answer whose size disagrees with its length field
    VELMORALIB_HEARD_INCOMPLETE = 5,      // TCP: part of a frame, the rest never came in time
    VELMORALIB_HEARD_CLOSED = 6,          // TCP: the device closed the connection
    VELMORALIB_HEARD_RESET = 7,           // TCP: the device reset the connection
};
int VelmoraLib_LastHeard();

// The non-fatal boxes of VelmoraLib_Connect go through this handler; the GUI installs one
// that shows a message box. The default writes to stderr.
using VelmoraLibErrorHandler = void (*)(const char* text);
void VelmoraLib_SetErrorHandler(VelmoraLibErrorHandler handler);
// A failure to open the broadcast sockets ("Bind socket failed!", "Can not create socket!",
// "malloc() failed, not enough memory!", "getaddrinfo() failed!") goes through this handler,
// and the call returns VELMORALIB_ERR_SOCKET; the next request tries again. The library never
// ends the process: the window ends itself after its message box, velmora reports the
// failure. Null (the default) passes it to the error handler.
void VelmoraLib_SetFatalErrorHandler(VelmoraLibErrorHandler handler);

// Transport and transaction.
// Waits up to 10 s for the connection. After -5, VelmoraLib_ConnectError tells why.
int VelmoraLib_Connect(const uint8_t* address, int port);
// The system's error number of the last VelmoraLib_Connect that failed with -5.
int VelmoraLib_ConnectError();
// One address of VelmoraLib_ConnectAll: where, how long its attempt may take, and what
// came of it: 0; -5 when it refused or did not answer in time; -3 when no socket or memory
// could be had (reported once a call). With -5, `error` is the system's error number of the
// failure (ECONNREFUSED, EHOSTUNREACH...; ETIMEDOUT when the time ran out).
struct VelmoraLibConnectTarget
{
    ConnectionEntry where;
    int timeoutMs;
    int result;
    int error;
};
// Connects to every target, with at most VELMORALIB_CONNECTS_IN_FLIGHT attempts under way
// at once, each given up its own time-out after it started. Every connection made joins
// the list as one of VelmoraLib_Connect's would. `progress`, when given, is called with
// `context` at least every 50 ms while attempts are under way, with how many targets have
// their result so far; when it returns false, no attempt starts any more and those under
// way are given up: the targets left get -1. Returns -4 for a missing pointer, a negative
// count or a time-out below 1 ms (nothing tried), else 0.
constexpr int VELMORALIB_CONNECTS_IN_FLIGHT = 256;
using VelmoraLibConnectProgress = bool (*)(void* context, int finished, int count);
int VelmoraLib_ConnectAll(VelmoraLibConnectTarget* targets, int count, VelmoraLibConnectProgress progress = nullptr,
                          void* context = nullptr);

// While a handler is set, every wait of the library (for the network, or a serial line)
// calls it with `context` at least every 50 ms: a window keeps itself painted there. The
// handler must not call the library. Null removes it.
using VelmoraLibWait = void (*)(void* context);
void VelmoraLib_SetWaitHandler(VelmoraLibWait wait, void* context);
// The one call a wait handler may make: the request, search, read-ahead or connection
// attempts under way stop waiting and send nothing more. A request or search then returns
// VELMORALIB_ERR_ABANDONED, and a read-ahead keeps that as the answer of every read not
// answered yet. Answers that come later are ignored like any stale answer. The next call
// starts afresh.
void VelmoraLib_Abandon();
int VelmoraLib_Transact(int operation, DeviceId id, int attribute, int length, const void* payload);
int VelmoraLib_Search(SearchResult** result);
// Reads model, name, IP and MAC address of every device given, with the requests of up to
// 32 devices outstanding at once; each device's reads in that order, each with the tries and
// time-outs of one transaction, and none after one that failed. The answers are kept for the
// gets that follow, each used once, which return just what they would have returned from the
// network; any other request, a search or a change of mode drops them.
int VelmoraLib_ReadAheadIdentities(const DeviceId* ids, int count);
// Reads these attributes of one device with all their requests outstanding at once (at most
// 32 at a time), each with the tries and time-outs of one transaction, kept as those above
// for the gets that follow. An attribute given twice is asked once and its answer kept for
// two gets.
int VelmoraLib_ReadAheadAttributes(DeviceId id, const int* attributes, int count);

// Waiting for restarted devices. Asks each ID once for its power-up time, as any request
// would go, and waits up to `waitMs` for the answers of all of them (the whole time unless
// all answered): answered[i] becomes 1
// for each ID that answered (with any status), and upSeconds[i] (when given) its power-up
// time in seconds if the answer carried it. In TCP mode, `at` (when given) tells where each
// ID is awaited: it is asked only over an open connection to at[i], and not at all without
// one. Returns -4 for a missing pointer or a negative count or wait, VELMORALIB_ERR_SOCKET
// without broadcast sockets, else 0.
int VelmoraLib_ProbeDevices(const DeviceId* ids, int count, int waitMs, uint8_t* answered, uint32_t* upSeconds,
                            const ConnectionEntry* at = nullptr);
// In TCP mode, where `id` last answered: the remote address and port of that connection,
// still open. -4 when there is none.
int VelmoraLib_TcpPeerOf(DeviceId id, ConnectionEntry* where);
// In TCP mode, whether a connection to `where` is open; one its peer closed is dropped.
bool VelmoraLib_IsConnected(const ConnectionEntry* where);
// Whether this host has a route to the IPv4 address; nothing is sent.
bool VelmoraLib_IsRoutable(const uint8_t* address);

// Attribute catalogue.
int VelmoraLib_VerifyPassword(DeviceId id, const char* password);
int VelmoraLib_ResetDevice(DeviceId id);
int VelmoraLib_FactoryDefault(DeviceId id);
int VelmoraLib_GetPowerUpTime(DeviceId id, uint32_t* seconds);
int VelmoraLib_GetFirmwareVersion(DeviceId id, uint32_t* version);
int VelmoraLib_GetSerialBytesSent(DeviceId id, uint32_t* count);
int VelmoraLib_GetSerialBytesReceived(DeviceId id, uint32_t* count);
int VelmoraLib_GetModel(DeviceId id, const char** text);
int VelmoraLib_GetName(DeviceId id, const char** text);
int VelmoraLib_SetName(DeviceId id, const char* text);
int VelmoraLib_SetPassword(DeviceId id, const char* text);
int VelmoraLib_GetPasswordEnabled(DeviceId id, int* value);
int VelmoraLib_SetPasswordEnabled(DeviceId id, unsigned int value);
int VelmoraLib_GetDhcp(DeviceId id, int* value);
int VelmoraLib_SetDhcp(DeviceId id, unsigned int value);
int VelmoraLib_GetWorkingMode(DeviceId id, int* value);
int VelmoraLib_SetWorkingMode(DeviceId id, unsigned int value);
int VelmoraLib_GetBaudRate(DeviceId id, int* value);
int VelmoraLib_SetBaudRate(DeviceId id, unsigned int value);
int VelmoraLib_GetDataBits(DeviceId id, int* value);
int VelmoraLib_SetDataBits(DeviceId id, unsigned int value);
int VelmoraLib_GetStopBits(DeviceId id, int* value);
int VelmoraLib_SetStopBits(DeviceId id, unsigned int value);
int VelmoraLib_GetParity(DeviceId id, int* value);
int VelmoraLib_SetParity(DeviceId id, unsigned int value);
int VelmoraLib_GetFlowControl(DeviceId id, int* value);
int VelmoraLib_SetFlowControl(DeviceId id, unsigned int value);
int VelmoraLib_GetMacAddress(DeviceId id, const uint8_t** mac);
int VelmoraLib_SetMacAddress(DeviceId id, const uint8_t* mac);
int VelmoraLib_GetIpAddress(DeviceId id, const uint8_t** address);
int VelmoraLib_SetIpAddress(DeviceId id, const uint8_t* address);
int VelmoraLib_GetNetMask(DeviceId id, const uint8_t** address);
int VelmoraLib_SetNetMask(DeviceId id, const uint8_t* address);
int VelmoraLib_GetGateway(DeviceId id, const uint8_t** address);
int VelmoraLib_SetGateway(DeviceId id, const uint8_t* address);
int VelmoraLib_GetDns(DeviceId id, const uint8_t** address);
int VelmoraLib_SetDns(DeviceId id, const uint8_t* address);
int VelmoraLib_GetListenPort(DeviceId id, int* port);
int VelmoraLib_SetListenPort(DeviceId id, unsigned int port);
int VelmoraLib_GetServerList(DeviceId id, const ServerList** list);
int VelmoraLib_SetServerList(DeviceId id, const ServerList* list);
int VelmoraLib_GetUdpSettings(DeviceId id, UdpSettings* settings, unsigned int which);
int VelmoraLib_SetUdpSettings(DeviceId id, UdpSettings settings, unsigned int which);
int VelmoraLib_GetConnections(DeviceId id, const ConnectionList** list);
int VelmoraLib_GetFrameSplit(DeviceId id, uint16_t* maxInterval, uint16_t* maxLength);
int VelmoraLib_SetFrameSplit(DeviceId id, uint16_t maxInterval, uint16_t maxLength);
