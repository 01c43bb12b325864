/*
 * Runs the klang daemon as one poll loop that serves client connections, signals, the player
 * command's output and the optional MPRIS bus. listen() must succeed before run(): it claims the
 * socket, opens the journal, routes signals to a descriptor and creates the command player. Each
 * turn of run() first handles what poll reported, then advances the core's clock, dispatches the
 * resulting calls, lets the command player follow the core, saves state, publishes to the bus and
 * drops closed connections. Timed work shares the poll timeout, which is set by the earliest
 * deadline.
 */
#include "tools/klang/daemon.h"

#include "tools/klang/command_player.h"
#include "tools/klang/daemon_connection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klang {

namespace {

// A peer must say who it is this soon after connecting, so that idle peers cannot hold
// connections.
constexpr std::uint64_t GreetingTimeoutMs = 2000;

PlayerConfig withPlayerCommand(PlayerConfig config, bool command) {
    config.externalEnd = command;
    return config;
}

} // namespace

// Members are initialised in the order they are declared, not the order written here. core_ must
// come before playerCommand_, since it looks at the words before they are moved away, and
// runtimeDir_ before the two paths built from it.
Daemon::Daemon(const PlayerConfig& config, std::string runtimeDir, PlayerCommand playerCommand,
               std::string statePath, bool mpris)
    : core_(withPlayerCommand(config, !playerCommand.words.empty()), loadSongFile),
      runtimeDir_(std::move(runtimeDir)), socketPath_(pc98::playerSocketPath(runtimeDir_)),
      journalPath_(runtimeDir_ + "/klang.journal"), playerCommand_(std::move(playerCommand)),
      statePath_(std::move(statePath)), offerMpris_(mpris), segmentHandedOut_(CodeSegmentCount) {}

Daemon::~Daemon() {
    // A daemon that refused to start because another one runs never sets bound_, so it leaves the
    // other's socket in place.
    if (bound_) {
        ::unlink(socketPath_.c_str());
    }
}

// Deadlines are compared with this steady clock, so setting the system's time neither fires nor
// delays them.
std::uint64_t Daemon::nowMs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool Daemon::listen(std::string& why) {
    if (!pc98::makePrivateDirectory(runtimeDir_, &why)) {
        return false;
    }
    // An accepted connection means a live daemon. This must be asked before the leftover socket is
    // removed below, or a second start would cut clients off from the running daemon.
    if (pc98::connectLocal(socketPath_).valid()) {
        why = "already running at " + socketPath_;
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its final zero byte, hence >= here and size() + 1 in the copy.
    if (socketPath_.size() >= sizeof(address.sun_path)) {
        why = socketPath_ + ": socket path too long";
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // A socket left by a daemon that died; anything else of that name is not ours to remove.
    struct stat st {};
    // lstat does not follow links, so a symbolic link of this name is refused even when it points
    // to a socket.
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = socketPath_ + ": exists and is not a socket";
            return false;
        }
        ::unlink(socketPath_.c_str());
    }
    listenFd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listenFd_.valid() ||
        ::bind(listenFd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(listenFd_.get(), 16) != 0) {
        why = socketPath_ + ": " + std::strerror(errno);
        return false;
    }
    bound_ = true;
    ::chmod(socketPath_.c_str(), 0600);
    journalFd_.reset(::open(journalPath_.c_str(),
                            O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    journalBytes_ = 0;
    if (!journalFd_.valid()) {
        why = journalPath_ + ": " + std::strerror(errno);
        return false;
    }
    // signalfd delivers only signals that are blocked. Unblocked, SIGTERM would take its default
    // action and end the process without stopping the player or saving state.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    signalFd_.reset(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    ::signal(SIGPIPE, SIG_IGN);
    if (!playerCommand_.words.empty()) {
        // Only now: a daemon that refused to start must not touch the files of the one
        // that runs.
        player_.emplace(playerCommand_, runtimeDir_,
                        CommandPlayer::Sinks{
                            [this](std::string_view line) { journal(line); },
                            [this](const std::vector<Notification>& calls) { dispatch(calls); }});
    }
    restoreState();
    return true;
}

// Several exits can merge into one SIGCHLD, so this loops until no exited child is left. WNOWAIT
// only looks: the child stays a zombie, its pid cannot be reused, and childExited can match it and
// reap it itself.
void Daemon::reapChildren() {
    const std::uint64_t now = nowMs();
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
            return;
        }
        // A child the player does not know is reaped here; otherwise waitid would report the same
        // one forever.
        if (!player_ || !player_->childExited(core_, info.si_pid, now)) {
            ::waitpid(info.si_pid, nullptr, 0);
        }
    }
}

