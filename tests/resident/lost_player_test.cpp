// The link against a player that stops answering (SIGSTOP), is killed or is restarted:
// the waiting request fails, every later one fails at once, and a player that answers
// again in the runtime directory is taken up with the program's handlers in its slots.
#include "platform/resident/resident_link.h"
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace pc98 {
namespace {

using klc::testing::KlangDaemon;
using Clock = std::chrono::steady_clock;
using testing::waitFor;

constexpr auto ReplyTimeout = std::chrono::milliseconds(300);

std::string hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof(text), "%04X", value);
    return text;
}

// A program on a link to `daemon` with a handler of its own in each slot, counting the
// player's calls each gets and, apart, the link's own after it took up a player again.
class Program {
public:
    explicit Program(const KlangDaemon& daemon) : current_(machine_) {
        ResidentLinkOptions options = daemon.linkOptions();
        options.replyTimeout = ReplyTimeout;
        options.reconnectInterval = std::chrono::milliseconds(20);
        link_ = daemon.connect(machine_, std::move(options));
        first_ = machine_.addFarProcedure(
            [this](Registers& regs) { ++(regs.ah() == RelinkCall ? relinks1 : calls1); });
        second_ = machine_.addFarProcedure(
            [this](Registers& regs) { ++(regs.ah() == RelinkCall ? relinks2 : calls2); });
        if (link_->connected()) {
            static_cast<void>(player.setNotifyHandler1(first_));
            static_cast<void>(player.setNotifyHandler2(second_));
        }
    }
    ResidentLink& link() { return *link_; }
    FarPtr first() const { return first_; }
    FarPtr second() const { return second_; }
    // How the slot's status line begins while this program's handler is in it (the
    // client's number follows: the status commands count as clients too).
    std::string slotLine(FarPtr handler) const {
        return hex4(segment_) + ":" + hex4(handler.offset) + " client ";
    }
    void learnSegment(const KlangDaemon& daemon) {
        segment_ = static_cast<std::uint16_t>(std::stoul(daemon.statusValue("slot1"), nullptr, 16));
    }

    std::atomic<int> calls1{0};
    std::atomic<int> calls2{0};
    std::atomic<int> relinks1{0};
    std::atomic<int> relinks2{0};
    klc::Player player;

private:
    Machine machine_;
    ScopedService<Machine> current_;
    std::unique_ptr<ResidentLink> link_;
    FarPtr first_;
    FarPtr second_;
    std::uint16_t segment_ = 0;
};

