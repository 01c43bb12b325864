/*
 * Runs a klang process in a temporary directory and talks to it by running the same binary again
 * as a short-lived client with the same --runtime-dir. The constructor makes the directory, sets
 * the environment and calls start(), which returns once the child has printed its listening line.
 * Status queries parse a client's output, while the journal is read straight from its file.
 * PC98_RUNTIME_DIR belongs to the whole process, so fixtures that overlap must be destroyed in
 * reverse order for the first value to come back.
 */
#include "tests/support/klang/klang_daemon.h"

#include "tests/support/wait/wait_for.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn at each start, so children see the variables as setenv and unsetenv have
// left them by then.
extern char** environ;

namespace klc::testing {

namespace {

// Daemons of the tests stay off the desktop's session bus (where they would show as
// players): this runs before any test, and a test that wants a bus starts its own.
const bool offTheSessionBus = ::unsetenv("DBUS_SESSION_BUS_ADDRESS") == 0;

constexpr int StartTimeoutMs = 10000;
constexpr auto StopTimeout = std::chrono::seconds(5);

// A pid of -1 means nothing was started and there is nothing to close. Otherwise the caller closes
// the descriptors and reaps the pid.
struct Spawned {
    pid_t pid = -1;
    int output = -1; // read end of the child's stdout (and stderr, unless apart)
    int errors = -1; // read end of the child's stderr when kept apart
};

// Starts argv[0] with its input from /dev/null. posix_spawn does not search PATH, so argv must not
// be empty and its first entry must be a path.
Spawned spawn(const std::vector<std::string>& argv, bool errorsApart = false) {
    Spawned result;
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (errorsApart && ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are close-on-exec, but the copies dup2 makes on 1 and 2 are not, so the child
    // keeps just those. The parent closes its own write ends after the spawn, or its reads would
    // never reach end of file.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errorsApart ? errPipe[1] : outPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    if (errorsApart) {
        ::close(errPipe[1]);
    }
    if (rc != 0) {
        ::close(outPipe[0]);
        if (errorsApart) {
            ::close(errPipe[0]);
        }
        return result;
    }
    result.pid = pid;
    result.output = outPipe[0];
    result.errors = errPipe[0];
    return result;
}

// Ends when the last holder of the write end has closed it, which may be a process the child
// itself started. On an error other than EINTR, what came before it is returned.
std::string readAll(int fd) {
    std::string out;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof(chunk))) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
}

// A newline at the end adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text
// gives none.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters stay as
// they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

const char* klangBinary() {
    return KLANG_BINARY;
}

// Reads to end of file before waiting: a child with more output than the pipe holds would
// otherwise block, and waitpid with it. The result is -1 both when the program cannot start and
// when a signal ended it.
int runProgram(const std::vector<std::string>& argv, std::string* output) {
    Spawned child = spawn(argv);
    if (child.pid < 0) {
        return -1;
    }
    std::string text = readAll(child.output);
    ::close(child.output);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) {
        *output = std::move(text);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) {
    Spawned child = spawn(argv, true);
    if (child.pid < 0) {
        return -1;
    }
    // Both read together, so that a child filling one pipe never waits on the other.
    std::string text[2];
    pollfd fds[2] = {{child.output, POLLIN, 0}, {child.errors, POLLIN, 0}};
    // Counts the streams that have not ended yet. One that ends gets the descriptor -1, which poll
    // skips, and the loop goes on with the other.
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof(chunk));
            if (got > 0) {
                text[i].append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(child.output);
    ::close(child.errors);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) {
        *output = std::move(text[0]);
    }
    if (errors != nullptr) {
        *errors = std::move(text[1]);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

KlangDaemon::KlangDaemon(std::vector<std::string> startOptions)
    : startOptions_(std::move(startOptions)) {
    char pattern[] = "/tmp/klang-test-XXXXXX";
    // runtimeDir_ stays empty here, which tells start() not to run and the destructor that there
    // is no directory or variable to undo.
    if (::mkdtemp(pattern) == nullptr) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    runtimeDir_ = pattern;
    ::chmod(runtimeDir_.c_str(), 0700);
    songDir_ = runtimeDir_ + "/songs";
    ::mkdir(songDir_.c_str(), 0700);

    // The value is copied because the setenv below may invalidate the pointer. The flag tells a
    // variable that was set but empty from one that was not set.
    if (const char* previous = std::getenv("PC98_RUNTIME_DIR")) {
        hadRuntimeDir_ = true;
        previousRuntimeDir_ = previous;
    }
    ::setenv("PC98_RUNTIME_DIR", runtimeDir_.c_str(), 1);

    start();
}

bool KlangDaemon::start() {
    // A daemon the test killed is reaped first.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
        // waitpid gives 0 only while the child still runs. A child that has ended is reaped by the
        // same call, and a new one is started below.
        return true;
    }
    pid_ = -1;
    if (runtimeDir_.empty()) {
        return false;
    }
    std::vector<std::string> argv = {klangBinary(), "--runtime-dir", runtimeDir_,
                                     "start",       "--foreground",  "--exit-with-parent"};
    bool tickGiven = false;
    for (const auto& option : startOptions_) {
        // Only the exact word "--tick-ms" counts, with its value as the next option.
        tickGiven = tickGiven || option == "--tick-ms";
    }
    if (!tickGiven) {
        argv.insert(argv.end(), {"--tick-ms", "0"});
    }
    argv.insert(argv.end(), startOptions_.begin(), startOptions_.end());
    Spawned child = spawn(argv);
    if (child.pid < 0) {
        error_ = std::string("cannot start ") + klangBinary();
        return false;
    }
    // Ready once it says where it listens.
    std::string said;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{child.output, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) {
            // Covers both a quiet 100 ms and an interrupted poll; the loop condition then checks
            // the deadline.
            continue;
        }
        char chunk[512];
        const ssize_t got = ::read(child.output, chunk, sizeof(chunk));
        if (got <= 0) {
            // A child that exits closes the pipe, so a failed start shows at once and not after
            // the full ten seconds.
            break;
        }
        said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(child.output);
    // The text must come first in the output: any other line ahead of it counts as a failed start.
    // Standard error shares the pipe, so what the child complained of lands in error_.
    if (said.rfind("klang: listening on ", 0) != 0) {
        error_ = "klang did not start: " + said;
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        return false;
    }
    error_.clear();
    pid_ = child.pid;
    return true;
}

