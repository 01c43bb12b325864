#include "platform/dos/child_process.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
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

// What the child started by forkChildEndingWithParent works from, made before it starts.
struct ChildStart {
    char** argv = nullptr;
    char** envp = nullptr;
    const char* program = nullptr;
    const char* workingDirectory = nullptr;
    std::array<std::pair<int, int>, 3> standard{};
    pid_t parent = 0;
    int report = -1;
};

// The child until its exec. It runs in the parent's memory while the parent waits (as
// posix_spawn's child does), so it makes only system calls, on its own stack: first every
// signal the program catches goes back to its default, so that no handler of the program
// runs here, then the signals are let through.
int startChild(void* argument) {
    const ChildStart& start = *static_cast<const ChildStart*>(argument);
    bool ready = true;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
            (action.sa_handler != SIG_IGN ||
             std::find(std::begin(EndingSignals), std::end(EndingSignals), signal) !=
                 std::end(EndingSignals))) {
            action = {};
            action.sa_handler = SIG_DFL;
            ready = ::sigaction(signal, &action, nullptr) == 0 && ready;
        }
    }
    sigset_t none;
    sigemptyset(&none);
    // The parent may be gone already, before the signal was asked for.
    ready = ready && ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && ::getppid() == start.parent &&
            ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
    for (const auto& [from, to] : start.standard) {
        ready = ready && (from < 0 || ::dup2(from, to) == to);
    }
    if (ready && ::chdir(start.workingDirectory) == 0) {
        ::execve(start.program, start.argv, start.envp);
    }
    const int error = errno;
    (void)!::write(start.report, &error, sizeof error);
    ::_exit(127);
}

// A child that ends with the program: posix_spawn cannot ask for the parent-death signal,
// so the child is started by clone as posix_spawn starts its own, sharing the parent's
// memory until its exec (a fork would copy the page tables of the whole program for a
// child that only execs). An exec that fails sends its errno back through a pipe that a
// successful exec closes.
std::optional<pid_t> forkChildEndingWithParent(const ChildRequest& request,
                                               const ChildStandardHandles& handles,
                                               int& hostErrno) {
    constexpr std::size_t StackSize = 64 * 1024;
    std::vector<char*> argv = pointers(request.arguments);
    std::vector<char*> envp = pointers(request.environment);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        hostErrno = errno;
        return std::nullopt;
    }
    UniqueFd reading(report[0]);
    UniqueFd writing(report[1]);
    ChildStart start;
    start.argv = argv.data();
    start.envp = envp.data();
    start.program = request.program.c_str();
    start.workingDirectory = request.workingDirectory.c_str();
    start.standard = standardPairs(handles);
    start.parent = ::getpid();
    start.report = writing.get();
    std::vector<char> stack(StackSize);
    // No signal reaches the child before its handlers are the default ones.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid =
        ::clone(startChild, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneErrno = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        hostErrno = cloneErrno;
        return std::nullopt;
    }
    static_cast<void>(writing.reset());
    int childErrno = 0;
    ssize_t got = 0;
    do {
        got = ::read(reading.get(), &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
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
