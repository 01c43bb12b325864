// The program's walk over the player's song buffer, on arbitrary player memory: the
// first two bytes give the buffer's start offset, the rest is the segment's memory.
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/player/player.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    constexpr std::uint16_t Segment = 0x1000;
    constexpr std::size_t MaxMemory = 0x10000;
    const auto start = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    std::vector<std::uint8_t> memory(data + 2, data + std::min(size, MaxMemory + 2));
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
        }
    });
    machine.setVector(0xED, entry);
    klc::Player player;
    char name[12];
    pc98::FarPtr position;
    std::size_t found = 0;
    for (int rc = player.firstBufferEntry(name, &position); rc == 0;
         rc = player.nextBufferEntry(name, &position)) {
        // Every entry found starts with the mark, inside the memory, and ends its name.
        if (name[11] != '\0' || position.segment != Segment ||
            position.offset + 13u > memory.size() || memory[position.offset] != 0x01 ||
            memory[position.offset + 1] != 0x3B) {
            __builtin_trap();
        }
        // Entries do not overlap, so there cannot be more than one per 13 bytes.
        if (++found > memory.size() / 13 + 1) {
            __builtin_trap();
        }
    }
    return 0;
}
