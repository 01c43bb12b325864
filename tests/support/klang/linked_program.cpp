/*
 * Connects a machine of its own to the daemon, then points the player's two notification slots at
 * far procedures that add one line of text per call. Requests load registers, raise the interrupt
 * on that machine and hand the same registers back. The lines are written on the link's listener
 * thread, so the list is shared under a lock, and a reader waits on the link's count of
 * notifications before it copies the list.
 */
#include "tests/support/klang/linked_program.h"

#include "tests/support/wait/wait_for.h"

#include <cstdio>

namespace klc::testing {

namespace {

constexpr std::uint16_t PlayerSegment = 0x1000;
constexpr std::uint16_t Slot1 = 0x01E0;
constexpr std::uint16_t Slot2 = 0x01E4;
constexpr std::uint16_t SongBuffer = 0x0300;
constexpr int EntrySize = 13;

} // namespace

// Entries lie back to back, EntrySize bytes each: index 2 gives 0300h + 2 * 13 = 031Ah in the
// player's segment.
pc98::FarPtr bufferEntry(int index) {
    return pc98::FarPtr(PlayerSegment, static_cast<std::uint16_t>(SongBuffer + index * EntrySize));
}

LinkedProgram::LinkedProgram(const KlangDaemon& daemon) : link_(daemon.connect(machine_)) {
    if (!link_->connected()) {
        return;
    }
    const auto record = [this](int slot) {
        return [this, slot](pc98::Registers& regs) {
            char text[24];
            std::snprintf(text, sizeof(text), "slot%d ah=%02X al=%02X", slot, regs.ah(), regs.al());
            std::lock_guard guard(lock_);
            calls_.push_back(text);
        };
    };
    setSlot(1, machine_.addFarProcedure(record(1)));
    setSlot(2, machine_.addFarProcedure(record(2)));
}

void LinkedProgram::setSlot(int slot, pc98::FarPtr handler) {
    // A far pointer in memory is offset first, then segment, each low byte first: 1234:0056 is
    // stored as 56 00 34 12.
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(handler.offset),
                                  static_cast<std::uint8_t>(handler.offset >> 8),
                                  static_cast<std::uint8_t>(handler.segment),
                                  static_cast<std::uint8_t>(handler.segment >> 8)};
    // A failed write leaves the player's own IRET there, and calls() shows none.
    static_cast<void>(machine_.poke(pc98::FarPtr(PlayerSegment, slot == 1 ? Slot1 : Slot2), bytes));
}

pc98::Registers LinkedProgram::request(std::uint8_t ah, std::uint8_t al, pc98::FarPtr esBx) {
    pc98::Registers regs;
    regs.setAh(ah);
    regs.setAl(al);
    regs.es = esBx.segment;
    regs.bx = esBx.offset;
    machine_.raise(0xED, regs);
    return regs;
}

pc98::Registers LinkedProgram::stepBuffer(std::uint8_t direction) {
    pc98::Registers regs;
    regs.setAh(0x16);
    regs.setAl(0x01);
    regs.setCh(direction);
    machine_.raise(0xED, regs);
    return regs;
}

pc98::Registers LinkedProgram::addSong(const std::string& name) {
    std::vector<std::uint8_t> text(name.begin(), name.end());
    // The name goes over as bytes ended by a zero, since only its address is passed in ES:BX.
    text.push_back(0);
    auto mapped = machine_.mapHost(text);
    return request(0x07, 0, mapped.address());
}

std::vector<std::string> LinkedProgram::calls(unsigned count) {
    // The result of the wait is dropped on purpose: after a timeout the caller gets the shorter
    // list, and its comparison shows what is absent.
    pc98::testing::waitFor([&] { return link_->notificationsRun() >= count; });
    std::lock_guard guard(lock_);
    return calls_;
}

} // namespace klc::testing
