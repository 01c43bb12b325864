#include "tools/klang/command_player.h"

#include "tools/klang/command_words.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <span>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace klang {

namespace {

// A run asked to end (SIGTERM) is killed after this.
constexpr std::uint64_t GraceMs = 500;
constexpr unsigned MaxFailuresInARow = 3;
// The command's log is kept to about its last mebibyte: past the cap, the newest half stays.
constexpr std::size_t MaxLogBytes = 1 << 20;
constexpr std::size_t LogKeep = MaxLogBytes / 2;
// How much of the runs' output one turn of the daemon's loop takes, so that a run that
// writes without end cannot hold the daemon up.
constexpr std::size_t OutputChunk = 0x10000;
constexpr int OutputChunksATurn = 4;
// Rounds of ending what runs left behind: each round ends the strays that have come back
// to the daemon so far, whose own children come back to it as they die.
constexpr int StrayRounds = 64;

// The copies of song data are the daemon's own files, named after the song's number in
// the daemon's life, never after anything a program sent.
constexpr std::string_view SongFilePrefix = "klang-song-";
constexpr std::string_view SongFileTemporary = "klang-song.tmp";

// The parent of a process as /proc shows it; -1 when it cannot be read.
pid_t parentOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    pc98::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char text[512];
    const ssize_t got = fd.valid() ? ::read(fd.get(), text, sizeof(text) - 1) : -1;
    if (got <= 0) {
        return -1;
    }
    // "pid (name) state ppid ...": the name may hold anything, so from its last ')'.
    const std::string_view stat(text, static_cast<std::size_t>(got));
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 >= stat.size()) {
        return -1;
    }
    return static_cast<pid_t>(std::strtol(text + close + 4, nullptr, 10));
}

std::uint64_t steadyMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

CommandPlayer::CommandPlayer(PlayerCommand command, const std::string& runtimeDir, Sinks sinks)
    : words_(std::move(command.words)), minRunMs_(command.minRunMs), runtimeDir_(runtimeDir),
      logPath_(runtimeDir + "/klang-player.log"), sinks_(std::move(sinks)) {
    // Copies a daemon that died left behind; the directory is this user's own.
    if (DIR* dir = ::opendir(runtimeDir_.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with(SongFilePrefix) || name == SongFileTemporary) {
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
            }
        }
        ::closedir(dir);
    }
    log_.reset(::open(logPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The runs write into a pipe that the daemon drains into the log, so the log's cap
    // holds while a run writes. Only the daemon's end does not block.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        output_.reset(fds[0]);
        outputIn_.reset(fds[1]);
        ::fcntl(output_.get(), F_SETFL, ::fcntl(output_.get(), F_GETFL) | O_NONBLOCK);
    }
}

CommandPlayer::~CommandPlayer() {
    stopAll();
    if (!songPath_.empty()) {
        ::unlink(songPath_.c_str());
    }
    ::unlink(logPath_.c_str());
}

