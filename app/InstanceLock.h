#pragma once

#include <string>

// The single-instance lock: an exclusive flock on a file, which the kernel releases when
// the holder ends, however it ends. What the file holds (the holder's process ID, for people)
// decides nothing, so a file left by a crash never keeps the program from starting, and two
// copies started at once cannot both get it. A file that cannot be locked safely (a link, a
// directory, another user's file, one that cannot be made) is not worked around: the program
// says what is wrong with it instead of running without the guard.
class InstanceLock
{
public:
    enum State
    {
        Held,           // this process holds it until the object goes
        HeldElsewhere,  // another running copy holds it
        Unusable,       // see Problem()
    };

    explicit InstanceLock(const std::string& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State GetState() const { return state; }
    const std::string& Path() const { return path; }
    // Unusable: what is wrong, an English text (a translation key) or the system's text.
    const std::string& Problem() const { return problem; }

private:
    std::string path;
    State state = Unusable;
    std::string problem;
    int fd = -1;
};

// ~/AppNameMutex, where the program keeps its lock.
std::string InstanceLockPath();
