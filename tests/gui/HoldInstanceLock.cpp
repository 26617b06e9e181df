// Holds the program's single-instance lock, as a running copy would, until its
// standard input closes. Prints "locked" once it holds it; ends with 1 at once when another
// process holds it, 2 when the lock file cannot be used.
#include <cstdio>

#include "InstanceLock.h"

int main()
{
    InstanceLock lock(InstanceLockPath());
    if (lock.GetState() != InstanceLock::Held)
        return lock.GetState() == InstanceLock::HeldElsewhere ? 1 : 2;
    std::printf("locked\n");
    std::fflush(stdout);
    while (std::getchar() != EOF)
    {
    }
    return 0;
}
