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
// with a payload of another length than the attribute's; the getter then returns 0 but
// leaves its output untouched, and this tells the caller so.
bool VelmoraLib_ValueDelivered();

// How many bytes of text the last successful text get (model, name) delivered before its
// last NUL: more than the text's strlen when the device holds a NUL inside the text.
int VelmoraLib_TextLength();

// Fatal socket failures and the non-fatal boxes of VelmoraLib_Connect go through this
// handler; the GUI installs one that shows a message box. The default writes to stderr.
// After a fatal error the library ends the process with exit code 1 itself.
using VelmoraLibErrorHandler = void (*)(const char* text);
void VelmoraLib_SetErrorHandler(VelmoraLibErrorHandler handler);

// Transport and transaction.
// Waits up to 10 s for the connection.
int VelmoraLib_Connect(const uint8_t* address, int port);
// One address of VelmoraLib_ConnectAll: where, how long its attempt may take, and what
// came of it: 0; -5 when it refused or did not answer in time; -3 when no socket or memory
// could be had (reported once a call).
struct VelmoraLibConnectTarget
{
    ConnectionEntry where;
    int timeoutMs;
    int result;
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
int VelmoraLib_Transact(int operation, DeviceId id, int attribute, int length, const void* payload);
int VelmoraLib_Search(SearchResult** result);
// Reads model, name, IP and MAC address of every device given, with the requests of up to
// 32 devices outstanding at once; each device's reads in that order, each with the tries and
// time-outs of one transaction, and none after one that failed. The answers are kept for the
// gets that follow, each used once, which return just what they would have returned from the
// network; any other request, a search or a change of mode drops them.
int VelmoraLib_ReadAheadIdentities(const DeviceId* ids, int count);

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
