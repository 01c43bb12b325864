/*
 * Runs klang watch as a child on a daemon's runtime directory and hands out its standard output
 * line by line. The constructor returns after the daemon has counted the watcher or the wait for
 * that has failed. nextLine() then reads from the pipe, and wait() collects the exit status of a
 * child that ends by itself.
 */
#include "tests/support/klang/klang_watch.h"

#include "tests/support/wait/wait_for.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace klc::testing {

KlangWatch::KlangWatch(const KlangDaemon& daemon) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string runtime = daemon.runtimeDir();
    char* argv[] = {const_cast<char*>(klangBinary()), const_cast<char*>("--runtime-dir"),
                    const_cast<char*>(runtime.c_str()), const_cast<char*>("watch"), nullptr};
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        // posix_spawn leaves the pid undefined when it fails, and the destructor signals any
        // positive one.
        pid_ = -1;
        ::close(fds[0]);
        error_ = "cannot start klang watch";
        return;
    }
    output_ = fds[0];
    // The count must be exactly 1, so this has to be the daemon's only watcher.
    ready_ = pc98::testing::waitFor([&] { return daemon.statusValue("watchers") == "1"; });
    if (!ready_) {
        error_ = "the daemon never counted klang watch as a watcher";
    }
}

KlangWatch::~KlangWatch() {
    if (pid_ > 0) {
        ::kill(pid_, SIGINT);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

std::optional<std::string> KlangWatch::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read may bring several lines: after "a\nb\nc" two calls return "a" and "b" without
        // polling, even with a zero timeout, and "c" stays until its newline comes.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd fd{output_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[512];
        const ssize_t got = ::read(output_, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

// On a timeout pid_ is kept, so the destructor still ends the child. After success it is -1, and
// the pipe stays open for nextLine().
int KlangWatch::wait(std::chrono::milliseconds timeout) {
    int status = 0;
    if (pid_ <= 0 || !pc98::testing::waitFor(
                         [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) {
        return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace klc::testing
