// The call convention against a scripted double of the player: what each operation
// loads into the registers, and which operations look at the carry flag.
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/player/player.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

using pc98::FarPtr;
using pc98::Registers;

// Answers every request with the carry set and AL = 0x5A, after noting the registers.
class FailingPlayer {
public:
    // Makes its own machine the current one and points vector EDh at the handler, so a Player used
    // while this object lives reaches it. The handler captures this, so the object must stay where
    // it was built.
    FailingPlayer() : current_(machine_) {
        const FarPtr entry(0x1000, 0x0200);
        machine_.registerFarProcedure(entry, [this](Registers& regs) {
            // Copied before the answer is written, so seen() shows what the caller loaded and not
            // the reply.
            seen_ = regs;
            ++calls_;
            regs.setAl(0x5A);
            // A value no operation asks for, so one that takes CX in spite of the carry gives
            // itself away.
            regs.cx = 0xBEEF;
            regs.carry = true;
        });
        machine_.setVector(0xED, entry);
    }
    const Registers& seen() const { return seen_; }
    int calls() const { return calls_; }

private:
    pc98::Machine machine_;
    // Declared after machine_ so that the scope is built on a finished machine and ends before the
    // machine is destroyed.
    pc98::ScopedService<pc98::Machine> current_;
    Registers seen_;
    int calls_ = 0;
};

struct Operation {
    const char* name;
    std::function<int(Player&)> run; // the operation's result (0 for those without one)
    // True where a set carry must turn into a result of -1 with AL kept as the last error; false
    // where the carry must be ignored.
    bool examinesCarry;
    std::uint16_t ax; // AH and, where it matters, AL as loaded
    // Checks the registers other than AX that the operation has to load.
    std::function<bool(const Registers&)> inputs;
};

TEST(PlayerConvention, RegistersInAndCarryOut) {
    const auto any = [](const Registers&) { return true; };
    // Operations without a status are wrapped to give 0. getPlayerVersion also gives 0 when its
    // answer is right: AX goes in as 0000h, the double sets AL to 5Ah, and the version must read
    // 005Ah.
    const Operation operations[] = {
        {"getPlayerVersion", [](Player& p) { return p.getPlayerVersion() == 0x005A ? 0 : 1; },
         false, 0x0000, any},
        {"getNotifySlots", [](Player& p) { return (static_cast<void>(p.getNotifySlots()), 0); },
         false, 0x0100, any},
        {"clearBuffer", [](Player& p) { return p.clearBuffer(); }, true, 0x0600, any},
        {"startPlay", [](Player& p) { return p.startPlay(0); }, true, 0x0A00, any},
        {"playAt", [](Player& p) { return p.playAt(FarPtr(0x1234, 0x5678)); }, true, 0x0E00,
         [](const Registers& r) { return r.es == 0x1234 && r.bx == 0x5678; }},
        {"getPlayState", [](Player& p) { return (static_cast<void>(p.getPlayState()), 0); }, false,
         0x1000, any},
        {"stopPlay", [](Player& p) { return (p.stopPlay(), 0); }, false, 0x1300, any},
        {"getExternalBuffer",
         [](Player& p) {
             std::uint8_t n = 9;
             const int rc = p.getExternalBuffer(n);
             return n == 9 ? rc : 1; // untouched on failure
         },
         true, 0x1600, any},
        {"stepExternalBuffer next", [](Player& p) { return p.stepExternalBuffer(true); }, true,
         0x1601, [](const Registers& r) { return r.ch() == 1; }},
        {"stepExternalBuffer prev", [](Player& p) { return p.stepExternalBuffer(false); }, true,
         0x1601, [](const Registers& r) { return r.ch() == 0; }},
        {"deleteSong", [](Player& p) { return p.deleteSong(FarPtr(0x1000, 0x0310)); }, true, 0x1F00,
         [](const Registers& r) { return r.es == 0x1000 && r.bx == 0x0310; }},
        {"getPlaybackSetting",
         [](Player& p) {
             // The double leaves BEEFh in CX, so v stays 7 only if the failed call does not store
             // it.
             std::uint16_t v = 7;
             const int rc = p.getPlaybackSetting(v);
             return v == 7 ? rc : 1; // CX is taken only on success
         },
         true, 0x2000, any},
        {"setPlaybackSetting", [](Player& p) { return p.setPlaybackSetting(0x4321); }, true, 0x2001,
         [](const Registers& r) { return r.cx == 0x4321; }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // A fresh double and Player for every row, so the call count and last error start at 0 and
        // nothing carries over from the row before.
        FailingPlayer double_;
        Player player;
        const int rc = op.run(player);
        EXPECT_EQ(double_.calls(), 1);
        EXPECT_EQ(double_.seen().ax, op.ax);
        EXPECT_TRUE(op.inputs(double_.seen()));
        if (op.examinesCarry) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(player.lastPlayerError(), 0x5A);
        } else {
            // The carry was set here too, so a 0 in both places shows that it was not examined.
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(player.lastPlayerError(), 0);
        }
    }
}

