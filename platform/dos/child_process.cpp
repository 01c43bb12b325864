#include "platform/dos/child_process.h"

#include <array>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <utility>

namespace pc98 {

namespace {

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

std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

std::optional<ChildProcess> ChildProcess::start(const ChildRequest& request,
                                                const ChildStandardHandles& handles,
                                                int& hostErrno) {
    SpawnActions actions;
    if (!actions.ok()) {
        hostErrno = ENOMEM;
        return std::nullopt;
    }
    int rc = posix_spawn_file_actions_addchdir_np(actions.get(), request.workingDirectory.c_str());
    const std::array<std::pair<int, int>, 3> standard{
        {{handles.input, 0}, {handles.output, 1}, {handles.error, 2}}};
    for (const auto& [from, to] : standard) {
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
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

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
    pid_ = -1;
    if (WIFSIGNALED(status)) {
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
