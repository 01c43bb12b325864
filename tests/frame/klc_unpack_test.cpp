// The real klc binary unpacking archive members for a real klang daemon: what it finds
// at the unpacking path stays as it is, and what it unpacked itself goes at its end,
// however TMP is written and however the run ends.
#include "tests/frame/klang_process.h"
#include "tests/frame/klc_process.h"
#include "tests/frame/tmux_pane.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace klc::test {
namespace {

namespace fs = std::filesystem;

// The members of the demo archive.
const std::vector<std::string> Members = {"AME.MDT", "YUKI.MDC", "HIKARI.MDT"};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What klc says while another program unpacks: "他のプログラムが展開中です", in Shift JIS
// and as the terminal shows it.
constexpr char WaitText[] = "\x91\xBC\x82\xCC\x83v\x83\x8D\x83O\x83\x89\x83\x80\x82\xAA\x93W"
                            "\x8AJ\x92\x86\x82\xC5\x82\xB7";
constexpr char WaitTextShown[] = "他のプログラムが展開中です";
// "klc: ファイルを展開できません.\r\n"
constexpr char ExtractFailed[] = "klc: \x83t\x83@\x83"
                                 "C\x83\x8B\x82\xF0\x93W\x8AJ\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
                                 "\x82\xF1.\r\n";

// Another program's unpacking lock on `path`, held until the holder is destroyed (or, so
// that a klc that waits for it without end cannot hang the test, for half a minute).
class LockHolder {
public:
    explicit LockHolder(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        letGo_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait_for(lock, std::chrono::seconds(30), [this] { return ending_; });
            ::close(fd_);
        });
    }
    ~LockHolder() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        done_.notify_all();
        letGo_.join();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
    std::mutex mutex_;
    std::condition_variable done_;
    bool ending_ = false;
    std::thread letGo_;
};