int Daemon::run() {
    if (offerMpris_) {
        // Here, not in listen(): a bus connection does not survive the fork into the
        // background.
        mpris_.emplace(
            MprisService::Sinks{[this] { return mprisView(); },
                                [this](MprisCommand command) { runMprisCommand(command); },
                                [this](std::string_view line) { journal(line); }});
        // Without a bus the daemon still runs; the uses of mpris_ below test for it.
        if (!mpris_->open()) {
            mpris_.reset();
        }
    }
    while (!stopping_) {
        // Rebuilt each turn with four fixed entries first, in the order the indexes below rely on.
        // poll ignores an entry whose descriptor is -1 and leaves its revents 0, so a missing
        // player or bus keeps its place.
        std::vector<pollfd> fds;
        fds.push_back({signalFd_.get(), POLLIN, 0});
        fds.push_back({listenFd_.get(), POLLIN, 0});
        fds.push_back({player_ ? player_->outputFd() : -1, POLLIN, 0});
        fds.push_back({mpris_ ? mpris_->fd() : -1, mpris_ ? mpris_->events() : short{0}, 0});
        for (const auto& c : connections_) {
            // POLLOUT is asked for only while output waits: a socket is writable nearly all the
            // time, and poll would return at once every turn.
            fds.push_back(
                {c->fd.get(), static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        }
        std::optional<std::uint64_t> deadline = core_.nextDeadline();
        if (auto kill = player_ ? player_->nextDeadline() : std::nullopt) {
            deadline = std::min(deadline.value_or(*kill), *kill);
        }
        if (stateDueMs_) {
            deadline = std::min(deadline.value_or(*stateDueMs_), *stateDueMs_);
        }
        if (auto bus = mpris_ ? mpris_->nextDeadline(nowMs()) : std::nullopt) {
            deadline = std::min(deadline.value_or(*bus), *bus);
        }
        for (const auto& c : connections_) {
            if (!c->greeted) {
                deadline = std::min(deadline.value_or(std::numeric_limits<std::uint64_t>::max()),
                                    c->acceptedMs + GreetingTimeoutMs);
            }
        }
        // With no deadline poll waits until something happens. The cap keeps the value within an
        // int, and waking early does no harm: a deadline 90 s away gives a wait of 60 s, then one
        // of 30 s.
        int timeout = -1;
        if (deadline) {
            const std::uint64_t now = nowMs();
            timeout = *deadline <= now
                          ? 0
                          : static_cast<int>(std::min<std::uint64_t>(*deadline - now, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            return 1;
        }
        // After an interrupted poll the revents are still the zeros set above, so the turn does
        // only its timed work.
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            while (::read(signalFd_.get(), &info, sizeof(info)) > 0) {
                if (info.ssi_signo == SIGCHLD) {
                    reapChildren();
                } else {
                    // SIGTERM, SIGINT and SIGHUP all end the daemon, but the current turn is
                    // finished first.
                    stopping_ = true;
                }
            }
        }
        if (fds[1].revents != 0) {
            accept();
        }
        if (fds[2].revents != 0) {
            // player_ is set here, since without it this entry had descriptor -1 and no events.
            player_->readOutput();
        }
        if (mpris_) {
            // Also without events: the bus has its own timeouts.
            mpris_->process();
        }
        // Connections accepted above have no entry in fds yet; they are polled next turn.
        constexpr std::size_t FirstConnection = 4;
        for (std::size_t i = FirstConnection; i < fds.size(); ++i) {
            // The indexes match only while connections_ keeps its order, so a connection to be
            // dropped is just marked closing and is erased at the end of the turn.
            Connection& connection = *connections_[i - FirstConnection];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!readFrom(connection)) {
                    connection.closing = true;
                }
            }
            if (fds[i].revents & POLLOUT) {
                flush(connection);
            }
        }
        const std::uint64_t now = nowMs();
        for (const auto& c : connections_) {
            if (!c->greeted && !c->closing && now >= c->acceptedMs + GreetingTimeoutMs) {
                journal("BAD client " + std::to_string(c->id) + " dropped: no greeting within " +
                        std::to_string(GreetingTimeoutMs / 1000) + " s");
                c->closing = true;
            }
        }
        std::vector<std::string> lines;
        // The core moves on before the player follows it, so a song change due now reaches the
        // command in this same turn.
        const auto calls = core_.advance(now, lines);
        for (const auto& line : lines) {
            journal("CLOCK " + line);
        }
        dispatch(calls);
        if (player_) {
            player_->killOverdue(now);
            player_->follow(core_, nowMs());
        }
        saveStateIfChanged(nowMs(), false);
        if (mpris_) {
            mpris_->publish();
        }
        std::erase_if(connections_, [&](const auto& c) {
            if (c->closing) {
                if (c->role == pc98::wire::Role::Program) {
                    journal("LINK client " + std::to_string(c->id) + " gone");
                }
                return true;
            }
            return false;
        });
    }
    // stopAll writes journal lines through the sinks, so it runs while the daemon is still whole.
    // It can block for the 500 ms a run is given to end by itself.
    if (player_) {
        player_->stopAll();
    }
    saveStateIfChanged(nowMs(), true);
    // No later turn will poll for POLLOUT, so output still queued gets its last flush here.
    for (auto& c : connections_) {
        flush(*c);
    }
    return 0;
}

} // namespace klang
