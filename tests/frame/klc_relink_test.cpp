// The real klc binary on a terminal while its player is restarted and another klc
// changes what the new one holds: the list follows, and a play number names the song
// under the cursor.
#include "tests/frame/klc_process.h"
#include "tests/frame/tmux_pane.h"
#include "tests/support/klang/klang_daemon.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc::test {
namespace {

namespace fs = std::filesystem;

// The list row of a song held by the player: its play number, then its name.
std::string heldRow(int playNumber, const std::string& base) {
    return "  " + std::to_string(playNumber) + " \xe3\x80\x90" + base +
           std::string(9 - base.size(), ' ');
}

TEST(KlcRelinked, FollowsWhatARestartedPlayerHoldsAndPlaysTheSongUnderTheCursor) {
    ASSERT_TRUE(TmuxPane::available()) << "tmux is needed (scripts/setup.sh installs it)";
    char pattern[] = "/tmp/klc-relink-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "c" / "SONGS");
    for (const char* song : {"A.MDT", "B.MDT", "C.MDT", "D.MDT"}) {
        std::ofstream(root / "c" / "SONGS" / song) << "song " << song;
    }
    std::ofstream(root / "c" / "MDT.KLP", std::ios::binary)
        << ":FIRST:\r\nA.MDT\r\nB.MDT\r\n:OTHER:\r\nD.MDT\r\nC.MDT\r\n";
    {
        // Songs that do not end by themselves while the test runs.
        testing::KlangDaemon player({"--song-ms", "3600000"});
        ASSERT_TRUE(player.running()) << player.error();
        std::vector<std::string> environment = baseEnvironment();
        environment.push_back("PC98_RUNTIME_DIR=" + player.runtimeDir());
        environment.push_back("PC98_DRIVE_C=" + (root / "c").string());
        environment.push_back("KLANG=C:\\SONGS");
        const auto oneShot = [&](const std::string& key) {
            KlcLaunch launch;
            launch.arguments = {"-p", "C:\\MDT.KLP", "-x", key};
            launch.environment = environment;
            launch.workingDirectory = (root / "c").string();
            return runKlc(launch);
        };
        ASSERT_EQ(oneShot("FIRST").exitCode, 0);

        TmuxPane pane((root / "tmux.sock").string());
        std::string script = "cd " + shellQuoted((root / "c").string()) + " && env";
        for (const std::string& variable : environment) {
            script += " " + shellQuoted(variable);
        }
        script +=
            " TERM=xterm-256color " + shellQuoted(klcBinary()) + " 2> ../err; echo $? > ../rc";
        ASSERT_TRUE(pane.start(script));
        ASSERT_TRUE(pane.waitForScreen(heldRow(2, "B"))) << pane.screen();

        player.stop();
        ASSERT_TRUE(player.start()) << player.error();
        const KlcRun other = oneShot("OTHER");
        ASSERT_EQ(other.exitCode, 0) << other.err;
        EXPECT_TRUE(TmuxPane::waitFor([&] {
            const std::string screen = pane.screen();
            return screen.find(heldRow(1, "D")) != std::string::npos &&
                   screen.find(heldRow(2, "C")) != std::string::npos &&
                   screen.find(heldRow(1, "A")) == std::string::npos;
        })) << pane.screen();

        // The cursor is on A, the first row: down to C, the new player's second song.
        pane.sendKeys({"Down", "Down", "Enter"});
        EXPECT_TRUE(TmuxPane::waitFor([&] {
            return player.statusValue("current-song") == "2 C.MDT";
        })) << player.status();
        EXPECT_EQ(player.statusValue("state"), "playing");
        pane.sendKeys({"Escape"});
        EXPECT_TRUE(TmuxPane::waitFor([&] { return fs::exists(root / "rc"); }));
    }
    fs::remove_all(root);
}

} // namespace
} // namespace klc::test
