// The file being written: a signal that ends the front end (klc ending before it, the
// user's interrupt) removes it first, so that no partial file stays behind.
#pragma once

#include <optional>
#include <string>

namespace lha {

// Installs the handlers of SIGTERM, SIGHUP and SIGINT: each removes the guarded file, if
// any, then ends the program by that signal.
void removeGuardedFileOnSignals();

// Guards one host file (only one at a time) from its construction until release().
class OutputGuard {
public:
    explicit OutputGuard(const std::optional<std::string>& hostPath);
    ~OutputGuard() { release(); }
    OutputGuard(const OutputGuard&) = delete;
    OutputGuard& operator=(const OutputGuard&) = delete;

    void release();
};

} // namespace lha
