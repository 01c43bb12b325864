// Test fixture: a program linked to a klang daemon through its own machine, making the
// player's requests by raising interrupt EDh as a program does, with two handlers in the
// notification slots that write down every call they get.
//
//   klc::testing::LinkedProgram program(daemon);
//   ASSERT_TRUE(program.connected()) << program.link().error();
//   program.addSong("ONE.MDT");                 // a file written by daemon.writeSong
//   program.request(0x0A);                      // startPlay
//   program.calls(1);  // {"slot1 ah=00 al=01"}
#pragma once

#include "platform/machine/machine.h"
#include "tests/support/klang/klang_daemon.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace klc::testing {

class LinkedProgram {
public:
    explicit LinkedProgram(const KlangDaemon& daemon);
    LinkedProgram(const LinkedProgram&) = delete;
    LinkedProgram& operator=(const LinkedProgram&) = delete;

    bool connected() const { return link_->connected(); }
    const pc98::ResidentLink& link() const { return *link_; }

    // A request with AH, AL and ES:BX as given; the registers it returned.
    pc98::Registers request(std::uint8_t ah, std::uint8_t al = 0, pc98::FarPtr esBx = {});
    // stepExternalBuffer: 1 next, 0 previous.
    pc98::Registers stepBuffer(std::uint8_t direction);
    // addSong with `name` in the program's memory.
    pc98::Registers addSong(const std::string& name);

    // The calls the handlers have run ("slot1 ah=00 al=02"), once `count` have been run
    // in all (after a bounded wait, with what came).
    std::vector<std::string> calls(unsigned count);

private:
    void setSlot(int slot, pc98::FarPtr handler);

    pc98::Machine machine_;
    std::mutex lock_;
    std::vector<std::string> calls_; // guarded by lock_; the link's listener thread appends
    // Last, so that it goes first: its listener thread ends before what the handlers use.
    std::unique_ptr<pc98::ResidentLink> link_;
};

// The far address of entry `index` of the player's buffer.
pc98::FarPtr bufferEntry(int index);

} // namespace klc::testing
