// The klang daemon: serves the resident player's requests to programs on a Unix socket
// in the private runtime directory, runs the play clock, makes the far calls of the
// notification slots, and keeps the journal of what it served. Its parts, one file each:
// daemon.cpp the socket and the serving loop, daemon_connections.cpp the accept loop and
// the rooms of peers, daemon_messages.cpp the messages of programs, daemon_control.cpp
// the control commands, daemon_notifications.cpp the slots' calls, daemon_journal.cpp
// and daemon_state.cpp the journal and the state file; mpris_service.cpp the session bus.
#pragma once

#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"
#include "tools/klang/command_player.h"
#include "tools/klang/mpris_service.h"
#include "tools/klang/player_core.h"
#include "tools/klang/song_file.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klang {

class Daemon {
public:
    // `playerCommand`: the user's player command (`--player`); without words, the player
    // makes no sound and songs end by their length. `statePath`: where the buffers and the
    // play state are kept across restarts; empty, nowhere. `mpris`: offer the player on
    // the session bus, when there is one.
    Daemon(const PlayerConfig& config, std::string runtimeDir, PlayerCommand playerCommand = {},
           std::string statePath = {}, bool mpris = false);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Creates the runtime directory if needed, refuses an unsafe one or a running daemon,
    // binds the socket and opens a fresh journal.
    bool listen(std::string& why);
    // Serves until `klang stop` or SIGTERM/SIGINT; returns the exit status.
    int run();

    const std::string& socketPath() const { return socketPath_; }
    const std::string& journalPath() const { return journalPath_; }

private:
    struct Connection;

    void accept();
    bool readFrom(Connection& connection);
    void handle(Connection& connection, pc98::wire::Frame& frame);
    void greet(Connection& connection, const pc98::wire::Frame& frame);

    // The messages a greeted peer may send, by type; a program's messages are refused to
    // a control connection.
    using MessageHandler = void (Daemon::*)(Connection& connection, const pc98::wire::Frame& frame);
    struct MessageEntry {
        pc98::wire::MessageType type;
        bool programOnly;
        MessageHandler run;
    };
    static const MessageEntry Messages[];
    void serveRequest(Connection& connection, const pc98::wire::Frame& frame);
    void serveTimer(Connection& connection, const pc98::wire::Frame& frame);
    void readMemory(Connection& connection, const pc98::wire::Frame& frame);
    void writeMemory(Connection& connection, const pc98::wire::Frame& frame);
    void callDone(Connection& connection, const pc98::wire::Frame& frame);
    void ping(Connection& connection, const pc98::wire::Frame& frame);
    void handleControl(Connection& connection, const pc98::wire::Frame& frame);

    // The control commands (`klang status`, ...): the first word, whether arguments
    // follow it, and the handler, which is given the arguments (empty when none), fills
    // the reply and says whether it succeeded.
    using ControlHandler = bool (Daemon::*)(Connection& connection, std::string_view arguments,
                                            std::string& reply);
    enum class Arguments { None, Required, Optional };
    struct ControlEntry {
        std::string_view command;
        Arguments arguments;
        ControlHandler run;
    };
    static const ControlEntry ControlCommands[];
    bool controlStatus(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlNext(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlPrev(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlPause(Connection& connection, std::string_view arguments, std::string& reply);
    bool hotKey(std::string_view key, std::string& reply);
    // For scripts: what a program does through its requests, served the same way.
    bool controlAdd(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlPlay(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlDelete(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlClear(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlHalt(Connection& connection, std::string_view arguments, std::string& reply);
    // Serves one request of interrupt EDh as a program's; the registers it returned.
    pc98::Registers serveForScript(const pc98::wire::Request& request);
    // The position of song `number` of the current buffer, for playAt and deleteSong;
    // nullopt, with the reply, when there is no such song.
    std::optional<pc98::FarPtr> songPosition(std::string_view command, std::string_view number,
                                             std::string& reply) const;
    bool controlEvent(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlWatch(Connection& connection, std::string_view arguments, std::string& reply);
    bool controlClearJournal(Connection& connection, std::string_view arguments,
                             std::string& reply);
    bool controlStop(Connection& connection, std::string_view arguments, std::string& reply);
    // The session bus's view of the player and its commands, carried out as the hot keys
    // and the script commands do.
    MprisView mprisView() const;
    void runMprisCommand(MprisCommand command);
    // Tells every `klang watch` of a call the player makes.
    void tellWatchers(const Notification& call);
    // Tells a peer there is no room for it (`room` peers of its kind), before it is closed.
    static void refuseCrowded(int fd, std::size_t room);
    // Sends one frame whose payload is `payload` followed by `more`.
    void send(Connection& connection, pc98::wire::MessageType type,
              std::span<const std::uint8_t> payload, std::span<const std::uint8_t> more = {});
    void flush(Connection& connection);
    void dispatch(const std::vector<Notification>& calls);
    std::uint16_t assignCodeSegment();
    void journal(std::string_view line);
    void trimJournal();
    // Journals a message that cannot be read; too many in a row drop the connection.
    void malformed(Connection& connection, std::string_view what);
    std::string slotStatus() const;
    // True for an address in the code segment of a program that was connected and is not
    // any more.
    bool namesProgramGone(pc98::FarPtr address) const;
    std::uint64_t nowMs() const;
    // Reaps the children that have exited (SIGCHLD): the player command's runs.
    void reapChildren();
    // The state file: read back at start, written again whenever what it keeps changed.
    void restoreState();
    // Written a moment after a change, so that a burst of changes is one write; `now`:
    // at once.
    void saveStateIfChanged(std::uint64_t nowMs, bool now);
    // What the state file keeps, in short: the current buffer, the play state, and each
    // buffer's current song and song ids (never the same for two songs).
    std::vector<std::uint64_t> stateFingerprint() const;

    PlayerCore core_;
    std::string runtimeDir_;
    std::string socketPath_;
    std::string journalPath_;
    pc98::UniqueFd listenFd_;
    pc98::UniqueFd journalFd_;
    std::size_t journalBytes_ = 0;
    pc98::UniqueFd signalFd_;
    PlayerCommand playerCommand_;
    std::string statePath_;
    std::vector<std::uint64_t> savedFingerprint_;
    std::string stateError_;                  // the last failure to write it, journaled once
    std::optional<std::uint64_t> stateDueMs_; // when a change is to be written
    std::optional<CommandPlayer> player_;     // with a player command, once listening
    bool offerMpris_ = false;
    std::optional<MprisService> mpris_; // once serving, on the daemon's thread like the rest
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::uint8_t> readBuffer_; // reused for every read
    unsigned nextClientId_ = 1;
    std::uint16_t nextCodeSegment_ = 0;
    std::vector<bool> segmentHandedOut_; // by code segment, from the first one handed out
    std::uint32_t nextCallId_ = 1;
    bool stopping_ = false;
    bool bound_ = false;
};

} // namespace klang
