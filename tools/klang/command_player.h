// Plays the player's songs through the user's own command (`klang start --player`):
// follows what the core plays, running the command on a private copy of the current
// song's data, pausing, resuming and ending it as the player's state changes, and
// telling the core when it has ended by itself, which is the song's end.
#pragma once

#include "tools/klang/orphan_guard.h"
#include "tools/klang/player_core.h"
#include "tools/klang/player_process.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace klang {

// The user's player command and how its runs are judged.
struct PlayerCommand {
    std::vector<std::string> words; // split (see command_words.h); empty: no command
    // A run that ends sooner than this did not play its song: it counts as a failure.
    std::uint32_t minRunMs = 1000;
};

class CommandPlayer {
public:
    // How the daemon hears from it: journal lines and the calls the core makes when a
    // song ends.
    struct Sinks {
        std::function<void(std::string_view line)> journal;
        std::function<void(const std::vector<Notification>& calls)> dispatch;
    };

    // Removes song copies an earlier daemon left in `runtimeDir` and starts a fresh log.
    CommandPlayer(PlayerCommand command, const std::string& runtimeDir, Sinks sinks);
    // Ends every run (as stopAll) and removes the song's copy and the log.
    ~CommandPlayer();
    CommandPlayer(const CommandPlayer&) = delete;
    CommandPlayer& operator=(const CommandPlayer&) = delete;

    // After anything that may have changed what plays: ends, pauses, resumes or starts
    // the command to match the core.
    void follow(PlayerCore& core, std::uint64_t nowMs);
    // A child has exited (seen with WNOWAIT, not yet reaped). False when it is none of
    // this player's; otherwise it has been reaped, and a run that ended by itself has
    // ended its song in the core.
    bool childExited(PlayerCore& core, pid_t pid, std::uint64_t nowMs);
    // The next moment a run that was asked to end is killed.
    std::optional<std::uint64_t> nextDeadline() const;
    void killOverdue(std::uint64_t nowMs);
    // Ends every run: asked, then after the grace killed; all reaped, and whatever they
    // left behind ended too.
    void stopAll();

    // The read end of the runs' standard output and error, for the daemon to poll, and
    // what to do when it is readable: the output goes into the log, which is kept to
    // about its last mebibyte however much a run writes.
    int outputFd() const { return output_.get(); }
    void readOutput();

    // The `player...` lines of `klang status`.
    std::string status() const;

private:
    struct Run {
        PlayerProcess process;
        std::uint64_t serial = 0; // the core's play serial it was started for
        std::uint64_t songId = 0;
        std::string song; // "2 TWO.MDT", for the journal
        std::uint64_t startedMs = 0;
    };
    struct Ending {
        PlayerProcess process;
        std::uint64_t killAtMs = 0;
    };

    bool start(PlayerCore& core, std::uint64_t nowMs);
    void fail(PlayerCore& core, const std::string& song, const std::string& why,
              std::uint64_t nowMs);
    void endSong(PlayerCore& core, std::uint64_t nowMs);
    void note(const std::string& line); // a PLAYER line of the journal
    void end(Run& run, std::uint64_t nowMs);
    [[nodiscard]] bool copySong(const Song& song, std::string& why);
    void writeLog(std::span<const char> bytes);
    // Ends the processes the runs left behind (a session of their own takes them out of
    // the run's group; as the daemon is their subreaper, they come back to it as
    // children): every child but the guard and the runs it knows.
    void endStrays();

    std::vector<std::string> words_;
    std::uint32_t minRunMs_;
    std::string runtimeDir_;
    std::string logPath_;
    Sinks sinks_;
    pc98::UniqueFd log_;
    std::size_t logBytes_ = 0;
    pc98::UniqueFd output_;   // read end of the runs' output
    pc98::UniqueFd outputIn_; // write end, handed to each run
    OrphanGuard guard_;
    std::optional<Run> running_;
    std::vector<Ending> ending_;
    std::string songPath_; // the copy of the song data the last run was given
    std::uint64_t songPathId_ = 0;
    unsigned failuresInARow_ = 0;
    std::string lastFailure_;
    bool gaveUp_ = false;
};

} // namespace klang
