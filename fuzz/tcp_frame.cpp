// Reading response frames from a TCP byte stream: the bytes come through a socketpair
// into the library's own reader, which must never overrun the frame buffer and must
// drop the connection on anything it cannot read whole.

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "Frame.h"
#include "LibState.h"
#include "Transport.h"

using namespace velmoralib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return 0;
    SocketEntry* connection = NewSocketEntry();
    connection->socket = ends[0];
    InsertSocketEntry(connection);
    // Larger inputs would block in the socket buffer; the frames of interest are short.
    if (size > 65536)
        size = 65536;
    if (size > 0)
        send(ends[1], data, size, MSG_NOSIGNAL);
    close(ends[1]);

    int length;
    while (socketList && (length = ReceiveTcpFrame(0, frameBuffer, Deadline(3000))) != 0)
    {
        bool whole = length == kResponseHeaderSize + ResponsePayloadLength(frameBuffer);
        if (length > 0 && (length > VELMORALIB_FRAME_SIZE || !whole))
            __builtin_trap();
    }
    CloseAllSockets();
    return 0;
}