void CommandPlayer::readOutput() {
    char chunk[OutputChunk];
    for (int turn = 0; turn < OutputChunksATurn; ++turn) {
        const ssize_t got = ::read(output_.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        writeLog(std::span<const char>(chunk, static_cast<std::size_t>(got)));
    }
}

void CommandPlayer::writeLog(std::span<const char> bytes) {
    if (!log_.valid()) {
        return;
    }
    if (logBytes_ + bytes.size() > MaxLogBytes) {
        // The newest half stays, from its first whole line on when it has one.
        std::string tail(std::min(logBytes_, LogKeep), '\0');
        const ssize_t got = ::pread(log_.get(), tail.data(), tail.size(),
                                    static_cast<off_t>(logBytes_ - tail.size()));
        tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (const std::size_t line = tail.find('\n'); line != std::string::npos) {
            tail.erase(0, line + 1);
        }
        logBytes_ = 0;
        if (::ftruncate(log_.get(), 0) == 0 && ::pwrite(log_.get(), tail.data(), tail.size(), 0) ==
                                                   static_cast<ssize_t>(tail.size())) {
            logBytes_ = tail.size();
        }
    }
    // A full disk loses output, never the player.
    const ssize_t written =
        ::pwrite(log_.get(), bytes.data(), bytes.size(), static_cast<off_t>(logBytes_));
    logBytes_ += written > 0 ? static_cast<std::size_t>(written) : 0;
}

void CommandPlayer::endStrays() {
    const pid_t self = ::getpid();
    for (int round = 0; round < StrayRounds; ++round) {
        std::vector<pid_t> strays;
        if (DIR* proc = ::opendir("/proc")) {
            while (const dirent* entry = ::readdir(proc)) {
                const auto pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
                if (pid <= 0 || pid == guard_.pid() ||
                    (running_ && running_->process.pid() == pid) ||
                    std::any_of(ending_.begin(), ending_.end(),
                                [&](const Ending& e) { return e.process.pid() == pid; })) {
                    continue;
                }
                if (parentOf(pid) == self) {
                    strays.push_back(pid);
                }
            }
            ::closedir(proc);
        }
        if (strays.empty()) {
            return;
        }
        for (pid_t pid : strays) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

bool CommandPlayer::copySong(const Song& song, std::string& why) {
    const std::string_view extension(reinterpret_cast<const char*>(song.name.data() + 8), 3);
    const std::string path = runtimeDir_ + "/" + std::string(SongFilePrefix) +
                             std::to_string(song.id) + (extension == "MDC" ? ".mdc" : ".mdt");
    if (songPathId_ == song.id && path == songPath_) {
        return true;
    }
    // Written whole under a temporary name first, so that a command never sees half a
    // song; created afresh, never through a link.
    const std::string temporary = runtimeDir_ + "/" + std::string(SongFileTemporary);
    ::unlink(temporary.c_str());
    pc98::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() || !writeAll(fd.get(), song.data) || fd.reset() != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The previous song's copy: its run has ended before this one starts.
    if (!songPath_.empty() && songPath_ != path) {
        ::unlink(songPath_.c_str());
    }
    songPath_ = path;
    songPathId_ = song.id;
    return true;
}

void CommandPlayer::follow(PlayerCore& core, std::uint64_t nowMs) {
    // Bounded: each pass either settles or counts a failure, and the third in a row stops
    // the player.
    for (;;) {
        const Song* song = core.currentSong();
        const bool wanted = core.state() != PlayState::Stopped && song != nullptr;
        if (running_ &&
            (!wanted || running_->serial != core.playSerial() || running_->songId != song->id)) {
            end(*running_, nowMs);
            running_.reset();
        }
        if (running_) {
            const bool paused = core.state() == PlayState::Paused;
            if (paused && !running_->process.paused()) {
                running_->process.pause();
                note("song " + running_->song + ": paused");
            } else if (!paused && running_->process.paused()) {
                running_->process.resume();
                note("song " + running_->song + ": resumed");
            }
            return;
        }
        // A new run waits for the last one to be gone, and for play to resume.
        if (!wanted || core.state() != PlayState::Playing || !ending_.empty()) {
            return;
        }
        if (start(core, nowMs)) {
            return;
        }
    }
}

bool CommandPlayer::start(PlayerCore& core, std::uint64_t nowMs) {
    const Song& song = *core.currentSong();
    const std::string number = core.currentSongText();
    gaveUp_ = false;
    std::string why;
    if (!copySong(song, why)) {
        fail(core, number, why, nowMs);
        return false;
    }
    // What a run leaves behind comes back to the daemon, to be ended with it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto process = outputIn_.valid()
                       ? PlayerProcess::start(commandLine(words_, songPath_), outputIn_.get(), why)
                       : std::nullopt;
    if (!outputIn_.valid()) {
        why = "no pipe for its output";
    }
    if (!process) {
        fail(core, number, why, nowMs);
        return false;
    }
    if (!guard_.watch(process->pid())) {
        note("song " + number + ": no guard: the command outlives a killed daemon");
    }
    note("song " + number + ": started " + std::to_string(process->pid()));
    running_ = Run{std::move(*process), core.playSerial(), song.id, number, nowMs};
    core.restartClock(nowMs);
    return true;
}

void CommandPlayer::fail(PlayerCore& core, const std::string& song, const std::string& why,
                         std::uint64_t nowMs) {
    ++failuresInARow_;
    lastFailure_ = "song " + song + ": " + why;
    note(lastFailure_);
    // The song counts as played, so that one bad song does not hold the player.
    endSong(core, nowMs);
    if (failuresInARow_ >= MaxFailuresInARow) {
        core.stop();
        gaveUp_ = true;
        failuresInARow_ = 0;
        note("stopped playing: " + std::to_string(MaxFailuresInARow) + " failures in a row");
    }
}

void CommandPlayer::note(const std::string& line) {
    sinks_.journal("PLAYER " + line);
}

void CommandPlayer::endSong(PlayerCore& core, std::uint64_t nowMs) {
    std::vector<std::string> lines;
    const auto calls = core.endSong(nowMs, lines);
    for (const auto& line : lines) {
        sinks_.journal("CLOCK " + line);
    }
    sinks_.dispatch(calls);
}

void CommandPlayer::end(Run& run, std::uint64_t nowMs) {
    note("song " + run.song + ": ended by the player");
    run.process.terminate();
    ending_.push_back(Ending{std::move(run.process), nowMs + GraceMs});
}

bool CommandPlayer::childExited(PlayerCore& core, pid_t pid, std::uint64_t nowMs) {
    if (guard_.reapIfGuard(pid)) {
        return true;
    }
    const auto ending = std::find_if(ending_.begin(), ending_.end(),
                                     [&](const Ending& e) { return e.process.pid() == pid; });
    if (ending != ending_.end()) {
        static_cast<void>(ending->process.reap()); // it was ended on purpose: how is no news
        guard_.release(pid);
        ending_.erase(ending);
        endStrays();
        return true;
    }
    if (!running_ || running_->process.pid() != pid) {
        return false;
    }
    Run run = std::move(*running_);
    running_.reset();
    const int status = run.process.reap();
    guard_.release(pid);
    endStrays();
    const std::uint64_t ranMs = nowMs - std::min(nowMs, run.startedMs);
    const std::string how = describeExit(status) + " after " + std::to_string(ranMs) + " ms";
    // However it ended, a run that quick did not play its song.
    if (ranMs < minRunMs_) {
        fail(core, run.song, "ended at once, " + how, nowMs);
        return true;
    }
    failuresInARow_ = 0;
    note("song " + run.song + ": ended, " + how);
    endSong(core, nowMs);
    return true;
}

std::optional<std::uint64_t> CommandPlayer::nextDeadline() const {
    std::optional<std::uint64_t> next;
    for (const Ending& e : ending_) {
        next = std::min(next.value_or(e.killAtMs), e.killAtMs);
    }
    return next;
}

void CommandPlayer::killOverdue(std::uint64_t nowMs) {
    for (Ending& e : ending_) {
        if (nowMs >= e.killAtMs) {
            e.process.kill();
            // Reaped when its exit is seen; killed once is enough.
            e.killAtMs = std::numeric_limits<std::uint64_t>::max();
        }
    }
}

void CommandPlayer::stopAll() {
    if (running_) {
        end(*running_, steadyMs());
        running_.reset();
    }
    // Each run gets its grace to end on its own, then is killed; PlayerProcess reaps it.
    for (Ending& e : ending_) {
        while (e.process.pid() > 0) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(e.process.pid()), &info,
                         WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == e.process.pid()) {
                break;
            }
            if (steadyMs() >= e.killAtMs) {
                e.process.kill();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const pid_t pid = e.process.pid();
        static_cast<void>(e.process.reap()); // the daemon is ending: nobody is told
        guard_.release(pid);
    }
    ending_.clear();
    endStrays();
}

std::string CommandPlayer::status() const {
    std::string out = "player ";
    if (running_) {
        out += "running " + std::to_string(running_->process.pid());
    } else if (!ending_.empty()) {
        out += "ending " + std::to_string(ending_.front().process.pid());
    } else if (gaveUp_) {
        out += "gave-up after " + std::to_string(MaxFailuresInARow) + " failures in a row";
    } else {
        out += "idle";
    }
    out += "\nplayer-failures " + std::to_string(failuresInARow_) + "\n";
    if (!lastFailure_.empty()) {
        out += "player-error " + lastFailure_ + "\n";
    }
    return out;
}

} // namespace klang
