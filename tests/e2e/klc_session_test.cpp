// The real programs together: klc in a real terminal (a tmux pane of 80 x 25), the klang
// daemon holding the songs, the lha front end unpacking archive members, on a scratch
// drive C: with plain songs, an LZH archive made here by jlha, an index file and a
// package file. Each test reads what the user sees with capture-pane and what the player
// holds with `klang status`.
#include "tests/e2e/host_command.h"
#include "tests/e2e/terminal_session.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace klc::e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using pc98::testing::waitFor;

// The song data: plain files and two archive members, each with bytes of its own so that
// the sizes the player reports tell them apart.
std::string repeated(std::string_view piece, std::size_t size) {
    std::string out;
    while (out.size() < size) {
        out += piece;
    }
    out.resize(size);
    return out;
}

struct Song {
    const char* name;
    std::string data;
};

const std::array<Song, 3> PlainSongs = {{
    {"ALPHA.MDT", repeated("alpha ", 40)},
    {"BRAVO.MDT", repeated("bravo ", 52)},
    {"CHARLIE.MDC", repeated("charlie ", 9)},
}};
// Compressible, so that jlha stores them packed (-lh5-) and lha really has to unpack.
const std::array<Song, 2> ArchiveSongs = {{
    {"DELTA.MDT", repeated("delta song data ", 300)},
    {"ECHO.MDT", repeated("echo ", 130)},
}};

// Titles for two songs, in the quoted form; the second is 春の海 in Shift JIS.
constexpr char IndexFile[] =
    "\"Alpha Song\",\"Singer A\",\"Lyricist A\",\"KEN\",\"\",\"ALPHA.MDT\"\r\n"
    "\"\x8Ft\x82\xCC\x8A"
    "C\",\"Singer B\",\"Lyricist B\",\"MIKA\",\"\",\"DELTA.MDT\"\r\n";
// "first" names a song the drive does not have, between a plain song and a member.
constexpr char PackageFile[] = ":first:\r\n"
                               "BRAVO.MDT plain\r\n"
                               "MISSING.MDT not on the drive\r\n"
                               "ECHO.MDT archive member\r\n"
                               "\r\n"
                               ":second:\r\n"
                               "CHARLIE.MDC plain\r\n"
                               "\r\n"
                               ":pair:\r\n"
                               "ALPHA.MDT plain\r\n"
                               "DELTA.MDT archive member\r\n";

// The song list as drawn with nothing in the player's buffer: an indexed song by its
// title, the others by name.
const Lines IdleList = {
    "     Alpha Song", "     【BRAVO    MDT】", "     【CHARLIE  MDC】",
    "     春の海",     "     【ECHO     MDT】",
};

constexpr char FileModeTitle[] = "MDT file select mode";
constexpr char PackageModeTitle[] = "PACKAGE select mode";
constexpr char ErrorWindowTitle[] = "Error Window";
constexpr char FileNotFound[] = "MDTファイルが見つかりません";

// The main window's drawing area: screen rows 4 to 23, columns 50 to 79.
constexpr int PageTop = 4;
constexpr int PageRows = 20;
constexpr std::size_t PageColumn = 50;

constexpr auto ExitLimit = std::chrono::seconds(5);
// What a program started in the terminal may take to show something (a loaded machine,
// sanitizers).
constexpr auto SessionWait = std::chrono::seconds(20);

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string klcBinary() {
    return std::string(KLC_BINARY_DIR) + "/src/frame/klc";
}

