// TCP connections to devices: one named address, or many at once for a scan of an
// address block.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Deadline.h"
#include "LibState.h"

namespace velmoralib {

namespace {

constexpr int kConnectLimitMs = 10000;
constexpr int kTcpSendLimitS = 3;
constexpr int kProgressMs = 50;

// Once connected the socket blocks again, but a send to a peer that reads nothing
// must still end.
void MakeBlockingWithSendLimit(int socket)
{
    // Clears just the one flag and keeps the other status flags of the socket.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);
    timeval limit{kTcpSendLimitS, 0};
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Requests are small and each waits for its answer: holding one back until the peer
// acknowledges the last (which it delays when that got no answer) costs some 40 ms.
void SendAtOnce(int socket)
{
    int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Every device found in a block keeps its connection: the usual soft limit of 1024
// descriptors would end a scan long before the hard limit does.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    // Raising the soft limit up to the hard one needs no privilege. A failure is ignored, because
    // Start copes with running out of descriptors.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

sockaddr_in RemoteAddress(const VelmoraLibConnectTarget& target)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(target.where.port);
    // The address bytes are already in network order and are copied as they are; the port is a
    // host number and needs htons.
    std::memcpy(&remote.sin_addr, target.where.address, 4);
    return remote;
}

struct Attempt
{
    // Owned by the attempt until Keep hands it to a socket entry or a failure closes it.
    int socket;
    int index;
    Deadline deadline;
};

class ParallelConnect
{
public:
    explicit ParallelConnect(VelmoraLibConnectTarget* list) : targets(list) {}

    void Run(int count, VelmoraLibConnectProgress progress, void* context)
    {
        for (int i = 0; i < count; ++i)
        {
            targets[i].result = VELMORALIB_ERR_TIMEOUT;
            targets[i].error = 0;
        }
        int next = 0;
        while (next < count || !attempts.empty())
        {
            while (next < count && attempts.size() < VELMORALIB_CONNECTS_IN_FLIGHT && Start(next))
                ++next;
            if (attempts.empty())
                continue;
            WaitForAttempts(progress ? kProgressMs : kConnectLimitMs);
            if (CallAbandoned() || (progress && !progress(context, finished, count)))
            {
                for (const Attempt& attempt : attempts)
                    close(attempt.socket);
                return;
            }
        }
    }

private:
    // False when the attempt must wait for a descriptor that one under way will free.
    bool Start(int index)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (socket < 0)
        {
            if ((errno == EMFILE || errno == ENFILE) && !attempts.empty())
                return false;
            Fail(index, "Can not create socket!");
            return true;
        }
        const sockaddr_in remote = RemoteAddress(targets[index]);
        if (connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0)
            Keep(socket, index);
        else if (errno == EINPROGRESS)
            attempts.push_back({socket, index, Deadline(targets[index].timeoutMs)});
        else
        {
            const int error = errno;
            close(socket);
            Refuse(index, error);
        }
        return true;
    }

    void WaitForAttempts(int sliceMs)
    {
        std::vector<pollfd> fds;
        int soonestMs = sliceMs;
        for (const Attempt& attempt : attempts)
        {
            fds.push_back(pollfd{attempt.socket, POLLOUT, 0});
            soonestMs = std::min(soonestMs, attempt.deadline.RemainingMs());
        }
        PollUntil(fds.data(), static_cast<int>(fds.size()), Deadline(soonestMs));
        size_t kept = 0;
        for (size_t i = 0; i < attempts.size(); ++i)
        {
            const Attempt& attempt = attempts[i];
            if (fds[i].revents != 0)
                Finish(attempt);
            else if (attempt.deadline.Expired())
            {
                close(attempt.socket);
                Refuse(attempt.index, ETIMEDOUT);
            }
            else
                attempts[kept++] = attempt;
        }
        attempts.erase(attempts.begin() + static_cast<std::ptrdiff_t>(kept), attempts.end());
    }

    void Finish(const Attempt& attempt)
    {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(attempt.socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error == 0)
            Keep(attempt.socket, attempt.index);
        else
        {
            close(attempt.socket);
            Refuse(attempt.index, error);
        }
    }

    void Keep(int socket, int index)
    {
        SocketEntry* entry = NewSocketEntry();
        if (!entry)
        {
            close(socket);
            Fail(index, "malloc() failed, not enough memory!");
            return;
        }
        // From here the entry owns the socket. It is configured before it joins the list, so no
        // listed socket is still non-blocking.
        entry->socket = socket;
        entry->remote = RemoteAddress(targets[index]);
        MakeBlockingWithSendLimit(socket);
        SendAtOnce(socket);
        InsertSocketEntry(entry);
        Settle(index, VELMORALIB_OK);
    }

    // One message box a call, however many addresses the shortage costs.
    void Fail(int index, const char* text)
    {
        if (!reported)
            ReportError(text);
        reported = true;
        Settle(index, VELMORALIB_ERR_EXECUTE_FAILED);
    }

    void Refuse(int index, int error)
    {
        targets[index].error = error;
        Settle(index, VELMORALIB_ERR_CONNECTION);
    }

    void Settle(int index, int result)
    {
        // The only place that counts a target as finished, which keeps the number given to the
        // progress callback in step with the results.
        targets[index].result = result;
        ++finished;
    }

    VelmoraLibConnectTarget* targets;
    std::vector<Attempt> attempts;
    int finished = 0;
    bool reported = false;
};

}  // namespace

}  // namespace velmoralib

using namespace velmoralib;

namespace {

int lastConnectError = 0;

}  // namespace

int VelmoraLib_ConnectAll(VelmoraLibConnectTarget* targets, int count, VelmoraLibConnectProgress progress,
                          void* context)
{
    if (count < 0 || (count > 0 && !targets))
        return VELMORALIB_ERR_PARAMETER;
    for (int i = 0; i < count; ++i)
    {
        if (targets[i].timeoutMs < 1)
            return VELMORALIB_ERR_PARAMETER;
    }
    RaiseDescriptorLimit();
    AbandonableCall call;
    ParallelConnect(targets).Run(count, progress, context);
    return VELMORALIB_OK;
}

int VelmoraLib_Connect(const uint8_t* address, int port)
{
    if (!address || port < 0 || port > 65535)
        return VELMORALIB_ERR_PARAMETER;
    VelmoraLibConnectTarget target{};
    std::memcpy(target.where.address, address, 4);
    target.where.port = static_cast<uint16_t>(port);
    target.timeoutMs = kConnectLimitMs;
    VelmoraLib_ConnectAll(&target, 1);
    if (target.result == VELMORALIB_ERR_CONNECTION)
        lastConnectError = target.error;
    return target.result;
}

int VelmoraLib_ConnectError() { return lastConnectError; }
