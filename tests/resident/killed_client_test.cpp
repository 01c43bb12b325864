// A program killed (SIGKILL) while its handlers sit in the player's slots: the daemon
// goes on serving the next program with every buffer intact, and never calls the dead
// program's addresses, not even after their segment could have been handed out again.
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pc98 {
namespace {

using klc::testing::KlangDaemon;

// Starts the probe and waits for its "ready" line; its pid, or -1.
pid_t startProbe(const KlangDaemon& daemon, const std::vector<std::string>& songs,
                 std::string& said) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> argv = {KLANG_CLIENT_PROBE, daemon.songDir()};
    argv.insert(argv.end(), songs.begin(), songs.end());
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    char chunk[64];
    ssize_t got = 0;
    while (said.find('\n') == std::string::npos &&
           (got = ::read(fds[0], chunk, sizeof(chunk))) > 0) {
        said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    return pid;
}

TEST(KilledClient, DaemonKeepsBuffersAndNeverCallsTheDeadProgram) {
    KlangDaemon daemon({"--buffers", "2"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT", "1");
    daemon.writeSong("TWO.MDT", "22");
    daemon.writeSong("THREE.MDT", "333");

    std::string said;
    const pid_t probe = startProbe(daemon, {"ONE.MDT", "TWO.MDT", ">", "THREE.MDT", "<"}, said);
    ASSERT_GT(probe, 0);
    ASSERT_EQ(said.rfind("ready ", 0), 0u) << said;
    const std::string deadSegment = said.substr(6, 4);
    ASSERT_EQ(daemon.statusValue("slot1").substr(0, 4), deadSegment);
    ::kill(probe, SIGKILL);
    int status = 0;
    ::waitpid(probe, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Both slots still name the dead program; the buffer is as it left it.
    Machine machine;
    ScopedService<Machine> current(machine);
    auto link = daemon.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    char segment[5];
    std::snprintf(segment, sizeof(segment), "%04X", link->codeSegment());
    EXPECT_NE(std::string(segment), deadSegment);
    EXPECT_EQ(daemon.statusValue("clients"), "1");
    EXPECT_EQ(daemon.statusValue("current-buffer"), "1");
    EXPECT_EQ(daemon.statusValue("buffer 1"), "songs 2 bytes 3 current 1");
    EXPECT_EQ(daemon.statusValue("buffer 2"), "songs 1 bytes 3 current 1");
    EXPECT_EQ(daemon.statusValue("song 2 1"), "THREE.MDT 3");
    EXPECT_EQ(daemon.statusValue("slot1").substr(10), "gone");
    EXPECT_EQ(daemon.statusValue("slot2").substr(10), "gone");

    // The dead program's own requests called it while it lived; from here on, none may.
    daemon.clearJournal();
    ASSERT_TRUE(daemon.event(1, 0));
    ASSERT_TRUE(daemon.event(2, 4));
    ASSERT_TRUE(daemon.hotKey("next"));
    for (const auto& line : daemon.journalTagged("CALL")) {
        EXPECT_EQ(line.substr(6, 4), deadSegment);
        EXPECT_EQ(line.substr(line.size() - 4), "gone") << line;
    }
    EXPECT_EQ(daemon.journalTagged("CALL").size(), 3u);

    klc::Player player;
    EXPECT_TRUE(player.isPlayerResident());
    char name[12];
    ASSERT_EQ(player.firstBufferEntry(name), 0);
    EXPECT_STREQ(name, "ONE     MDT");
    ASSERT_EQ(player.nextBufferEntry(name), 0);
    EXPECT_STREQ(name, "TWO     MDT");
    EXPECT_EQ(player.nextBufferEntry(name), -1);
    EXPECT_EQ(player.getPlayState().playing, 2); // the hot key moved on

    // The new program takes the slots back; its own handlers are called from now on.
    const FarPtr notify = machine.addFarProcedure(klc::onPlayerNotify);
    static_cast<void>(player.setNotifyHandler1(notify));
    klc::redrawPending.store(0);
    const unsigned before = link->notificationsRun();
    ASSERT_TRUE(daemon.event(1, 0));
    testing::waitFor([&] { return link->notificationsRun() != before; });
    EXPECT_EQ(klc::redrawPending.load(), 1);
}

TEST(KilledClient, SegmentsNamedBySlotsAreNotHandedOutAgain) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    std::string said;
    const pid_t probe = startProbe(daemon, {}, said);
    ASSERT_GT(probe, 0);
    ASSERT_EQ(said.rfind("ready ", 0), 0u) << said;
    const std::string deadSegment = said.substr(6, 4);
    ::kill(probe, SIGKILL);
    ::waitpid(probe, nullptr, 0);
    // More programs come and go than there are segments; none gets the dead program's segment.
    for (int i = 0; i < 1100; ++i) {
        Machine machine;
        auto link = daemon.connect(machine);
        ASSERT_TRUE(link->connected()) << link->error();
        char segment[5];
        std::snprintf(segment, sizeof(segment), "%04X", link->codeSegment());
        EXPECT_NE(std::string(segment), deadSegment);
    }
}

} // namespace
} // namespace pc98
