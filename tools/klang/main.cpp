// klang: the resident player daemon and its control command.
//
//   klang [--runtime-dir DIR] start [--foreground] [player options]
//   klang [--runtime-dir DIR] stop | status | watch | next | prev | pause | event SLOT AH
//   klang [--runtime-dir DIR] add FILE... | play [N] | halt | delete N | clear
//   klang [--runtime-dir DIR] journal [--clear]
#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"
#include "tools/klang/command_words.h"
#include "tools/klang/daemon.h"
#include "tools/klang/state_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The ranges and defaults in this text are written by hand, while NumberOptions and PlayerConfig
// hold the ones in force, so a change there needs one here. It goes to stdout when asked for and
// to stderr after a wrong command line.
constexpr const char* Usage =
    "usage: klang [--runtime-dir DIR] COMMAND\n"
    "       klang --help | --version\n"
    "commands:\n"
    "  start [--foreground] [options]  start the resident player (in the background)\n"
    "        --exit-with-parent         with --foreground: end when the parent ends\n"
    "  stop                            stop it\n"
    "  status                          buffers, songs, current song, position, state, slots\n"
    "  watch                           print a line for each notification, until interrupted\n"
    "  next | prev | pause             the player's hot keys (they notify)\n"
    "  event SLOT AH                   call notification slot 1 or 2 with AH (hex)\n"
    "  add FILE...                     load song files into the current buffer\n"
    "  play [N]                        start playing (at song N of the current buffer)\n"
    "  halt                            stop playing\n"
    "  delete N                        delete song N of the current buffer\n"
    "  clear                           empty the current buffer\n"
    "  journal [--clear]               print (or clear) the journal of requests served\n"
    "start options:\n"
    "  --buffers N          external buffers (1-16, default 4)\n"
    "  --buffer-songs N     songs one buffer holds (1-4096, default 256)\n"
    "  --buffer-size BYTES  song data one buffer holds (default 262144)\n"
    "  --version-word W     version answered to function 00h (default 0x0250)\n"
    "  --no-signature       leave \"KLANG.COM\" out of the memory\n"
    "  --no-fcall           leave \"KLANG*FCALL$\" out of the entry\n"
    "  --song-ms N          every song lasts N ms (default: from its data size)\n"
    "  --tick-ms N          play-position events every N ms (0: none; default 1000)\n"
    "  --setting W          initial playback setting (default 0x0001)\n"
    "  --player 'COMMAND ARGS...'\n"
    "                       play each song with this command ({} is the song's file; no\n"
    "                       shell runs); default: KLANG_PLAYER, else no sound\n"
    "  --player-min-ms N    a run of the command shorter than N ms is a failure\n"
    "                       (default 1000)\n"
    "  --state FILE         keep the buffers and the play state in FILE across restarts\n"
    "                       (default, in the default runtime directory only:\n"
    "                       $XDG_STATE_HOME/klang/state, else ~/.local/state/klang/state)\n"
    "  --no-state           keep no state\n"
    "  --no-mpris           do not offer the player on the session bus (MPRIS: media keys,\n"
    "                       desktop players)\n"
    "The runtime directory is PC98_RUNTIME_DIR, else $XDG_RUNTIME_DIR/pc98, else\n"
    "/tmp/pc98-$UID.\n";

// Exit statuses.
constexpr int ExitFailure = 1;
// For a command line that cannot be understood, so that scripts can tell it from a command that
// was tried and failed.
constexpr int ExitUsage = 2;

// How long a control command waits for the daemon to take it and answer.
constexpr auto ControlTimeout = std::chrono::seconds(2);

// The numeric options of `start`: name, accepted range, and where the value goes.
struct NumberOption {
    // Compared with the whole argument, dashes included; the value is the argument after it, so
    // "--buffers=4" matches nothing here.
    std::string_view name;
    unsigned long min;
    unsigned long max;
    bool hex; // the range is shown in hex, as the values are usually written
    // Runs only after start() has checked the value against min and max. It is a plain function
    // pointer, so the lambdas in the table must capture nothing.
    void (*apply)(klang::PlayerConfig& config, unsigned long value);
};

