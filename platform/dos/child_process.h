// Runs a host program with an argument vector (never through a shell) and waits for it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pc98 {

struct ChildRequest {
    std::string program;                  // host path of the executable
    std::vector<std::string> arguments;   // argv, argv[0] included
    std::string workingDirectory;         // host directory the child starts in
    std::vector<std::string> environment; // "NAME=value"
    // The child gets SIGTERM when the thread that started it ends (the program's main
    // thread: when the program ends, however it ends, a SIGKILL included), so that it
    // never goes on writing for a program that is gone. It starts with no signal
    // blocked or ignored, so that the signal ends it. Like every child it stays in the
    // program's process group: a signal to the group (a terminal hanging up) reaches it.
    bool endsWithParent = false;
};

// The child's standard input, output and error: host descriptors (not owned), -1 for
// the parent's own.
struct ChildStandardHandles {
    int input = -1;
    int output = -1;
    int error = -1;
};

// One started child program; waited for when it goes, if nobody did.
class ChildProcess {
public:
    // nullopt with errno in `hostErrno` when it could not be started.
    static std::optional<ChildProcess> start(const ChildRequest& request,
                                             const ChildStandardHandles& handles, int& hostErrno);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Its exit status (128 + the signal number when a signal ended it), or nullopt with
    // errno in `hostErrno`.
    std::optional<int> wait(int& hostErrno);

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

// start() and wait() with the parent's standard handles.
std::optional<int> runChild(const ChildRequest& request, int& hostErrno);

} // namespace pc98
