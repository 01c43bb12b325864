// The real klc on a pseudo-terminal of 80 x 25 (TERM xterm-256color) with a private
// klang daemon, for the whole-process benchmarks: the daemon holds `songs` songs (the
// files S1.MDT ... in its song directory, which is klc's drive C: and song directory),
// plays the first, and klc shows them in its song list.
#pragma once

#include "bench/support/bench_measure.h" // median() for the benches of a session
#include "platform/unique_fd.h"
#include "tests/support/klang/klang_daemon.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace klc::bench {

using Clock = std::chrono::steady_clock;

// Starts `argv` (a path) with `env` in `directory` on a new pseudo-terminal of 80 x 25,
// as a session starts klc: the child's pid, or -1; the terminal's master end in
// `master`, the moment just before the start in `spawned`.
pid_t spawnOnTerminal(std::vector<std::string> argv, std::vector<std::string> env,
                      const std::string& directory, int& master, Clock::time_point& spawned);

// What a session's klc is started with beyond the usual: environment entries
// ("NAME=VALUE") that replace the session's own of that name or join them, and the
// directory it starts in (the song directory when empty); with `indexText` that text is
// its index file (-i), which names the songs by S1.MDT ...
struct KlcLaunch {
    std::vector<std::string> environment;
    std::string directory;
    std::string indexText;
};

class KlcSession {
public:
    // `daemonOptions` as for `klang start`.
    KlcSession(std::vector<std::string> daemonOptions, int songs, KlcLaunch launch = {});
    ~KlcSession();
    KlcSession(const KlcSession&) = delete;
    KlcSession& operator=(const KlcSession&) = delete;

    // Empty once the song list is on the screen; else what went wrong.
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }
    klc::testing::KlangDaemon& daemon() { return daemon_; }

    // What the terminal receives: the bytes that arrive until `quiet` passes without
    // one (or `limit` in all), and when the last of them came.
    struct Received {
        std::string bytes;
        Clock::time_point last;
    };
    Received receive(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    // When klc was started, and what the terminal received from then until the song
    // list was on it and 300 ms passed without a byte (`last`: when the last came).
    Clock::time_point spawned() const { return spawned_; }
    const Received& firstScreen() const { return firstScreen_; }
    // Waits up to `limit` for output that holds `text`; what came, into `output` if given.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit,
                 std::string* output = nullptr);

private:
    klc::testing::KlangDaemon daemon_;
    pc98::UniqueFd master_;
    pid_t pid_ = -1;
    std::string error_;
    Clock::time_point spawned_;
    Received firstScreen_;
};

// A control connection to the daemon (what `klang next` uses), kept open so that a
// command costs one message each way.
class PlayerControl {
public:
    explicit PlayerControl(const std::string& runtimeDir);
    bool connected() const { return fd_.valid(); }
    // Sends `command` and waits for the daemon's answer; false when it refused it.
    bool command(const std::string& command);

private:
    pc98::UniqueFd fd_;
};

// CPU time and voluntary context switches of every thread of a process, from /proc.
struct Usage {
    double cpuSeconds = 0;
    long voluntarySwitches = 0;
};
std::optional<Usage> usageOf(pid_t pid);

} // namespace klc::bench
