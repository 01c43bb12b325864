// klang: the resident player daemon and its control command.
//
//   klang [--runtime-dir DIR] start [--foreground] [player options]
//   klang [--runtime-dir DIR] stop | status | next | prev | pause | event SLOT AH
//   klang [--runtime-dir DIR] journal [--clear]
#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"
#include "tools/klang/daemon.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* Usage =
    "usage: klang [--runtime-dir DIR] COMMAND\n"
    "commands:\n"
    "  start [--foreground] [options]  start the resident player (in the background)\n"
    "        --exit-with-parent         with --foreground: end when the parent ends\n"
    "  stop                            stop it\n"
    "  status                          buffers, songs, current song, play state, slots\n"
    "  next | prev | pause             the player's hot keys (they notify)\n"
    "  event SLOT AH                   call notification slot 1 or 2 with AH (hex)\n"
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
    "The runtime directory is PC98_RUNTIME_DIR, else $XDG_RUNTIME_DIR/pc98, else\n"
    "/tmp/pc98-$UID.\n";

bool parseNumber(std::string_view text, unsigned long max, unsigned long& value) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() &&
           value <= max;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "klang: %s\n", message.c_str());
    return 1;
}

// Sends one control command and prints the reply.
int control(const std::string& runtimeDir, const std::string& command) {
    namespace wire = pc98::wire;
    std::string why;
    if (!pc98::isPrivateDirectory(runtimeDir, &why)) {
        return fail("not running (" + why + ")");
    }
    pc98::UniqueFd fd = pc98::connectLocal(pc98::playerSocketPath(runtimeDir), &why);
    if (!fd.valid()) {
        return fail("not running (" + why + ")");
    }
    std::vector<std::uint8_t> out =
        wire::encodeFrame(wire::MessageType::Hello, wire::encodeHello(wire::Role::Control));
    const auto text =
        std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
    const auto frame = wire::encodeFrame(wire::MessageType::Control, text);
    out.insert(out.end(), frame.begin(), frame.end());
    if (!pc98::sendAll(fd.get(), out)) {
        return fail("lost the connection");
    }
    wire::FrameReader reader;
    wire::Frame reply;
    std::uint8_t chunk[4096];
    for (;;) {
        const auto status = reader.next(reply);
        if (status == wire::FrameReader::Status::Malformed) {
            return fail("bad reply");
        }
        if (status == wire::FrameReader::Status::Ready) {
            if (reply.type == wire::MessageType::ControlReply && !reply.payload.empty()) {
                break;
            }
            continue; // the welcome
        }
        const ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return fail("lost the connection");
        }
        reader.feed(std::span(chunk, static_cast<std::size_t>(got)));
    }
    const bool ok = reply.payload[0] == 1;
    std::fwrite(reply.payload.data() + 1, 1, reply.payload.size() - 1, ok ? stdout : stderr);
    return ok ? 0 : 1;
}

int printJournal(const std::string& runtimeDir) {
    std::string why;
    if (!pc98::isPrivateDirectory(runtimeDir, &why)) {
        return fail(why);
    }
    const std::string path = runtimeDir + "/klang.journal";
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

int start(const std::string& runtimeDir, const std::vector<std::string_view>& args) {
    klang::PlayerConfig config;
    bool foreground = false;
    bool exitWithParent = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        unsigned long value = 0;
        auto number = [&](unsigned long max) {
            if (i + 1 >= args.size() || !parseNumber(args[i + 1], max, value)) {
                return false;
            }
            ++i;
            return true;
        };
        if (arg == "--foreground") {
            foreground = true;
        } else if (arg == "--exit-with-parent") {
            exitWithParent = true;
        } else if (arg == "--no-signature") {
            config.signature = false;
        } else if (arg == "--no-fcall") {
            config.fcall = false;
        } else if (arg == "--buffers" && number(klang::MaxBufferCount) && value >= 1) {
            config.bufferCount = static_cast<unsigned>(value);
        } else if (arg == "--buffer-songs" && number(klang::MaxBufferSongs) && value >= 1) {
            config.bufferSongs = static_cast<unsigned>(value);
        } else if (arg == "--buffer-size" && number(0x10000000)) {
            config.bufferBytes = static_cast<std::uint32_t>(value);
        } else if (arg == "--version-word" && number(0xFFFF)) {
            config.version = static_cast<std::uint16_t>(value);
        } else if (arg == "--song-ms" && number(0xFFFFFFFF)) {
            config.songMs = static_cast<std::uint32_t>(value);
        } else if (arg == "--tick-ms" && number(0xFFFFFFFF)) {
            config.tickMs = static_cast<std::uint32_t>(value);
        } else if (arg == "--setting" && number(0xFFFF)) {
            config.playbackSetting = static_cast<std::uint16_t>(value);
        } else {
            std::fputs(Usage, stderr);
            return fail("bad start option: " + std::string(arg));
        }
    }
    if (exitWithParent) {
        // For test fixtures: a test that crashes leaves no daemon behind.
        const pid_t parent = ::getppid();
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
            return fail("parent gone");
        }
    }
    klang::Daemon daemon(config, runtimeDir);
    std::string why;
    if (!daemon.listen(why)) {
        return fail(why);
    }
    if (!foreground) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child < 0) {
            return fail(std::string("fork: ") + std::strerror(errno));
        }
        if (child > 0) {
            std::printf("klang: listening on %s\n", daemon.socketPath().c_str());
            // The child owns the socket from here on.
            std::fflush(stdout);
            ::_exit(0);
        }
        ::setsid();
        if (int null = ::open("/dev/null", O_RDWR); null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) {
                ::close(null);
            }
        }
    } else {
        std::printf("klang: listening on %s\n", daemon.socketPath().c_str());
        std::fflush(stdout);
    }
    return daemon.run();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string runtimeDir = pc98::runtimeDirectory();
    if (args.size() >= 2 && args[0] == "--runtime-dir") {
        runtimeDir = std::string(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "help" || args[0] == "--help") {
        std::fputs(Usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string_view command = args[0];
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (command == "start") {
        return start(runtimeDir, rest);
    }
    if (command == "journal") {
        if (rest.empty()) {
            return printJournal(runtimeDir);
        }
        if (rest.size() == 1 && rest[0] == "--clear") {
            return control(runtimeDir, "clear-journal");
        }
    } else if ((command == "stop" || command == "status" || command == "next" ||
                command == "prev" || command == "pause") &&
               rest.empty()) {
        return control(runtimeDir, std::string(command));
    } else if (command == "event" && rest.size() == 2) {
        return control(runtimeDir, "event " + std::string(rest[0]) + " " + std::string(rest[1]));
    }
    std::fputs(Usage, stderr);
    return 2;
}
