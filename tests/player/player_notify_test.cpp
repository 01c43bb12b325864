// The notification slots and the program's two handlers, driven by the real daemon.
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

namespace klc {
namespace {

using testing::KlangDaemon;

// Waits (bounded) until the link has run `count` notifications in all.
bool waitForNotifications(const pc98::ResidentLink& link, unsigned count) {
    // At least, not exactly: with short songs the play clock can add notifications between two
    // looks at the counter.
    return pc98::testing::waitFor([&] { return link.notificationsRun() >= count; });
}

// Connects a machine to a daemon and registers both handlers with it, but leaves the slots alone;
// each test installs what it needs. Songs last 60000 ms here, which keeps song ends out of the
// short tests that count notifications.
class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.running()) << daemon_.error();
        auto options = daemon_.linkOptions();
        // Stands in for waking the key loop: it only counts, so that a test can compare the wakes
        // with the notifications.
        options.wake = [this] { wakes_.fetch_add(1); };
        link_ = daemon_.connect(machine_, options);
        ASSERT_TRUE(link_->connected()) << link_->error();
        // Registered only once connected, because the procedures get their addresses in the
        // segment this connection was given.
        notify_ = machine_.addFarProcedure(onPlayerNotify);
        event_ = machine_.addFarProcedure(onPlayerEvent);
        // The flag is global and outlives the fixture, so it is cleared before and after each
        // test.
        redrawPending.store(0);
    }
    void TearDown() override { redrawPending.store(0); }

    KlangDaemon daemon_{{"--song-ms", "60000"}};
    pc98::Machine machine_;
    pc98::ScopedService<pc98::Machine> current_{machine_};
    // Declared after the daemon and the machine, and therefore destroyed before both.
    std::unique_ptr<pc98::ResidentLink> link_;
    std::atomic<int> wakes_{0};
    pc98::FarPtr notify_;
    pc98::FarPtr event_;
    Player player_;
};

// Calls the handlers directly, with no daemon. The expected number serves twice: as the value of
// the redraw flag and as the count of wakes.
TEST(NotifyHandlers, LeaveTheRegistersAsTheyCame) {
    struct Case {
        void (*handler)(pc98::Registers&);
        std::uint8_t ah;
        std::uint16_t expected;
    };
    // For the second handler, 05h and 0Bh are the ends of the quiet range, and 04h and 0Ch are the
    // values just outside it.
    static constexpr Case cases[] = {
        {onPlayerNotify, 0x00, 1}, {onPlayerNotify, 0x07, 1}, {onPlayerEvent, 0x04, 1},
        {onPlayerEvent, 0x05, 0},  {onPlayerEvent, 0x0B, 0},  {onPlayerEvent, 0x0C, 1},
    };
    // A handler that changed nothing the lists show wakes nobody; the others wake the key
    // loop for its idle turn.
    pc98::ScriptedKeyboard keys;
    pc98::ScopedService<pc98::Keyboard> useKeys{keys};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ah);
        redrawPending.store(0);
        // One keyboard serves all the cases, so only the difference counts.
        const std::size_t wakesBefore = keys.wakes();
        // Every register holds a different value, so one that is overwritten or swapped with
        // another is noticed. Carry starts set to show a handler that clears it.
        pc98::Registers regs{0x00A5, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, true};
        regs.setAh(c.ah);
        // Copied after AH is set, so AH belongs to what must survive: with 07h, AX has to come
        // back as 07A5h.
        const pc98::Registers before = regs;
        c.handler(regs);
        EXPECT_EQ(redrawPending.load(), c.expected);
        EXPECT_EQ(keys.wakes() - wakesBefore, c.expected);
        const std::uint16_t after[] = {regs.ax, regs.bx, regs.cx, regs.dx,
                                       regs.si, regs.di, regs.ds, regs.es};
        const std::uint16_t came[] = {before.ax, before.bx, before.cx, before.dx,
                                      before.si, before.di, before.ds, before.es};
        EXPECT_TRUE(std::equal(std::begin(after), std::end(after), std::begin(came)));
        EXPECT_EQ(regs.carry, before.carry);
    }
    redrawPending.store(0);
}

TEST_F(NotifyTest, HandlersGoIntoTheSlotsAndThePreviousAddressesComeBack) {
    // Procedures of this program live in the segment the player gave this connection.
    EXPECT_EQ(notify_.segment, link_->codeSegment());
    // What both slots hold before the program installs anything.
    const pc98::FarPtr idle(0x1000, 0x01F0);
    EXPECT_EQ(player_.setNotifyHandler1(notify_), idle);
    EXPECT_EQ(player_.setNotifyHandler2(event_), idle);
    // Taken out in the reverse order; each call must hand back the handler that was in the slot
    // until then.
    EXPECT_EQ(player_.setNotifyHandler2(idle), event_);
    EXPECT_EQ(player_.setNotifyHandler1(idle), notify_);
    char first[10];
    char second[10];
    // Four hex digits, a colon, four more and the closing zero fill the ten bytes exactly.
    std::snprintf(first, sizeof(first), "%04X:%04X", notify_.segment, notify_.offset);
    std::snprintf(second, sizeof(second), "%04X:%04X", event_.segment, event_.offset);
    EXPECT_EQ(
        daemon_.journalTagged("MEM"),
        (std::vector<std::string>{std::string("slot1 = ") + first, std::string("slot2 = ") + second,
                                  "slot2 = 1000:01F0", "slot1 = 1000:01F0"}));
}

