#include "InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/utils.h>

namespace {

// A file that is only read can still be locked: a read-only HOME holding the file keeps
// the guard.
int OpenLockFile(const std::string& path)
{
    // O_NOFOLLOW: a link planted at the name must not make this open (and create) its target.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (fd >= 0 || (errno != EROFS && errno != EACCES))
        return fd;
    const int writeError = errno;
    const int readOnly = open(path.c_str(), O_RDONLY | flags);
    if (readOnly < 0)
        errno = writeError;
    return readOnly;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& lockPath) : path(lockPath)
{
    fd = OpenLockFile(path);
    if (fd < 0)
    {
        const int error = errno;
        struct stat seen
        {
        };
        if (error == ELOOP)
            problem = "it is a symbolic link";
        else if (error == EISDIR || (lstat(path.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode)))
            problem = "it is a folder";
        else
            problem = std::strerror(error);
        return;
    }
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        problem = "it is not a regular file";
    // Another user's file could be locked by that user to keep this one's program from starting.
    else if (info.st_uid != geteuid())
        problem = "it belongs to another user";
    else if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        state = Held;
    else if (errno == EWOULDBLOCK)
        state = HeldElsewhere;
    else
        problem = std::strerror(errno);
    if (state != Held)
    {
        close(fd);
        fd = -1;
        return;
    }
    // For people who look: the holder's process ID. Nothing reads it back.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0)
        (void)!write(fd, pid.data(), pid.size());
}

InstanceLock::~InstanceLock()
{
    // The file stays: removing it would let a copy that opened it just before lock an unlinked
    // file while a third one makes a new file and locks that too.
    if (fd >= 0)
        close(fd);
}

std::string InstanceLockPath() { return std::string(wxGetHomeDir().fn_str()) + "/AppNameMutex"; }