TEST(LostPlayer, AStoppedPlayerIsGivenUpAndTakenUpAgainWhenItGoesOn) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    Program program(daemon);
    ASSERT_TRUE(program.link().connected()) << program.link().error();

    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    const auto start = Clock::now();
    EXPECT_EQ(program.player.clearBuffer(), -1);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(program.player.lastPlayerError(), klc::PlayerLinkLost);
    EXPECT_GE(waited, ReplyTimeout);
    EXPECT_FALSE(program.link().connected());
    EXPECT_NE(program.link().error().find("did not answer"), std::string::npos)
        << program.link().error();
    // Given up: the next requests fail without waiting for the player again.
    const auto again = Clock::now();
    EXPECT_FALSE(program.link().ping());
    EXPECT_EQ(program.player.stepExternalBuffer(true), -1);
    EXPECT_EQ(program.player.lastPlayerError(), klc::PlayerLinkLost);
    EXPECT_FALSE(program.player.isPlayerResident());
    // Nothing is held or played as far as the program can tell.
    const klc::PlayState state = program.player.getPlayState();
    EXPECT_EQ(state.holdsSongs, 0);
    EXPECT_EQ(state.playing, 0);
    EXPECT_LT(Clock::now() - again, ReplyTimeout);

    EXPECT_EQ(program.relinks1, 0);
    EXPECT_EQ(program.relinks2, 0);

    ASSERT_EQ(::kill(daemon.pid(), SIGCONT), 0);
    ASSERT_TRUE(waitFor([&] { return program.link().connected(); })) << program.link().error();
    EXPECT_EQ(program.link().connections(), 2u);
    // The program hears of the player taken up again, once in each of its handlers.
    EXPECT_TRUE(waitFor([&] { return program.relinks1 == 1 && program.relinks2 == 1; }));
    EXPECT_EQ(program.player.getPlayerVersion(), 0x0250);
    // The slots name the program as the player now knows it: the new connection, whose
    // segment is not the one the first connection had (the slots still named that one).
    program.learnSegment(daemon);
    EXPECT_EQ(daemon.statusValue("clients"), "1");
    EXPECT_NE(daemon.statusValue("slot1").substr(0, 4), hex4(program.link().codeSegment()));
    EXPECT_TRUE(daemon.statusValue("slot1").starts_with(program.slotLine(program.first())));
    EXPECT_TRUE(daemon.statusValue("slot2").starts_with(program.slotLine(program.second())));
    // The program reads back what it wrote.
    EXPECT_EQ(program.player.setNotifyHandler1(program.first()), program.first());
    ASSERT_TRUE(daemon.event(1, 0x00));
    ASSERT_TRUE(daemon.event(2, 0x0B));
    EXPECT_TRUE(waitFor([&] { return program.calls1 == 1 && program.calls2 == 1; }));
    EXPECT_EQ(program.relinks1, 1);
    EXPECT_EQ(program.relinks2, 1);
}

TEST(LostPlayer, ARestartedPlayerIsFoundAgainAndCallsTheProgramsHandlers) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    Program program(daemon);
    ASSERT_TRUE(program.link().connected()) << program.link().error();

    daemon.stop();
    ASSERT_TRUE(waitFor([&] { return !program.link().connected(); }));
    EXPECT_EQ(program.player.clearBuffer(), -1);
    EXPECT_EQ(program.player.lastPlayerError(), klc::PlayerLinkLost);

    ASSERT_TRUE(daemon.start()) << daemon.error();
    ASSERT_TRUE(waitFor([&] { return program.link().connected(); })) << program.link().error();
    EXPECT_EQ(program.link().connections(), 2u);
    EXPECT_TRUE(waitFor([&] { return program.relinks1 == 1 && program.relinks2 == 1; }));
    program.learnSegment(daemon);
    EXPECT_EQ(daemon.statusValue("clients"), "1");
    EXPECT_TRUE(daemon.statusValue("slot1").starts_with(program.slotLine(program.first())));
    EXPECT_TRUE(daemon.statusValue("slot2").starts_with(program.slotLine(program.second())));
    EXPECT_EQ(program.player.clearBuffer(), 0);
    // The clear is a change of the buffer, which the player tells slot 2 of.
    ASSERT_TRUE(waitFor([&] { return program.calls2 == 1; }));
    const int before1 = program.calls1;
    const int before2 = program.calls2;
    ASSERT_TRUE(daemon.event(1, 0x00));
    ASSERT_TRUE(daemon.event(2, 0x0B));
    EXPECT_TRUE(
        waitFor([&] { return program.calls1 == before1 + 1 && program.calls2 == before2 + 1; }));
    EXPECT_EQ(program.relinks1, 1);
    EXPECT_EQ(program.relinks2, 1);
}

TEST(LostPlayer, AStoppedPlayerGivesNoLinkAtTheStart) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    Machine machine;
    ResidentLinkOptions options = daemon.linkOptions();
    options.replyTimeout = ReplyTimeout;
    {
        ResidentLink link(machine, options);
        EXPECT_FALSE(link.connected());
        EXPECT_NE(link.error().find("did not answer"), std::string::npos) << link.error();
        EXPECT_TRUE(machine.getVector(0xED).isNull());
    }
    ASSERT_EQ(::kill(daemon.pid(), SIGCONT), 0);
}

} // namespace
} // namespace pc98
