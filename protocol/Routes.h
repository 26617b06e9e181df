#pragma once

// Where each device ID has answered from, so that a request to a known device goes to the
// sockets that reach it instead of to every socket. Learnt from every answer to this run's
// requests, searches included; a search starts the table over.

#include "LibState.h"

namespace velmoralib {

// How many different senders of one ID are kept: two already make the ID ambiguous.
constexpr int kMaxPeersPerId = 4;

void ForgetRoutes();
// Notes that a frame from `origin` claimed to come from `id`.
void LearnRoute(DeviceId id, const FrameOrigin& origin);
// The open sockets through which `id` answered, at most kMaxPeersPerId, each once. Returns
// their number: 0 when the ID has not answered, or all of them have been closed since.
int RouteOf(DeviceId id, SocketEntry* (&sockets)[kMaxPeersPerId]);
// Distinct senders that answered as `id` through a socket still open.
int PeersOf(DeviceId id);

}  // namespace velmoralib
