// The control commands (`klang status`, the hot keys and the commands for scripts).
#include "tools/klang/command_words.h"
#include "tools/klang/daemon.h"
#include "tools/klang/daemon_connection.h"

#include <optional>
#include <string>
#include <unistd.h>

namespace klang {

namespace {

using pc98::wire::Frame;
using pc98::wire::MessageType;

} // namespace

// Order does not matter even where one command begins another: "clear-journal" tried against
// "clear" leaves "-journal", which is neither empty nor starts with a blank, so the search goes
// on.
constexpr Daemon::ControlEntry Daemon::ControlCommands[] = {
    {"status", Arguments::None, &Daemon::controlStatus},
    {"next", Arguments::None, &Daemon::controlNext},
    {"prev", Arguments::None, &Daemon::controlPrev},
    {"pause", Arguments::None, &Daemon::controlPause},
    {"event", Arguments::Required, &Daemon::controlEvent},
    {"watch", Arguments::None, &Daemon::controlWatch},
    {"clear-journal", Arguments::None, &Daemon::controlClearJournal},
    {"stop", Arguments::None, &Daemon::controlStop},
    {"add", Arguments::Required, &Daemon::controlAdd},
    {"play", Arguments::Optional, &Daemon::controlPlay},
    {"delete", Arguments::Required, &Daemon::controlDelete},
    {"clear", Arguments::None, &Daemon::controlClear},
    {"halt", Arguments::None, &Daemon::controlHalt},
};

// Finds the command in the table, runs its handler and sends one reply: a status byte, 1 or 0,
// followed by the handler's text. The command and its arguments are views into the frame, valid
// only during this call.
void Daemon::handleControl(Connection& connection, const Frame& frame) {
    const std::string_view command(reinterpret_cast<const char*>(frame.payload.data()),
                                   frame.payload.size());
    // Stands when no entry fits, and also when the command is known but its arguments are not as
    // the table wants them, as with "status x" or a bare "add".
    std::string reply = "unknown command\n";
    bool ok = false;
    for (const ControlEntry& entry : ControlCommands) {
        if (!command.starts_with(entry.command)) {
            continue;
        }
        const std::string_view rest = command.substr(entry.command.size());
        // "play 3" leaves " 3", so the arguments are "3"; "play" leaves nothing and passes because
        // its arguments are optional; "player" leaves "er" and is passed over.
        const bool given = rest.starts_with(' ');
        if ((!given && !rest.empty()) || (given && entry.arguments == Arguments::None) ||
            (!given && entry.arguments == Arguments::Required)) {
            continue;
        }
        const std::string_view arguments = given ? rest.substr(1) : std::string_view();
        // Handlers that write no text, such as those of clear and halt, thus answer with the
        // status byte alone.
        reply.clear();
        ok = (this->*entry.run)(connection, arguments, reply);
        break;
    }
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(ok ? 1 : 0)};
    payload.insert(payload.end(), reply.begin(), reply.end());
    send(connection, MessageType::ControlReply, payload);
}

bool Daemon::controlStatus(Connection&, std::string_view, std::string& reply) {
    reply = "socket " + socketPath_ + "\n" + core_.status(nowMs()) + slotStatus();
    // Without a player command there is no player_, and the status ends with the slots.
    if (player_) {
        reply += player_->status();
    }
    return true;
}

bool Daemon::controlNext(Connection&, std::string_view, std::string& reply) {
    return hotKey("next", reply);
}

bool Daemon::controlPrev(Connection&, std::string_view, std::string& reply) {
    return hotKey("prev", reply);
}

bool Daemon::controlPause(Connection&, std::string_view, std::string& reply) {
    return hotKey("pause", reply);
}

// Takes the same path as a program's request: the core changes its state, the request is
// journaled, and then the calls it gave rise to are made. Callers read the outcome from the carry
// flag of the returned registers.
pc98::Registers Daemon::serveForScript(const pc98::wire::Request& request) {
    std::string line;
    std::vector<Notification> calls;
    const pc98::Registers out = core_.serve(request, nowMs(), line, calls);
    journal("ED " + line);
    dispatch(calls);
    return out;
}

namespace {

// The function number goes in AH and a song's position, where one is needed, in ES:BX; without one
// both registers are 0.
pc98::wire::Request requestFor(std::uint8_t function, pc98::FarPtr esBx = {}) {
    pc98::wire::Request request;
    request.regs.setAh(function);
    request.regs.es = esBx.segment;
    request.regs.bx = esBx.offset;
    return request;
}

} // namespace

