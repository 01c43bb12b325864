/*
 * Spawns a host program and gathers its output through one pipe shared by standard output and
 * standard error. runCommand reads to end of file before it reaps the child, so a child with much
 * output cannot block on a full pipe while the parent waits. Small owner classes release the pipe
 * ends and spawn actions on every return.
 */
#include "tests/e2e/host_command.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klc::e2e {

namespace {

// The one owner of a descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The result points into the strings' own buffers, so they must outlive it unchanged. The closing
// null marks the end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory) {
    CommandResult result;
    if (argv.empty()) {
        return result;
    }
    int fds[2];
    // Close-on-exec drops the original pipe ends in the child; the copies dup2 makes at 1 and 2
    // stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    Descriptor readEnd(fds[0]);
    Descriptor writeEnd(fds[1]);
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0].c_str(), actions.get(), nullptr, argPointers.data(),
                      envPointers.data()) != 0) {
        return result;
    }
    // Without this the parent itself would keep the pipe open, and the read loop would never see
    // end of file.
    writeEnd.reset();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(readEnd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        result.output.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that exits with 3 gives 3; one killed by a signal gives -1, like a failed start.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace klc::e2e
