// Runs a host program (no shell) with exactly the environment given, waits for it and
// collects what it wrote on standard output and standard error together.
#pragma once

#include <string>
#include <vector>

namespace klc::e2e {

struct CommandResult {
    int exitCode = -1;  // -1: could not be started or did not exit normally
    std::string output; // standard output and standard error, bytes as written
};

// argv[0] is a host path. Standard input is /dev/null. `workingDirectory` empty: the
// test's own.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory = {});

} // namespace klc::e2e