std::string jlhaBinary() {
    for (const char* candidate : {"/usr/bin/jlha", "/usr/local/bin/jlha"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// The rows of the song or package list: the page's text from column 50 with its
// trailing blanks cut; "?" marks a row that has something left of the window.
Lines pageRows(const Lines& screen) {
    Lines rows;
    for (int row = PageTop; row < PageTop + PageRows; ++row) {
        std::string line = screen[static_cast<std::size_t>(row - 1)];
        if (line.find_first_not_of(' ') < PageColumn - 1) {
            rows.push_back("?" + line);
            continue;
        }
        line = line.size() >= PageColumn ? line.substr(PageColumn - 1) : "";
        line.erase(line.find_last_not_of(' ') + 1);
        rows.push_back(line);
    }
    return rows;
}

// The page holding exactly `expected` from row 1 and nothing below.
bool pageShows(const Lines& screen, const Lines& expected) {
    Lines wanted = expected;
    wanted.resize(PageRows);
    return pageRows(screen) == wanted;
}

// The SGR foreground colour (30 to 37, 39 the default) in force where `text` first
// stands in a row captured with its escapes; -1 when the text is not there.
int foregroundAt(const std::string& styled, const std::string& text) {
    std::string plain;
    std::vector<int> colours;
    int colour = 39;
    for (std::size_t at = 0; at < styled.size();) {
        if (styled[at] == '\x1b' && at + 1 < styled.size() && styled[at + 1] == '[') {
            const std::size_t end = styled.find('m', at);
            if (end == std::string::npos) {
                break;
            }
            std::istringstream parameters(styled.substr(at + 2, end - at - 2));
            for (std::string parameter; std::getline(parameters, parameter, ';');) {
                const int value = parameter.empty() ? 0 : std::atoi(parameter.c_str());
                if (value == 0 || value == 39 || (value >= 30 && value <= 37)) {
                    colour = value == 0 ? 39 : value;
                }
            }
            at = end + 1;
            continue;
        }
        plain += styled[at];
        colours.push_back(colour);
        ++at;
    }
    const std::size_t found = plain.find(text);
    return found == std::string::npos ? -1 : colours[found];
}

// A process that is not our child (klc runs under the pane's shell): gone once it no
// longer exists or is only waiting to be reaped.
bool processGone(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return stat.empty() || close == std::string::npos || close + 2 >= stat.size() ||
           stat[close + 2] == 'Z';
}

class KlcSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmuxBinary().empty()) << "tmux is needed (scripts/setup.sh installs it)";
        ASSERT_FALSE(jlhaBinary().empty()) << "jlha is needed (scripts/setup.sh installs it)";
        char pattern[] = "/tmp/klc-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        drive_ = root_ / "c";
        songs_ = drive_ / "SONGS";
        tmp_ = drive_ / "TMP";
        fs::create_directories(songs_);
        fs::create_directories(tmp_);
        for (const Song& song : PlainSongs) {
            ASSERT_TRUE(writeFile(songs_ / song.name, song.data));
        }
        // The members are packed in a directory of their own, so that the drive holds
        // them only inside the archive.
        const fs::path staging = root_ / "staging";
        fs::create_directories(staging);
        std::vector<std::string> jlha = {jlhaBinary(), "a1", (songs_ / "ARC.LZH").string()};
        for (const Song& song : ArchiveSongs) {
            ASSERT_TRUE(writeFile(staging / song.name, song.data));
            jlha.push_back(song.name);
        }
        const CommandResult packed = runCommand(jlha, environment(), staging.string());
        ASSERT_EQ(packed.exitCode, 0) << packed.output;
        fs::remove_all(staging);
        ASSERT_TRUE(writeFile(drive_ / "MDT.IDX", IndexFile));
        ASSERT_TRUE(writeFile(drive_ / "MDT.KLP", PackageFile));
    }

    void TearDown() override {
        terminal_.reset();
        if (klcPid_ > 0) {
            if (!waitFor([&] { return processGone(klcPid_); }, ExitLimit)) {
                ADD_FAILURE() << "klc outlived its terminal";
                ::kill(klcPid_, SIGKILL);
            }
        }
        player_.reset();
        if (!root_.empty()) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }

    // A private daemon; `options` as for `klang start`.
    void startPlayer(std::vector<std::string> options) {
        player_.emplace(std::move(options));
        ASSERT_TRUE(player_->running()) << player_->error();
    }

    // What klc gets: the drive, the song directory, TMP on the drive, the player.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"PC98_DRIVE_C=" + drive_.string(),
                                        "KLANG=C:\\SONGS",
                                        "TMP=C:\\TMP",
                                        "PC98_DOS_PROGRAMS=" + std::string(KLC_DOS_PROGRAMS_DIR),
                                        "TZ=UTC",
                                        "LANG=C.UTF-8"};
        if (player_) {
            env.push_back("PC98_RUNTIME_DIR=" + player_->runtimeDir());
        }
        for (const char* name : {"PATH", "HOME"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        return env;
    }

    // klc without a terminal (a one-shot command), started in C:\.
    CommandResult runKlc(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {klcBinary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, environment(), drive_.string());
    }

    // klc with the index and package files in the pane, started in C:\; the terminal's
    // settings are recorded before and after it, its exit code and standard error kept.
    // The pane stays open after klc has ended, so that the terminal can be looked at.
    // `extra` variables go to klc besides environment(); `terminalType` replaces the
    // pane's own.
    void startKlc(const std::vector<std::string>& extra = {},
                  const std::string& terminalType = "") {
        ASSERT_NO_FATAL_FAILURE(launchKlc(extra, terminalType));
        ASSERT_TRUE(waitForScreen([](const Lines& screen) {
            return screen[2].find(FileModeTitle) != std::string::npos &&
                   !pageRows(screen)[0].empty();
        })) << "the song list never came up";
    }
    // The same without waiting for the song list; `redirections` (shell text) go after
    // klc's command.
    void launchKlc(const std::vector<std::string>& extra, const std::string& terminalType,
                   const std::string& redirections = "") {
        for (const char* stale : {"klc.pid", "klc.rc", "stty.before", "stty.after"}) {
            fs::remove(path(stale));
        }
        std::string command = "env -i";
        for (const std::string& variable : environment()) {
            command += " " + quoted(variable);
        }
        for (const std::string& variable : extra) {
            command += " " + quoted(variable);
        }
        // The pane's own terminal type, as a user's shell passes it on.
        command += terminalType.empty() ? std::string(" \"TERM=$TERM\"")
                                        : " " + quoted("TERM=" + terminalType);
        command += " " + quoted(klcBinary()) + " -i 'C:\\MDT.IDX' -p 'C:\\MDT.KLP'";
        const std::vector<std::string> lines = {
            "cd " + quoted(drive_.string()) + " || exit 1",
            "stty -g > " + quoted(path("stty.before")),
            // klc's process id (exec keeps it), so that the test can see it end.
            "sh -c 'echo $$ > \"$1\"; shift; exec \"$@\"' sh " + quoted(path("klc.pid")) + " " +
                command + " 2> " + quoted(path("klc.err")) + " " + redirections,
            "code=$?",
            "stty -g > " + quoted(path("stty.after")),
            "echo $code > " + quoted(path("klc.rc.part")) + " && mv " +
                quoted(path("klc.rc.part")) + " " + quoted(path("klc.rc")),
            "exec sleep 600",
        };
        std::string script;
        for (const std::string& line : lines) {
            script += line + "\n";
        }
        ASSERT_TRUE(writeFile(path("run.sh"), script));
        // A server of its own for each start: one that was just told to end may still
        // hold its socket for a moment.
        const fs::path server = root_ / ("tmux" + std::to_string(++starts_));
        fs::create_directories(server);
        terminal_.reset();
        terminal_ = std::make_unique<TerminalSession>(server.string());
        ASSERT_TRUE(terminal_->start(path("run.sh")));
        ASSERT_TRUE(waitFor([&] { return !readFile(path("klc.pid")).empty(); }, SessionWait))
            << joined(terminal_->screen());
        klcPid_ = std::atoi(readFile(path("klc.pid")).c_str());
    }

    // Waits until the screen satisfies `ready`; the screen is kept for failure messages.
    template <class Ready> bool waitForScreen(Ready ready) {
        return waitFor(
            [&] {
                screen_ = terminal_->screen();
                return ready(screen_);
            },
            SessionWait);
    }
    bool waitForPage(const Lines& expected) {
        return waitForScreen([&](const Lines& screen) { return pageShows(screen, expected); });
    }
    bool waitForTitle(const char* title) {
        return waitForScreen(
            [&](const Lines& screen) { return screen[2].find(title) != std::string::npos; });
    }

    // ESC, then the exit code the pane's shell saw (-1 when klc did not end in time).
    int quitKlc() {
        terminal_->sendKeys({"Escape"});
        if (!waitFor([&] { return fs::exists(path("klc.rc")); }, SessionWait)) {
            return -1;
        }
        return std::atoi(readFile(path("klc.rc")).c_str());
    }

    // The songs of the player's buffers, "song BUFFER NUMBER NAME BYTES" as
    // `klang status` lists them.
    Lines bufferSongs() const {
        Lines songs;
        std::istringstream status(player_->status());
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("song ")) {
                songs.push_back(line);
            }
        }
        return songs;
    }
    Lines addSongRequests() const {
        Lines out;
        for (const std::string& request : player_->requests()) {
            if (request.starts_with("addSong ")) {
                out.push_back(request);
            }
        }
        return out;
    }

    std::string path(const std::string& name) const { return (root_ / name).string(); }
    std::string shown() const { return "the screen:\n" + joined(screen_); }

    static std::string songLine(int number, const Song& song) {
        return "song 1 " + std::to_string(number) + " " + song.name + " " +
               std::to_string(song.data.size());
    }

    fs::path root_, drive_, songs_, tmp_;
    std::optional<klc::testing::KlangDaemon> player_;
    std::unique_ptr<TerminalSession> terminal_;
    pid_t klcPid_ = -1;
    int starts_ = 0;
    Lines screen_;
};