// Each max must fit the field its lambda casts to, since the cast would drop higher bits silently:
// 0xFFFF for the 16-bit fields, 0xFFFFFFFF for the 32-bit ones.
constexpr NumberOption NumberOptions[] = {
    {"--buffers", 1, klang::MaxBufferCount, false,
     [](klang::PlayerConfig& c, unsigned long v) { c.bufferCount = static_cast<unsigned>(v); }},
    {"--buffer-songs", 1, klang::MaxBufferSongs, false,
     [](klang::PlayerConfig& c, unsigned long v) { c.bufferSongs = static_cast<unsigned>(v); }},
    {"--buffer-size", 0, 0x10000000, false,
     [](klang::PlayerConfig& c, unsigned long v) {
         // The largest value let through, 0x10000000, is 256 MiB and fits 32 bits.
         c.bufferBytes = static_cast<std::uint32_t>(v);
     }},
    {"--version-word", 0, 0xFFFF, true,
     [](klang::PlayerConfig& c, unsigned long v) { c.version = static_cast<std::uint16_t>(v); }},
    {"--song-ms", 0, 0xFFFFFFFF, false,
     [](klang::PlayerConfig& c, unsigned long v) { c.songMs = static_cast<std::uint32_t>(v); }},
    {"--tick-ms", 0, 0xFFFFFFFF, false,
     [](klang::PlayerConfig& c, unsigned long v) { c.tickMs = static_cast<std::uint32_t>(v); }},
    {"--setting", 0, 0xFFFF, true,
     [](klang::PlayerConfig& c, unsigned long v) {
         c.playbackSetting = static_cast<std::uint16_t>(v);
     }},
};

// An option that takes no value: its presence alone changes the configuration.
struct FlagOption {
    std::string_view name;
    void (*apply)(klang::PlayerConfig& config);
};

constexpr FlagOption FlagOptions[] = {
    {"--no-signature", [](klang::PlayerConfig& c) { c.signature = false; }},
    {"--no-fcall", [](klang::PlayerConfig& c) { c.fcall = false; }},
};

// Words the range for an error message: --setting gives "a number from 0x0000 to 0xFFFF",
// --tick-ms gives "a number from 0 to 4294967295".
std::string rangeText(const NumberOption& option) {
    char text[64];
    std::snprintf(text, sizeof(text),
                  option.hex ? "a number from 0x%04lX to 0x%04lX" : "a number from %lu to %lu",
                  option.min, option.max);
    return text;
}

// Returns the status it is given, so that a caller can report and leave in one statement.
int fail(const std::string& message, int status = ExitFailure) {
    std::fprintf(stderr, "klang: %s\n", message.c_str());
    return status;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left, for poll(). A deadline that has passed gives 0 and never a negative number,
// which poll() would take as waiting for ever. Parts of a millisecond are dropped, so 0.9 ms left
// counts as 0.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects to the daemon's socket, giving up at `deadline`: a daemon that has stopped
// (SIGSTOP) with its queue of pending connections full would hold a blocking connect.
pc98::UniqueFd connectBefore(const std::string& path, Clock::time_point deadline,
                             std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminator too, hence >= and not >: a path exactly as long as
    // sun_path is refused.
    if (path.size() >= sizeof(address.sun_path)) {
        why = path + ": socket path too long";
        return pc98::UniqueFd();
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The socket stays non-blocking after the connect, so sends and receives on it also return at
    // once and leave the waiting to poll(), which knows the deadline.
    pc98::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        why = std::string("socket: ") + std::strerror(errno);
        return fd;
    }
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
            0) {
            return fd;
        }
        // A Unix socket whose queue is full answers EAGAIN rather than connecting later.
        if (errno != EAGAIN && errno != EINTR) {
            why = path + ": " + std::strerror(errno);
            return pc98::UniqueFd();
        }
        // Looked at only after a failed try, so at least one connect is made even when the
        // deadline has passed. Between tries the loop sleeps 10 ms.
        if (remainingMs(deadline) == 0) {
            why = path + ": the player does not take connections";
            return pc98::UniqueFd();
        }
        ::usleep(10000);
    }
}

