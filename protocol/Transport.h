#pragma once

// The sockets under the protocol: one broadcast UDP socket per local interface address,
// or one TCP connection per device reached by address. All of them live in the
// library's socket list and every operation walks it, newest first.

#include <cstdint>

#include "Deadline.h"
#include "LibState.h"

namespace velmoralib {

// One socket per broadcast interface. False after a fatal error (reported), with none open.
bool OpenUdpSockets();
// Broadcasts through the one interface socket.
void SendUdp(SocketEntry* entry, const uint8_t* data, int length);
void SendToAllUdp(const uint8_t* data, int length);
// Reads one datagram into `buffer`, and notes its sender in receivedFrom. Returns its real length, which exceeds `size` when
// it was cut off; 0 when no datagram came within the time-out (or there is no socket);
// -1 when readable sockets yielded nothing usable (an empty datagram, a failed read).
int ReceiveUdp(int timeoutMs, uint8_t* buffer, int size);

// Returns n, fewer than n when a wait of `waitMs` ran out or `limit` passed, kPeerClosed,
// or kReadFailed when a read or the wait failed (errno tells why).
constexpr int kPeerClosed = -1;
constexpr int kReadFailed = -2;
int ReceiveExact(int socket, uint8_t* buffer, int n, int waitMs, const Deadline& limit);
// Reads one whole response frame from the first readable connection, and notes which in
// receivedFrom; the frame must be
// in before `limit` (the caller's whole wait, so that a trickling peer cannot stretch it).
// Connections that fail the read, or announce more payload than the frame buffer holds,
// are dropped, and how they failed is noted as heard.
// Returns the frame's length; 0 when no connection became readable within the time-out
// (or there is none); -1 when the readable ones all failed, so that the caller goes on
// waiting for the others rather than taking their failure for silence.
int ReceiveTcpFrame(int timeoutMs, uint8_t* buffer, const Deadline& limit);
// Drops the connections among `entries` whose peer has closed (a device that restarted),
// which a send would not tell; returns how many are left, moved to the front.
int KeepOpenConnections(SocketEntry** entries, int count);
// Sends on the one connection, noting whether an answer is due on it; false, after dropping
// it, when that fails.
bool SendTcp(SocketEntry* entry, const uint8_t* data, int length, bool answerDue);
// Sends on every connection, dropping those that fail. 0 when there is none, else 1.
int SendToAllTcp(const uint8_t* data, int length, bool answerDue);
// Whether a connection still owes the answer to a request sent on it.
bool AnswerDueOnAnyConnection();

}  // namespace velmoralib