const Song& plain(int i) {
    return PlainSongs[static_cast<std::size_t>(i)];
}
const Song& member(int i) {
    return ArchiveSongs[static_cast<std::size_t>(i)];
}

TEST_F(KlcSession, MarkedPlainSongAndArchiveMemberAreAppendedAndTheTerminalIsGivenBack) {
    // Songs that do not end by themselves while the test looks.
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(IdleList)) << shown();
    // The screen is klc's now: its cursor hidden.
    EXPECT_EQ(terminal_->format("#{cursor_flag}"), "0");

    // Mark ALPHA (the cursor moves on), go down to DELTA, mark it.
    ASSERT_TRUE(terminal_->sendKeys({"Space", "Down", "Down", "Space"}));
    // The cursor rests on ECHO; the marked rows are yellow, the others white.
    ASSERT_TRUE(waitFor(
        [&] {
            const Lines styled = terminal_->styledScreen();
            return foregroundAt(styled[PageTop - 1], "Alpha Song") == 33 &&
                   foregroundAt(styled[PageTop + 2], "春の海") == 33 &&
                   foregroundAt(styled[PageTop], "BRAVO") == 37;
        },
        SessionWait))
        << joined(terminal_->styledScreen());
    EXPECT_TRUE(player_->status().find("buffer 1 songs 0 ") != std::string::npos);

    ASSERT_TRUE(terminal_->sendKeys({"A"}));
    ASSERT_TRUE(waitForPage({"*  1 Alpha Song", "     【BRAVO    MDT】", "     【CHARLIE  MDC】",
                             "   2 春の海", "     【ECHO     MDT】"}))
        << shown();
    EXPECT_EQ(bufferSongs(), (Lines{songLine(1, plain(0)), songLine(2, member(0))}));
    // The plain song by its name in its own directory, the member from TMP.
    EXPECT_EQ(addSongRequests(), (Lines{"addSong \"ALPHA.MDT\" -> ok ALPHA.MDT",
                                        "addSong \"C:\\x5CTMP\\x5CDELTA.MDT\" -> ok DELTA.MDT"}));
    // The member was unpacked whole into TMP, and nothing else is left there.
    EXPECT_EQ(readFile(tmp_ / "DELTA.MDT"), member(0).data);
    Lines inTmp;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
        inTmp.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(inTmp, Lines{"DELTA.MDT"});
    // The marks are gone with the load.
    const Lines styled = terminal_->styledScreen();
    EXPECT_EQ(foregroundAt(styled[PageTop - 1], "Alpha Song"), 37) << styled[PageTop - 1];
    EXPECT_EQ(foregroundAt(styled[PageTop + 2], "春の海"), 37) << styled[PageTop + 2];

    EXPECT_EQ(quitKlc(), 0) << shown();
    // Unpacked songs go at exit; the player keeps what it was given.
    EXPECT_FALSE(fs::exists(tmp_ / "DELTA.MDT"));
    EXPECT_TRUE(fs::is_empty(tmp_));
    EXPECT_EQ(bufferSongs(), (Lines{songLine(1, plain(0)), songLine(2, member(0))}));
    EXPECT_NE(player_->status().find("slot1 1000:01F0 resident"), std::string::npos);
    EXPECT_NE(player_->status().find("slot2 1000:01F0 resident"), std::string::npos);
    // The terminal as it was: its settings, a visible cursor, klc's screen gone.
    ASSERT_TRUE(waitFor([&] { return fs::exists(path("stty.after")); }, SessionWait));
    EXPECT_FALSE(readFile(path("stty.before")).empty());
    EXPECT_EQ(readFile(path("stty.after")), readFile(path("stty.before")));
    EXPECT_EQ(terminal_->format("#{cursor_flag}"), "1");
    const Lines after = terminal_->screen();
    EXPECT_EQ(joined(after).find(FileModeTitle), std::string::npos) << joined(after);
    EXPECT_EQ(readFile(path("klc.err")), " \b");
}

