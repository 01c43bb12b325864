// The real klc binary unpacking archive members for a real klang daemon: what it finds
// at the unpacking path stays as it is, and what it unpacked itself goes at its end,
// however TMP is written and however the run ends.
#include "tests/frame/klang_process.h"
#include "tests/frame/klc_process.h"
#include "tests/frame/tmux_pane.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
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
