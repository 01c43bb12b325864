/*
 * Deletes the output file in progress when an ending signal arrives. The guard's constructor
 * copies the path into static storage and sets a flag, which the handler checks before unlinking.
 * A guard has no effect until the handlers are installed, and a second one would overwrite the
 * first's path.
 */
#include "tools/lha/output_guard.h"

#include <array>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace lha {

namespace {

constexpr std::array<int, 3> EndingSignals{SIGTERM, SIGHUP, SIGINT};

// Read by the handler: a path is only written while the signals are blocked, and
// `guarded` is set after it is complete.
std::array<char, PATH_MAX> guardedPath{};
volatile std::sig_atomic_t guarded = 0;

void removeAndEnd(int signal) {
    if (guarded != 0) {
        ::unlink(guardedPath.data());
    }
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so this one stays pending and ends the process
    // by default action on return.
    std::raise(signal);
}

// Blocks the ending signals for its scope.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : EndingSignals) {
            sigaddset(&set, signal);
        }
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

} // namespace

void removeGuardedFileOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : EndingSignals) {
        // Keeps a second ending signal from interrupting the handler.
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : EndingSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

OutputGuard::OutputGuard(const std::optional<std::string>& hostPath) {
    // The terminating null needs a place too: with 4096 bytes, 4095 characters fit, and a longer
    // path goes unguarded.
    if (!hostPath || hostPath->size() >= guardedPath.size()) {
        return;
    }
    SignalsBlocked blocked;
    std::memcpy(guardedPath.data(), hostPath->c_str(), hostPath->size() + 1);
    guarded = 1;
}

void OutputGuard::release() {
    // Repeating this is harmless, as when the destructor follows an explicit call.
    guarded = 0;
}

} // namespace lha