TEST_F(NotifyTest, SecondSlotSetsRedrawPendingOutsideFiveToEleven) {
    static_cast<void>(player_.setNotifyHandler1(notify_));
    static_cast<void>(player_.setNotifyHandler2(event_));
    struct Case {
        int slot;
        std::uint8_t ah;
        std::uint16_t expected;
    };
    // The first slot is tried with AH 5 as well, which the second handler ignores: the first
    // handler sets the flag whatever AH it gets here.
    static constexpr Case cases[] = {
        {2, 4, 1}, {2, 12, 1},   {2, 5, 0}, {2, 8, 0}, {2, 11, 0},
        {2, 0, 1}, {2, 0xFF, 1}, {1, 5, 1}, {1, 0, 1},
    };
    unsigned run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slot) + " ah=" + std::to_string(c.ah));
        redrawPending.store(0);
        ASSERT_TRUE(daemon_.event(c.slot, c.ah));
        // The count is a running total since the link began, hence the increment on each turn. The
        // flag may be read only after this wait, as the notification arrives some time after the
        // request.
        ASSERT_TRUE(waitForNotifications(*link_, ++run));
        EXPECT_EQ(redrawPending.load(), c.expected);
    }
    // The link wakes once for each notification, even for those whose handler leaves the flag at
    // 0: nine cases, nine wakes.
    EXPECT_EQ(wakes_.load(), static_cast<int>(run));
}

TEST_F(NotifyTest, HotKeysAndThePlayClockNotify) {
    KlangDaemon fast({"--song-ms", "30"});
    ASSERT_TRUE(fast.running()) << fast.error();
    // This test uses its own daemon with 30 ms songs, so the fixture's link is dropped first. The
    // handlers are registered again below because their addresses belong to one machine.
    link_.reset();
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    auto link = fast.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    const pc98::FarPtr notify = machine.addFarProcedure(onPlayerNotify);
    const pc98::FarPtr event = machine.addFarProcedure(onPlayerEvent);
    fast.writeSong("A.MDT");
    fast.writeSong("B.MDT");
    Player player;
    static_cast<void>(player.setNotifyHandler1(notify));
    static_cast<void>(player.setNotifyHandler2(event));
    ASSERT_EQ(player.addSong("A.MDT"), 0);
    ASSERT_EQ(player.addSong("B.MDT"), 0);
    ASSERT_EQ(player.startPlay(0), 0);
    // The requests notify (the buffer's contents twice, the song once); then the clock
    // moves on: song end (second slot, AH 0Bh), then the change (first slot).
    ASSERT_TRUE(waitForNotifications(*link, 3 + 4));
    const auto calls = fast.journalTagged("CALL");
    // More may have come by now, since the clock keeps running; only the first entries are
    // compared.
    ASSERT_GE(calls.size(), 3u + 4u);
    char first[10];
    char second[10];
    std::snprintf(first, sizeof(first), "%04X:%04X", notify.segment, notify.offset);
    std::snprintf(second, sizeof(second), "%04X:%04X", event.segment, event.offset);
    EXPECT_EQ(calls[0], std::string("slot2 ") + second + " ah=04 -> client 1");
    EXPECT_EQ(calls[1], std::string("slot2 ") + second + " ah=04 -> client 1");
    EXPECT_EQ(calls[2], std::string("slot1 ") + first + " ah=00 -> client 1");
    EXPECT_EQ(calls[3], std::string("slot2 ") + second + " ah=0B -> client 1");
    EXPECT_EQ(calls[4], std::string("slot1 ") + first + " ah=00 -> client 1");
    const auto clock = fast.journalTagged("CLOCK");
    ASSERT_GE(clock.size(), 2u);
    // Play starts at song 1, so the first song end moves on to song 2.
    EXPECT_EQ(clock[0], "song 2");
    EXPECT_EQ(clock[1], "song 1"); // after the last song, the first again

    // Stops the clock from changing songs, so the hot key's notification is the only one expected.
    // Which of the two songs was reached depends on timing, so it is asked for.
    player.stopPlay();
    const int song = player.getPlayState().playing;
    ASSERT_TRUE(song == 1 || song == 2);
    const unsigned before = link->notificationsRun();
    redrawPending.store(0);
    ASSERT_TRUE(fast.hotKey("next"));
    ASSERT_TRUE(waitForNotifications(*link, before + 1));
    EXPECT_EQ(redrawPending.load(), 1);
    // With two songs, song % 2 + 1 is the other one: 1 gives 2, and 2 gives 1.
    EXPECT_EQ(fast.journalTagged("KEY"),
              (std::vector<std::string>{"next -> song " + std::to_string(song % 2 + 1)}));
    EXPECT_EQ(player.getPlayState().playing, song % 2 + 1);
}

} // namespace
} // namespace klc