TEST_F(KlcSession, ExchangingAPackageLeavesExactlyItsCatalogueSongs) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    // Something in the buffer first, put there by klc's own one-shot command.
    const CommandResult added = runKlc({"-p", "C:\\MDT.KLP", "-a", "second"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    EXPECT_EQ(added.output, "CHARLIE.MDC\r\n");
    ASSERT_EQ(bufferSongs(), Lines{songLine(1, plain(2))});

    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage({"     Alpha Song", "     【BRAVO    MDT】", "*  1 【CHARLIE  MDC】",
                             "     春の海", "     【ECHO     MDT】"}))
        << shown();

    ASSERT_TRUE(terminal_->sendKeys({"Tab"}));
    ASSERT_TRUE(waitForTitle(PackageModeTitle)) << shown();
    ASSERT_TRUE(waitForPage({"first", "second", "pair"})) << shown();
    player_->clearJournal();

    // X on "first": the buffer is emptied, BRAVO goes in, the missing song is reported
    // and waits for a key, then ECHO goes in.
    ASSERT_TRUE(terminal_->sendKeys({"X"}));
    ASSERT_TRUE(waitForScreen([](const Lines& screen) {
        const std::string text = joined(screen);
        return text.find(ErrorWindowTitle) != std::string::npos &&
               text.find(FileNotFound) != std::string::npos;
    })) << shown();
    EXPECT_EQ(bufferSongs(), Lines{songLine(1, plain(1))});
    ASSERT_TRUE(terminal_->sendKeys({"Space"}));
    ASSERT_TRUE(waitForPage({"first", "second", "pair"})) << shown();
    EXPECT_TRUE(waitFor([&] { return bufferSongs().size() == 2; }, SessionWait));
    EXPECT_EQ(bufferSongs(), (Lines{songLine(1, plain(1)), songLine(2, member(1))}));
    EXPECT_EQ(addSongRequests(), (Lines{"addSong \"BRAVO.MDT\" -> ok BRAVO.MDT",
                                        "addSong \"C:\\x5CTMP\\x5CECHO.MDT\" -> ok ECHO.MDT"}));
    EXPECT_EQ(readFile(tmp_ / "ECHO.MDT"), member(1).data);

    // Back in the song list the new play numbers stand, CHARLIE has none any more.
    ASSERT_TRUE(terminal_->sendKeys({"Tab"}));
    ASSERT_TRUE(waitForTitle(FileModeTitle)) << shown();
    ASSERT_TRUE(waitForPage({"     Alpha Song", "*  1 【BRAVO    MDT】", "     【CHARLIE  MDC】",
                             "     春の海", "   2 【ECHO     MDT】"}))
        << shown();

    EXPECT_EQ(quitKlc(), 0) << shown();
    EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(KlcSession, ASearchDirectoryNamedInShiftJisListsItsSongs) {
    // 表 and ソ both end in byte 5Ch, the byte of a backslash.
    fs::create_directories(drive_ / "表");
    ASSERT_TRUE(writeFile(drive_ / "表" / "ソ.MDT", "so"));
    ASSERT_TRUE(writeFile(drive_ / "表" / "表.MDC", "hyou"));
    ASSERT_NO_FATAL_FAILURE(startPlayer({}));
    ASSERT_NO_FATAL_FAILURE(startKlc({"KLANG=C:\\表"}));
    EXPECT_TRUE(waitForPage({"     【ソ       MDT】", "     【表       MDC】"})) << shown();
    EXPECT_EQ(quitKlc(), 0);
}

TEST_F(KlcSession, ThePlayersHotKeyMovesThePlayingMarkWithoutAKeyInKlc) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    const CommandResult added = runKlc({"-p", "C:\\MDT.KLP", "-a", "pair"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    EXPECT_EQ(added.output, "ALPHA.MDT\r\nDELTA.MDT\r\n");
    ASSERT_EQ(bufferSongs(), (Lines{songLine(1, plain(0)), songLine(2, member(0))}));

    ASSERT_NO_FATAL_FAILURE(startKlc());
    const Lines playingFirst = {"*  1 Alpha Song", "     【BRAVO    MDT】", "     【CHARLIE  MDC】",
                                "   2 春の海", "     【ECHO     MDT】"};
    ASSERT_TRUE(waitForPage(playingFirst)) << shown();

    // The player's own key, pressed outside klc: its notification alone redraws the list.
    ASSERT_TRUE(player_->hotKey("next"));
    EXPECT_TRUE(player_->status().find("current-song 2 DELTA.MDT") != std::string::npos);
    ASSERT_TRUE(waitForPage({"   1 Alpha Song", "     【BRAVO    MDT】", "     【CHARLIE  MDC】",
                             "*  2 春の海", "     【ECHO     MDT】"}))
        << shown();
    ASSERT_TRUE(player_->hotKey("prev"));
    ASSERT_TRUE(waitForPage(playingFirst)) << shown();

    EXPECT_EQ(quitKlc(), 0) << shown();
}

// The page with the package "pair" (ALPHA and DELTA) in the buffer, the mark on the one
// that plays.
const Lines PairOnFirst = {"*  1 Alpha Song", "     【BRAVO    MDT】", "     【CHARLIE  MDC】",
                           "   2 春の海", "     【ECHO     MDT】"};
const Lines PairOnSecond = {"   1 Alpha Song", "     【BRAVO    MDT】", "     【CHARLIE  MDC】",
                            "*  2 春の海", "     【ECHO     MDT】"};

TEST_F(KlcSession, ASongEndingByItselfMovesThePlayingMark) {
    // Each song plays for a moment, then the player goes on to the next (after the last,
    // the first again) and tells klc.
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "700"}));
    const CommandResult added = runKlc({"-p", "C:\\MDT.KLP", "-a", "pair"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    EXPECT_EQ(added.output, "ALPHA.MDT\r\nDELTA.MDT\r\n");

    ASSERT_NO_FATAL_FAILURE(startKlc());
    // Whichever song plays when the list comes up, the mark is seen on both in turn.
    ASSERT_TRUE(waitForPage(PairOnSecond)) << shown();
    ASSERT_TRUE(waitForPage(PairOnFirst)) << shown();
    ASSERT_TRUE(waitForPage(PairOnSecond)) << shown();
    // The moves came from the player's clock through klc's notification handler.
    const Lines calls = player_->journalTagged("CALL");
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
        return call.starts_with("slot1 ") && call.find("ah=00 -> client") != std::string::npos;
    })) << joined(calls);

    EXPECT_EQ(quitKlc(), 0) << shown();
}