// One control connection: greeted, one command sent, replies read.
class ControlConnection {
public:
    // False with the reason when the daemon cannot be reached or does not take the
    // command before `deadline`.
    bool open(const std::string& runtimeDir, std::string_view command, Clock::time_point deadline,
              std::string& why) {
        namespace wire = pc98::wire;
        // The directory must pass this check before the socket in it is used. A failure is
        // reported as the player not running, with the cause in brackets.
        if (!pc98::isPrivateDirectory(runtimeDir, &why)) {
            why = "not running (" + why + ")";
            return false;
        }
        fd_ = connectBefore(pc98::playerSocketPath(runtimeDir), deadline, why);
        if (!fd_.valid()) {
            why = "not running (" + why + ")";
            return false;
        }
        // The greeting and the command leave in one buffer, without waiting for the welcome. The
        // greeting must come first: the daemon hands every frame of a connection not yet greeted
        // to greet().
        std::vector<std::uint8_t> out =
            wire::encodeFrame(wire::MessageType::Hello, wire::encodeHello(wire::Role::Control));
        const auto text =
            std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
        const auto frame = wire::encodeFrame(wire::MessageType::Control, text);
        out.insert(out.end(), frame.begin(), frame.end());
        // A view of what is still to be sent; it points into `out`, which must not change while
        // the loop runs.
        std::span<const std::uint8_t> left(out);
        while (!left.empty()) {
            // A send may take only part of the buffer, and the view moves on by that much.
            // MSG_NOSIGNAL makes a connection closed by the daemon an error here instead of a
            // SIGPIPE that would end the command.
            const ssize_t sent = ::send(fd_.get(), left.data(), left.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                left = left.subspan(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                // A daemon that refused the connection has said why; next() reads it.
                return true;
            }
            // The socket's buffer is full or a signal came in. The deadline is a fixed point in
            // time, so partial sends do not extend it.
            if (!wait(POLLOUT, deadline)) {
                why = "the player does not answer";
                return false;
            }
        }
        return true;
    }

    // The next reply: its ok byte and text. Nullopt at the end of the connection, or
    // when `deadline` (if any) passes first; `why` says which.
    std::optional<std::pair<bool, std::string>> next(std::optional<Clock::time_point> deadline,
                                                     std::string& why) {
        namespace wire = pc98::wire;
        wire::Frame reply;
        std::uint8_t chunk[4096];
        for (;;) {
            // Frames already received are used up before the socket is asked again. One receive
            // can bring the welcome and the reply together, and polling first would then wait for
            // bytes that are already here.
            const auto status = reader_.next(reply);
            if (status == wire::FrameReader::Status::Malformed) {
                why = "bad reply";
                return std::nullopt;
            }
            if (status == wire::FrameReader::Status::Ready) {
                // The first payload byte is the ok flag and the rest is text, so a payload of 1,
                // 'h', 'i' becomes true and "hi". An empty payload has no flag to read and is
                // passed over like the welcome.
                if (reply.type == wire::MessageType::ControlReply && !reply.payload.empty()) {
                    return std::pair(reply.payload[0] == 1,
                                     std::string(reply.payload.begin() + 1, reply.payload.end()));
                }
                continue; // the welcome
            }
            // With a deadline the wait comes before the receive. Without one the receive is tried
            // first, and the wait follows only if it finds nothing.
            if (deadline && !wait(POLLIN, *deadline)) {
                why = "the player does not answer";
                return std::nullopt;
            }
            const ssize_t got = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                // Without a deadline nothing at the top of the loop waits, so this wait keeps the
                // loop from spinning on an idle socket.
                if (!deadline) {
                    wait(POLLIN, std::nullopt);
                }
                continue;
            }
            // An orderly close leaves `why` empty, an error fills it. Callers depend on the
            // difference: watch() takes the empty reason as a normal end, control() as a lost
            // connection.
            if (got <= 0) {
                why = got == 0 ? "" : "lost the connection";
                return std::nullopt;
            }
            // The bytes may end in the middle of a frame; the reader keeps them until later ones
            // complete it.
            reader_.feed(std::span(chunk, static_cast<std::size_t>(got)));
        }
    }

private:
    // True when poll() reports anything, which includes a hang-up or an error: the send or receive
    // that follows then finds out which. False on timeout or when poll() itself fails.
    bool wait(short events, std::optional<Clock::time_point> deadline) {
        for (;;) {
            pollfd fd{fd_.get(), events, 0};
            // Worked out again on each round, so a wait broken by signals still ends at the
            // deadline. -1 waits without limit.
            const int rc = ::poll(&fd, 1, deadline ? remainingMs(*deadline) : -1);
            if (rc > 0) {
                return true;
            }
            if (rc == 0 || errno != EINTR) {
                return false;
            }
        }
    }

