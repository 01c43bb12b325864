/*
 * Starts a program with posix_spawn, gathers what it writes to two pipes and turns its wait status
 * into a KlcRun. Descriptors are set up first, then the child is spawned, the parent drops its
 * write ends, reads both pipes to their end and only then reaps the child. Pipe and FileActions
 * release their resources on every way out, including a throw.
 */
#include "tests/frame/klc_process.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace klc::test {

namespace {

// A pipe whose two ends close on destruction.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps the pipe's own descriptors out of the program; it gets only the
        // copies that dup2 makes as 1 and 2.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead() {
        if (read >= 0) {
            ::close(read);
            // Marks the end as closed, so the destructor doesn't close the same number again after
            // it may have been reused.
            read = -1;
        }
    }
    void closeWrite() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
};

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

// The result points into `strings`, which must outlive it and stay unchanged. The closing null
// ends the list, as posix_spawn expects of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string klcBinary() {
    return std::string(KLC_BINARY_DIR) + "/src/frame/klc";
}

std::vector<std::string> baseEnvironment() {
    std::vector<std::string> env;
    for (const char* name : {"PATH", "HOME", "TZ"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

KlcRun runKlc(const KlcLaunch& launch) {
    return runProgram(klcBinary(), launch);
}

KlcRun runProgram(const std::string& program, const KlcLaunch& launch) {
    Pipe out;
    Pipe err;
    Pipe deadEnd;
    // With no read end left anywhere, the child's writes fail from the very first one.
    deadEnd.closeRead();
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    const bool onTerminal = launch.terminal >= 0;
    // A terminal takes precedence over outputReaderGone.
    const int output = onTerminal                ? launch.terminal
                       : launch.outputReaderGone ? deadEnd.write
                                                 : out.write;
    posix_spawn_file_actions_adddup2(&files.actions, output, 1);
    posix_spawn_file_actions_adddup2(&files.actions, onTerminal ? launch.terminal : err.write, 2);
    if (!launch.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&files.actions, launch.workingDirectory.c_str());
    }

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> envp = launch.environment;
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(envp);

    // A session of its own: no controlling terminal either, which the program would
    // otherwise find through /dev/tty when the tests run in one.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &files.actions, &attributes,
                                    argvPointers.data(), envPointers.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // While the parent held a write end, read would never report the end of the stream. In a
    // terminal run these were the last ones, so both pipes end at once and out and err stay empty.
    out.closeWrite();
    err.closeWrite();
    deadEnd.closeWrite();

    KlcRun run;
    // Both pipes are watched together: read one after the other, a child filling the second would
    // block and never finish the first.
    std::array<pollfd, 2> fds{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors; the Pipe still closes the real one.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 6 gives exitCode 6 and signal 0; death by SIGTERM gives -1 and 15.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

} // namespace klc::test