TEST_F(KlcSession, ASongPlayedByTheUsersPlayerCommandMovesThePlayingMarkWhenItEnds) {
    // The user's player: it plays each song for a moment, as a real one plays it to its
    // end, and notes what it was given.
    const fs::path played = root_ / "played.txt";
    const fs::path script = root_ / "player.sh";
    ASSERT_TRUE(writeFile(script, "#!/bin/sh\nwc -c < \"$1\" >> " + quoted(played.string()) +
                                      "\nsleep 0.7\n"));
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--player", script.string() + " {}"}));
    const CommandResult added = runKlc({"-p", "C:\\MDT.KLP", "-a", "pair"});
    ASSERT_EQ(added.exitCode, 0) << added.output;

    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(PairOnSecond)) << shown();
    ASSERT_TRUE(waitForPage(PairOnFirst)) << shown();
    // The command was given each song's own data.
    const std::string sizes = readFile(played);
    EXPECT_NE(sizes.find(std::to_string(plain(0).data.size()) + "\n"), std::string::npos) << sizes;
    EXPECT_NE(sizes.find(std::to_string(member(0).data.size()) + "\n"), std::string::npos) << sizes;
    EXPECT_EQ(quitKlc(), 0) << shown();
}

TEST_F(KlcSession, TheCursorIsShownInTheSearchPromptOnEveryTerminalTypeAndHiddenAfter) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    // "" is the pane's own type (tmux's default, a screen type).
    for (const char* type : {"", "tmux-256color", "screen", "xterm-256color", "linux"}) {
        SCOPED_TRACE(*type == '\0' ? "the pane's own terminal type" : type);
        ASSERT_NO_FATAL_FAILURE(startKlc({}, type));
        ASSERT_TRUE(waitForPage(IdleList)) << shown();
        EXPECT_EQ(terminal_->format("#{cursor_flag}"), "0");

        ASSERT_TRUE(terminal_->sendKeys({"/"}));
        ASSERT_TRUE(waitForScreen([](const Lines& screen) {
            return screen[4].find("文字列検索") != std::string::npos;
        })) << shown();
        // Visible, at the start of the prompt's line (screen row 6, column 22).
        EXPECT_TRUE(
            waitFor([&] { return terminal_->format("#{cursor_flag}") == "1"; }, SessionWait));
        EXPECT_EQ(terminal_->format("#{cursor_x} #{cursor_y}"), "21 5");

        ASSERT_TRUE(terminal_->sendKeys({"E", "C", "H", "O", "Enter"}));
        ASSERT_TRUE(waitForScreen([](const Lines& screen) {
            return screen[4].find("文字列検索") == std::string::npos;
        })) << shown();
        EXPECT_TRUE(
            waitFor([&] { return terminal_->format("#{cursor_flag}") == "0"; }, SessionWait));
        EXPECT_EQ(quitKlc(), 0) << shown();
    }
}

TEST_F(KlcSession, TheSongListAndTheReadingWindowStayWhileAMemberIsUnpacked) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    // A slow lha in a DOS programs directory of its own: it says it has started, waits
    // until the test has looked at the screen, then runs the real one.
    const fs::path programs = root_ / "dosbin";
    fs::create_directories(programs);
    const std::string script = "#!/bin/sh\n"
                               "touch " +
                               quoted(path("lha.started")) +
                               "\n"
                               "while [ ! -e " +
                               quoted(path("lha.go")) +
                               " ]; do sleep 0.02; done\n"
                               "exec " +
                               quoted(std::string(KLC_DOS_PROGRAMS_DIR) + "/LHA.EXE") + " \"$@\"\n";
    ASSERT_TRUE(writeFile(programs / "LHA.EXE", script));
    fs::permissions(programs / "LHA.EXE", fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(startKlc({"PC98_DOS_PROGRAMS=" + programs.string()}));
    ASSERT_TRUE(waitForPage(IdleList)) << shown();

    // A (append) on 春の海, a member of the archive.
    ASSERT_TRUE(terminal_->sendKeys({"Down", "Down", "Down", "A"}));
    ASSERT_TRUE(waitFor([&] { return fs::exists(path("lha.started")); }, SessionWait)) << shown();
    // While lha runs, klc keeps the terminal: the list and the Reading window with the
    // song being read are on the screen.
    ASSERT_TRUE(waitForScreen([](const Lines& screen) {
        const std::string text = joined(screen);
        return text.find("Reading") != std::string::npos &&
               text.find("春の海(DELTA.MDT) ...") != std::string::npos;
    })) << shown();
    EXPECT_NE(screen_[2].find(FileModeTitle), std::string::npos) << shown();
    EXPECT_NE(joined(screen_).find("Alpha Song"), std::string::npos) << shown();
    EXPECT_EQ(terminal_->format("#{alternate_on}"), "1");

    ASSERT_TRUE(writeFile(path("lha.go"), ""));
    ASSERT_TRUE(waitForPage({"     Alpha Song", "     【BRAVO    MDT】", "     【CHARLIE  MDC】",
                             "*  1 春の海", "     【ECHO     MDT】"}))
        << shown();
    EXPECT_EQ(bufferSongs(), Lines{songLine(1, member(0))});
    EXPECT_EQ(quitKlc(), 0) << shown();
}

TEST_F(KlcSession, TheShellHasTheTerminalAndTheScreenComesBackWhole) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    // The shell of `!`: a host program that talks on the terminal.
    ASSERT_TRUE(writeFile(drive_ / "SHELL.COM", "#!/bin/sh\n"
                                                "echo 'the shell speaks'\n"
                                                "read answer\n"
                                                "echo \"$answer\" > " +
                                                    quoted(path("answer")) + "\n"));
    fs::permissions(drive_ / "SHELL.COM", fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(startKlc({"COMSPEC=C:\\SHELL.COM"}));
    ASSERT_TRUE(waitForPage(IdleList)) << shown();
    const Lines before = terminal_->screen();

    ASSERT_TRUE(terminal_->sendKeys({"!"}));
    ASSERT_TRUE(waitForScreen([](const Lines& screen) {
        return joined(screen).find("the shell speaks") != std::string::npos;
    })) << shown();
    EXPECT_EQ(joined(screen_).find(FileModeTitle), std::string::npos) << shown();
    EXPECT_EQ(terminal_->format("#{alternate_on}"), "0");
    // What is typed reaches the shell.
    ASSERT_TRUE(terminal_->sendKeys({"y", "e", "s", "Enter"}));
    ASSERT_TRUE(waitFor([&] { return readFile(path("answer")) == "yes\n"; }, SessionWait));

    ASSERT_TRUE(waitForScreen([&](const Lines& screen) { return screen == before; }))
        << "before:\n"
        << joined(before) << shown();
    EXPECT_EQ(terminal_->format("#{alternate_on} #{cursor_flag}"), "1 0");
    EXPECT_EQ(quitKlc(), 0) << shown();
}

