// The daemon as a linked program meets it: the calls it makes into the program's own
// handlers through the notification slots.
#include "platform/machine/machine.h"
#include "tests/support/klang/klang_daemon.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klc::testing {
namespace {

// A program linked to the daemon whose two handlers write down every call they get.
class LinkedProgram {
public:
    explicit LinkedProgram(const KlangDaemon& daemon) : link_(daemon.connect(machine_)) {
        if (!link_->connected()) {
            return;
        }
        const auto record = [this](int slot) {
            return [this, slot](pc98::Registers& regs) {
                char text[24];
                std::snprintf(text, sizeof(text), "slot%d ah=%02X al=%02X", slot, regs.ah(),
                              regs.al());
                std::lock_guard guard(lock_);
                calls_.push_back(text);
            };
        };
        setSlot(1, machine_.addFarProcedure(record(1)));
        setSlot(2, machine_.addFarProcedure(record(2)));
    }

    bool connected() const { return link_->connected(); }
    const pc98::ResidentLink& link() const { return *link_; }

    pc98::Registers request(std::uint8_t ah, std::uint8_t al = 0, pc98::FarPtr esBx = {}) {
        pc98::Registers regs;
        regs.setAh(ah);
        regs.setAl(al);
        regs.es = esBx.segment;
        regs.bx = esBx.offset;
        machine_.raise(0xED, regs);
        return regs;
    }
    pc98::Registers stepBuffer(std::uint8_t direction) {
        pc98::Registers regs;
        regs.setAh(0x16);
        regs.setAl(0x01);
        regs.setCh(direction);
        machine_.raise(0xED, regs);
        return regs;
    }
    pc98::Registers addSong(const std::string& name) {
        std::vector<std::uint8_t> text(name.begin(), name.end());
        text.push_back(0);
        auto mapped = machine_.mapHost(text);
        return request(0x07, 0, mapped.address());
    }

    // The calls the handlers have run, once `count` have been run in all (or after a
    // bounded wait, with what came).
    std::vector<std::string> calls(unsigned count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (link_->notificationsRun() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    void setSlot(int slot, pc98::FarPtr handler) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(handler.offset),
                                      static_cast<std::uint8_t>(handler.offset >> 8),
                                      static_cast<std::uint8_t>(handler.segment),
                                      static_cast<std::uint8_t>(handler.segment >> 8)};
        machine_.poke(pc98::FarPtr(0x1000, slot == 1 ? 0x01E0 : 0x01E4), bytes);
    }

    pc98::Machine machine_;
    std::unique_ptr<pc98::ResidentLink> link_;
    std::mutex lock_;
    std::vector<std::string> calls_; // guarded by lock_; the listener thread appends
};

pc98::FarPtr entry(int index) {
    return pc98::FarPtr(0x1000, static_cast<std::uint16_t>(0x0300 + index * 13));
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
    EXPECT_FALSE(program.request(0x0A).carry);              // startPlay
    EXPECT_FALSE(program.request(0x0E, 0, entry(1)).carry); // playAt the second
    EXPECT_FALSE(program.request(0x10).carry);              // getPlayState: no call
    EXPECT_FALSE(program.request(0x1F, 0, entry(0)).carry); // deleteSong the first
    EXPECT_FALSE(program.stepBuffer(1).carry);              // to the empty second buffer: no song
    EXPECT_FALSE(program.stepBuffer(0).carry);              // back: the second song, now the first
    EXPECT_FALSE(program.request(0x06).carry);              // clearBuffer
    EXPECT_FALSE(program.request(0x13).carry);              // stopPlay: no call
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

} // namespace
} // namespace klc::testing