void KlangDaemon::stop() {
    if (pid_ > 0) {
        command({"stop"});
        int status = 0;
        // Any result but 0 ends the wait, also -1 for a child that is already gone. Only a daemon
        // still running after five seconds is killed.
        if (!pc98::testing::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; },
                                    StopTimeout)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
}

// The daemon is stopped first, since the stop command needs the runtime directory. The error_code
// keeps a failed removal from throwing out of the destructor.
KlangDaemon::~KlangDaemon() {
    stop();
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
        if (hadRuntimeDir_) {
            ::setenv("PC98_RUNTIME_DIR", previousRuntimeDir_.c_str(), 1);
        } else {
            ::unsetenv("PC98_RUNTIME_DIR");
        }
    }
}

std::string KlangDaemon::writeSong(const std::string& fileName, std::string_view data) {
    const std::string path = songDir_ + "/" + fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
}

pc98::ResidentLinkOptions KlangDaemon::linkOptions() const {
    pc98::ResidentLinkOptions options;
    options.runtimeDir = runtimeDir_;
    // The directory name is captured by value, so the resolver does not depend on the fixture's
    // lifetime.
    options.hostPath = [dir = songDir_](std::string_view dosName) -> std::optional<std::string> {
        // For "A:\MUSIC\SONG.MDT" the last separator is at 8, so "song.mdt" is looked for and a
        // file "Song.mdt" matches. A missing directory yields no entries and so nullopt.
        const std::size_t cut = dosName.find_last_of("\\/:");
        const std::string wanted =
            lower(cut == std::string_view::npos ? dosName : dosName.substr(cut + 1));
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            if (lower(entry.path().filename().string()) == wanted) {
                return entry.path().string();
            }
        }
        return std::nullopt;
    };
    return options;
}

std::unique_ptr<pc98::ResidentLink> KlangDaemon::connect(pc98::Machine& machine) const {
    return connect(machine, linkOptions());
}

std::unique_ptr<pc98::ResidentLink> KlangDaemon::connect(pc98::Machine& machine,
                                                         pc98::ResidentLinkOptions options) const {
    return std::make_unique<pc98::ResidentLink>(machine, std::move(options));
}

int KlangDaemon::command(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {klangBinary(), "--runtime-dir", runtimeDir_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, output);
}

// Needs no running daemon, only the directory. A file that cannot be opened gives no lines.
std::vector<std::string> KlangDaemon::journal() const {
    std::ifstream in(runtimeDir_ + "/klang.journal");
    std::stringstream text;
    text << in.rdbuf();
    return splitLines(text.str());
}

std::vector<std::string> KlangDaemon::requests() const {
    std::vector<std::string> out;
    for (const auto& line : journal()) {
        if (line.rfind("ED ", 0) == 0 || line.rfind("EE ", 0) == 0) {
            out.push_back(line.substr(3));
        }
    }
    return out;
}

std::vector<std::string> KlangDaemon::journalTagged(std::string_view tag) const {
    std::vector<std::string> out;
    // The space makes the tag match as a whole word: "MEM" does not find a line that starts with
    // "MEMORY".
    const std::string prefix = std::string(tag) + " ";
    for (const auto& line : journal()) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line.substr(prefix.size()));
        }
    }
    return out;
}

void KlangDaemon::clearJournal() const {
    command({"journal", "--clear"});
}

std::string KlangDaemon::status() const {
    std::string out;
    command({"status"}, &out);
    return out;
}

std::string KlangDaemon::statusValue(std::string_view key) const {
    const std::string prefix = std::string(key) + " ";
    for (const auto& line : splitLines(status())) {
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return "";
}

bool KlangDaemon::event(int slot, std::uint8_t ah) const {
    char text[8];
    // Two digits at all times: 5 becomes "05".
    std::snprintf(text, sizeof(text), "%02X", ah);
    return command({"event", std::to_string(slot), text}) == 0;
}

bool KlangDaemon::hotKey(const std::string& key) const {
    return command({key}) == 0;
}

std::vector<std::string> songsOf(const std::string& status, int buffer) {
    std::vector<std::string> songs;
    for (const auto& line : splitLines(status)) {
        std::istringstream words(line);
        std::string tag, number, position, name;
        words >> tag >> number >> position >> name;
        if (tag == "song" && (buffer == 0 || number == std::to_string(buffer))) {
            songs.push_back(name);
        }
    }
    return songs;
}

} // namespace klc::testing
