/*
 * Starts a child program and turns its end into an exit status. start() takes one of two routes,
 * posix_spawn or a hand-written fork and exec, and both yield either a pid or nullopt with an
 * errno. ChildProcess then owns that pid: wait() reaps the child and sets pid_ to -1, which marks
 * that nothing is left to wait for. Moving hands the pid on and leaves -1 behind, so a child is
 * reaped through one object only.
 */
#include "platform/dos/child_process.h"

#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace pc98 {

namespace {

// Owns the action list of one posix_spawn call. It is destroyed only if its initialisation
// succeeded, and copying is barred because two owners would destroy the same list twice.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// Signals that end a child with the program: none of them may stay ignored in it.
constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Builds the null-terminated pointer array that exec expects: two strings give three entries, the
// last one null. The pointers borrow the strings' own storage, so the vector passed in must stay
// alive and unchanged until the child has started.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// The standard handles a child gets: each descriptor given onto 0, 1 and 2.
std::array<std::pair<int, int>, 3> standardPairs(const ChildStandardHandles& handles) {
    return {{{handles.input, 0}, {handles.output, 1}, {handles.error, 2}}};
}

std::optional<pid_t> spawnChild(const ChildRequest& request, const ChildStandardHandles& handles,
                                int& hostErrno) {
    SpawnActions actions;
    if (!actions.ok()) {
        hostErrno = ENOMEM;
        return std::nullopt;
    }
    // These calls return the error number instead of setting errno, so rc carries the first
    // failure along and the steps after it are skipped.
    int rc = posix_spawn_file_actions_addchdir_np(actions.get(), request.workingDirectory.c_str());
    for (const auto& [from, to] : standardPairs(handles)) {
        if (rc == 0 && from >= 0) {
            rc = posix_spawn_file_actions_adddup2(actions.get(), from, to);
        }
    }
    if (rc != 0) {
        hostErrno = rc;
        return std::nullopt;
    }
    std::vector<char*> argv = pointers(request.arguments);
    std::vector<char*> envp = pointers(request.environment);
    pid_t pid = -1;
    rc = posix_spawn(&pid, request.program.c_str(), actions.get(), nullptr, argv.data(),
                     envp.data());
    if (rc != 0) {
        hostErrno = rc;
        return std::nullopt;
    }
    return pid;
}

// fork and exec, as posix_spawn cannot ask for the parent-death signal. Between the two
// the child makes only async-signal-safe calls (the program has other threads); an exec
// that fails sends its errno back through a pipe that a successful exec closes.
std::optional<pid_t> forkChildEndingWithParent(const ChildRequest& request,
                                               const ChildStandardHandles& handles,
                                               int& hostErrno) {
    // Everything that allocates is built before the fork. In the child another thread's copied
    // heap lock could stay held for good, so an allocation there might never return.
    std::vector<char*> argv = pointers(request.arguments);
    std::vector<char*> envp = pointers(request.environment);
    const std::array<std::pair<int, int>, 3> standard = standardPairs(handles);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        hostErrno = errno;
        return std::nullopt;
    }
    UniqueFd reading(report[0]);
    UniqueFd writing(report[1]);
    // Taken before the fork for the child to compare with getppid(). The child asks for the signal
    // first and compares second: a parent that ends before the request shows up as a different
    // pid, one that ends after it triggers the signal.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        hostErrno = errno;
        return std::nullopt;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        // The parent may be gone already, before the signal was asked for.
        bool ready = ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && ::getppid() == parent &&
                     ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
        // An exec resets caught signals to their default but keeps ignored ones ignored and the
        // signal mask as it is, hence the explicit reset of both. Once ready is false, the
        // remaining steps are skipped.
        for (const int signal : EndingSignals) {
            ready = ready && ::signal(signal, SIG_DFL) != SIG_ERR;
        }
        for (const auto& [from, to] : standard) {
            ready = ready && (from < 0 || ::dup2(from, to) == to);
        }
        // The directory changes before the exec, so a relative program path is looked up from
        // workingDirectory.
        if (ready && ::chdir(request.workingDirectory.c_str()) == 0) {
            ::execve(request.program.c_str(), argv.data(), envp.data());
        }
        // Saved before write() can change it. _exit then leaves without running the parent's exit
        // handlers or flushing the stdio buffers that fork copied.
        const int error = errno;
        (void)!::write(writing.get(), &error, sizeof error);
        ::_exit(127);
    }
    // The parent must drop its own write end, or the read below would never see the end of the
    // pipe after a successful exec.
    static_cast<void>(writing.reset());
    int childErrno = 0;
    ssize_t got = 0;
    do {
        got = ::read(reading.get(), &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    // A whole int means that the child failed before or at the exec; 0 bytes mean that the exec
    // closed the pipe and the program is running.
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        } // reaps the child that never ran
        hostErrno = childErrno;
        return std::nullopt;
    }
    return pid;
}

} // namespace

// On success hostErrno keeps whatever value it had, so the returned optional is what tells success
// from failure.
std::optional<ChildProcess> ChildProcess::start(const ChildRequest& request,
                                                const ChildStandardHandles& handles,
                                                int& hostErrno) {
    const std::optional<pid_t> pid = request.endsWithParent
                                         ? forkChildEndingWithParent(request, handles, hostErrno)
                                         : spawnChild(request, handles, hostErrno);
    if (!pid) {
        return std::nullopt;
    }
    return ChildProcess(*pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

// Blocks until the child has ended if wait() was not called before. After a wait or a move pid_ is
// -1 and this returns at once.
ChildProcess::~ChildProcess() {
    int ignored = 0;
    // A child left unwaited for would stay a zombie for the program's whole run.
    static_cast<void>(wait(ignored));
}

std::optional<int> ChildProcess::wait(int& hostErrno) {
    if (pid_ < 0) {
        hostErrno = ECHILD;
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            hostErrno = errno;
            pid_ = -1;
            return std::nullopt;
        }
    }
    // Once reaped, the pid may be given to another process, so it must not be waited for again; a
    // second wait() gives ECHILD.
    pid_ = -1;
    if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL (9) gives 137. A program that itself exits with 137 looks the
        // same to the caller.
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

std::optional<int> runChild(const ChildRequest& request, int& hostErrno) {
    std::optional<ChildProcess> child = ChildProcess::start(request, {}, hostErrno);
    if (!child) {
        return std::nullopt;
    }
    return child->wait(hostErrno);
}

} // namespace pc98
