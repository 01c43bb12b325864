// A small process that outlives the daemon by a moment to end the player command's
// process groups when the daemon ends without doing so itself (SIGKILL, a crash). It
// holds the read end of a pipe from the daemon; the daemon tells it which groups are
// live, and when the pipe closes with groups still named, it kills them.
#pragma once

#include "platform/unique_fd.h"

#include <sys/types.h>

namespace klang {

class OrphanGuard {
public:
    OrphanGuard() = default;
    // Lets the guard go: nothing is live any more, and it ends on its own.
    ~OrphanGuard();
    OrphanGuard(const OrphanGuard&) = delete;
    OrphanGuard& operator=(const OrphanGuard&) = delete;

    // Names a group that the guard ends should the daemon die; starts the guard first if
    // it is not running. False when the guard cannot be started or told.
    [[nodiscard]] bool watch(pid_t group);
    // The group has been ended and reaped by the daemon.
    void release(pid_t group);

    // True when `pid` was the guard (it died, and has been reaped): a new one is started
    // when next needed.
    bool reapIfGuard(pid_t pid);
    // The guard's process id, -1 while none runs.
    pid_t pid() const { return pid_; }

private:
    bool startGuard();
    bool tell(char what, pid_t group);

    pid_t pid_ = -1;
    pc98::UniqueFd pipe_; // write end
};

} // namespace klang
