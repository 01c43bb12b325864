// The program's walk over the player's song buffer, on arbitrary player memory: the
// first two bytes give the buffer's start offset, the next two the end the player reports
// for it (right, short, long or none at all), the rest is the segment's memory.
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/player/player.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t Header = 4;
    if (size < Header) {
        return 0;
    }
    constexpr std::uint16_t Segment = 0x1000;
    constexpr std::size_t MaxMemory = 0x10000;
    const auto start = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const auto reportedEnd = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    std::vector<std::uint8_t> memory(data + Header, data + std::min(size, MaxMemory + Header));
    if (memory.empty()) {
        return 0;
    }
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    pc98::SpanRegion region(memory);
    machine.mapRegion(static_cast<std::uint32_t>(Segment) << 4,
                      static_cast<std::uint32_t>(memory.size()), region);
    const pc98::FarPtr entry(0x2000, 0);
    machine.registerFarProcedure(entry, [&](pc98::Registers& regs) {
        if (regs.ah() == 0x04) {
            regs.es = Segment;
            regs.dx = start;
            regs.cx = reportedEnd;
        }
    });
    machine.setVector(0xED, entry);
    klc::Player player;
    char name[12];
    pc98::FarPtr position;
    std::size_t found = 0;
    // Where the search for the next entry resumed: nothing between there and the entry
    // found (or the end) may be a 00h byte or a mark with room for its name behind it.
    std::size_t searchFrom = start;
    const auto skippedOnlyOtherBytes = [&](std::size_t until) {
        for (std::size_t at = searchFrom; at < until && at < memory.size(); ++at) {
            const bool fits = at + 13 <= memory.size() && at + 13 <= MaxMemory;
            if (memory[at] == 0x00 || (fits && memory[at] == 0x01 && memory[at + 1] == 0x3B)) {
                return false;
            }
        }
        return true;
    };
    for (int rc = player.firstBufferEntry(name, &position); rc == 0;
         rc = player.nextBufferEntry(name, &position)) {
        // Every entry found starts with the mark, inside the memory, and ends its name.
        if (name[11] != '\0' || position.segment != Segment ||
            position.offset + 13u > memory.size() || memory[position.offset] != 0x01 ||
            memory[position.offset + 1] != 0x3B) {
            __builtin_trap();
        }
        // The name is the 11 bytes behind the mark, and no entry was passed over.
        const auto* nameBytes = reinterpret_cast<const std::uint8_t*>(name);
        if (!std::equal(nameBytes, nameBytes + 11, memory.begin() + position.offset + 2) ||
            position.offset < searchFrom || !skippedOnlyOtherBytes(position.offset)) {
            __builtin_trap();
        }
        searchFrom = position.offset + 13u;
        // Entries do not overlap, so there cannot be more than one per 13 bytes.
        if (++found > memory.size() / 13 + 1) {
            __builtin_trap();
        }
    }
    // The walk stops on the 00h byte that ends the buffer, or where the memory or the
    // segment ends; it passed over no entry on the way.
    const std::size_t end = player.bufferCursor().offset;
    const bool onZero = end < memory.size() && memory[end] == 0x00;
    const bool atMemoryEnd = end >= memory.size() || end == MaxMemory - 1;
    // A mark whose name the memory's end cuts off: the cursor stands behind the mark.
    const bool afterCutMark = end >= searchFrom + 2 && end <= memory.size() &&
                              memory[end - 2] == 0x01 && memory[end - 1] == 0x3B &&
                              end - 2 + 13 > memory.size();
    if (player.bufferCursor().segment != Segment || end < searchFrom ||
        !(onZero || atMemoryEnd || afterCutMark) ||
        !skippedOnlyOtherBytes(afterCutMark ? end - 2 : end)) {
        __builtin_trap();
    }
    return 0;
}