// Serves one request per path. A path that fails adds a line to the reply and the rest are still
// tried, so songs added before or after it stay in the buffer, while the command as a whole
// reports failure.
bool Daemon::controlAdd(Connection&, std::string_view arguments, std::string& reply) {
    // Host paths, each ended by a NUL byte: the name a program would send is the last part.
    bool ok = true;
    while (!arguments.empty()) {
        const std::size_t end = arguments.find('\0');
        const std::string_view path = arguments.substr(0, end);
        // The last path may lack its NUL: then the rest of the text is the path and nothing
        // remains. Only the view moves, so `path` still points at its text.
        arguments.remove_prefix(end == std::string_view::npos ? arguments.size() : end + 1);
        const std::size_t slash = path.rfind('/');
        auto request = requestFor(0x07);
        // "/music/A.MDT" is sent as the name "A.MDT" with the full path beside it; a path without
        // a slash is its own name.
        request.dosName =
            std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
        request.hostPath = std::string(path);
        const pc98::Registers out = serveForScript(request);
        if (!out.carry) {
            continue;
        }
        ok = false;
        reply += "klang: add: " + std::string(path) + ": ";
        // With carry set, AL holds the error code.
        switch (out.al()) {
        case ErrFull:
            reply += "the current buffer is full\n";
            break;
        case ErrBadName:
            reply += "not a song name (8.3, extension MDT or MDC)\n";
            break;
        default:
            reply += "no such file (or not a regular file)\n";
            break;
        }
    }
    return ok;
}

std::optional<pc98::FarPtr> Daemon::songPosition(std::string_view command, std::string_view number,
                                                 std::string& reply) const {
    const std::size_t songs = core_.songCount();
    const auto n = parseNumber(number, MaxBufferSongs);
    // Songs are numbered from 1. Text that is no number, 0 and a number past the last song get the
    // same reply; with an empty buffer every number is refused.
    if (!n || *n < 1 || *n > songs) {
        reply = "klang: " + std::string(command) + ": no song " + std::string(number) +
                " (the buffer holds " + std::to_string(songs) + ")\n";
        return std::nullopt;
    }
    // Song 1 lies at the start of the song buffer, and song 3 two entries further on. The check
    // above keeps the subtraction from going below 0.
    return pc98::FarPtr(layout::Segment, static_cast<std::uint16_t>(layout::SongBuffer +
                                                                    (*n - 1) * layout::EntrySize));
}

bool Daemon::controlPlay(Connection&, std::string_view arguments, std::string& reply) {
    if (!arguments.empty()) {
        // As a program plays a song of its choice: stop, make it current, start.
        const auto position = songPosition("play", arguments, reply);
        // Checked before anything is stopped, so a wrong number leaves the current song playing.
        if (!position) {
            return false;
        }
        static_cast<void>(serveForScript(requestFor(0x13)));
        static_cast<void>(serveForScript(requestFor(0x0E, *position)));
    }
    // Without a number this is the only request, and it starts the current song. Its carry alone
    // decides the result; those of the two requests above are ignored.
    if (serveForScript(requestFor(0x0A)).carry) {
        reply = "klang: play: the buffer holds no song\n";
        return false;
    }
    return true;
}

bool Daemon::controlDelete(Connection&, std::string_view arguments, std::string& reply) {
    const auto position = songPosition("delete", arguments, reply);
    // With no such song nothing is served, and the reply is the one songPosition wrote.
    return position && !serveForScript(requestFor(0x1F, *position)).carry;
}

bool Daemon::controlClear(Connection&, std::string_view, std::string&) {
    return !serveForScript(requestFor(0x06)).carry;
}

bool Daemon::controlHalt(Connection&, std::string_view, std::string&) {
    return !serveForScript(requestFor(0x13)).carry;
}

// Shared by the control commands and the session bus. It reports success whatever the key did; the
// core's line, both journaled and returned as the reply, tells what happened.
bool Daemon::hotKey(std::string_view key, std::string& reply) {
    std::string line;
    const auto calls = core_.hotKey(key, nowMs(), line);
    journal("KEY " + line);
    dispatch(calls);
    reply = line + "\n";
    return true;
}

