#include "platform/dos/child_process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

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

std::optional<int> runChild(const ChildRequest& request, int& hostErrno) {
    SpawnActions actions;
    if (!actions.ok()) {
        hostErrno = ENOMEM;
        return std::nullopt;
    }
    int rc = posix_spawn_file_actions_addchdir_np(actions.get(), request.workingDirectory.c_str());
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
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            hostErrno = errno;
            return std::nullopt;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

} // namespace pc98