    pc98::UniqueFd fd_;
    // Holds bytes received beyond the frame last returned, so successive replies must be read
    // through the same ControlConnection.
    pc98::wire::FrameReader reader_;
};

// Sends one control command and prints the reply.
int control(const std::string& runtimeDir, const std::string& command) {
    // One deadline covers connecting, sending and the reply: if connecting takes 1.5 s, half a
    // second is left for the rest.
    const auto deadline = Clock::now() + ControlTimeout;
    ControlConnection connection;
    std::string why;
    if (!connection.open(runtimeDir, command, deadline, why)) {
        return fail(why);
    }
    // Only the first reply is read; the connection closes when `connection` goes out of scope.
    const auto reply = connection.next(deadline, why);
    if (!reply) {
        return fail(why.empty() ? "lost the connection" : why);
    }
    const auto& [ok, text] = *reply;
    // Written by length, so that a zero byte in the text would not cut it short. A refusal goes to
    // stderr and gives a failing exit status.
    std::fwrite(text.data(), 1, text.size(), ok ? stdout : stderr);
    return ok ? 0 : ExitFailure;
}

// Prints a line for each call the player makes, as it makes it, until interrupted or
// until the player goes away.
int watch(const std::string& runtimeDir) {
    ControlConnection connection;
    std::string why;
    if (!connection.open(runtimeDir, "watch", Clock::now() + ControlTimeout, why)) {
        return fail(why);
    }
    // The first reply answers the "watch" command itself and must be ok before lines are read. The
    // failure text is the daemon's own when it refused, else the reason next() gave, else a lost
    // connection.
    if (const auto ack = connection.next(Clock::now() + ControlTimeout, why); !ack || !ack->first) {
        return fail(ack ? ack->second : why.empty() ? "lost the connection" : why);
    }
    for (;;) {
        // No deadline: the player may be silent for as long as it makes no calls.
        const auto line = connection.next(std::nullopt, why);
        if (!line) {
            // The player stopped: there is nothing more to watch.
            return why.empty() ? 0 : fail(why);
        }
        std::fwrite(line->second.data(), 1, line->second.size(), stdout);
        // Output to a pipe or file is held in a buffer, so without the flush a reader there would
        // get the lines late.
        std::fflush(stdout);
    }
}

// Reads the file itself and not through the daemon, so the journal can be printed after the player
// has stopped.
int printJournal(const std::string& runtimeDir) {
    std::string why;
    if (!pc98::isPrivateDirectory(runtimeDir, &why)) {
        return fail(why);
    }
    const std::string path = runtimeDir + "/klang.journal";
    // O_NOFOLLOW refuses a journal that is a symbolic link. If the daemon replaces the journal by
    // a rename meanwhile, this descriptor stays on the old file.
    pc98::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        return fail(path + ": " + std::strerror(errno));
    }
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(fd.get(), chunk, sizeof(chunk))) > 0) {
        std::fwrite(chunk, 1, static_cast<std::size_t>(got), stdout);
    }
    return 0;
}