TEST_F(KlcSession, AnEndingSignalGivesTheTerminalBack) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(IdleList)) << shown();
    EXPECT_EQ(terminal_->format("#{cursor_flag}"), "0");

    ASSERT_EQ(::kill(klcPid_, SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(path("klc.rc")); }, SessionWait)) << shown();
    // Ended by the signal, as the shell reports it.
    EXPECT_EQ(readFile(path("klc.rc")), "143\n");
    EXPECT_EQ(readFile(path("stty.after")), readFile(path("stty.before")));
    EXPECT_EQ(terminal_->format("#{cursor_flag}"), "1");
    EXPECT_EQ(joined(terminal_->screen()).find(FileModeTitle), std::string::npos)
        << joined(terminal_->screen());
    EXPECT_TRUE(waitFor([&] { return player_->statusValue("clients") == "0"; }, SessionWait))
        << player_->status();
}

TEST_F(KlcSession, AnEndingSignalRunsTheExitSequence) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    struct SignalCase {
        const char* what;
        int number;
    };
    for (const SignalCase& c : {SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGHUP", SIGHUP},
                                SignalCase{"SIGINT", SIGINT}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(runKlc({"-c"}).exitCode, 0);
        ASSERT_NO_FATAL_FAILURE(startKlc());
        ASSERT_TRUE(waitForPage(IdleList)) << shown();
        // DELTA, an archive member, is unpacked into TMP for the player.
        ASSERT_TRUE(terminal_->sendKeys({"Down", "Down", "Down", "A"}));
        ASSERT_TRUE(waitFor([&] { return bufferSongs().size() == 1; }, SessionWait))
            << player_->status();
        ASSERT_TRUE(fs::exists(tmp_ / "DELTA.MDT"));

        ASSERT_EQ(::kill(klcPid_, c.number), 0);
        ASSERT_TRUE(waitFor([&] { return fs::exists(path("klc.rc")); }, SessionWait)) << shown();
        // Ended by the signal, as the shell reports it, after its own exit sequence.
        EXPECT_EQ(readFile(path("klc.rc")), std::to_string(128 + c.number) + "\n");
        EXPECT_FALSE(fs::exists(tmp_ / "DELTA.MDT"));
        EXPECT_NE(player_->status().find("slot1 1000:01F0 resident"), std::string::npos);
        EXPECT_NE(player_->status().find("slot2 1000:01F0 resident"), std::string::npos);
        EXPECT_EQ(readFile(path("stty.after")), readFile(path("stty.before")));
        EXPECT_EQ(terminal_->format("#{cursor_flag}"), "1");
        EXPECT_EQ(joined(terminal_->screen()).find(FileModeTitle), std::string::npos)
            << joined(terminal_->screen());
    }
}

TEST_F(KlcSession, ClosingTheTerminalEndsKlc) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(IdleList)) << shown();

    // The terminal goes away under klc (the window closed, the line hung up).
    terminal_.reset();
    EXPECT_TRUE(waitFor([&] { return processGone(klcPid_); }, ExitLimit));
    EXPECT_TRUE(waitFor([&] { return player_->statusValue("clients") == "0"; }, SessionWait))
        << player_->status();
}

// The player's error text as klc reports a song it could not hand over: the Reading
// window's one line is shorter than the report, whose end wraps round onto its start.
constexpr char PlayerGoneReport[] = "KLANG.COMが正しく常駐していま";

TEST_F(KlcSession, AnAppendToAPlayerThatIsGoneShowsTheError) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(IdleList)) << shown();
    ASSERT_EQ(::kill(player_->pid(), SIGKILL), 0);

    ASSERT_TRUE(terminal_->sendKeys({"A"}));
    ASSERT_TRUE(waitForScreen([](const Lines& screen) {
        return joined(screen).find(PlayerGoneReport) != std::string::npos;
    })) << shown();
    ASSERT_TRUE(terminal_->sendKeys({"Space"}));
    // The window goes; nothing is shown as held by the player.
    EXPECT_TRUE(waitForPage(IdleList)) << shown();
    EXPECT_EQ(quitKlc(), 0) << shown();
}

