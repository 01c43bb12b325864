// Runs a host program with an argument vector (never through a shell) and waits for it.
#pragma once

#include <optional>
#include <string>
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

// The child's exit status (128 + the signal number when a signal ended it), or nullopt
// with errno in `hostErrno` when it could not be started.
std::optional<int> runChild(const ChildRequest& request, int& hostErrno);

} // namespace pc98