// Drive C: with the demo archive in SONGS and a package of its members; a player.
class Unpacking : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/klc-unpack-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "c" / "SONGS");
        fs::copy_file(fs::path(KLC_SOURCE_DIR) / "demo/drive/MDT/SONGS.LZH",
                      root_ / "c" / "SONGS" / "SONGS.LZH");
        std::string package = ":ARC:\r\n";
        for (const std::string& member : Members) {
            package += member + "\r\n";
        }
        std::ofstream(root_ / "c" / "MDT.KLP", std::ios::binary) << package;
        player_ = std::make_unique<KlangProcess>((root_ / "run").string());
        ASSERT_TRUE(player_->started());
    }
    void TearDown() override {
        player_.reset();
        fs::remove_all(root_);
    }

    // The user's own files of the members' names in `directory` of drive C:.
    void writeUsersFiles(const std::string& directory) {
        fs::create_directories(root_ / "c" / directory);
        for (const std::string& member : Members) {
            std::ofstream(root_ / "c" / directory / member, std::ios::binary)
                << "my notes, not " << member;
        }
    }
    void expectUsersFiles(const std::string& directory) {
        for (const std::string& member : Members) {
            EXPECT_EQ(readFile(root_ / "c" / directory / member), "my notes, not " + member)
                << member;
        }
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = baseEnvironment();
        env.push_back("PC98_RUNTIME_DIR=" + player_->runtimeDir());
        env.push_back("PC98_DRIVE_C=" + (root_ / "c").string());
        env.push_back("KLANG=C:\\SONGS");
        return env;
    }

    KlcRun oneShot(std::vector<std::string> arguments, std::vector<std::string> extra = {}) {
        KlcLaunch launch;
        launch.arguments = std::move(arguments);
        launch.environment = environment();
        launch.environment.insert(launch.environment.end(), extra.begin(), extra.end());
        launch.workingDirectory = (root_ / "c").string();
        return runKlc(launch);
    }

    // Where klc's standard error goes: a file, or a pipe whose reader has ended.
    enum class ErrorOutput { File, ReaderGone };

    // klc with the song list on a terminal, in `directory` of drive C: with `extra` in its
    // environment; its process id in pid, its exit status in rc (beside the drive) once it
    // has ended (with ErrorOutput::ReaderGone, the status of the pipe's reader).
    void startOnTerminal(const std::vector<std::string>& extra, const std::string& directory = "",
                         ErrorOutput errorOutput = ErrorOutput::File) {
        ASSERT_TRUE(TmuxPane::available()) << "tmux is needed (scripts/setup.sh installs it)";
        pane_ = std::make_unique<TmuxPane>((root_ / "tmux.sock").string());
        fs::create_directories(root_ / "c" / directory);
        const std::string back = shellQuoted(root_.string());
        std::string command = "env";
        for (const std::string& variable : environment()) {
            command += " " + shellQuoted(variable);
        }
        for (const std::string& variable : extra) {
            command += " " + shellQuoted(variable);
        }
        command += " TERM=xterm-256color sh -c 'echo $$ > \"$1\"/pid; exec \"$0\"' " +
                   shellQuoted(klcBinary()) + " " + back;
        const std::string run =
            errorOutput == ErrorOutput::File
                ? command + " 2> " + back + "/err"
                // Standard output stays the terminal (through 3); `:` reads nothing.
                : "{ " + command + " 2>&1 >&3 3>&- | :; } 3>&1";
        const std::string script = "cd " + shellQuoted((root_ / "c" / directory).string()) +
                                   " && " + run + "; echo $? > " + back + "/rc";
        ASSERT_TRUE(pane_->start(script));
        ASSERT_TRUE(pane_->waitForScreen("MDT file select mode")) << pane_->screen();
    }
    // A on the song under the cursor; true once the player holds a song.
    bool appendCursorSong() {
        pane_->sendKeys({"a"});
        return TmuxPane::waitFor(
            [&] { return player_->status().find("\nsong 1 1 ") != std::string::npos; });
    }
    pid_t klcProcess() const { return static_cast<pid_t>(std::stol(readFile(root_ / "pid"))); }
    // Waits for the run to end; its exit status as the shell saw it.
    std::string exitStatus() {
        TmuxPane::waitFor([&] { return readFile(root_ / "rc").ends_with("\n"); });
        return readFile(root_ / "rc");
    }

    fs::path root_;
    std::unique_ptr<KlangProcess> player_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(Unpacking, TheUsersFileAtTheUnpackingPathStaysAsItIsAfterAOneShotAppend) {
    // Without TMP members are unpacked into the current directory, C:\ here.
    writeUsersFiles("");
    const KlcRun run = oneShot({"-p", "C:\\MDT.KLP", "-a", "ARC"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectUsersFiles("");
    EXPECT_FALSE(fs::exists(root_ / "c" / "_KLC$MDC.LZH"));
}

TEST_F(Unpacking, TheUsersFileAtTheUnpackingPathStaysAsItIsAfterAnAppendAndTheExit) {
    writeUsersFiles("");
    startOnTerminal({});
    ASSERT_TRUE(appendCursorSong()) << pane_->screen();
    pane_->sendKeys({"Escape"});
    EXPECT_EQ(exitStatus(), "0\n");
    expectUsersFiles("");
}

// The members unpacked into `directory` of drive C:.
std::vector<std::string> membersIn(const fs::path& directory) {
    std::vector<std::string> found;
    for (const std::string& member : Members) {
        if (fs::exists(directory / member)) {
            found.push_back(member);
        }
    }
    return found;
}

TEST_F(Unpacking, WhatItUnpackedGoesAtTheEndHoweverTmpIsWritten) {
    struct EndCase {
        const char* tmp;
        bool bySignal; // SIGTERM, else ESC
    };
    const EndCase cases[] = {
        {"TMP=C:/TMP", false},    {"TMP=C:/TMP/", false}, {"TMP=c:/tmp", false},
        {"TMP=C:\\TMP\\", false}, {"TMP=C:/TMP", true},   {"TMP=C:\\TMP", true},
    };
    int players = 0;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(std::string(c.tmp) + (c.bySignal ? " SIGTERM" : " ESC"));
        fs::remove_all(root_ / "c" / "TMP");
        fs::create_directories(root_ / "c" / "TMP");
        fs::remove(root_ / "rc");
        // Not in the drive's root: a path resolved against the current directory goes
        // wrong there.
        startOnTerminal({c.tmp}, "WORK");
        ASSERT_TRUE(appendCursorSong()) << pane_->screen();
        ASSERT_EQ(membersIn(root_ / "c" / "TMP").size(), 1u);
        if (c.bySignal) {
            ASSERT_EQ(::kill(klcProcess(), SIGTERM), 0);
            EXPECT_EQ(exitStatus(), std::to_string(128 + SIGTERM) + "\n");
        } else {
            pane_->sendKeys({"Escape"});
            EXPECT_EQ(exitStatus(), "0\n");
        }
        EXPECT_EQ(membersIn(root_ / "c" / "TMP"), std::vector<std::string>{});
        pane_.reset();
        // A player with an empty buffer for the next case.
        player_ =
            std::make_unique<KlangProcess>((root_ / ("run" + std::to_string(++players))).string());
        ASSERT_TRUE(player_->started());
    }
}

TEST_F(Unpacking, AnErrorOutputNobodyReadsStopsNoExitSequence) {
    // The exit sequence writes to standard error before it deletes the unpacked songs.
    fs::create_directories(root_ / "c" / "TMP");
    startOnTerminal({"TMP=C:\\TMP"}, "", ErrorOutput::ReaderGone);
    ASSERT_TRUE(appendCursorSong()) << pane_->screen();
    ASSERT_EQ(membersIn(root_ / "c" / "TMP").size(), 1u);
    pane_->sendKeys({"Escape"});
    EXPECT_EQ(exitStatus(), "0\n");
    EXPECT_EQ(membersIn(root_ / "c" / "TMP"), std::vector<std::string>{});
    // The notification slots were given back too.
    EXPECT_NE(player_->status().find("slot1 1000:01F0 resident"), std::string::npos);
}

TEST_F(Unpacking, AnotherProgramsUnpackingLockFailsTheSongOnceTheWaitIsOver) {
    fs::create_directories(root_ / "c" / "TMP");
    const LockHolder other(root_ / "c" / "TMP" / "_KLC$MDC.LCK");
    ASSERT_TRUE(other.held());
    std::ofstream(root_ / "c" / "ONE.KLP", std::ios::binary) << ":ONE:\r\nAME.MDT\r\n";
    const KlcRun run =
        oneShot({"-p", "C:\\ONE.KLP", "-a", "ONE"}, {"TMP=C:\\TMP", "KLC_LOCK_WAIT_MS=300"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "AME.MDT");
    EXPECT_EQ(run.err, std::string("\rAME.MDT      : ") + WaitText + "\r\n" + ExtractFailed);
    EXPECT_EQ(player_->status().find("\nsong "), std::string::npos) << player_->status();
    EXPECT_EQ(membersIn(root_ / "c" / "TMP"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root_ / "c" / "TMP" / "_KLC$MDC.LZH"));
    EXPECT_TRUE(fs::exists(root_ / "c" / "TMP" / "_KLC$MDC.LCK")) << "the other program's";
}

TEST_F(Unpacking, WhileItWaitsForAnotherProgramEscEndsTheLoadAndSigtermTheRun) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "ESC");
        fs::remove_all(root_ / "c" / "TMP");
        fs::create_directories(root_ / "c" / "TMP");
        fs::remove(root_ / "rc");
        const LockHolder other(root_ / "c" / "TMP" / "_KLC$MDC.LCK");
        ASSERT_TRUE(other.held());
        // Far longer than the test runs: only the key or the signal ends the wait.
        startOnTerminal({"TMP=C:\\TMP", "KLC_LOCK_WAIT_MS=600000"});
        pane_->sendKeys({"Space", "Space", "Space", "a"});
        ASSERT_TRUE(pane_->waitForScreen(WaitTextShown)) << pane_->screen();
        if (bySignal) {
            ASSERT_EQ(::kill(klcProcess(), SIGTERM), 0);
            EXPECT_EQ(exitStatus(), std::to_string(128 + SIGTERM) + "\n");
        } else {
            pane_->sendKeys({"Escape"});
            // The songs after the first are not tried: each would wait as long again.
            EXPECT_TRUE(TmuxPane::waitFor([&] {
                return pane_->screen().find(WaitTextShown) == std::string::npos;
            })) << pane_->screen();
            EXPECT_EQ(player_->status().find("\nsong "), std::string::npos);
            pane_->sendKeys({"Escape"});
            EXPECT_EQ(exitStatus(), "0\n");
        }
        EXPECT_EQ(membersIn(root_ / "c" / "TMP"), std::vector<std::string>{});
        pane_.reset();
    }
}