TEST_F(KlcSession, KeysStillWorkWhileThePlayerDoesNotAnswer) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(IdleList)) << shown();
    ASSERT_EQ(::kill(player_->pid(), SIGSTOP), 0);

    // The first request waits for the player in vain, then the append reports it.
    ASSERT_TRUE(terminal_->sendKeys({"A"}));
    const bool reported = waitForScreen([](const Lines& screen) {
        return joined(screen).find(PlayerGoneReport) != std::string::npos;
    });
    ASSERT_TRUE(terminal_->sendKeys({"Space"}));
    const auto quitting = std::chrono::steady_clock::now();
    const int code = quitKlc();
    const auto took = std::chrono::steady_clock::now() - quitting;
    ::kill(player_->pid(), SIGCONT);
    EXPECT_TRUE(reported) << shown();
    EXPECT_EQ(code, 0) << shown();
    // Every request after the first fails at once: ESC ends klc without waiting again.
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(KlcSession, ARestartedPlayerIsFoundAgainAndItsNotificationsArrive) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(IdleList)) << shown();

    player_->stop();
    ASSERT_TRUE(player_->start()) << player_->error();
    // klc takes the new player up on its own, with its handlers in both slots: they name
    // the one program connected (the status commands count as clients too, so its number
    // is not known).
    ASSERT_TRUE(waitFor(
        [&] {
            return player_->statusValue("clients") == "1" &&
                   player_->statusValue("slot1").find(" client ") != std::string::npos &&
                   player_->statusValue("slot2").find(" client ") != std::string::npos;
        },
        SessionWait))
        << player_->status();

    const CommandResult added = runKlc({"-p", "C:\\MDT.KLP", "-a", "pair"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    ASSERT_TRUE(player_->hotKey("next"));
    // Only the new player's notification tells klc what it holds and plays now.
    ASSERT_TRUE(waitForPage({"   1 Alpha Song", "     【BRAVO    MDT】", "     【CHARLIE  MDC】",
                             "*  2 春の海", "     【ECHO     MDT】"}))
        << shown();
    EXPECT_EQ(quitKlc(), 0) << shown();
    // At its exit klc puts the new player's own addresses back, as it found them.
    EXPECT_NE(player_->status().find("slot1 1000:01F0 resident"), std::string::npos);
    EXPECT_NE(player_->status().find("slot2 1000:01F0 resident"), std::string::npos);
}

// The row of the song list at `index` (0-based) in the SGR foreground it is drawn in.
int songColour(const Lines& styled, int index, const std::string& text) {
    return foregroundAt(styled[static_cast<std::size_t>(PageTop - 1 + index)], text);
}

TEST_F(KlcSession, AltKeysAndAnArrowWhoseBytesComeSlowlyLeaveTheListRunning) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(IdleList)) << shown();
    // ALT+a, ALT+2 and ALT+q come as ESC and the key at once: none of them is ESC.
    ASSERT_TRUE(terminal_->sendKeys({"M-a", "M-2", "M-q"}));
    // Cursor down as a slow link delivers it, its ESC 60 ms before the rest; then space
    // marks the row the cursor went to.
    ASSERT_TRUE(terminal_->typeFrom("printf '\\033'; sleep 0.06; printf '[B'; sleep 0.06; "
                                    "printf ' '"));
    ASSERT_TRUE(waitFor(
        [&] {
            const Lines styled = terminal_->styledScreen();
            return songColour(styled, 1, "BRAVO") == 33 &&
                   songColour(styled, 0, "Alpha Song") == 37;
        },
        SessionWait))
        << joined(terminal_->styledScreen());
    EXPECT_TRUE(pageShows(terminal_->screen(), IdleList));
    EXPECT_EQ(quitKlc(), 0) << shown();
}

TEST_F(KlcSession, DoubleByteCharactersTypedInTheListsDoNothing) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    const CommandResult added = runKlc({"-p", "C:\\MDT.KLP", "-a", "pair"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(waitForPage(PairOnFirst)) << shown();
    // イ ends in "C" (clear), ス in "X" (exchange), ２ in "Q" (quit), ソ in 5Ch; then
    // space marks the first song, so that the characters are known to have been read.
    ASSERT_TRUE(terminal_->sendKeys({"イ", "ス", "２", "ソ", "Space"}));
    ASSERT_TRUE(waitFor([&] { return songColour(terminal_->styledScreen(), 0, "Alpha") == 33; },
                        SessionWait))
        << joined(terminal_->styledScreen());
    EXPECT_TRUE(pageShows(terminal_->screen(), PairOnFirst)) << joined(terminal_->screen());
    // The package list takes them the same way.
    ASSERT_TRUE(terminal_->sendKeys({"Tab"}));
    ASSERT_TRUE(waitForPage({"first", "second", "pair"})) << shown();
    ASSERT_TRUE(terminal_->sendKeys({"イ", "ス", "２", "Tab"}));
    ASSERT_TRUE(waitForTitle(FileModeTitle)) << shown();
    EXPECT_EQ(bufferSongs(), (Lines{songLine(1, plain(0)), songLine(2, member(0))}));
    EXPECT_EQ(quitKlc(), 0) << shown();
}

TEST_F(KlcSession, ATerminalWithoutAnAlternateScreenIsLeftClearWithTheCursorAtTheBottom) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    for (const char* type : {"linux", "vt100"}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(startKlc({}, type));
        ASSERT_TRUE(waitForPage(IdleList)) << shown();
        EXPECT_EQ(quitKlc(), 0) << shown();
        ASSERT_TRUE(waitFor([&] { return fs::exists(path("stty.after")); }, SessionWait));
        // Every cell blank in plain attributes (no label left in reverse), the cursor
        // shown at the start of the last row.
        EXPECT_EQ(terminal_->styledScreen(), Lines(25)) << joined(terminal_->styledScreen());
        EXPECT_EQ(terminal_->format("#{cursor_x} #{cursor_y} #{cursor_flag}"), "0 24 1");
        EXPECT_EQ(readFile(path("stty.after")), readFile(path("stty.before")));
    }
}

TEST_F(KlcSession, WithStandardInputAndOutputRedirectedTheScreenAndKeysAreOnTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    ASSERT_NO_FATAL_FAILURE(launchKlc({}, "", "> " + quoted(path("klc.out")) + " < /dev/null"));
    ASSERT_TRUE(waitForPage(IdleList)) << shown();
    ASSERT_TRUE(terminal_->sendKeys({"Down", "Space"}));
    ASSERT_TRUE(waitFor([&] { return songColour(terminal_->styledScreen(), 1, "BRAVO") == 33; },
                        SessionWait))
        << joined(terminal_->styledScreen());
    EXPECT_EQ(quitKlc(), 0) << shown();
    EXPECT_EQ(readFile(path("klc.out")), ""); // the screen did not go there
}

// "klc: ウインドウがオープンできません.\r\n" as klc writes it (Shift JIS).
constexpr char WindowOpenLine[] =
    "klc: \x83"
    "E\x83"
    "C\x83\x93\x83h\x83"
    "E\x82\xAA\x83I\x81[\x83v\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\r\n";

struct RefusedType {
    const char* type;
    const char* reason; // the line klc writes first
};

TEST_F(KlcSession, ATerminalTypeTheScreenCannotUseIsNamedBeforeAnythingIsDrawn) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    const RefusedType cases[] = {
        {"dumb", "klc: TERM=dumb is a terminal that cannot move its cursor, so the screen "
                 "cannot be drawn on it.\n"},
        {"no-such-terminal", "klc: TERM=no-such-terminal is a terminal type that this system "
                             "does not know.\n"},
    };
    for (const RefusedType& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NO_FATAL_FAILURE(launchKlc({}, c.type));
        ASSERT_TRUE(waitFor([&] { return fs::exists(path("klc.rc")); }, SessionWait)) << shown();
        EXPECT_EQ(readFile(path("klc.rc")), "12\n");
        EXPECT_EQ(readFile(path("klc.err")), std::string(c.reason) + WindowOpenLine);
        EXPECT_EQ(terminal_->screen(), Lines(25)) << joined(terminal_->screen());
        EXPECT_EQ(readFile(path("stty.after")), readFile(path("stty.before")));
    }
}

