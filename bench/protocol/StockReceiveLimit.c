// Preloaded into protocol_bench to show a search as an ordinary user on a stock system
// sees it, without touching the machine's settings: SO_RCVBUF requests are capped at the
// stock net.core.rmem_max and SO_RCVBUFFORCE is refused, as for a process without
// CAP_NET_ADMIN.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>

enum { STOCK_RMEM_MAX = 212992 };

int setsockopt(int socket, int level, int name, const void* value, socklen_t length)
{
    static int (*real)(int, int, int, const void*, socklen_t);
    if (!real)
        real = (int (*)(int, int, int, const void*, socklen_t))dlsym(RTLD_NEXT, "setsockopt");
    if (level == SOL_SOCKET && name == SO_RCVBUFFORCE)
    {
        errno = EPERM;
        return -1;
    }
    if (level == SOL_SOCKET && name == SO_RCVBUF && length == sizeof(int) && *(const int*)value > STOCK_RMEM_MAX)
    {
        int capped = STOCK_RMEM_MAX;
        return real(socket, level, name, &capped, sizeof capped);
    }
    return real(socket, level, name, value, length);
}
