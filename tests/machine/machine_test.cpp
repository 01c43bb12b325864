/*
 * Exercises the emulated machine from two sides: far procedures reached by vector or address, and
 * memory reached by segment:offset. Procedures work directly on the caller's Registers, and peek
 * and poke succeed when the whole span lies in a mapped range. Removing a procedure, unmapping a
 * region or letting a HostMapping go out of scope makes its address stop answering.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <vector>

namespace pc98 {
namespace {

TEST(MachineTest, RaiseCallsTheProcedureAtTheVectorAndNothingWithoutOne) {
    Machine m;
    Registers regs;
    regs.ax = 0x1234;
    m.raise(0xED, regs); // 0000:0000, no procedure: an IRET stub
    EXPECT_EQ(regs.ax, 0x1234);

    // The procedure replaces AL alone, so AH keeps its 0x12 and AX goes from 0x1234 to 0x1256.
    FarPtr entry = m.addFarProcedure([](Registers& r) {
        r.setAl(0x56);
        r.carry = true;
    });
    m.setVector(0xED, entry);
    EXPECT_EQ(m.getVector(0xED), entry);
    m.raise(0xED, regs);
    EXPECT_EQ(regs.ax, 0x1256);
    EXPECT_TRUE(regs.carry);

    m.removeFarProcedure(entry);
    regs.ax = 0;
    EXPECT_FALSE(m.callFar(entry, regs));
    EXPECT_EQ(regs.ax, 0);
}

TEST(MachineTest, ProceduresGetDistinctAddressesInTheCodeSegment) {
    Machine m;
    m.setCodeSegment(0x0900);
    FarPtr a = m.addFarProcedure([](Registers&) {});
    FarPtr b = m.addFarProcedure([](Registers&) {});
    EXPECT_EQ(a.segment, 0x0900);
    EXPECT_EQ(b.segment, 0x0900);
    EXPECT_NE(a, b);
}

TEST(MachineTest, PeekAndPokeStayInsideTheirRegion) {
    Machine m;
    std::vector<std::uint8_t> memory(0x200, 0);
    SpanRegion region(memory);
    // The region covers linear 0x10000 to 0x101FF. 1000:0103 and 1010:0003 both give 0x10103, byte
    // 0x103 of memory; four bytes from 1000:01FE would end at 0x10201, past it.
    ASSERT_TRUE(m.mapRegion(0x10000, 0x200, region));
    EXPECT_FALSE(m.mapRegion(0x10100, 0x10, region)); // overlaps

    const std::uint8_t text[] = {'K', 'L'};
    EXPECT_TRUE(m.poke(FarPtr(0x1000, 0x0103), text));
    EXPECT_EQ(memory[0x103], 'K');
    std::uint8_t back[2] = {};
    // The same linear address through another segment:offset pair.
    EXPECT_TRUE(m.peek(FarPtr(0x1010, 0x0003), back));
    EXPECT_EQ(back[1], 'L');

    std::uint8_t across[4] = {};
    EXPECT_FALSE(m.peek(FarPtr(0x1000, 0x01FE), across)); // runs past the region
    EXPECT_FALSE(m.peek(FarPtr(0x2000, 0), back));        // nothing mapped
    m.unmapRegion(region);
    EXPECT_FALSE(m.peek(FarPtr(0x1000, 0x0103), back));
}

TEST(MachineTest, HostMappingsLiveAsLongAsTheirOwner) {
    Machine m;
    std::uint8_t name[] = "SONG.MDT";
    FarPtr address;
    {
        Machine::HostMapping mapping = m.mapHost(name);
        ASSERT_TRUE(mapping.valid());
        // The address is copied out of the block to be tried again after the mapping has been
        // destroyed.
        address = mapping.address();
        Machine::HostMapping other = m.mapHost(name);
        EXPECT_NE(other.address(), address);
        std::uint8_t back[9] = {};
        ASSERT_TRUE(m.peek(address, back));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back)), "SONG.MDT");
    }
    std::uint8_t byte = 0;
    EXPECT_FALSE(m.peek(address, {&byte, 1}));
}

} // namespace
} // namespace pc98