TEST(PlayerConvention, QueryBufferHandsTheFirstAnswerOnToTheSecondQuery) {
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    std::vector<Registers> seen;
    const FarPtr entry(0x1000, 0x0200);
    machine.registerFarProcedure(entry, [&](Registers& regs) {
        // Noted before the answer changes the registers, so seen[1] holds exactly what the second
        // query was given.
        seen.push_back(regs);
        if (regs.ah() == 0x04) {
            // Each register gets a different value, so one that is lost or swapped between the two
            // queries shows up.
            regs = Registers{0x04AA, 0x1111, 0x0420, 0x0300, 0x2222, 0x3333, 0x4444, 0x1234, true};
        } else if (regs.ah() == 0x05) {
            regs.es = 0x5678;
            regs.cx = 0x0310;
            regs.dx = 0x9999; // not part of the answer
        }
    });
    machine.setVector(0xED, entry);
    Player player;
    const BufferExtent extent = player.queryBuffer();
    // Has to stop the test on failure, because seen[0] and seen[1] are indexed below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ah(), 0x04);
    // Everything 04h returned, carry included, goes back with only AH changed.
    const Registers expected{0x05AA, 0x1111, 0x0420, 0x0300, 0x2222, 0x3333, 0x4444, 0x1234, true};
    // Compared one by one so that a failure names the register.
    const Registers& second = seen[1];
    EXPECT_EQ(second.ax, expected.ax);
    EXPECT_EQ(second.bx, expected.bx);
    EXPECT_EQ(second.cx, expected.cx);
    EXPECT_EQ(second.dx, expected.dx);
    EXPECT_EQ(second.si, expected.si);
    EXPECT_EQ(second.di, expected.di);
    EXPECT_EQ(second.ds, expected.ds);
    EXPECT_EQ(second.es, expected.es);
    EXPECT_EQ(second.carry, expected.carry);
    // The start and end come from the first answer, 1234h:0300h and 0420h; the second address
    // joins ES and CX of the second answer, 5678h:0310h.
    EXPECT_EQ(extent.start, FarPtr(0x1234, 0x0300));
    EXPECT_EQ(extent.end, 0x0420);
    EXPECT_EQ(extent.second, FarPtr(0x5678, 0x0310));
    EXPECT_EQ(player.lastPlayerError(), 0); // the carry is not looked at
}

TEST(PlayerConvention, AddSongHandsANameMappedForTheRequestOnly) {
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    std::string seenName;
    FarPtr seenAt;
    const FarPtr entry(0x1000, 0x0200);
    machine.registerFarProcedure(entry, [&](Registers& regs) {
        // The address is kept for a check after the call, but the name itself must be read here,
        // while it is still mapped.
        seenAt = regs.esBx();
        char c = 0;
        // Reads byte by byte up to the closing zero. A failed peek also ends the loop, so an
        // unmapped or unterminated name gives a wrong string and not an endless read.
        for (int i = 0;
             machine.peek(regs.esBx() + i, std::span(reinterpret_cast<std::uint8_t*>(&c), 1)) &&
             c != 0;
             ++i) {
            seenName += c;
        }
        // Answers with a failure, so the test also covers that the name is unmapped when the
        // request is refused.
        regs.setAl(3);
        regs.carry = true;
    });
    machine.setVector(0xED, entry);
    Player player;
    EXPECT_EQ(player.addSong("C:\\SONGS\\TUNE.MDT"), -1);
    EXPECT_EQ(player.lastPlayerError(), 3);
    EXPECT_EQ(seenName, "C:\\SONGS\\TUNE.MDT");
    std::uint8_t byte = 0;
    EXPECT_FALSE(machine.peek(seenAt, std::span(&byte, 1))); // gone after the request
}

TEST(PlayerConvention, TimerRequestGoesToInterruptEE) {
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    Registers seen;
    int calls = 0;
    const FarPtr timer(0x1000, 0x0240);
    machine.registerFarProcedure(timer, [&](Registers& regs) {
        seen = regs;
        ++calls;
    });
    // Only EEh is set up on this machine, and the handler counts its calls, so the request must
    // arrive through this vector exactly once.
    machine.setVector(0xEE, timer);
    Player player;
    player.resetTimer();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.ah(), 0x02);
    EXPECT_EQ(seen.bx, 0x0008);
    EXPECT_EQ(seen.cx, 0x0014);
}

} // namespace
} // namespace klc
