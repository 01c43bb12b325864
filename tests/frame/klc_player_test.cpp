// The real klc binary against a real klang daemon: the start-up checks, the option
// errors, and the one-shot commands with the requests they make, in order.
#include "tests/frame/klang_process.h"
#include "tests/frame/klc_process.h"
#include "tests/support/lzh/crafted_lzh.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace klc::test {
namespace {

namespace fs = std::filesystem;
using Requests = std::vector<std::string>;

// Compared with starts_with, so the rest of the usage text can change without touching these
// tests.
constexpr char UsageFirstLine[] = "klc: KLang Controler  version 2.00 + 0.10\r\n";

// "klc: " + text + ".\r\n" for the ErrorCodes these runs end with (Shift JIS).
std::string line(const char* text) {
    return std::string("klc: ") + text + ".\r\n";
}
// The message constants hold the bare text; line() puts the prefix and the line end around it. A
// literal is split where the next character is a hex digit, which the escape before it would
// otherwise swallow.
constexpr char NotResident[] = "KLANG.COM\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x8F\xED\x92\x93"
                               "\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1";
constexpr char TooOld[] = "KLANG.COM\x82\xCDVer.2.0\x88\xC8\x8F\xE3\x82\xF0\x8Eg\x82\xC1\x82\xC4"
                          "\x89\xBA\x82\xB3\x82\xA2";
constexpr char BadEnvironment[] = "\x8A\xC2\x8B\xAB\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xA0"
                                  "\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
constexpr char NoPackageFile[] = "\x83p\x83"
                                 "b\x83P\x81[\x83W\x81"
                                 "E\x83t\x83@\x83"
                                 "C"
                                 "\x83\x8B\x96\xBC\x82\xF0\x90\xE6\x82\xC9\x8Ew\x92\xE8\x82"
                                 "\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2";
constexpr char IndexUnreadable[] = "\x83"
                                   "C\x83\x93\x83"
                                   "f\x83"
                                   "b\x83N\x83X\x81"
                                   "E\x83t"
                                   "\x83@\x83"
                                   "C\x83\x8B\x82\xAA\x93\xC7\x82\xDD\x8D\x9E\x82"
                                   "\xDF\x82\xDC\x82\xB9\x82\xF1";
constexpr char NoFileList[] = "\x83t\x83@\x83"
                              "C\x83\x8B\x96\xBC\x82\xCC\x83\x8A\x83X\x83g"
                              "\x82\xAA\x93\xBE\x82\xE7\x82\xEA\x82\xDC\x82\xB9\x82\xF1";
constexpr char WindowOpen[] = "\x83"
                              "E\x83"
                              "C\x83\x93\x83h\x83"
                              "E\x82\xAA\x83I\x81[\x83v"
                              "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1";
constexpr char FileNotFound[] = "MDT\x83t\x83@\x83"
                                "C\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9"
                                "\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
constexpr char KeyNotFound[] = "\x83L\x81[\x83\x8F\x81[\x83h\x82\xAA\x8C\xA9\x82\xC2\x82\xA9"
                               "\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
constexpr char PackageOpen[] = "\x83p\x83"
                               "b\x83P\x81[\x83W\x81"
                               "E\x83t\x83@\x83"
                               "C\x83"
                               "\x8B\x82\xAA\x83I\x81[\x83v\x83\x93\x82\xC5\x82\xAB\x82\xDC"
                               "\x82\xB9\x82\xF1";

// Reads a file of the source tree byte for byte. A file that cannot be opened gives an empty
// string and no error, which is why the callers assert that the result is not empty.
std::string readSourceFile(const std::string& relative) {
    std::ifstream in(fs::path(KLC_SOURCE_DIR) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What every run that passes the checks asks first: the version, then the start buffer.
const Requests StartRequests = {"getPlayerVersion", "getExternalBuffer"};

// Takes the first list by value, so StartRequests itself stays unchanged when a test extends it.
Requests concat(Requests a, const Requests& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Compares whole entries, operand included: "startPlay 0" is found, "startPlay" alone would not
// be.
bool contains(const Requests& requests, const std::string& request) {
    for (const std::string& r : requests) {
        if (r == request) {
            return true;
        }
    }
    return false;
}

// A temporary drive C: and a runtime directory; a daemon is started per test with the
// options the test needs.
class WithPlayer : public ::testing::Test {
protected:
    // Leaves runtimeDir_ empty and player_ null: a test has to call startPlayer() before it uses
    // klc() or player().
    void SetUp() override {
        char pattern[] = "/tmp/klc-frame-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "c");
    }
    // Stops the daemon before its runtime directory is deleted with the rest of the tree.
    void TearDown() override {
        player_.reset();
        fs::remove_all(root_);
    }

    // Replaces the running daemon, if there is one, by a new one in a directory of its own (run1,
    // run2, ...), so no buffer or journal carries over. The old one is stopped first. The ASSERT
    // returns from this function only, and runtimeDir_ is set after it, so it names a daemon that
    // did start.
    void startPlayer(std::vector<std::string> options = {}) {
        player_.reset();
        const std::string dir = (root_ / ("run" + std::to_string(++players_))).string();
        player_ = std::make_unique<KlangProcess>(dir, std::move(options));
        ASSERT_TRUE(player_->started());
        runtimeDir_ = dir;
    }

    // `relative` is a host path below drive C: with forward slashes. Missing directories are made,
    // and a file that exists is replaced, which lets a test rewrite MDT.KLP for each case.
    void writeFile(const std::string& relative, const std::string& bytes) {
        const fs::path path = root_ / "c" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Runs klc against the current daemon and returns when runKlc() does. `environment` takes
    // whole "NAME=value" entries. The function only reads the fixture's members, so several
    // threads may call it at once as long as none of them starts another player.
    KlcRun klc(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        KlcLaunch l;
        l.arguments = std::move(arguments);
        l.environment = baseEnvironment();
        l.environment.push_back("PC98_RUNTIME_DIR=" + runtimeDir_);
        l.environment.push_back("PC98_DRIVE_C=" + (root_ / "c").string());
        l.environment.insert(l.environment.end(), environment.begin(), environment.end());
        // The root of drive C: is the current directory, so a relative package file such as
        // MDT.KLP is the one writeFile() put there.
        l.workingDirectory = (root_ / "c").string();
        return runKlc(l);
    }

    // Valid only after startPlayer(); there is no check for null.
    KlangProcess& player() { return *player_; }

    fs::path root_;
    std::string runtimeDir_;
    std::unique_ptr<KlangProcess> player_;
    // Counts the daemons started so far in this test and numbers their runtime directories.
    int players_ = 0;
};

// The words lie on both sides of the limit: 0x01FF is the last one refused and 0x0200 the first
// one accepted. 0x0A00 shows that anything higher passes too, not just the exact version.
TEST_F(WithPlayer, VersionBelow200IsRefused) {
    struct VersionCase {
        const char* word;
        int exitCode;
    };
    const VersionCase cases[] = {{"0x01FF", 7}, {"0x0000", 7}, {"0x0200", 0}, {"0x0A00", 0}};
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.word);
        startPlayer({"--version-word", c.word});
        const KlcRun run = klc({"-c"});
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.exitCode == 7) {
            EXPECT_EQ(run.err, line(TooOld));
            // Nothing is asked of a player that is too old beyond its version.
            EXPECT_EQ(player().requests(), Requests{"getPlayerVersion"});
        } else {
            // An accepted version lets -c run to its end, with nothing on standard error.
            EXPECT_EQ(run.err, "");
        }
    }
}

// Each option takes away one of the two things klc looks for, and either loss alone must give exit
// code 6.
TEST_F(WithPlayer, EitherHalfOfTheSignatureMissingIsNotResident) {
    for (const char* option : {"--no-signature", "--no-fcall"}) {
        SCOPED_TRACE(option);
        startPlayer({option});
        const KlcRun run = klc({"-c"});
        EXPECT_EQ(run.exitCode, 6);
        EXPECT_EQ(run.err, line(NotResident));
        // The journal stays empty: klc decides that nobody is resident before it makes its first
        // request, even the one for the version.
        EXPECT_EQ(player().requests(), Requests{});
    }
}

// The command line is a valid -c throughout, so the exit code 9 can only come from the KLC
// variable.
TEST_F(WithPlayer, BadKlcWordsFailWith9BeforeTheCommandLine) {
    std::string manyWords;
    // Gives one value of 128 words, 384 characters long. It tests the length of the list and not a
    // bad letter in it.
    for (int i = 0; i < 128; ++i) {
        manyWords += " -v";
    }
    const std::vector<std::string> values = {
        "-a key", "-x key", "-c", "-i", "-k -z", "-kz", "-G -p", manyWords,
    };
    startPlayer();
    for (const std::string& value : values) {
        // Keeps the trace of the 384-character value short; substr returns the shorter values
        // whole.
        SCOPED_TRACE(value.substr(0, 20));
        // One daemon serves all the values, so the journal is emptied before each run and holds
        // the requests of that run alone.
        player().clearJournal();
        const KlcRun run = klc({"-c"}, {"KLC=" + value});
        EXPECT_EQ(run.exitCode, 9);
        EXPECT_EQ(run.err, line(BadEnvironment));
        EXPECT_EQ(run.out, "");
        // The single request places the check: after the version, before the start buffer is asked
        // for, and before -c could stop or clear anything.
        EXPECT_EQ(player().requests(), Requests{"getPlayerVersion"});
    }
}

// The message quotes the word at fault and not the whole value. In "songs=2000 dirs=x" the first
// word is within its range and passes, so the text names "dirs=x" alone. A number outside the
// range is refused, not moved to the nearest limit.
TEST_F(WithPlayer, BadKlcLimitsFailWith9NamingTheSetting) {
    struct LimitsCase {
        const char* value;
        const char* message;
    };
    const LimitsCase cases[] = {
        {"songs=100", "KLC_LIMITS: \"songs=100\": songs takes a number from 1,024 to 65,535"},
        {"archives=5000", "KLC_LIMITS: \"archives=5000\": archives takes a number from 64 to "
                          "4,096"},
        {"songs=2000 dirs=x", "KLC_LIMITS: \"dirs=x\": dirs takes a number from 19 to 64"},
        {"songs", "KLC_LIMITS: \"songs\" is none of songs=N, archives=N, dirs=N"},
    };
    writeFile("SONGS/A.MDT", "song a");
    startPlayer();
    for (const LimitsCase& c : cases) {
        SCOPED_TRACE(c.value);
        player().clearJournal();
        const KlcRun run = klc({"-c"}, {std::string("KLC_LIMITS=") + c.value, "KLANG=C:\\SONGS"});
        EXPECT_EQ(run.exitCode, 9);
        EXPECT_EQ(run.err, std::string("klc: ") + c.message + ".\r\n");
        EXPECT_EQ(run.out, "");
        // Like a bad KLC, bad limits end the run between the version request and the one for the
        // start buffer, so the player is left as it was.
        EXPECT_EQ(player().requests(), Requests{"getPlayerVersion"});
    }
    // Good values and an empty one change nothing for a command that builds no catalogue.
    for (const char* value : {"songs=2000,archives=200 dirs=40", ""}) {
        // The first value separates its words with a comma and with a blank; both are accepted.
        SCOPED_TRACE(value);
        const KlcRun run = klc({"-c"}, {std::string("KLC_LIMITS=") + value});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
    }
}

// In the second case "-a key" follows the plain word. On its own that text makes klc fail with 9,
// so the exit code 0 proves that reading stopped at "extra".
TEST_F(WithPlayer, KlcStopsSilentlyAtAPlainWord) {
    startPlayer();
    struct KlcCase {
        const char* klcValue;
        std::vector<std::string> arguments;
        int exitCode;
    };
    // -f after the plain word is not taken and -k is; the command line is parsed as
    // ever (a bad option there still gives the usage text).
    const KlcCase cases[] = {
        {"-k extra -f", {"-c"}, 0},
        {"-k extra -a key", {"-c"}, 0},
        {"-k extra -f", {"-z"}, 255},
        {"  -k   -f  ", {"-c"}, 0},
    };
    for (const KlcCase& c : cases) {
        SCOPED_TRACE(c.klcValue);
        player().clearJournal();
        const KlcRun run = klc(c.arguments, {std::string("KLC=") + c.klcValue});
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Ties the two results together: where the run succeeds, the command line's -c must have
        // cleared the buffer; where -z gives the usage text, nothing may have been cleared.
        EXPECT_EQ(contains(player().requests(), "clearBuffer"), c.exitCode == 0);
        if (c.exitCode == 255) {
            EXPECT_TRUE(run.err.starts_with(UsageFirstLine));
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

// Options act as they are read, from left to right. With "-c -i" the clear is done by the time klc
// finds that -i has no file name, while "--c -c" ends at its first word and clears nothing. In "-k
// -p x y" the x belongs to -p, and y is the plain word that is refused.
TEST_F(WithPlayer, BadCommandLinesPrintTheUsage) {
    startPlayer();
    struct UsageCase {
        std::vector<std::string> arguments;
        bool clearRan; // a one-shot command before the fault has already acted
    };
    const UsageCase cases[] = {
        {{"-z"}, false},           {{"-i"}, false},
        {{"-c", "-i"}, true},      {{"plain"}, false},
        {{"-c", "plain"}, true},   {{"-"}, false},
        {{"--", "-c"}, false},     {{"--c", "-c"}, false},
        {{"-c:"}, true},           {{"-k", "-p", "x", "y"}, false},
        {{"--help", "-c"}, false}, {{"--version", "x"}, false},
    };
    for (const UsageCase& c : cases) {
        // Two words are enough to tell the cases apart; the second is added only where there is
        // one.
        SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        player().clearJournal();
        const KlcRun run = klc(c.arguments);
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_TRUE(run.err.starts_with(UsageFirstLine)) << run.err;
        EXPECT_EQ(run.out, "");
        const Requests requests = player().requests();
        EXPECT_EQ(contains(requests, "clearBuffer"), c.clearRan);
        // Even where -c has acted, the closing step that starts playing is not reached.
        EXPECT_FALSE(contains(requests, "startPlay 0"));
    }
}

// A -p further along the line does not help: in the first case -a is refused before klc gets to
// it. The key may be joined to the letter, as in "-xkey", with the same result.
TEST_F(WithPlayer, PackageCommandBeforeThePackageFileFailsWith15) {
    startPlayer();
    const std::vector<std::vector<std::string>> cases = {
        {"-a", "key", "-p", "file"},
        {"-xkey"},
        {"-c", "-a", "key"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0]);
        player().clearJournal();
        const KlcRun run = klc(arguments);
        EXPECT_EQ(run.exitCode, 15);
        EXPECT_EQ(run.err, line(NoPackageFile));
        // Only the start of play is ruled out here. In the last case -c comes before the faulty -a
        // and may already have stopped the player and cleared its buffer.
        EXPECT_FALSE(contains(player().requests(), "startPlay 0"));
    }
}

TEST_F(WithPlayer, StartedInADirectoryOnNoDriveFailsWith11) {
    // Z: unmapped and the working directory outside C:, the one drive there is.
    constexpr char NoCurrentDir[] = "\x83\x4A\x83\x8C\x83\x93\x83\x67\x81\x45\x83\x66\x83\x42"
                                    "\x83\x8C\x83\x4E\x83\x67\x83\x8A\x82\xF0\x93\xBE\x82\xE7"
                                    "\x82\xEA\x82\xDC\x82\xB9\x82\xF1";
    writeFile("SONGS/A.MDT", "a");
    startPlayer();
    // Both passes use the same environment and differ in the working directory alone, so the
    // second one shows that the directory is what causes the exit code 11. The launch is built by
    // hand because klc() always starts in drive C:.
    for (const bool outside : {true, false}) {
        SCOPED_TRACE(outside);
        KlcLaunch l;
        l.arguments = {"-c"};
        l.environment = baseEnvironment();
        l.environment.push_back("PC98_RUNTIME_DIR=" + runtimeDir_);
        l.environment.push_back("PC98_DRIVE_C=" + (root_ / "c").string());
        l.environment.push_back("PC98_DRIVE_Z=");
        l.environment.push_back("KLANG=C:\\SONGS");
        // root_ is the parent of the directory mapped as C:, so it lies outside that drive.
        l.workingDirectory = (outside ? root_ : root_ / "c").string();
        const KlcRun run = runKlc(l);
        EXPECT_EQ(run.exitCode, outside ? 11 : 0);
        EXPECT_EQ(run.err, outside ? line(NoCurrentDir) : "");
    }
}

// Shows the whole course of a one-shot command with no songs to load: -c stops the player, clears
// the buffer, asks which buffer is current and starts playing.
TEST_F(WithPlayer, ClearStopsClearsStepsBackAndStartsWithoutAScan) {
    writeFile("SONGS/A.MDT", "song a");
    // An archive: a scan of SONGS would write its archive list cache.
    const std::string archive = readSourceFile("demo/drive/MDT/SONGS.LZH");
    ASSERT_FALSE(archive.empty());
    writeFile("SONGS/SONGS.LZH", archive);
    startPlayer();
    const KlcRun run = klc({"-c"}, {"KLANG=C:\\SONGS"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The second getExternalBuffer is compared with the one from the start. The player has not
    // left that buffer, so no stepExternalBuffer request comes before startPlay.
    EXPECT_EQ(player().requests(), concat(StartRequests, {"stopPlay", "clearBuffer",
                                                          "getExternalBuffer", "startPlay 0"}));
    // No directory was scanned: no archive list cache was written.
    EXPECT_FALSE(fs::exists(root_ / "c" / "SONGS" / "_KLCLZH.LST"));
    // The working directory is checked as well as the search directory, so a cache written to
    // either place would be noticed.
    EXPECT_FALSE(fs::exists(root_ / "c" / "_KLCLZH.LST"));

    // A start-up that does scan (and then finds no terminal) writes it.
    EXPECT_EQ(klc({}, {"KLANG=C:\\SONGS"}).exitCode, 12);
    // Gives the checks above their meaning: the same archive does lead to a cache once the
    // directory is scanned, so its absence after -c means that no scan took place.
    EXPECT_TRUE(fs::exists(root_ / "c" / "SONGS" / "_KLCLZH.LST"));
}

TEST_F(WithPlayer, IndexOptionTakesTheNextWordWhateverItIs) {
    writeFile("SONGS/A.MDT", "song a");
    startPlayer();
    // "-p" is the index file's name; no such file, so the index cannot be read.
    const KlcRun run = klc({"-i", "-p"}, {"KLANG=C:\\SONGS"});
    // Had -p been read as an option, it would have lacked its file name and the run would have
    // ended with the usage text and 255. The 8 shows that -i consumed it.
    EXPECT_EQ(run.exitCode, 8);
    EXPECT_EQ(run.err, line(IndexUnreadable));
}

// Without -a or -x a package file that cannot be opened does not end the run. Only the window's
// message appears, with 12, while the same missing file under -a gives 14.
TEST_F(WithPlayer, WithoutATerminalTheMainWindowCannotOpen) {
    writeFile("SONGS/A.MDT", "song a");
    writeFile("MDT.KLP", ":POP:\r\nA.MDT\r\n");
    startPlayer();
    // A full start-up, a missing package file included, then no terminal to show the
    // screen on: the interactive run cannot begin, and the player's slots stay as they
    // were.
    const std::string slots = player().status();
    const KlcRun run = klc({"-p", "C:\\NONE.KLP"}, {"KLANG=C:\\SONGS"});
    EXPECT_EQ(run.exitCode, 12);
    EXPECT_EQ(run.err, line(WindowOpen));
    EXPECT_EQ(player().status(), slots);
    // getPlayState belongs to the preparation of the catalogue. The buffer is empty, so no
    // queryBuffer follows, and nothing that would change the player is sent.
    EXPECT_EQ(player().requests(), concat(StartRequests, {"getPlayState"}));
}

// Three ways to end up with no songs share one result: a directory whose files are of other kinds,
// a value that yields no usable directory, and a directory that does not exist.
TEST_F(WithPlayer, SearchDirectoriesWithoutSongsFailWith10) {
    writeFile("EMPTY/README.TXT", "no songs here");
    writeFile("EMPTY/SONG.MDX", "not a song kind");
    startPlayer();
    for (const char* options : {"KLANG=C:\\EMPTY", "KLANG=-x /y", "KLANG=C:\\NOWHERE"}) {
        SCOPED_TRACE(options);
        const KlcRun run = klc({}, {options});
        EXPECT_EQ(run.exitCode, 10);
        EXPECT_EQ(run.err, line(NoFileList));
    }
    // -a prepares the catalogue first and fails the same way, before stopping the player.
    writeFile("MDT.KLP", ":POP:\r\nA.MDT\r\n");
    player().clearJournal();
    const KlcRun run = klc({"-p", "C:\\MDT.KLP", "-a", "POP"}, {"KLANG=C:\\EMPTY"});
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_EQ(run.err, line(NoFileList));
    // The order matters to somebody who is listening: the catalogue fails before stopPlay is sent,
    // so the music goes on.
    EXPECT_FALSE(contains(player().requests(), "stopPlay"));
}

// A package file with a song the catalogue lacks.
constexpr char PackageFile[] = ":POP:\r\n"
                               "a.mdt first song\r\n"
                               "# a comment\r\n"
                               "missing.mdt\r\n"
                               "B.MDC\r\n"
                               ":ROCK:\r\n"
                               "C.MDT\r\n";

// Adds three songs, a package file and a running player with default options. The tests that need
// other daemon options derive from WithPlayer and start their own.
class WithPackages : public WithPlayer {
protected:
    // The base SetUp has to run first, since writeFile() and startPlayer() both build their paths
    // from the root_ it creates.
    void SetUp() override {
        WithPlayer::SetUp();
        writeFile("SONGS/A.MDT", "song a");
        writeFile("SONGS/B.MDC", "song b");
        writeFile("SONGS/C.MDT", "song c");
        writeFile("MDT.KLP", PackageFile);
        startPlayer();
    }
    KlcRun klcWithSongs(std::vector<std::string> arguments) {
        return klc(std::move(arguments), {"KLANG=C:\\SONGS"});
    }
    // The songs of buffer 1 from the daemon's status, in order.
    std::vector<std::string> bufferSongs() {
        std::vector<std::string> songs;
        const std::string status = player().status();
        std::size_t at = 0;
        while ((at = status.find("\nsong 1 ", at)) != std::string::npos) {
            // In "\nsong 1 1 A.MDT ..." the searched text is 8 characters long, so at + 8 is the
            // slot number. The next blank ends that number and the name begins right after it, at
            // offset 10; the name runs up to the following blank.
            const std::size_t nameStart = status.find(' ', at + 8) + 1;
            songs.push_back(status.substr(nameStart, status.find(' ', nameStart) - nameStart));
            // Moves past the entry just read; otherwise find() would return the same line for
            // ever.
            at = nameStart;
        }
        return songs;
    }
};

// POP names its first song in lower case with a remark behind it, and it still loads as A.MDT. The
// comment line is skipped, and the unknown song is reported on standard error without stopping the
// songs after it or changing the exit code.
TEST_F(WithPackages, AppendAddsTheSongsTheBufferLacks) {
    const KlcRun run = klcWithSongs({"-p", "C:\\MDT.KLP", "-a", "POP"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "A.MDT\r\nB.MDC\r\n");
    EXPECT_EQ(run.err, "MISSING\r\n" + line(FileNotFound));
    EXPECT_EQ(bufferSongs(), (std::vector<std::string>{"A.MDT", "B.MDC"}));
    EXPECT_EQ(player().requests(),
              concat(StartRequests, {"getPlayState", "stopPlay", "addSong \"A.MDT\"",
                                     "addSong \"B.MDC\"", "getExternalBuffer", "startPlay 0"}));

    // Again, with -a ROCK first: the songs already held are not added twice.
    player().clearJournal();
    // The options are joined to their values here, which must work like the separate form. ROCK
    // adds C.MDT after the two songs already held; POP then finds both of its songs in the buffer
    // and lists nothing.
    const KlcRun again = klcWithSongs({"-pC:\\MDT.KLP", "-aROCK", "-a", "POP"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "C.MDT\r\n");
    EXPECT_EQ(bufferSongs(), (std::vector<std::string>{"A.MDT", "B.MDC", "C.MDT"}));
    const Requests requests = player().requests();
    // The buffer now has contents, so the preparation also sends queryBuffer and queryBuffer2,
    // which is how klc knows what to leave out. The second stopPlay comes from -a POP, sent
    // although it adds no song. Playing starts once, after the last command.
    EXPECT_EQ(requests, concat(StartRequests, {"getPlayState", "queryBuffer", "queryBuffer2",
                                               "stopPlay", "addSong \"C.MDT\"", "stopPlay",
                                               "getExternalBuffer", "startPlay 0"}));
}

// 1,030 songs: the first directory fills the FileTable, the second one's songs are left out
// unless KLC_LIMITS raises the limit.
TEST_F(WithPackages, SongsLeftOutByTheLimitAreNamedAtTheEnd) {
    // Names run from S0000 to S1023, which is exactly the limit of 1,024, so every song of the
    // next directory is one too many.
    for (int i = 0; i < 1024; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "MANY/S%04d.MDT", i);
        writeFile(name, "s");
    }
    for (int i = 0; i < 6; ++i) {
        writeFile("MORE/T" + std::to_string(i) + ".MDT", "t");
    }
    // T5.MDT lies in the second directory, so it can be loaded only if the limit leaves room for
    // that directory's songs.
    writeFile("LATE.KLP", ":LATE:\r\nT5.MDT\r\n");
    // The directories are searched in the order given. MANY has to come first, or the songs of
    // MORE would get places in the table and T5.MDT would be found.
    const std::string options = "KLANG=C:\\MANY C:\\MORE";
    struct LimitCase {
        std::vector<std::string> environment;
        std::string out;
        std::string err;
    };
    // With the default limit, 1,030 songs less 1,024 leaves the 6 named in the message. A limit of
    // 1030 takes them all: T5.MDT loads and the line is gone.
    const LimitCase cases[] = {
        {{options},
         "",
         "T5\r\n" + line(FileNotFound) +
             "klc: 6 songs were left out by the limit of 1,024; "
             "KLC_LIMITS=songs=N raises it\r\n"},
        {{options, "KLC_LIMITS=songs=1030"}, "T5.MDT\r\n", ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.environment.back());
        const KlcRun run = klc({"-p", "C:\\LATE.KLP", "-x", "LATE"}, c.environment);
        // A song that is not found does not make the run fail, so both cases end with 0 and differ
        // only in what they write.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // The line also ends a start-up that fails after the build.
    const KlcRun failed = klc({"-p", "C:\\LATE.KLP", "-a", "NONE"}, {options});
    // The key error decides the exit code; the line about the songs left out follows its message.
    EXPECT_EQ(failed.exitCode, 13);
    EXPECT_EQ(failed.err, line(KeyNotFound) + "klc: 6 songs were left out by the limit of 1,024; "
                                              "KLC_LIMITS=songs=N raises it\r\n");
}

TEST_F(WithPackages, EveryPackageCommandFindsARelativePackageFile) {
    // Loading enters C:\SONGS; the second -a opens MDT.KLP in C:\ all the same.
    const KlcRun run = klcWithSongs({"-p", "MDT.KLP", "-a", "ROCK", "-a", "POP"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The commands load in the order of the command line and not of the package file, so ROCK's
    // song comes before those of POP.
    EXPECT_EQ(run.out, "C.MDT\r\nA.MDT\r\nB.MDC\r\n");
    EXPECT_EQ(run.err, "MISSING\r\n" + line(FileNotFound));
    EXPECT_EQ(bufferSongs(), (std::vector<std::string>{"C.MDT", "A.MDT", "B.MDC"}));
    // Two package commands share one preparation: getPlayState appears once, each -a sends its own
    // stopPlay, and the step back and the start of play come once at the end.
    EXPECT_EQ(player().requests(),
              concat(StartRequests, {"getPlayState", "stopPlay", "addSong \"C.MDT\"", "stopPlay",
                                     "addSong \"A.MDT\"", "addSong \"B.MDC\"", "getExternalBuffer",
                                     "startPlay 0"}));
}

// The first run puts A.MDT and B.MDC into the buffer, so that there is something for -x to remove.
TEST_F(WithPackages, ExchangeClearsTheBufferFirst) {
    ASSERT_EQ(klcWithSongs({"-p", "C:\\MDT.KLP", "-a", "POP"}).exitCode, 0);
    player().clearJournal();
    const KlcRun run = klcWithSongs({"-p", "C:\\MDT.KLP", "-x", "ROCK"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "C.MDT\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(bufferSongs(), std::vector<std::string>{"C.MDT"});
    const Requests requests = player().requests();
    ASSERT_GE(requests.size(), 4u);
    // The catalogue is prepared (and synchronised) before the clear, and synchronised
    // again with the emptied buffer after it.
    EXPECT_EQ(requests,
              concat(StartRequests,
                     {"getPlayState", "queryBuffer", "queryBuffer2", "stopPlay", "clearBuffer",
                      "getPlayState", "addSong \"C.MDT\"", "getExternalBuffer", "startPlay 0"}));
}

TEST_F(WithPackages, ExchangeLoadsAgainTheSongsTheBufferHeldBeforeTheClear) {
    ASSERT_EQ(klcWithSongs({"-p", "C:\\MDT.KLP", "-a", "POP"}).exitCode, 0);
    ASSERT_EQ(bufferSongs(), (std::vector<std::string>{"A.MDT", "B.MDC"}));
    // The catalogue saw A and B in the buffer; after the clear it must know they are gone.
    const KlcRun run = klcWithSongs({"-p", "C:\\MDT.KLP", "-x", "POP"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "A.MDT\r\nB.MDC\r\n");
    EXPECT_EQ(run.err, "MISSING\r\n" + line(FileNotFound));
    // If the catalogue still took A and B for loaded, they would be left out as in the append
    // test, and the buffer would end up empty.
    EXPECT_EQ(bufferSongs(), (std::vector<std::string>{"A.MDT", "B.MDC"}));
}

// In Shift JIS the second byte of a character can look like ASCII. In ソ and 表 it is 5Ch, the
// backslash, so a path split byte by byte would break inside the character; in ツ it is 63h, a
// small c, which a bytewise change to capitals would turn into another character.
TEST_F(WithPlayer, ShiftJisNamesLoadFromEverywhereTheCatalogueLooks) {
    // A level-0 member "DIR\ソ.MDT" (ソ is 83h 5Ch), stored, with its CRC.
    const std::string archive =
        test::lzh::archive({test::lzh::member(0, "DIR\\\x83\x5C.MDT", "so")});
    struct Case {
        const char* what;
        std::string file; // host path under C:, UTF-8
        std::string bytes;
        std::string klang; // the player's option string, UTF-8 as the host holds it
        std::string song;  // the package's entry and what klc loads, Shift JIS
    };
    const Case cases[] = {
        {"-x of a package naming ツ.MDT", "SONGS/ツ.MDT", "tsu", "KLANG=C:\\SONGS", "\x83\x63.MDT"},
        {"a search directory named 表", "表/A.MDT", "a", "KLANG=C:\\表", "A.MDT"},
        {"DIR\\ソ.MDT in a level-0 archive", "SONGS/SO.LZH", archive, "KLANG=C:\\SONGS",
         "\x83\x5C.MDT"},
    };
    // Gives the archive case a directory to unpack into; TMP names it in DOS form.
    fs::create_directories(root_ / "c" / "TMP");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both directories of the earlier cases go, so the song can be found only in the place
        // this case is about.
        fs::remove_all(root_ / "c" / "SONGS");
        fs::remove_all(root_ / "c" / "表");
        writeFile(c.file, c.bytes);
        writeFile("MDT.KLP", ":P:\r\n" + c.song + "\r\n");
        // A new daemon with an empty buffer, which makes the song the first one in buffer 1. The
        // status line searched for below depends on that.
        startPlayer();
        const KlcRun run = klc({"-p", "C:\\MDT.KLP", "-x", "P"}, {c.klang, "TMP=C:\\TMP"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.song + "\r\n");
        EXPECT_EQ(run.err, "");
        // The blank after the name makes sure the whole name matched and not just its beginning.
        EXPECT_NE(player().status().find("\nsong 1 1 " + c.song + " "), std::string::npos)
            << player().status();
    }
}

TEST_F(WithPlayer, OneShotKeepsTheSongsItUnpacked) {
    // AME.MDT is a member of the archive only; -k is not given.
    const std::string archive = readSourceFile("demo/drive/MDT/SONGS.LZH");
    // Without this check a missing demo archive would show up later as a song that is not found,
    // which points in the wrong direction.
    ASSERT_FALSE(archive.empty());
    writeFile("SONGS/SONGS.LZH", archive);
    fs::create_directories(root_ / "c" / "TMP");
    writeFile("MDT.KLP", ":ARC:\r\nAME.MDT\r\n");
    startPlayer();
    const KlcRun run = klc({"-p", "C:\\MDT.KLP", "-a", "ARC"}, {"KLANG=C:\\SONGS", "TMP=C:\\TMP"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "AME.MDT\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_NE(player().status().find("\nsong 1 1 AME.MDT "), std::string::npos);
    // Looked for after klc has ended: the unpacked file must outlive the process that wrote it.
    EXPECT_TRUE(fs::exists(root_ / "c" / "TMP" / "AME.MDT"));
}

// `err` without the lines that say a run waited for another one's unpacking.
std::string withoutUnpackWaits(const std::string& err) {
    // Ends with the line end, as the pieces cut out below do, so the two can be compared with
    // ends_with.
    constexpr std::string_view Waiting = " : \x91\xBC\x82\xCC\x83v\x83\x8D\x83O\x83\x89\x83\x80"
                                         "\x82\xAA\x93W\x8AJ\x92\x86\x82\xC5\x82\xB7\r\n";
    std::string rest;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find("\r\n", at);
        // A last piece without a line end runs to the end of the text. It is kept and the loop
        // still ends.
        const std::size_t next = end == std::string::npos ? err.size() : end + 2;
        const std::string_view line(err.data() + at, next - at);
        // Both ends have to match: a carriage return, any name, then the waiting text. Every other
        // line stays in the result, so an unexpected message still makes the test fail.
        if (!(line.starts_with('\r') && line.ends_with(Waiting))) {
            rest += line;
        }
        at = next;
    }
    return rest;
}

// The runs compete for three things at once: the cache beside the archive, the files in TMP and
// the player's buffer. Each run has to succeed, whichever of them gets there first.
TEST_F(WithPlayer, ParallelRunsSharingTmpAllLoadTheirMembers) {
    // Every song of the package is a member of one archive; eight klc at once unpack
    // them into the same TMP.
    const std::string archive = readSourceFile("demo/drive/MDT/SONGS.LZH");
    ASSERT_FALSE(archive.empty());
    writeFile("SONGS/SONGS.LZH", archive);
    fs::create_directories(root_ / "c" / "TMP");
    writeFile("MDT.KLP", ":ARC:\r\nAME.MDT\r\nYUKI.MDC\r\nHIKARI.MDT\r\n");
    // Room for all: even if every run added all three songs, two rounds of eight would make 48, so
    // no run has to step to another buffer.
    startPlayer({"--buffer-songs", "64"});
    // The first round also writes the archive list cache, eight times at once; -f has
    // the second round write it again.
    std::string cache;
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "-f" : "first");
        constexpr int Runs = 8;
        // Sized before the threads start. Each thread writes its own element and the vector does
        // not grow, so no lock is needed.
        std::vector<KlcRun> runs(Runs);
        std::vector<std::thread> threads;
        for (int i = 0; i < Runs; ++i) {
            // i is copied because the loop changes it while the thread runs. The other variables
            // are captured by reference, which holds because every thread is joined within this
            // round.
            threads.emplace_back([&, i] {
                std::vector<std::string> arguments{"-p", "C:\\MDT.KLP", "-a", "ARC"};
                if (force) {
                    arguments.insert(arguments.begin(), "-f");
                }
                runs[static_cast<std::size_t>(i)] =
                    klc(arguments, {"KLANG=C:\\SONGS", "TMP=C:\\TMP"});
            });
        }
        // The results and the directories are looked at only once all runs have ended.
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const KlcRun& run : runs) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            // A run may have to wait for another one's unpacking, and says so.
            EXPECT_EQ(withoutUnpackWaits(run.err), "");
        }
        // Neither of these names may remain in TMP once the last run is done.
        for (const char* left : {"_KLC$MDC.LZH", "_KLC$MDC.LCK"}) {
            EXPECT_FALSE(fs::exists(root_ / "c" / "TMP" / left)) << left;
        }
        std::vector<std::string> inSongs;
        for (const auto& entry : fs::directory_iterator(root_ / "c" / "SONGS")) {
            inSongs.push_back(entry.path().filename().string());
        }
        std::sort(inSongs.begin(), inSongs.end());
        // Nothing but the archive and its cache may be left beside the songs, so no writer leaves
        // a file of its own behind. The list is sorted because a directory is read in no fixed
        // order; S comes before the underscore.
        EXPECT_EQ(inSongs, (std::vector<std::string>{"SONGS.LZH", "_KLCLZH.LST"}));
        std::ifstream in(root_ / "c" / "SONGS" / "_KLCLZH.LST", std::ios::binary);
        const std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Eight writers must leave the contents of one list: entries written twice would raise the
        // number of tabs.
        EXPECT_EQ(std::count(now.begin(), now.end(), '\t'), 3) << now;
        if (!force) {
            cache = now;
        } else {
            // The forced round has to produce the same bytes as the first one, so the result does
            // not depend on which run wrote last.
            EXPECT_EQ(now, cache);
        }
    }
}

// Follows a one-shot command across a buffer change. The package's missing song is still reported
// as usual, but this test does not look at standard error.
TEST_F(WithPlayer, OneShotStepsBackToTheStartBuffer) {
    writeFile("SONGS/A.MDT", "song a");
    writeFile("SONGS/B.MDC", "song b");
    writeFile("MDT.KLP", PackageFile);
    // One song fills a buffer: the second song goes to buffer 2, and the command steps
    // the player back to buffer 1 before it starts playing.
    startPlayer({"--buffer-songs", "1"});
    const KlcRun run = klc({"-p", "C:\\MDT.KLP", "-a", "POP"}, {"KLANG=C:\\SONGS"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "A.MDT\r\nB.MDC\r\n");
    EXPECT_NE(player().status().find("current-buffer 1\n"), std::string::npos);
    // B.MDC appears twice because the full buffer 1 does not take it and klc tries again after
    // stepping on. At the end getExternalBuffer shows that the player is no longer in the start
    // buffer, and one step back makes up for the one step forward.
    EXPECT_EQ(
        player().requests(),
        concat(StartRequests, {"getPlayState", "stopPlay", "addSong \"A.MDT\"", "addSong \"B.MDC\"",
                               "stepExternalBuffer next", "addSong \"B.MDC\"", "getExternalBuffer",
                               "stepExternalBuffer prev", "startPlay 0"}));
}

// "PO" is the beginning of POP and still gives 13: a key has to match as a whole. The missing file
// is tested with both commands, since -x would do the greater harm by clearing first.
TEST_F(WithPackages, MissingKeyOrPackageFileEndsAtOnceAndLeavesThePlayerAlone) {
    // What the user had queued must survive a mistyped key.
    ASSERT_EQ(klcWithSongs({"-p", "C:\\MDT.KLP", "-a", "ROCK"}).exitCode, 0);
    ASSERT_EQ(bufferSongs(), std::vector<std::string>{"C.MDT"});
    struct FailCase {
        std::vector<std::string> arguments;
        int exitCode;
        const char* text;
    };
    const FailCase cases[] = {
        {{"-p", "C:\\MDT.KLP", "-a", "JAZZ"}, 13, KeyNotFound},
        {{"-p", "C:\\MDT.KLP", "-x", "PO"}, 13, KeyNotFound},
        {{"-p", "C:\\NONE.KLP", "-a", "POP"}, 14, PackageOpen},
        {{"-p", "C:\\NONE.KLP", "-x", "POP"}, 14, PackageOpen},
    };
    for (const FailCase& c : cases) {
        // Every case has exactly four arguments, so these indexes are valid; a shorter case would
        // need another trace.
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2] + " " + c.arguments[3]);
        player().clearJournal();
        const KlcRun run = klcWithSongs(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, line(c.text));
        EXPECT_EQ(run.out, "");
        const Requests requests = player().requests();
        // None of the three requests may appear, so klc has to open the package and find the key
        // before it touches the player. The buffer check below confirms it from the daemon's side.
        EXPECT_FALSE(contains(requests, "startPlay 0"));
        EXPECT_FALSE(contains(requests, "stopPlay"));
        EXPECT_FALSE(contains(requests, "clearBuffer"));
        EXPECT_EQ(bufferSongs(), std::vector<std::string>{"C.MDT"});
    }
}

TEST_F(WithPlayer, AReaderThatHasGoneEndsNoOneShotCommandHalfWay) {
    // As `klc -a MANY | head -c 10`: every song's name is written to a pipe nobody reads.
    constexpr int Songs = 40;
    std::string package = ":MANY:\r\n";
    Requests loads;
    for (int i = 0; i < Songs; ++i) {
        const std::string name = "S" + std::to_string(i) + ".MDT";
        writeFile("SONGS/" + name, "song " + name);
        package += name + "\r\n";
        // Collects the requests expected later, in the order of the package file.
        loads.push_back("addSong \"" + name + "\"");
    }
    writeFile("MDT.KLP", package);
    startPlayer();
    for (const char* command : {"-a", "-x"}) {
        SCOPED_TRACE(command);
        player().clearJournal();
        // Built by hand because klc() has no way to set outputReaderGone.
        KlcLaunch launch;
        launch.arguments = {"-p", "C:\\MDT.KLP", command, "MANY"};
        launch.environment = baseEnvironment();
        launch.environment.push_back("PC98_RUNTIME_DIR=" + runtimeDir_);
        launch.environment.push_back("PC98_DRIVE_C=" + (root_ / "c").string());
        launch.environment.push_back("KLANG=C:\\SONGS");
        launch.workingDirectory = (root_ / "c").string();
        launch.outputReaderGone = true;
        const KlcRun run = runKlc(launch);
        // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. A
        // signal of 0 shows that klc was not killed by it, and the exit code 0 that the failed
        // output did not count as an error.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        Requests requests = player().requests();
        ASSERT_GE(requests.size(), 2u);
        // The closing steps must have run as well. The size check above makes end() - 2 valid.
        EXPECT_EQ(Requests(requests.end() - 2, requests.end()),
                  (Requests{"getExternalBuffer", "startPlay 0"}));
        // Only the load requests are compared, since -a and -x differ in the requests around them.
        Requests added;
        for (const std::string& request : requests) {
            if (request.starts_with("addSong ")) {
                added.push_back(request);
            }
        }
        // The second command (-x) empties the buffer first, so both add every song.
        EXPECT_EQ(added, loads);
        // Asks the daemon itself, so the test does not rest only on startPlay having been sent.
        EXPECT_NE(player().status().find("\nstate playing"), std::string::npos)
            << player().status();
    }
}

} // namespace
} // namespace klc::test