// 120 archives of 10 members in the song directory, made by jlha: their members packed in
// one run and the archive cut after every tenth member (each piece is an archive of its
// own, its members as jlha wrote them).
class KlcLimits : public KlcSession {
protected:
    static std::string memberName(int archive, int member) {
        char name[16];
        std::snprintf(name, sizeof name, "L%03dM%02d.MDT", archive, member);
        return name;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KlcSession::SetUp());
        const fs::path staging = root_ / "members";
        fs::create_directories(staging);
        std::vector<std::string> jlha = {jlhaBinary(), "a1", (staging / "ALL.LZH").string()};
        for (int a = 0; a < Archives; ++a) {
            for (int m = 0; m < Members; ++m) {
                const std::string name = memberName(a, m);
                ASSERT_TRUE(writeFile(staging / name, repeated(name + " song ", 200 + 7 * m)));
                jlha.push_back(name);
            }
        }
        const CommandResult packed = runCommand(jlha, environment(), staging.string());
        ASSERT_EQ(packed.exitCode, 0) << packed.output;
        const std::string all = readFile(staging / "ALL.LZH");
        std::size_t at = 0;
        for (int a = 0; a < Archives; ++a) {
            const std::size_t begin = at;
            for (int m = 0; m < Members; ++m) {
                // A level-1 header: its size byte, then the packed size (extended headers
                // included) at offset 7.
                ASSERT_LT(at + 22, all.size());
                std::uint32_t packedSize = 0;
                for (int i = 3; i >= 0; --i) {
                    packedSize = packedSize << 8 | static_cast<unsigned char>(all[at + 7 + i]);
                }
                at += static_cast<unsigned char>(all[at]) + 2 + packedSize;
            }
            char archive[16];
            std::snprintf(archive, sizeof archive, "L%03d.LZH", a);
            ASSERT_TRUE(writeFile(songs_ / archive, all.substr(begin, at - begin) + '\0'));
        }
        fs::remove_all(staging);
        ASSERT_TRUE(writeFile(drive_ / "LATE.KLP", ":late:\r\n" + memberName(99, 3) + "\r\n"));
    }

    CommandResult runKlcWith(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = {klcBinary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env = environment();
        env.insert(env.end(), extra.begin(), extra.end());
        return runCommand(argv, env, drive_.string());
    }

    // The song list's last page after End: from `first` on row 1 to `last` on row 20.
    bool endShows(const std::string& first, const std::string& last) {
        if (!terminal_->sendKeys({"End"})) {
            return false;
        }
        return waitForScreen([&](const Lines& screen) {
            const Lines rows = pageRows(screen);
            return rows[0].find(first) != std::string::npos &&
                   rows[PageRows - 1].find(last) != std::string::npos;
        });
    }

    static constexpr int Archives = 120;
    static constexpr int Members = 10;
    // ARC.LZH and L000.LZH to L062.LZH fill the 64 places; the 57 after them are left out.
    static constexpr char LeftOutLine[] = "klc: 57 archives with 570 songs were left out by the "
                                          "limit of 64; KLC_LIMITS=archives=N raises it\r\n";
    static constexpr char Raised[] = "KLC_LIMITS=archives=200 songs=2000";
};

TEST_F(KlcLimits, ArchivesBeyondTheLimitAreNamedAtTheEndAndKlcLimitsTakesThemIn) {
    ASSERT_NO_FATAL_FAILURE(startPlayer({"--song-ms", "600000"}));
    // Without KLC_LIMITS the 100th archive is not in the catalogue, and klc says why.
    const CommandResult missed = runKlcWith({"-p", "C:\\LATE.KLP", "-a", "late"}, {});
    EXPECT_EQ(missed.exitCode, 0) << missed.output;
    EXPECT_NE(missed.output.find("MDT\x83t\x83@\x83"
                                 "C\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC"
                                 "\x82\xB9\x82\xF1"),
              std::string::npos)
        << missed.output;
    EXPECT_TRUE(missed.output.ends_with(LeftOutLine)) << missed.output;
    EXPECT_TRUE(bufferSongs().empty());

    // With it the package loads, and nothing is said at the end.
    const CommandResult loaded = runKlcWith({"-p", "C:\\LATE.KLP", "-a", "late"}, {Raised});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.output;
    EXPECT_EQ(loaded.output, memberName(99, 3) + "\r\n");
    ASSERT_EQ(bufferSongs().size(), 1u);
    EXPECT_NE(bufferSongs()[0].find(memberName(99, 3)), std::string::npos);

    // The song list holds every member: the five songs of the fixture, then the 1,200 in
    // order, the last page ending on the last member.
    ASSERT_NO_FATAL_FAILURE(startKlc({Raised}));
    ASSERT_TRUE(endShows("L118M00", "L119M09")) << shown();
    EXPECT_EQ(quitKlc(), 0) << shown();
    EXPECT_EQ(readFile(path("klc.err")), " \b");

    // Without it the list ends with the last archive taken (the loaded member cleared
    // from the buffer first: it would stand at the end), and the line follows the screen
    // on the terminal's standard error.
    const CommandResult cleared = runKlcWith({"-c"}, {});
    EXPECT_EQ(cleared.exitCode, 0);
    EXPECT_EQ(cleared.output, ""); // -c builds no catalogue, so it has nothing to say
    ASSERT_NO_FATAL_FAILURE(startKlc());
    ASSERT_TRUE(endShows("L061M00", "L062M09")) << shown();
    EXPECT_EQ(quitKlc(), 0) << shown();
    EXPECT_EQ(readFile(path("klc.err")), std::string(" \b") + LeftOutLine);
}

} // namespace
} // namespace klc::e2e
