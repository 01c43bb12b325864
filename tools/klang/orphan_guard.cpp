#include "tools/klang/orphan_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace klang {

namespace {

constexpr int GuardInput = 3;

// The guard's whole life, in the forked child: it reads "+GROUP" and "-GROUP" lines and,
// when the pipe closes, kills every group still named. System calls and
// its own memory are used past the fork: the daemon is single-threaded, so the heap is
// whole here.
[[noreturn]] void guard() {
    std::set<pid_t> groups;
    std::string pending;
    char chunk[256];
    for (;;) {
        const ssize_t got = ::read(GuardInput, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.size() < 2) {
                continue;
            }
            const auto group = static_cast<pid_t>(std::strtol(line.c_str() + 1, nullptr, 10));
            if (group <= 1) {
                continue;
            }
            if (line[0] == '+') {
                groups.insert(group);
            } else {
                groups.erase(group);
            }
        }
    }
    for (pid_t group : groups) {
        ::kill(-group, SIGKILL);
    }
    ::_exit(0);
}

} // namespace

OrphanGuard::~OrphanGuard() {
    pipe_.reset();
    if (pid_ > 0) {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool OrphanGuard::startGuard() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        // Nothing of the daemon's stays open here (its socket above all, which would keep
        // answering connections nobody serves): only the pipe and standard streams.
        if (::dup2(fds[0], GuardInput) != GuardInput) {
            ::_exit(1);
        }
        ::close_range(GuardInput + 1, ~0U, 0);
        guard();
    }
    ::close(fds[0]);
    pipe_.reset(fds[1]);
    pid_ = child;
    return true;
}

bool OrphanGuard::tell(char what, pid_t group) {
    char line[32];
    const int length = std::snprintf(line, sizeof(line), "%c%d\n", what, static_cast<int>(group));
    // A line this short goes into the pipe whole or not at all.
    return ::write(pipe_.get(), line, static_cast<std::size_t>(length)) == length;
}

bool OrphanGuard::watch(pid_t group) {
    if (pid_ <= 0 && !startGuard()) {
        return false;
    }
    return tell('+', group);
}

void OrphanGuard::release(pid_t group) {
    if (pid_ > 0) {
        // A guard that cannot be told kills a group that is already gone: harmless.
        static_cast<void>(tell('-', group));
    }
}

bool OrphanGuard::reapIfGuard(pid_t pid) {
    if (pid != pid_ || pid_ <= 0) {
        return false;
    }
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pipe_.reset();
    return true;
}

} // namespace klang
