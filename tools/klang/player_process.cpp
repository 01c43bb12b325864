#include "tools/klang/player_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <utility>

extern char** environ;

namespace klang {

namespace {

// Signals the daemon blocks or ignores for itself; the command gets them as a program
// normally does.
constexpr int DefaultSignals[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD};

// The spawn attributes and file actions, destroyed however start() leaves.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

} // namespace

std::optional<PlayerProcess> PlayerProcess::start(const std::vector<std::string>& argv, int output,
                                                  std::string& why) {
    if (argv.empty()) {
        why = "no command";
        return std::nullopt;
    }
    SpawnSetup setup;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : DefaultSignals) {
        sigaddset(&defaults, signal);
    }
    int rc = posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    rc = rc != 0 ? rc : posix_spawnattr_setpgroup(&setup.attributes, 0);
    rc = rc != 0 ? rc : posix_spawnattr_setsigmask(&setup.attributes, &none);
    rc = rc != 0 ? rc : posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    rc = rc != 0 ? rc
                 : posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    rc = rc != 0 ? rc : posix_spawn_file_actions_adddup2(&setup.actions, output, 1);
    rc = rc != 0 ? rc : posix_spawn_file_actions_adddup2(&setup.actions, output, 2);
    if (rc != 0) {
        why = std::string("cannot set up: ") + std::strerror(rc);
        return std::nullopt;
    }
    std::vector<char*> args;
    for (const std::string& word : argv) {
        args.push_back(const_cast<char*>(word.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // glibc reports a failed exec here, not as an exit of the child.
    rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    if (rc != 0) {
        why = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return std::nullopt;
    }
    return PlayerProcess(pid);
}

PlayerProcess::PlayerProcess(PlayerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), paused_(other.paused_) {}

PlayerProcess& PlayerProcess::operator=(PlayerProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) {
            kill();
            static_cast<void>(reap()); // a run handed over unreaped has no one else to tell
        }
        pid_ = std::exchange(other.pid_, -1);
        paused_ = other.paused_;
    }
    return *this;
}

PlayerProcess::~PlayerProcess() {
    if (pid_ > 0) {
        kill();
        static_cast<void>(reap()); // its owner is gone: nobody asks how it ended
    }
}

void PlayerProcess::signalGroup(int signal) const {
    if (pid_ > 0) {
        // ESRCH only: the group has no member left, which is what was wanted.
        static_cast<void>(::kill(-pid_, signal));
    }
}

void PlayerProcess::pause() {
    signalGroup(SIGSTOP);
    paused_ = true;
}

void PlayerProcess::resume() {
    signalGroup(SIGCONT);
    paused_ = false;
}

void PlayerProcess::terminate() {
    signalGroup(SIGTERM);
    signalGroup(SIGCONT);
    paused_ = false;
}

void PlayerProcess::kill() {
    signalGroup(SIGKILL);
}

int PlayerProcess::reap() {
    if (pid_ <= 0) {
        return 0;
    }
    // While the leader is unreaped its number cannot be handed out again, so this
    // reaches only what it left behind.
    signalGroup(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) {
        return "status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

} // namespace klang