// `ownRuntimeDir`: the runtime directory is the user's default one, whose daemon keeps the
// default state file; a daemon in a directory of its own keeps state only where --state
// says, so that two daemons never overwrite each other's.
int start(const std::string& runtimeDir, bool ownRuntimeDir,
          const std::vector<std::string_view>& args) {
    // The options are all read first and only then checked against each other, so their order does
    // not matter. An option given twice takes its last value.
    klang::PlayerConfig config;
    std::optional<std::string> statePath;
    bool noState = false;
    bool noMpris = false;
    bool foreground = false;
    bool exitWithParent = false;
    std::optional<std::string> player;
    // Names where the player command came from, so that an error in it points at the option or at
    // the environment variable.
    std::string playerFrom = "--player";
    // The default is taken from PlayerCommand, so it is written in one place only.
    std::uint32_t minRunMs = klang::PlayerCommand{}.minRunMs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--player") {
            if (i + 1 >= args.size()) {
                return fail("--player takes a command", ExitUsage);
            }
            // The next argument is taken whatever it looks like: "--player --no-state" makes
            // "--no-state" the command. The increment keeps the loop from reading it as an option.
            player = std::string(args[++i]);
            continue;
        }
        if (arg == "--player-min-ms") {
            // A missing value and one that does not parse both end up as nullopt; the message
            // quotes the value only when there was one.
            const auto value =
                i + 1 < args.size() ? klang::parseNumber(args[i + 1], 0xFFFFFFFF) : std::nullopt;
            if (!value) {
                const std::string given =
                    i + 1 < args.size() ? ", not \"" + std::string(args[i + 1]) + "\"" : "";
                return fail("--player-min-ms takes a number from 0 to 4294967295" + given,
                            ExitUsage);
            }
            minRunMs = static_cast<std::uint32_t>(*value);
            ++i;
            continue;
        }
        if (arg == "--state") {
            // An empty name is refused because the daemon takes an empty path to mean that no
            // state is kept.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return fail("--state takes a file name", ExitUsage);
            }
            statePath = std::string(args[++i]);
            continue;
        }
        if (arg == "--no-state") {
            noState = true;
            continue;
        }
        if (arg == "--no-mpris") {
            noMpris = true;
            continue;
        }
        if (arg == "--foreground") {
            foreground = true;
            continue;
        }
        if (arg == "--exit-with-parent") {
            exitWithParent = true;
            continue;
        }
        bool known = false;
        for (const FlagOption& option : FlagOptions) {
            if (option.name == arg) {
                option.apply(config);
                known = true;
            }
        }
        // `arg` is a copy of the view, so moving `i` past the value inside this loop does not
        // change what the remaining entries are compared with.
        for (const NumberOption& option : NumberOptions) {
            if (option.name != arg) {
                continue;
            }
            const auto value =
                i + 1 < args.size() ? klang::parseNumber(args[i + 1], option.max) : std::nullopt;
            // parseNumber() is told only the upper limit, so the lower one is checked here: a
            // value of 0 for --buffers, whose minimum is 1, is turned down.
            if (!value || *value < option.min || *value > option.max) {
                const std::string given =
                    i + 1 < args.size() ? ", not \"" + std::string(args[i + 1]) + "\"" : "";
                return fail(std::string(arg) + " takes " + rangeText(option) + given, ExitUsage);
            }
            option.apply(config, *value);
            ++i;
            known = true;
        }
        if (!known) {
            return fail("start: unknown option " + std::string(arg) + " (klang --help lists them)",
                        ExitUsage);
        }
    }
    // The command line wins over the environment. A variable set to nothing counts as unset, but
    // an empty --player does not: `player` then has a value, and the environment is not asked.
    if (!player) {
        if (const char* fromEnvironment = std::getenv("KLANG_PLAYER");
            fromEnvironment != nullptr && *fromEnvironment != '\0') {
            player = fromEnvironment;
            playerFrom = "KLANG_PLAYER";
        }
    }
    klang::PlayerCommand playerCommand;
    playerCommand.minRunMs = minRunMs;
    if (player) {
        std::string why;
        auto words = klang::splitWords(*player, why);
        // A text that splits without error into no words brings no reason of its own, so one is
        // given here.
        if (words && words->empty()) {
            why = "no command";
        }
        if (!words || words->empty()) {
            return fail(playerFrom + ": " + why, ExitUsage);
        }
        playerCommand.words = std::move(*words);
    }
    if (exitWithParent) {
        // For test fixtures: a test that crashes leaves no daemon behind.
        const pid_t parent = ::getppid();
        // The signal is sent only for a parent that dies after prctl() has run. A parent that died
        // just before shows as a changed parent id, hence the second getppid(). The setting does
        // not pass to a forked child, which is why the option belongs with --foreground.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
            return fail("parent gone");
        }
    }
    if (statePath && noState) {
        return fail("--state and --no-state: one or the other", ExitUsage);
    }
    if (statePath && !statePath->starts_with('/')) {
        // The daemon may change directory; the file is where the caller meant.
        char here[4096];
        if (::getcwd(here, sizeof(here)) == nullptr) {
            return fail(std::string("--state: the working directory: ") + std::strerror(errno));
        }
        // "--state s.bin" given in /tmp becomes "/tmp/s.bin".
        statePath = std::string(here) + "/" + *statePath;
    }
    if (!statePath && !noState && ownRuntimeDir) {
        statePath = klang::defaultStatePath();
    }
    // An empty path turns state keeping off; it results from --no-state and also when no path was
    // given and no default applies.
    klang::Daemon daemon(config, runtimeDir, std::move(playerCommand),
                         noState ? std::string() : statePath.value_or(std::string()), !noMpris);
    std::string why;
    // Listening starts before the fork, so a failure still reaches the caller's terminal and exit
    // status. Once the start command returns, the socket exists and the next control command can
    // connect.
    if (!daemon.listen(why)) {
        return fail(why);
    }
    if (!foreground) {
        // Text still in the buffer would be copied by the fork and could be printed by both
        // processes.
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child < 0) {
            return fail(std::string("fork: ") + std::strerror(errno));
        }
        if (child > 0) {
            // _exit() runs no destructors and flushes no buffers: the parent's copy of `daemon` is
            // not torn down, and the line needs its own flush.
            std::printf("klang: listening on %s\n", daemon.socketPath().c_str());
            // The child owns the socket from here on.
            std::fflush(stdout);
            ::_exit(0);
        }
        ::setsid();
        // The standard descriptors are pointed at /dev/null and not just closed, so that files or
        // sockets opened later cannot get the numbers 0 to 2.
        if (int null = ::open("/dev/null", O_RDWR); null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // If a standard descriptor was closed at the start, open() may have returned 0, 1 or 2
            // itself; closing that would undo the redirection.
            if (null > 2) {
                ::close(null);
            }
        }
    } else {
        // Flushed before run() takes over, so that a process reading this through a pipe learns at
        // once that the socket is ready.
        std::printf("klang: listening on %s\n", daemon.socketPath().c_str());
        std::fflush(stdout);
    }
    // Reached by the background child or by the foreground process; the parent of a background
    // start has exited by now.
    return daemon.run();
}

