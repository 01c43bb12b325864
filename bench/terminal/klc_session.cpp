/*
 * Runs the real program on an 80x25 pseudo-terminal against a daemon filled with songs, and
 * measures processes through /proc. The session's constructor loads the daemon, spawns the program
 * and reads its output until the song list shows; failures leave a text in the session's error
 * instead of throwing. Terminal output passes through receive, which start-up, waitFor and the
 * destructor share, so bytes taken by one are gone for the others. PlayerControl opens a
 * connection of its own to the player's socket, apart from the terminal.
 */
#include "bench/terminal/klc_session.h"

#include "platform/machine/machine.h"
#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"
#include "platform/service.h"
#include "src/player/player.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace klc::bench {

namespace {

constexpr auto ListLimit = std::chrono::seconds(20);
constexpr auto ExitLimit = std::chrono::seconds(5);

// The result points into the caller's strings, which must stay alive and unresized until the exec.
// The closing null is what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

pid_t spawnOnTerminal(std::vector<std::string> argv, std::vector<std::string> env,
                      const std::string& directory, int& master, Clock::time_point& spawned) {
    // Made before the fork: the child only changes directory and execs.
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    // Taken just before the fork, so that times measured from here include process creation.
    spawned = Clock::now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (::chdir(directory.c_str()) == 0) {
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
        }
        ::_exit(127);
    }
    // The parent gets the child's pid, or -1 when no terminal or process could be made. A failed
    // chdir or exec shows only later, as exit status 127.
    return pid;
}

// The order matters: the songs are in the buffer and play has been requested before the program
// starts, so its first screen already finds them. Callers must check error() before using the
// session.
KlcSession::KlcSession(std::vector<std::string> daemonOptions, int songs, KlcLaunch launch)
    : daemon_(std::move(daemonOptions)) {
    if (!daemon_.running()) {
        error_ = "no daemon: " + daemon_.error();
        return;
    }
    {
        // This scope ends the process's own link to the player before the program is spawned.
        pc98::Machine machine;
        pc98::ScopedService<pc98::Machine> current(machine);
        auto link = daemon_.connect(machine);
        klc::Player player;
        for (int i = 1; i <= songs; ++i) {
            std::string name = "S";
            name += std::to_string(i);
            name += ".MDT";
            std::string data = "song data ";
            data += name;
            daemon_.writeSong(name, data);
            if (!link->connected() || player.addSong(name.c_str()) != 0) {
                error_ = "the daemon did not take " + name;
                return;
            }
        }
        static_cast<void>(player.startPlay(0)); // the state is checked by the caller
    }

    // This is the child's whole environment; the caller's variables are not inherited, apart from
    // the two copied below if they are set.
    std::vector<std::string> env = {
        "PC98_RUNTIME_DIR=" + daemon_.runtimeDir(),
        "PC98_DRIVE_C=" + daemon_.songDir(),
        "KLANG=C:\\",
        "PC98_DOS_PROGRAMS=" KLC_DOS_PROGRAMS_DIR,
        "TERM=xterm-256color",
        "LANG=C.UTF-8",
        "TZ=UTC",
    };
    for (const char* name : {"PATH", "HOME"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    for (const std::string& entry : launch.environment) {
        // The name keeps its '=', so "TERM=" replaces TERM but leaves a TERMINFO alone. An entry
        // must contain '=': without it the name comes out empty and would match every variable.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(entry);
    }
    std::vector<std::string> argv = {KLC_BINARY};
    if (!launch.indexText.empty()) {
        // Written after the songs were added, so the index is a file in the song directory but not
        // an entry in the player's buffer.
        daemon_.writeSong("SONGS.IDX", launch.indexText);
        argv.insert(argv.end(), {"-i", "C:\\SONGS.IDX"});
    }
    const std::string directory = launch.directory.empty() ? daemon_.songDir() : launch.directory;
    int master = -1;
    pid_ = spawnOnTerminal(std::move(argv), std::move(env), directory, master, spawned_);
    if (pid_ < 0) {
        error_ = "no pseudo-terminal";
        return;
    }
    master_.reset(master);
    auto take = [this](const Received& got) {
        firstScreen_.bytes += got.bytes;
        // An empty read has no arrival time, so the time of the last real output is kept.
        if (!got.bytes.empty()) {
            firstScreen_.last = got.last;
        }
    };
    const auto listEnd = Clock::now() + ListLimit;
    // The search covers everything received so far, because the text may be split over two reads.
    while (firstScreen_.bytes.find("MDT file select mode") == std::string::npos) {
        if (Clock::now() > listEnd) {
            error_ = "the song list never came up";
            return;
        }
        take(receive(std::chrono::milliseconds(50), std::chrono::milliseconds(50)));
    }
    take(receive(std::chrono::milliseconds(300), std::chrono::seconds(5))); // its first refresh
}

// The body runs before the members are destroyed, so the daemon object still exists while the
// program quits. Every path past the first test reaps the child.
KlcSession::~KlcSession() {
    if (pid_ <= 0) {
        return;
    }
    // ESC quits; a klc that does not listen is ended.
    if (master_.valid()) {
        static_cast<void>(::write(master_.get(), "\x1b", 1));
    }
    const auto deadline = Clock::now() + ExitLimit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
            break;
        }
        // Output is drained while waiting; a program blocked on a full terminal could not reach
        // its exit.
        receive(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    }
}

// Collects output until nothing arrives for quiet, or limit has passed in all. With 300 ms and 5
// s, a burst that ends after 1 s returns at about 1.3 s, while endless output is cut off at 5 s.
KlcSession::Received KlcSession::receive(std::chrono::milliseconds quiet,
                                         std::chrono::milliseconds limit) {
    Received got;
    const auto end = Clock::now() + limit;
    for (;;) {
        const auto now = Clock::now();
        // Each wait is the shorter of the quiet time and what is left of the limit. Less than a
        // whole millisecond left rounds to 0 and ends the call.
        const auto wait =
            std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), quiet);
        if (wait.count() <= 0 || !master_.valid()) {
            return got;
        }
        pollfd fd{master_.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) {
            // A signal is not silence: wait again, against the same end.
            continue;
        }
        if (ready <= 0) {
            return got; // quiet for long enough
        }
        char buffer[4096];
        const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
        // On Linux, reading the master fails with EIO once the program's side is closed, so this
        // is also how its exit shows.
        if (n <= 0) {
            return got;
        }
        got.bytes.append(buffer, static_cast<std::size_t>(n));
        got.last = Clock::now();
    }
}

