// The real klc binary against a player that stops answering or dies under it: klc ends
// in time and says so, instead of waiting or reporting songs as loaded.
#include "tests/frame/klc_process.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace klc::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// "KLANG.COMが正しく常駐していません" (Shift JIS): the player is not resident.
constexpr char NotResident[] = "KLANG.COM\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x8F\xED\x92\x93"
                               "\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1";

class LostPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/klc-lost-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "SONGS");
        for (const char* song : {"A.MDT", "B.MDT", "C.MDT", "D.MDT"}) {
            std::ofstream(root_ / "SONGS" / song) << "song " << song;
        }
        std::ofstream(root_ / "MDT.KLP", std::ios::binary)
            << ":ALL:\r\nA.MDT\r\nB.MDT\r\nC.MDT\r\nD.MDT\r\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    KlcRun klc(const testing::KlangDaemon& daemon, std::vector<std::string> arguments) const {
        KlcLaunch launch;
        launch.arguments = std::move(arguments);
        launch.environment = baseEnvironment();
        launch.environment.push_back("PC98_RUNTIME_DIR=" + daemon.runtimeDir());
        launch.environment.push_back("PC98_DRIVE_C=" + root_.string());
        launch.environment.push_back("KLANG=C:\\SONGS");
        launch.workingDirectory = root_.string();
        return runKlc(launch);
    }

    fs::path root_;
};

TEST_F(LostPlayer, AStoppedPlayerIsNotWaitedFor) {
    testing::KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    const auto start = Clock::now();
    const KlcRun run = klc(daemon, {"-c"});
    const auto took = Clock::now() - start;
    ASSERT_EQ(::kill(daemon.pid(), SIGCONT), 0);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.err, std::string("klc: ") + NotResident + ".\r\n");
}

TEST_F(LostPlayer, APlayerKilledDuringAnAppendGivesAnErrorLineForEachSongLeft) {
    // One song fills a buffer: after A, klc steps to the next buffer and pauses a second
    // before it tries B again. The player dies in that pause.
    testing::KlangDaemon daemon({"--buffer-songs", "1"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    KlcRun run;
    std::thread oneShot([&] { run = klc(daemon, {"-p", "C:\\MDT.KLP", "-a", "ALL"}); });
    EXPECT_TRUE(pc98::testing::waitFor([&] {
        for (const std::string& request : daemon.requests()) {
            if (request.starts_with("stepExternalBuffer next -> ok")) {
                return true;
            }
        }
        return false;
    }));
    ::kill(daemon.pid(), SIGKILL);
    oneShot.join();
    // Only A was loaded; every later song is reported, none is listed as loaded.
    EXPECT_EQ(run.out, "A.MDT\r\nB.MDTC.MDTD.MDT");
    std::string expected;
    for (const char* song : {"B.MDT", "C.MDT", "D.MDT"}) {
        expected += "\r" + std::string(song) + std::string(13 - std::strlen(song), ' ') + ": " +
                    NotResident + "\r\n";
    }
    EXPECT_EQ(run.err, expected);
    // The song failures are reported by their lines, as a missing song is; the exit
    // status keeps telling whether the start went through.
    EXPECT_EQ(run.exitCode, 0);
}

} // namespace
} // namespace klc::test
