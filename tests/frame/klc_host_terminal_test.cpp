// The real klc binary's start-up failures on a host terminal (a pseudo-terminal): told
// in the language the locale can show, with what to do next; redirected, the same
// failures keep the program's exact Shift JIS line.
#include "tests/frame/klang_process.h"
#include "tests/frame/klc_process.h"
#include "tests/support/console/pty_terminal.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace klc::test {
namespace {

namespace fs = std::filesystem;

// A drive C: with one song, and a runtime directory where a player listens only when a
// case asks for one.
class StartFailure : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array and not a
    // string literal. No daemon starts here; launch() creates it when a case needs one.
    void SetUp() override {
        char pattern[] = "/tmp/klc-frame-hint-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "c" / "SONGS");
        std::ofstream(root_ / "c" / "SONGS" / "A.MDT") << "song a";
        // No daemon is ever started in this directory, so a klc pointed at it finds nobody to talk
        // to. The mode is set outright to owner-only, whatever the umask left.
        fs::create_directory(root_ / "idle");
        fs::permissions(root_ / "idle", fs::perms::owner_all, fs::perm_options::replace);
    }
    // The daemon goes first because its runtime directory lies under root_; removing the tree
    // earlier would take the directory from under a running process.
    void TearDown() override {
        player_.reset();
        fs::remove_all(root_);
    }

    // Builds one klc launch without running it. The first call with withPlayer starts the daemon
    // and later calls share it; a call without it points klc at "idle", even while that daemon is
    // still running. The caller checks started() before it runs klc.
    KlcLaunch launch(const std::vector<std::string>& arguments, const std::string& locale,
                     bool withPlayer) {
        if (withPlayer && !player_) {
            player_ = std::make_unique<KlangProcess>((root_ / "run").string());
        }
        KlcLaunch l;
        l.arguments = arguments;
        l.environment = baseEnvironment();
        l.environment.push_back("LANG=" + locale);
        l.environment.push_back("PC98_RUNTIME_DIR=" +
                                (withPlayer ? player_->runtimeDir() : (root_ / "idle").string()));
        l.environment.push_back("PC98_DRIVE_C=" + (root_ / "c").string());
        // A DOS path: with drive C: mapped to root_/c it names the SONGS directory made in SetUp.
        // The working directory is on the same drive, so a bare name such as MISSING.IDX is looked
        // up on a drive that exists.
        l.environment.push_back("KLANG=C:\\SONGS");
        l.workingDirectory = (root_ / "c").string();
        return l;
    }

    fs::path root_;
    // Null until a case asks for a player.
    std::unique_ptr<KlangProcess> player_;
};

struct TerminalCase {
    const char* locale;
    std::vector<std::string> arguments;
    bool withPlayer;
    int exitCode;
    const char* shown; // as the terminal receives it
};

// The C and POSIX locales get English text and C.UTF-8 gets Japanese, while the exit code depends
// on the failure alone: 8 for the unreadable index in both languages.
TEST_F(StartFailure, OnATerminalSaysWhatToDoInTheLocalesLanguage) {
    const TerminalCase cases[] = {
        {"C",
         {},
         false,
         6,
         "klc: KLANG.COM is not properly resident.\r\n"
         "klc: start it with: klang start\r\n"},
        {"C.UTF-8",
         {},
         false,
         6,
         "klc: KLANG.COMが正しく常駐していません.\r\n"
         "klc: klang start で常駐させて下さい\r\n"},
        {"POSIX",
         {"-i", "MISSING.IDX"},
         true,
         8,
         "klc: cannot read the index file.\r\n"
         "klc: index file: MISSING.IDX\r\n"},
        {"C.UTF-8",
         {"-i", "MISSING.IDX"},
         true,
         8,
         "klc: インデックス・ファイルが読み込めません.\r\n"
         "klc: インデックス・ファイル: MISSING.IDX\r\n"},
        {"C",
         {"-p", "C:\\NONE.KLP", "-a", "POP"},
         true,
         14,
         "klc: cannot open the package file.\r\n"
         "klc: package file: C:\\NONE.KLP\r\n"},
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.arguments.size()));
        // A new terminal for each case, so that take() returns the output of this run and nothing
        // left from the one before.
        pc98::testing::PtyTerminal terminal(80, 25);
        ASSERT_TRUE(terminal.valid());
        KlcLaunch l = launch(c.arguments, c.locale, c.withPlayer);
        // The first half of the condition also guards the pointer: player_ is still null in the
        // first two cases.
        ASSERT_TRUE(!c.withPlayer || player_->started());
        l.terminal = terminal.slave();
        const KlcRun run = runKlc(l);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(terminal.take(), c.shown);
    }
}

// "klc: KLANG.COMが正しく常駐していません.\r\n" and "klc:
// インデックス・ファイルが読み込めません.\r\n" as klc writes them (Shift JIS).
constexpr char NotResidentLine[] =
    "klc: KLANG.COM\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x8F\xED\x92\x93\x82\xB5\x82\xC4\x82\xA2"
    "\x82\xDC\x82\xB9\x82\xF1.\r\n";
// The literal is cut wherever a letter that is also a hex digit follows an escape. Written
// together, \x83 and C would be read as the single escape \x83C.
constexpr char IndexUnreadableLine[] = "klc: \x83"
                                       "C\x83\x93\x83"
                                       "f\x83"
                                       "b\x83N\x83X\x81"
                                       "E\x83t\x83@\x83"
                                       "C\x83\x8B\x82\xAA\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC"
                                       "\x82\xB9\x82\xF1.\r\n";

struct RedirectedCase {
    const char* locale;
    std::vector<std::string> arguments;
    bool withPlayer;
    int exitCode;
    const char* written;
};

// The same two failures with no terminal set in the launch. Both locales must give identical bytes
// on standard error and nothing on standard output.
TEST_F(StartFailure, RedirectedTheLineStaysExactWhateverTheLocale) {
    const RedirectedCase cases[] = {
        {"C", {}, false, 6, NotResidentLine},
        {"C.UTF-8", {}, false, 6, NotResidentLine},
        {"C", {"-i", "MISSING.IDX"}, true, 8, IndexUnreadableLine},
        {"C.UTF-8", {"-i", "MISSING.IDX"}, true, 8, IndexUnreadableLine},
    };
    for (const RedirectedCase& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.arguments.size()));
        const KlcLaunch l = launch(c.arguments, c.locale, c.withPlayer);
        ASSERT_TRUE(!c.withPlayer || player_->started());
        const KlcRun run = runKlc(l);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.written);
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace klc::test