// The control commands that take no arguments and go to the daemon as they are.
constexpr std::string_view PlainCommands[] = {"stop",  "status", "next", "prev",
                                              "pause", "clear",  "halt"};

// A song number of the current buffer, for `play N` and `delete N`.
int songCommand(const std::string& runtimeDir, std::string_view command, std::string_view number) {
    // Checked before any connection is made, so a bad number is a usage error even when no player
    // runs. The number then goes out in decimal, however it was typed.
    const auto n = klang::parseNumber(number, klang::MaxBufferSongs);
    if (!n || *n < 1) {
        return fail(std::string(command) + ": N is a song number from 1 to " +
                        std::to_string(klang::MaxBufferSongs) + ", not \"" + std::string(number) +
                        "\"",
                    ExitUsage);
    }
    return control(runtimeDir, std::string(command) + " " + std::to_string(*n));
}

// `add FILE...`: each path as the daemon can open it, whatever its working directory, in
// as few commands as the control text's limit allows.
int addSongs(const std::string& runtimeDir, const std::vector<std::string_view>& files) {
    // Filled at the first relative path and used for the others; with absolute paths only, the
    // working directory is never asked for.
    std::string here;
    std::vector<std::string> paths;
    for (std::string_view file : files) {
        // Every name is checked before the first command goes out, so one bad name means that
        // nothing is added.
        if (file.empty() || file.size() > pc98::wire::MaxHostPath) {
            return fail("add: not a file name: \"" + std::string(file) + "\"", ExitUsage);
        }
        if (!file.starts_with('/') && here.empty()) {
            char buffer[4096];
            if (::getcwd(buffer, sizeof(buffer)) == nullptr) {
                return fail(std::string("add: the working directory: ") + std::strerror(errno));
            }
            here = buffer;
        }
        // "a.bin" given in /music becomes "/music/a.bin".
        paths.push_back(file.starts_with('/') ? std::string(file) : here + "/" + std::string(file));
    }
    int status = 0;
    std::string command = "add ";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        command += paths[i];
        // Each path ends with a zero byte, which a file name cannot contain, so paths with spaces
        // need no quoting.
        command += '\0';
        const bool last = i + 1 == paths.size();
        // The 1 is the next path's zero byte. Were the limit 100, a command of 60 bytes would
        // still take a path of 39 (60 + 39 + 1 = 100), but one of 40 would start a new command.
        // Testing `last` first keeps paths[i + 1] within the list.
        if (last || command.size() + paths[i + 1].size() + 1 > pc98::wire::MaxControlText) {
            // A failed batch does not stop the later ones, and max() keeps the failure in the
            // final status.
            status = std::max(status, control(runtimeDir, command));
            command = "add ";
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Answered before the runtime directory is worked out, so help and version do not depend on
    // it.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "help")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("klang %s\n", KLANG_VERSION);
        return 0;
    }
    std::string runtimeDir = pc98::runtimeDirectory();
    const char* runtimeFromEnvironment = std::getenv("PC98_RUNTIME_DIR");
    // An empty variable counts as unset. This decides whether start() may use the default state
    // file.
    bool ownRuntimeDir = runtimeFromEnvironment == nullptr || *runtimeFromEnvironment == '\0';
    // Accepted only as the first argument. Naming a directory here turns the default state file
    // off, even if it is the default directory.
    if (args.size() >= 2 && args[0] == "--runtime-dir") {
        runtimeDir = std::string(args[1]);
        ownRuntimeDir = false;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    // Asked again for the form with --runtime-dir in front, which the first test does not match.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "help")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const std::string_view command = args[0];
    // The views point into argv, which lasts as long as the program, so they can be passed on
    // freely.
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (command == "start") {
        return start(runtimeDir, ownRuntimeDir, rest);
    }
    if (command == "journal") {
        if (rest.empty()) {
            return printJournal(runtimeDir);
        }
        if (rest.size() == 1 && rest[0] == "--clear") {
            // Clearing goes through the daemon, which holds the journal open and counts its bytes,
            // while printing only reads the file.
            return control(runtimeDir, "clear-journal");
        }
    } else if (command == "watch" && rest.empty()) {
        return watch(runtimeDir);
    } else if (command == "add" && !rest.empty()) {
        return addSongs(runtimeDir, rest);
    } else if (command == "play" && rest.size() <= 1) {
        // Without a number the bare word is sent, and no song number is checked.
        return rest.empty() ? control(runtimeDir, "play")
                            : songCommand(runtimeDir, "play", rest[0]);
    } else if (command == "delete" && rest.size() == 1) {
        return songCommand(runtimeDir, "delete", rest[0]);
    } else if (command == "event" && rest.size() == 2) {
        // The slot and AH are passed on as typed; judging them is left to the daemon.
        return control(runtimeDir, "event " + std::string(rest[0]) + " " + std::string(rest[1]));
    } else if (rest.empty()) {
        // Tried only when nothing follows the command, so "stop now" gets the usage text and does
        // not stop the player.
        for (std::string_view plain : PlainCommands) {
            if (command == plain) {
                return control(runtimeDir, std::string(command));
            }
        }
    }
    // Reached by unknown commands and by known ones with the wrong number of arguments, such as
    // "add" without a file.
    std::fputs(Usage, stderr);
    return ExitUsage;
}