TEST_F(Unpacking, AHostLhaNeverRunsInPlaceOfTheMissingPlatformOne) {
    // A host archiver of the name on PATH (C:\\BIN on DOS), which would take the DOS
    // arguments its own way.
    const fs::path host = root_ / "c" / "BIN";
    fs::create_directories(host);
    const fs::path ran = root_ / "host-lha-ran";
    std::ofstream(host / "lha") << "#!/bin/sh\necho \"$@\" > " << shellQuoted(ran.string()) << "\n";
    fs::permissions(host / "lha", fs::perms::owner_all);
    fs::create_directories(root_ / "c" / "TMP");
    KlcLaunch launch;
    launch.arguments = {"-p", "C:\\MDT.KLP", "-a", "ARC"};
    for (const std::string& variable : environment()) {
        if (!variable.starts_with("PATH=")) {
            launch.environment.push_back(variable);
        }
    }
    launch.environment.push_back("PATH=" + host.string() + ":/usr/bin:/bin");
    launch.environment.push_back("PC98_DOS_PROGRAMS=" + (root_ / "no-programs").string());
    launch.environment.push_back("TMP=C:\\TMP");
    launch.workingDirectory = (root_ / "c").string();
    const KlcRun run = runKlc(launch);
    EXPECT_FALSE(fs::exists(ran)) << readFile(ran);
    // Each member fails as with no archiver at all.
    const std::string failed = "klc: \x83t\x83@\x83"
                               "C\x83\x8B\x82\xF0\x93W\x8AJ\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
                               "\x82\xF1.\r\n";
    std::size_t failures = 0;
    for (std::size_t at = run.err.find(failed); at != std::string::npos;
         at = run.err.find(failed, at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, Members.size()) << run.err;
    EXPECT_EQ(player_->status().find("\nsong "), std::string::npos) << player_->status();
    EXPECT_FALSE(fs::exists(root_ / "c" / "TMP" / "_KLC$MDC.LZH"));
}

} // namespace
} // namespace klc::test
