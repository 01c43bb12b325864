// The daemon as a linked program and a user meet it: the calls it makes into the
// program's own handlers through the notification slots, where `klang status` says the
// player is, and `klang watch`.
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/klang/klang_watch.h"
#include "tests/support/klang/linked_program.h"
#include "tests/support/wait/wait_for.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace klc::testing {
namespace {

using pc98::testing::waitFor;
using Clock = std::chrono::steady_clock;

std::uint64_t millisecondsIn(Clock::duration span) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

TEST(KlangLink, RequestsThatChangeTheSongOrTheBufferCallTheProgram) {
    KlangDaemon daemon({"--buffers", "2", "--song-ms", "600000"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT");
    daemon.writeSong("TWO.MDT");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();

    EXPECT_FALSE(program.addSong("ONE.MDT").carry);
    EXPECT_FALSE(program.addSong("TWO.MDT").carry);
    EXPECT_TRUE(program.addSong("NONE.MDT").carry);
    EXPECT_FALSE(program.request(0x0A).carry);                    // startPlay
    EXPECT_FALSE(program.request(0x0E, 0, bufferEntry(1)).carry); // playAt the second
    EXPECT_FALSE(program.request(0x10).carry);                    // getPlayState: no call
    EXPECT_FALSE(program.request(0x1F, 0, bufferEntry(0)).carry); // deleteSong the first
    EXPECT_FALSE(program.stepBuffer(1).carry); // to the empty second buffer: no song
    EXPECT_FALSE(program.stepBuffer(0).carry); // back: the second song, now the first
    EXPECT_FALSE(program.request(0x06).carry); // clearBuffer
    EXPECT_FALSE(program.request(0x13).carry); // stopPlay: no call
    const std::vector<std::string> expected = {
        "slot2 ah=04 al=00", "slot2 ah=04 al=00", "slot1 ah=00 al=01", "slot1 ah=00 al=02",
        "slot2 ah=04 al=00", "slot1 ah=00 al=00", "slot1 ah=00 al=01", "slot2 ah=04 al=00",
    };
    EXPECT_EQ(program.calls(static_cast<unsigned>(expected.size())), expected);
    // Each call is in the journal right behind the request that made it.
    const auto journal = daemon.journal();
    std::vector<std::string> order;
    for (const auto& line : journal) {
        if (line.rfind("ED ", 0) == 0) {
            order.push_back(line.substr(3, line.find(' ', 3) - 3));
        } else if (line.rfind("CALL ", 0) == 0) {
            order.push_back(line.substr(5, 5) + " " + line.substr(line.find("ah="), 5) +
                            (line.ends_with("-> client 1") ? "" : " not to the program"));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "addSong", "slot2 ah=04", "addSong", "slot2 ah=04", "addSong", "startPlay",
                         "slot1 ah=00", "playAt", "slot1 ah=00", "getPlayState", "deleteSong",
                         "slot2 ah=04", "stepExternalBuffer", "slot1 ah=00", "stepExternalBuffer",
                         "slot1 ah=00", "clearBuffer", "slot2 ah=04", "stopPlay"}));
}

std::uint64_t positionOf(const KlangDaemon& daemon) {
    return std::stoull(daemon.statusValue("position"));
}

TEST(KlangLink, StatusPositionAdvancesWhilePlayingAndStandsWhilePaused) {
    KlangDaemon daemon({"--song-ms", "600000"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    ASSERT_FALSE(program.addSong("ONE.MDT").carry);
    EXPECT_EQ(daemon.statusValue("position"), "0");
    EXPECT_EQ(daemon.statusValue("length"), "600000");
    EXPECT_EQ(daemon.statusValue("state"), "stopped");

    ASSERT_FALSE(program.request(0x0A).carry);
    const Clock::time_point beforeFirst = Clock::now();
    const std::uint64_t first = positionOf(daemon);
    const Clock::time_point afterFirst = Clock::now();
    EXPECT_TRUE(waitFor([&] { return positionOf(daemon) >= first + 50; }));
    const Clock::time_point beforeLater = Clock::now();
    const std::uint64_t later = positionOf(daemon);
    const Clock::time_point afterLater = Clock::now();
    EXPECT_GE(later, first + 50);
    // It keeps to real time (each position is a whole millisecond, hence the 1).
    EXPECT_GE(later - first + 1, millisecondsIn(beforeLater - afterFirst));
    EXPECT_LE(later - first, millisecondsIn(afterLater - beforeFirst) + 1);
    EXPECT_EQ(daemon.statusValue("state"), "playing");

    ASSERT_TRUE(daemon.hotKey("pause"));
    const std::uint64_t paused = positionOf(daemon);
    EXPECT_GE(paused, later);
    // Time has to pass to show that it does not count: there is no event to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(positionOf(daemon), paused);
    EXPECT_EQ(daemon.statusValue("state"), "paused");

    ASSERT_TRUE(daemon.hotKey("pause"));
    EXPECT_TRUE(waitFor([&] { return positionOf(daemon) >= paused + 50; }));
    EXPECT_GE(positionOf(daemon), paused + 50);
    ASSERT_FALSE(program.request(0x13).carry); // stopPlay
    EXPECT_EQ(daemon.statusValue("position"), "0");
    EXPECT_EQ(daemon.statusValue("length"), "600000");
}

// A program as klc is: it puts its handlers into both slots, keeping what it found, and
// puts back what it found as it quits, the second slot first.
class SlotKeeper {
public:
    explicit SlotKeeper(const KlangDaemon& daemon) : link_(daemon.connect(machine_)) {}
    bool connected() const { return link_->connected(); }
    void install() {
        for (int slot : {1, 2}) {
            found_[slot - 1] = read(slot);
            write(slot, pc98::FarPtr(link_->codeSegment(), static_cast<std::uint16_t>(slot)));
        }
    }
    void quit() {
        write(2, found_[1]);
        write(1, found_[0]);
        link_.reset();
    }

private:
    static pc98::FarPtr at(int slot) { return pc98::FarPtr(0x1000, slot == 1 ? 0x01E0 : 0x01E4); }
    pc98::FarPtr read(int slot) {
        std::uint8_t bytes[4] = {};
        static_cast<void>(machine_.peek(at(slot), bytes));
        return pc98::FarPtr(static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8),
                            static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
    }
    void write(int slot, pc98::FarPtr address) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(address.offset),
                                      static_cast<std::uint8_t>(address.offset >> 8),
                                      static_cast<std::uint8_t>(address.segment),
                                      static_cast<std::uint8_t>(address.segment >> 8)};
        static_cast<void>(machine_.poke(at(slot), bytes));
    }

    pc98::Machine machine_;
    std::unique_ptr<pc98::ResidentLink> link_;
    pc98::FarPtr found_[2];
};

TEST(KlangLink, SlotsPutBackToAProgramThatHasGoneHoldThePlayersOwnHandler) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    SlotKeeper first(daemon);
    SlotKeeper second(daemon);
    ASSERT_TRUE(first.connected() && second.connected());
    first.install();
    second.install(); // keeps the first's handlers
    first.quit();     // puts the player's own back, over the second's
    // Once the daemon has seen it go.
    for (int i = 0; i < 1000 && daemon.statusValue("clients") != "1"; ++i) {
    }
    ASSERT_EQ(daemon.statusValue("clients"), "1");
    second.quit(); // puts back the first's, which has gone
    EXPECT_EQ(daemon.statusValue("slot1"), "1000:01F0 resident");
    EXPECT_EQ(daemon.statusValue("slot2"), "1000:01F0 resident");
}

TEST(KlangLink, WatchPrintsEachCallAsThePlayerMakesIt) {
    KlangDaemon daemon({"--song-ms", "600000"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT");
    daemon.writeSong("TWO.MDC");
    LinkedProgram program(daemon);
    ASSERT_TRUE(program.connected()) << program.link().error();
    ASSERT_FALSE(program.addSong("ONE.MDT").carry);
    ASSERT_FALSE(program.addSong("TWO.MDC").carry);

    KlangWatch watch(daemon);
    ASSERT_TRUE(watch.ready()) << watch.error();
    constexpr auto Generous = std::chrono::seconds(5);
    ASSERT_TRUE(daemon.hotKey("next"));
    EXPECT_EQ(watch.nextLine(Generous), "song 2 slot 1 ah 00 al 02 song 2 TWO.MDC");
    ASSERT_TRUE(daemon.hotKey("pause")); // stopped: nothing to pause, still a call
    EXPECT_EQ(watch.nextLine(Generous), "state playing slot 2 ah 03 al 00 song 2 TWO.MDC");
    ASSERT_FALSE(program.request(0x06).carry); // clearBuffer
    EXPECT_EQ(watch.nextLine(Generous), "buffer 1 slot 2 ah 04 al 00 song 0");
    ASSERT_TRUE(daemon.event(2, 0x0C));
    EXPECT_EQ(watch.nextLine(Generous), "other - slot 2 ah 0C al 00 song 0");
    EXPECT_EQ(watch.nextLine(std::chrono::milliseconds(100)), std::nullopt); // one line a call

    // The program's handlers were called for the same calls.
    EXPECT_EQ(
        program.calls(6),
        (std::vector<std::string>{"slot2 ah=04 al=00", "slot2 ah=04 al=00", "slot1 ah=00 al=02",
                                  "slot2 ah=03 al=00", "slot2 ah=04 al=00", "slot2 ah=0C al=00"}));
    // When the player stops there is nothing more to watch.
    daemon.stop();
    EXPECT_EQ(watch.nextLine(Generous), std::nullopt);
    EXPECT_EQ(watch.wait(Generous), 0);
}

} // namespace
} // namespace klc::testing
