#pragma once

// The pieces of one request/response exchange that the transaction and the read-ahead
// share. Library-internal.

#include "Deadline.h"
#include "VelmoraLib.h"

namespace velmoralib {

// A try ends when no answer came for this long.
constexpr int kSilenceMs = 1000;
// However much unrelated traffic arrives, or however slowly a TCP frame trickles in, a
// try or a search round ends after this.
constexpr int kWaitLimitMs = 3000;

// UDP datagrams get lost, so a request is sent up to three times; over TCP once.
int TriesPerRequest();
// What a request that SendFrame could not send returns.
int UnsentResult();
// Sends the request in the frame buffer; `answerExpected` is false for one the device does
// not answer (a reset). False in TCP mode without any connection.
bool SendFrame(bool answerExpected = true);
// Receives one response into the frame buffer: its length, 0 after `timeoutMs` without
// one, -1 for something unusable (see ReceiveUdp and ReceiveTcpFrame). A TCP frame must be
// in whole before `limit`.
int ReceiveFrame(int timeoutMs, const Deadline& limit);

// Whether this request's answer was read ahead. If so, it is copied into the frame buffer,
// `result` is what the transaction returns, and the answer is used up. Any request that was
// not read ahead drops all kept answers.
bool TakeReadAhead(int operation, DeviceId id, int attribute, int length, int* result);
void DropReadAhead();

}  // namespace velmoralib
