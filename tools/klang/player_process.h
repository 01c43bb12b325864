// One run of the user's player command: a child process leading a process group of its
// own, so that pausing, resuming and ending it reach whatever it started too. The owner
// of the group: a run not yet reaped is killed and reaped when its owner goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace klang {

class PlayerProcess {
public:
    // Runs `argv` (argv[0] looked for on PATH when it has no slash) with standard input
    // from /dev/null and standard output and error on `output`; no shell is involved.
    // Nullopt, with the reason in `why`, when it cannot start.
    static std::optional<PlayerProcess> start(const std::vector<std::string>& argv, int output,
                                              std::string& why);

    PlayerProcess(PlayerProcess&& other) noexcept;
    PlayerProcess& operator=(PlayerProcess&& other) noexcept;
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;
    ~PlayerProcess();

    pid_t pid() const { return pid_; }
    bool paused() const { return paused_; }

    // SIGSTOP and SIGCONT to the group.
    void pause();
    void resume();
    // Asks the group to end: SIGTERM, and SIGCONT so that a paused group can.
    void terminate();
    // Ends the group at once (SIGKILL).
    void kill();

    // After its leader has exited (seen with WNOWAIT, so that the group's number still
    // names it): ends what is left of the group, reaps the leader and returns its wait
    // status.
    int reap();

private:
    explicit PlayerProcess(pid_t pid) : pid_(pid) {}
    void signalGroup(int signal) const;

    pid_t pid_ = -1; // also the group's number; -1 once reaped
    bool paused_ = false;
};

// Describes a wait status: "status 3", "signal 9".
std::string describeExit(int status);

} // namespace klang