bool Daemon::controlEvent(Connection&, std::string_view arguments, std::string& reply) {
    // "event SLOT AH": a notification of the given kind, for tests and for trying a
    // program's handlers by hand.
    // Each number whole and in range: "4294967297" is no slot 1.
    const std::size_t blank = arguments.find(' ');
    const auto slot =
        blank == std::string_view::npos ? std::nullopt : parseNumber(arguments.substr(0, blank), 2);
    const auto ah = blank == std::string_view::npos
                        ? std::nullopt
                        : parseNumber(arguments.substr(blank + 1), 0xFF, true);
    // parseNumber is given only the upper bound, so slot 0 has to be turned away here; slots 1 and
    // 2 remain.
    if (!slot || *slot < 1 || !ah) {
        reply = "usage: event SLOT AH\n";
        return false;
    }
    Notification call;
    call.slot = static_cast<int>(*slot);
    call.regs.setAh(static_cast<std::uint8_t>(*ah));
    // Goes straight to dispatch without passing through the core's request or key handling, so the
    // call is made whatever the player is doing.
    dispatch({call});
    reply = "ok\n";
    return true;
}

bool Daemon::controlWatch(Connection& connection, std::string_view, std::string& reply) {
    // The connection stays open after the reply, and tellWatchers finds it by this flag.
    connection.watching = true;
    reply.clear(); // nothing to print until the player calls
    return true;
}

bool Daemon::controlClearJournal(Connection&, std::string_view, std::string& reply) {
    const bool ok = ::ftruncate(journalFd_.get(), 0) == 0;
    if (ok) {
        // The count must follow the size of the file, so it is reset only once the file has really
        // been cut.
        journalBytes_ = 0;
    }
    reply = ok ? "ok\n" : "cannot clear the journal\n";
    return ok;
}

bool Daemon::controlStop(Connection&, std::string_view, std::string& reply) {
    // Only a flag: this handler still returns normally, and handleControl sends the reply.
    stopping_ = true;
    // On disk before `klang stop` returns, for a `klang start` right after it.
    saveStateIfChanged(nowMs(), true);
    reply = "stopped\n";
    return true;
}

MprisView Daemon::mprisView() const {
    MprisView view;
    view.state = core_.state();
    view.bufferNumber = core_.bufferNumber();
    // Buffers are numbered from 1 but stored from 0: buffer 1 is element 0.
    const ExternalBuffer& buffer = core_.buffers()[core_.bufferNumber() - 1];
    for (const Song& song : buffer.songs) {
        view.songIds.push_back(song.id);
    }
    // Without a current song the id, number, name and path keep their defaults, while the list of
    // ids is still filled.
    if (const Song* song = core_.currentSong()) {
        view.songId = song->id;
        // `current` counts from 0 and the view from 1.
        view.songNumber = static_cast<std::size_t>(buffer.current + 1);
        view.name = displayName(song->name);
        // A file URL names an absolute path only.
        view.hostPath = song->hostPath.starts_with('/') ? song->hostPath : std::string();
    }
    view.lengthMs = core_.lengthMs();
    view.positionMs = core_.positionMs(nowMs());
    view.playSerial = core_.playSerial();
    return view;
}

// The pause key works both ways, pausing a playing song and resuming a paused one, so Play and
// Pause look at the state first and do nothing when it is already as asked. The reply text is
// dropped, as the bus has no use for it here.
void Daemon::runMprisCommand(MprisCommand command) {
    // As the hot keys and `klang play` / `klang halt` do, journaled and notified alike.
    std::string reply;
    const PlayState state = core_.state();
    switch (command) {
    case MprisCommand::Play:
        if (state == PlayState::Paused) {
            hotKey("pause", reply);
        } else if (state == PlayState::Stopped) {
            static_cast<void>(serveForScript(requestFor(0x0A)));
        }
        break;
    case MprisCommand::Pause:
        if (state == PlayState::Playing) {
            hotKey("pause", reply);
        }
        break;
    case MprisCommand::PlayPause:
        // From a stop the pause key is not used; the current song is started as `klang play`
        // without a number does. In the other states the key does the switching.
        if (state == PlayState::Stopped) {
            static_cast<void>(serveForScript(requestFor(0x0A)));
        } else {
            hotKey("pause", reply);
        }
        break;
    case MprisCommand::Stop:
        // Sent in every state, even when the player is already stopped.
        static_cast<void>(serveForScript(requestFor(0x13)));
        break;
    case MprisCommand::Next:
        hotKey("next", reply);
        break;
    case MprisCommand::Previous:
        hotKey("prev", reply);
        break;
    }
}

} // namespace klang
