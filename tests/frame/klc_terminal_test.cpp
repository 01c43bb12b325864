// The real klc binary in a real terminal (a tmux pane): a full start-up takes the
// terminal for the screen and gives it back exactly as it found it.
#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"
#include "tests/frame/klang_process.h"
#include "tests/frame/klc_process.h"
#include "tests/support/wait/wait_for.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace klc::test {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

KlcRun tmux(std::vector<std::string> arguments) {
    KlcLaunch launch;
    launch.arguments = std::move(arguments);
    launch.environment = baseEnvironment();
    // The pane's command runs in tmux's default shell, which is the user's login shell
    // unless SHELL says otherwise: that may be a shell that runs nothing.
    launch.environment.push_back("SHELL=/bin/sh");
    return runProgram("/usr/bin/tmux", launch);
}

TEST(KlcInATerminal, GivesTheTerminalBackAsItFoundIt) {
    ASSERT_TRUE(fs::exists("/usr/bin/tmux")) << "tmux is needed (scripts/setup.sh installs it)";
    char pattern[] = "/tmp/klc-frame-tty-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "c" / "SONGS");
    std::ofstream(root / "c" / "SONGS" / "A.MDT") << "song a";
    {
        KlangProcess player((root / "run").string());
        ASSERT_TRUE(player.started());
        const std::string socket = (root / "tmux.sock").string();
        const std::string script = "cd " + quoted((root / "c").string()) +
                                   " && stty -g > ../before && " +
                                   "PC98_RUNTIME_DIR=" + quoted(player.runtimeDir()) +
                                   " PC98_DRIVE_C=" + quoted((root / "c").string()) +
                                   " KLANG='C:\\SONGS' TERM=xterm-256color " + quoted(klcBinary()) +
                                   " 2> ../err; echo $? > ../rc; stty -g > ../after";
        ASSERT_EQ(
            tmux({"-S", socket, "new-session", "-d", "-x", "100", "-y", "30", script}).exitCode, 0);
        // The song list is up once the file select mode has drawn its title; ESC quits.
        EXPECT_TRUE(pc98::testing::waitFor([&] {
            return tmux({"-S", socket, "capture-pane", "-p"}).out.find("MDT file select mode") !=
                   std::string::npos;
        }));
        tmux({"-S", socket, "send-keys", "Escape"});
        pc98::testing::waitFor([&] { return fs::exists(root / "after"); });
        tmux({"-S", socket, "kill-server"});
        // The notification slots hold the player's own addresses again.
        EXPECT_NE(player.status().find("slot1 1000:01F0 resident"), std::string::npos);
        EXPECT_NE(player.status().find("slot2 1000:01F0 resident"), std::string::npos);
    }
    EXPECT_EQ(readText(root / "rc"), "0\n");
    ASSERT_TRUE(fs::exists(root / "before"));
    EXPECT_EQ(readText(root / "after"), readText(root / "before"));
    // Standard error is a file here: it holds only the space and backspace of the exit
    // sequence (so the screen was set up and taken down).
    EXPECT_EQ(readText(root / "err"), " \b");
    fs::remove_all(root);
}

// "klc: KLANG.COMが正しく常駐していません.\r\n" as klc writes it (Shift JIS).
constexpr char NotResidentLine[] =
    "klc: KLANG.COM\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x8F\xED\x92\x93\x82\xB5\x82\xC4\x82\xA2"
    "\x82\xDC\x82\xB9\x82\xF1.\r\n";

