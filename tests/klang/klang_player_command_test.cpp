// klang playing through a user's command (`--player`), with a stand-in player script
// that writes down its arguments, the bytes it was given and the signals it got.
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/klang/linked_program.h"
#include "tests/support/wait/wait_for.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace klc::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string StandIn = std::string(KLC_SOURCE_DIR) + "/tests/klang/standin_player.sh";

using pc98::testing::waitFor;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Lines lines(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The run state of a process as /proc shows it ('S', 'T', ...), or 0 when it is gone.
char processState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True when no live process is left in the process group (zombies are dead: reaping
// them is their new parent's business).
bool groupGone(pid_t group) {
    if (DIR* proc = ::opendir("/proc")) {
        bool alive = false;
        while (const dirent* entry = ::readdir(proc)) {
            const std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            // After the name: state, parent, group.
            std::istringstream fields(stat.substr(close + 2));
            char state = 0;
            long parent = 0;
            long pgrp = 0;
            if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') {
                alive = true;
            }
        }
        ::closedir(proc);
        return !alive;
    }
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// The process group of a process, -1 when it is gone.
long processGroup(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    long pgrp = -1;
    fields >> state >> parent >> pgrp;
    return pgrp;
}

// The process ids in a file, one a line.
std::vector<pid_t> pidsIn(const std::string& path) {
    std::vector<pid_t> out;
    for (const auto& line : lines(readFile(path))) {
        out.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return out;
}

// What the stand-in player wrote down, in a directory of its own.
class Record {
public:
    Record() {
        char pattern[] = "/tmp/klang-player-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~Record() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // The command line for the stand-in: it plays `seconds`, then exits with `status`.
    std::string command(std::string_view seconds, int status, std::string_view rest = "{}") const {
        return "'" + StandIn + "' '" + path_ + "' " + std::string(seconds) + " " +
               std::to_string(status) + " " + std::string(rest);
    }
    // The process ids of its runs, in order.
    std::vector<pid_t> runs() const { return pidsIn(path_ + "/order"); }
    bool waitForRuns(std::size_t count) const {
        return waitFor([&] { return runs().size() >= count; });
    }
    Lines args(pid_t run) const { return lines(readFile(file(run, "args"))); }
    std::string data(pid_t run) const { return readFile(file(run, "data")); }
    Lines signals(pid_t run) const { return lines(readFile(file(run, "signals"))); }

private:
    std::string file(pid_t run, const char* what) const {
        return path_ + "/" + std::to_string(run) + "." + what;
    }
    std::string path_;
};

// The copies of song data in the daemon's runtime directory.
Lines songCopies(const std::string& runtimeDir) {
    Lines out;
    if (DIR* dir = ::opendir(runtimeDir.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with("klang-song")) {
                out.push_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return out;
}

TEST(KlangPlayerCommand, TheCommandPlaysTheSongsDataAndFollowsKeysAndRequests) {
    Record record;
    KlangDaemon daemon({"--player", record.command("30", 0, "{} extra 'two words'")});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    const std::string first("first song\0\x01\xFF", 14);
    daemon.writeSong("ONE.MDT", first);
    daemon.writeSong("TWO.MDC", "second song");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    ASSERT_FALSE(program.addSong("ONE.MDT").carry);
    ASSERT_FALSE(program.addSong("TWO.MDC").carry);
    EXPECT_EQ(daemon.statusValue("player"), "idle");
    EXPECT_TRUE(record.runs().empty()); // nothing plays before startPlay

    ASSERT_FALSE(program.request(0x0A).carry); // startPlay
    ASSERT_TRUE(record.waitForRuns(1));
    const pid_t one = record.runs()[0];
    const std::string copy = daemon.runtimeDir() + "/klang-song-1.mdt";
    EXPECT_EQ(record.args(one), (Lines{copy, "extra", "two words"}));
    EXPECT_EQ(record.data(one), first);
    EXPECT_EQ(daemon.statusValue("player"), "running " + std::to_string(one));
    EXPECT_EQ(daemon.statusValue("length"), "0"); // the command decides
    // In a process group of its own, its output in the log, its input from nowhere.
    EXPECT_EQ(processGroup(one), one);
    EXPECT_NE(processGroup(daemon.pid()), one);
    EXPECT_EQ(readFile(daemon.runtimeDir() + "/klang-player.log"),
              "playing " + copy + "\ninput from /dev/null\n");

    // The hot key ends the first run before the second song's starts.
    ASSERT_TRUE(daemon.hotKey("next"));
    ASSERT_TRUE(record.waitForRuns(2));
    const pid_t two = record.runs()[1];
    EXPECT_EQ(record.signals(one), Lines{"TERM"});
    EXPECT_TRUE(waitFor([&] { return groupGone(one); }));
    EXPECT_EQ(record.args(two)[0], daemon.runtimeDir() + "/klang-song-2.mdc");
    EXPECT_EQ(record.data(two), "second song");
    EXPECT_EQ(songCopies(daemon.runtimeDir()), Lines{"klang-song-2.mdc"}); // the first's is gone

    // Pause stops the run's group, a second pause lets it go on.
    ASSERT_TRUE(daemon.hotKey("pause"));
    EXPECT_TRUE(waitFor([&] { return processState(two) == 'T'; }));
    EXPECT_EQ(daemon.statusValue("state"), "paused");
    const std::string position = daemon.statusValue("position");
    // Time has to pass to show that it does not count: there is no event to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(daemon.statusValue("position"), position); // pauses do not count
    ASSERT_TRUE(daemon.hotKey("pause"));
    EXPECT_TRUE(waitFor([&] { return record.signals(two) == Lines{"CONT"}; }));
    EXPECT_NE(processState(two), 'T');
    EXPECT_EQ(daemon.statusValue("player"), "running " + std::to_string(two));

    // stopPlay ends it; startPlay starts the song again from its beginning.
    ASSERT_FALSE(program.request(0x13).carry);
    EXPECT_TRUE(waitFor([&] { return daemon.statusValue("player") == "idle"; }));
    EXPECT_EQ(record.signals(two), (Lines{"CONT", "TERM"}));
    ASSERT_FALSE(program.request(0x0A).carry);
    ASSERT_TRUE(record.waitForRuns(3));
    const pid_t three = record.runs()[2];
    EXPECT_EQ(record.data(three), "second song");

    // klang stop leaves nothing behind.
    daemon.stop();
    EXPECT_TRUE(waitFor([&] { return groupGone(three); }));
    EXPECT_EQ(record.signals(three), Lines{"TERM"});
    EXPECT_EQ(songCopies(daemon.runtimeDir()), Lines{});
    struct stat st {};
    EXPECT_NE(::lstat((daemon.runtimeDir() + "/klang-player.log").c_str(), &st), 0);
    EXPECT_EQ(record.runs().size(), 3u);
}

TEST(KlangPlayerCommand, TheCommandsOwnEndIsTheSongsEnd) {
    Record record;
    // Runs shorter than a second count as failures unless told otherwise.
    KlangDaemon daemon({"--player", record.command("0.3", 0), "--player-min-ms", "100"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT", "one");
    daemon.writeSong("TWO.MDT", "two");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    ASSERT_FALSE(program.addSong("ONE.MDT").carry);
    ASSERT_FALSE(program.addSong("TWO.MDT").carry);
    ASSERT_FALSE(program.request(0x0A).carry);
    ASSERT_TRUE(record.waitForRuns(2));
    const auto runs = record.runs();
    EXPECT_EQ(record.signals(runs[0]), Lines{"END"});
    EXPECT_EQ(record.data(runs[0]), "one");
    EXPECT_EQ(record.data(runs[1]), "two");
    // The program heard it as a song's end and a move to the next song.
    const Lines calls = program.calls(2 + 1 + 2);
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(Lines(calls.begin() + 2, calls.begin() + 5),
              (Lines{"slot1 ah=00 al=01", "slot2 ah=0B al=00", "slot1 ah=00 al=02"}));
    EXPECT_EQ(daemon.journalTagged("CLOCK").front(), "song 2");
    const Lines player = daemon.journalTagged("PLAYER");
    ASSERT_GE(player.size(), 3u);
    EXPECT_EQ(player[0], "song 1 ONE.MDT: started " + std::to_string(runs[0]));
    EXPECT_TRUE(player[1].starts_with("song 1 ONE.MDT: ended, status 0 after ")) << player[1];
    EXPECT_EQ(player[2], "song 2 TWO.MDT: started " + std::to_string(runs[1]));
}

TEST(KlangPlayerCommand, ACommandThatKeepsFailingStopsThePlayerAfterThreeSongs) {
    Record record;
    struct Case {
        std::string command;
        std::string why; // how the last failure begins
    };
    const Case cases[] = {
        {"/nonexistent/player {}", "cannot start /nonexistent/player: No such file or directory"},
        {record.command("0", 3), "ended at once, status 3 after "},
        {record.command("0", 0), "ended at once, status 0 after "}, // no song plays that fast
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        KlangDaemon daemon({"--player", c.command});
        ASSERT_TRUE(daemon.running()) << daemon.error();
        LinkedProgram program(daemon);
        ASSERT_TRUE(program.connected()) << program.link().error();
        for (const char* name : {"ONE.MDT", "TWO.MDT", "THREE.MDT", "FOUR.MDT"}) {
            daemon.writeSong(name);
            ASSERT_FALSE(program.addSong(name).carry);
        }
        ASSERT_FALSE(program.request(0x0A).carry);
        ASSERT_TRUE(waitFor([&] { return daemon.statusValue("state") == "stopped"; }));
        EXPECT_EQ(daemon.statusValue("player"), "gave-up after 3 failures in a row");
        const std::string error = daemon.statusValue("player-error");
        EXPECT_EQ(error.substr(0, 18 + c.why.size()), "song 3 THREE.MDT: " + c.why) << error;
        EXPECT_EQ(daemon.statusValue("current-song"), "4 FOUR.MDT"); // each counted as played
        EXPECT_EQ(daemon.journalTagged("CLOCK"), (Lines{"song 2", "song 3", "song 4"}));
        EXPECT_EQ(daemon.journalTagged("PLAYER").back(), "stopped playing: 3 failures in a row");
        // It does not come back by itself: nothing happens to wait for, so some time passes
        // in which it could.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(daemon.journalTagged("CLOCK").size(), 3u);
    }
}

TEST(KlangPlayerCommand, SongNamesNeverReachTheCommandLine) {
    Record record;
    // No {}: the song's file goes last.
    KlangDaemon daemon({"--player", record.command("30", 0, "")});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    // Names the 8.3 check lets through that a shell or an option parser would read.
    const Lines names = {"-RF.MDT", "$(ID).MDT", "`ID`.MDT", "{}.MDC"};
    for (const auto& name : names) {
        daemon.writeSong(name, "data of " + name);
        ASSERT_FALSE(program.addSong(name).carry) << name;
    }
    // Names with a blank, a separator or a quote are refused before anything plays.
    for (const char* name : {"A B.MDT", "A;B.MDT", "A\"B.MDT", "A|B.MDT"}) {
        daemon.writeSong(name);
        const auto refused = program.addSong(name);
        EXPECT_TRUE(refused.carry) << name;
        EXPECT_EQ(refused.al(), 4) << name;
    }
    ASSERT_FALSE(program.request(0x0A).carry);
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(record.waitForRuns(i + 1)) << names[i];
        const pid_t run = record.runs()[i];
        const std::string extension = names[i].ends_with(".MDC") ? ".mdc" : ".mdt";
        EXPECT_EQ(record.args(run),
                  Lines{daemon.runtimeDir() + "/klang-song-" + std::to_string(i + 1) + extension});
        EXPECT_EQ(record.data(run), "data of " + names[i]);
        if (i + 1 < names.size()) {
            ASSERT_TRUE(daemon.hotKey("next"));
        }
    }
}

TEST(KlangPlayerCommand, NoRunOutlivesAKilledDaemon) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        Record record;
        KlangDaemon daemon({"--player", record.command("30", 0)});
        ASSERT_TRUE(daemon.running()) << daemon.error();
        daemon.writeSong("ONE.MDT");
        LinkedProgram program(daemon);
        ASSERT_TRUE(program.connected()) << program.link().error();
        ASSERT_FALSE(program.addSong("ONE.MDT").carry);
        ASSERT_FALSE(program.request(0x0A).carry);
        ASSERT_TRUE(record.waitForRuns(1));
        const pid_t run = record.runs()[0];
        if (paused) {
            ASSERT_TRUE(daemon.hotKey("pause"));
            ASSERT_TRUE(waitFor([&] { return processState(run) == 'T'; }));
        }
        ASSERT_EQ(::kill(daemon.pid(), SIGKILL), 0);
        EXPECT_TRUE(waitFor([&] { return groupGone(run); }));
        EXPECT_EQ(record.signals(run), Lines{}); // killed, not ended by itself
    }
}

TEST(KlangPlayerCommand, ARunThatIgnoresTermIsKilledAfterTheGrace) {
    Record record;
    // A shell that ignores SIGTERM, and a sleep that inherits that.
    KlangDaemon daemon({"--player", "sh -c 'echo $$ >> " + record.path() +
                                        "/order; trap \"\" TERM; exec sleep 30' sh {}"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT");
    daemon.writeSong("TWO.MDT");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    ASSERT_FALSE(program.addSong("ONE.MDT").carry);
    ASSERT_FALSE(program.addSong("TWO.MDT").carry);
    ASSERT_FALSE(program.request(0x0A).carry);
    ASSERT_TRUE(record.waitForRuns(1));
    const pid_t stubborn = record.runs()[0];
    ASSERT_TRUE(daemon.hotKey("next"));
    ASSERT_TRUE(record.waitForRuns(2));
    // The next song's run started only once the first was gone.
    EXPECT_TRUE(groupGone(stubborn));
    EXPECT_EQ(daemon.statusValue("current-song"), "2 TWO.MDT");
    EXPECT_EQ(daemon.statusValue("player"), "running " + std::to_string(record.runs()[1]));
}

TEST(KlangPlayerCommand, TheLogStaysUnderItsCapWhileACommandWritesWithoutEnd) {
    Record record;
    KlangDaemon daemon(
        {"--player", "sh -c 'yes | head -c 6000000; echo done; exec sleep 30' sh {}"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    ASSERT_FALSE(program.addSong("ONE.MDT").carry);
    ASSERT_FALSE(program.request(0x0A).carry);
    const std::string log = daemon.runtimeDir() + "/klang-player.log";
    ASSERT_TRUE(waitFor([&] { return readFile(log).ends_with("y\ndone\n"); }));
    const std::string text = readFile(log);
    EXPECT_LE(text.size(), 1u << 20);
    EXPECT_GE(text.size(), 1u << 18); // its newest part is kept
    EXPECT_EQ(text.find_first_not_of("y\n"), text.size() - 5);
    EXPECT_EQ(daemon.statusValue("player").substr(0, 8), "running "); // the run goes on
}

bool processGone(pid_t pid) {
    const char state = processState(pid);
    return state == 0 || state == 'Z';
}

TEST(KlangPlayerCommand, WhatACommandLeavesBehindEndsWithItsSongAndWithKlang) {
    Record record;
    // Each run leaves a process of a session of its own behind, out of the run's group.
    const std::string escaped = record.path() + "/escaped";
    KlangDaemon daemon({"--player", "sh -c 'setsid sh -c \"echo \\$$ >> " + escaped +
                                        "; exec sleep 30\" & exec sleep 30' sh {}"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT");
    daemon.writeSong("TWO.MDT");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    ASSERT_FALSE(program.addSong("ONE.MDT").carry);
    ASSERT_FALSE(program.addSong("TWO.MDT").carry);
    ASSERT_FALSE(program.request(0x0A).carry);
    ASSERT_TRUE(waitFor([&] { return pidsIn(escaped).size() == 1; }));
    const pid_t first = pidsIn(escaped)[0];
    const auto cleanUp = [&] {
        for (pid_t pid : pidsIn(escaped)) {
            ::kill(pid, SIGKILL);
        }
    };
    EXPECT_EQ(processGroup(first), first); // it did leave the run's group
    ASSERT_TRUE(daemon.hotKey("next"));
    ASSERT_TRUE(waitFor([&] { return pidsIn(escaped).size() == 2; }));
    const pid_t second = pidsIn(escaped)[1];
    EXPECT_TRUE(waitFor([&] { return processGone(first); }));
    EXPECT_FALSE(processGone(second));
    daemon.stop();
    EXPECT_TRUE(waitFor([&] { return processGone(second); }));
    cleanUp();
}

TEST(KlangPlayerCommand, KlangPlayerInTheEnvironmentServesWithoutTheOption) {
    Record record;
    ASSERT_EQ(::setenv("KLANG_PLAYER", record.command("30", 0).c_str(), 1), 0);
    KlangDaemon daemon;
    ::unsetenv("KLANG_PLAYER");
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT", "from the environment");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    ASSERT_FALSE(program.addSong("ONE.MDT").carry);
    ASSERT_FALSE(program.request(0x0A).carry);
    ASSERT_TRUE(record.waitForRuns(1));
    EXPECT_EQ(record.data(record.runs()[0]), "from the environment");
}

} // namespace
} // namespace klc::testing