// Only output that arrives during this call is searched. On a timeout the bytes read are dropped
// and output is left as it was.
bool KlcSession::waitFor(const std::string& text, std::chrono::milliseconds limit,
                         std::string* output) {
    std::string seen;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        // Short slices let a match return soon, even when the program keeps writing.
        seen += receive(std::chrono::milliseconds(50), std::chrono::milliseconds(50)).bytes;
        if (seen.find(text) != std::string::npos) {
            if (output != nullptr) {
                *output = seen;
            }
            return true;
        }
    }
    return false;
}

PlayerControl::PlayerControl(const std::string& runtimeDir)
    : fd_(pc98::connectLocal(pc98::playerSocketPath(runtimeDir))) {
    namespace wire = pc98::wire;
    if (fd_.valid() &&
        !pc98::sendAll(fd_.get(), wire::encodeFrame(wire::MessageType::Hello,
                                                    wire::encodeHello(wire::Role::Control)))) {
        // If the greeting cannot be sent the descriptor is dropped, so a later command returns
        // false at once.
        fd_.reset();
    }
}

// Sends one command and blocks until its reply, with no time limit. True only if the reply's first
// byte is 1; a malformed frame or a closed connection gives false.
bool PlayerControl::command(const std::string& command) {
    namespace wire = pc98::wire;
    const auto text =
        std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
    if (!fd_.valid() ||
        !pc98::sendAll(fd_.get(), wire::encodeFrame(wire::MessageType::Control, text))) {
        return false;
    }
    wire::FrameReader reader;
    wire::Frame reply;
    for (;;) {
        // Frames already buffered are used up before the next read, since one read may bring
        // several, or only part of one.
        const auto status = reader.next(reply);
        if (status == wire::FrameReader::Status::Malformed) {
            return false;
        }
        if (status == wire::FrameReader::Status::Ready) {
            if (reply.type == wire::MessageType::ControlReply && !reply.payload.empty()) {
                return reply.payload[0] == 1;
            }
            continue; // the welcome
        }
        std::uint8_t chunk[4096];
        const ssize_t got = ::read(fd_.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        reader.feed(std::span(chunk, static_cast<std::size_t>(got)));
    }
}

// Adds up the figures of the threads alive now. They are running totals, so callers subtract two
// readings.
std::optional<Usage> usageOf(pid_t pid) {
    namespace fs = std::filesystem;
    Usage usage;
    std::error_code error;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double runNs = 0;
        // The first number in schedstat is the time spent on a processor, in nanoseconds. A thread
        // that ends between the listing and this read fails the whole reading rather than giving a
        // partial sum.
        if (!(schedstat >> runNs)) {
            return std::nullopt;
        }
        usage.cpuSeconds += runNs / 1e9;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // Matching from the line's start keeps out nonvoluntary_ctxt_switches.
            if (line.starts_with("voluntary_ctxt_switches:")) {
                usage.voluntarySwitches += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    // Set when the task directory could not be opened, as for a process that is gone; without this
    // test it would read as zero usage.
    if (error) {
        return std::nullopt;
    }
    return usage;
}

} // namespace klc::bench