TEST(KlcInATerminal, TheMessageIsReadableOnTheTerminalAndExactInAFile) {
    ASSERT_TRUE(fs::exists("/usr/bin/tmux")) << "tmux is needed (scripts/setup.sh installs it)";
    char pattern[] = "/tmp/klc-frame-msg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "run"); // a runtime directory where no player listens
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "c");
    const std::string socket = (root / "tmux.sock").string();
    const std::string environment =
        "LANG=C.UTF-8 PC98_RUNTIME_DIR=" + quoted((root / "run").string()) +
        " PC98_DRIVE_C=" + quoted((root / "c").string());
    // Once on the terminal, once into a file; then the pane waits to be read.
    const std::string script = "cd " + quoted((root / "c").string()) + " && " + environment + " " +
                               quoted(klcBinary()) + "; " + environment + " " +
                               quoted(klcBinary()) + " 2> ../err; echo $? > ../rc; sleep 60";
    ASSERT_EQ(tmux({"-S", socket, "new-session", "-d", "-x", "80", "-y", "25", script}).exitCode,
              0);
    pc98::testing::waitFor([&] { return fs::exists(root / "rc"); });
    const std::string pane = tmux({"-S", socket, "capture-pane", "-p"}).out;
    tmux({"-S", socket, "kill-server"});
    EXPECT_EQ(readText(root / "rc"), "6\n");
    // On the UTF-8 terminal, the text itself on a line of its own, once.
    EXPECT_EQ(pane.substr(0, pane.find('\n') + 1), "klc: KLANG.COMが正しく常駐していません.\n")
        << pane;
    // In the file, the bytes exactly as klc wrote them.
    EXPECT_EQ(readText(root / "err"), NotResidentLine);
    fs::remove_all(root);
}

// A program's connection to the player, greeted and held: it takes up one of the
// player's places for programs.
class HeldProgram {
public:
    explicit HeldProgram(const std::string& runtimeDir)
        : fd_(pc98::connectLocal(pc98::playerSocketPath(runtimeDir))) {}
    bool greet() {
        namespace wire = pc98::wire;
        if (!fd_.valid() ||
            !pc98::sendAll(fd_.get(), wire::encodeFrame(wire::MessageType::Hello,
                                                        wire::encodeHello(wire::Role::Program)))) {
            return false;
        }
        wire::FrameReader frames;
        wire::Frame frame;
        std::uint8_t chunk[4096];
        while (frames.next(frame) != wire::FrameReader::Status::Ready) {
            const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            if (got <= 0) {
                return false;
            }
            frames.feed(std::span(chunk, static_cast<std::size_t>(got)));
        }
        return frame.type == wire::MessageType::Welcome;
    }

private:
    pc98::UniqueFd fd_;
};

TEST(KlcInATerminal, APlayerWithoutRoomIsNamedOnTheTerminalOnly) {
    ASSERT_TRUE(fs::exists("/usr/bin/tmux")) << "tmux is needed (scripts/setup.sh installs it)";
    char pattern[] = "/tmp/klc-frame-room-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "c");
    {
        KlangProcess player((root / "run").string());
        ASSERT_TRUE(player.started());
        // Every place for a program is taken.
        std::vector<std::unique_ptr<HeldProgram>> held;
        for (int i = 0; i < 64; ++i) {
            held.push_back(std::make_unique<HeldProgram>(player.runtimeDir()));
            ASSERT_TRUE(held.back()->greet()) << i;
        }
        const std::string socket = (root / "tmux.sock").string();
        const std::string environment =
            "LANG=C.UTF-8 PC98_RUNTIME_DIR=" + quoted(player.runtimeDir()) +
            " PC98_DRIVE_C=" + quoted((root / "c").string());
        const std::string script = "cd " + quoted((root / "c").string()) + " && " + environment +
                                   " " + quoted(klcBinary()) + "; " + environment + " " +
                                   quoted(klcBinary()) + " 2> ../err; echo $? > ../rc; sleep 60";
        ASSERT_EQ(
            tmux({"-S", socket, "new-session", "-d", "-x", "80", "-y", "25", script}).exitCode, 0);
        pc98::testing::waitFor([&] { return fs::exists(root / "rc"); });
        const std::string pane = tmux({"-S", socket, "capture-pane", "-p"}).out;
        tmux({"-S", socket, "kill-server"});
        EXPECT_EQ(readText(root / "rc"), "6\n");
        // On the terminal the usual message and its hint, then why.
        EXPECT_TRUE(pane.starts_with("klc: KLANG.COMが正しく常駐していません.\n"
                                     "klc: klang start で常駐させて下さい\n"
                                     "klc: the player refused the connection: too many "
                                     "connections (64).\n"))
            << pane;
        // A file gets the program's own words only.
        EXPECT_EQ(readText(root / "err"), NotResidentLine);
    }
    fs::remove_all(root);
}

} // namespace
} // namespace klc::test
