// Real-mode far addresses and the register block of a software interrupt.
#pragma once

#include <compare>
#include <cstdint>

namespace pc98 {

// The offset is declared before the segment, the order in which x86 stores a far pointer in
// memory.
struct FarPtr {
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;

    constexpr FarPtr() = default;
    // Arguments follow the written form segment:offset, the reverse of the field order.
    constexpr FarPtr(std::uint16_t seg, std::uint16_t off) : offset(off), segment(seg) {}

    constexpr bool isNull() const { return segment == 0 && offset == 0; }
    // 20-bit physical address (plus the high memory area above 1 MB).
    constexpr std::uint32_t linear() const {
        // The sum is not cut to 20 bits: FFFF:FFFF gives 0xFFFF0 + 0xFFFF = 0x10FFEF.
        return (static_cast<std::uint32_t>(segment) << 4) + offset;
    }
    // Offset arithmetic wraps inside the segment, as 16-bit code does.
    constexpr FarPtr operator+(int delta) const {
        // 0800:FFF8 plus 0x10 gives 0800:0008; no carry reaches the segment.
        return FarPtr(segment, static_cast<std::uint16_t>(offset + delta));
    }
    constexpr std::uint32_t packed() const {
        // 0800:0100 packs to 0x08000100. Unlike linear(), this keeps the halves apart, so
        // fromPacked can restore them and each segment:offset pair has a value of its own.
        return (static_cast<std::uint32_t>(segment) << 16) | offset;
    }
    static constexpr FarPtr fromPacked(std::uint32_t v) {
        return FarPtr(static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v));
    }
    // Compares the halves, not the place they point to: 0800:0100 and 0810:0000 differ although
    // both are linear 0x8100.
    friend constexpr bool operator==(const FarPtr&, const FarPtr&) = default;
};

// Passed by reference to a far procedure, so one block carries the arguments in and the results
// back out. The byte accessors work on halves of the 16-bit fields and hold no state of their own.
struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    std::uint16_t si = 0, di = 0;
    std::uint16_t ds = 0, es = 0;
    bool carry = false;

    constexpr std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    constexpr std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
    constexpr std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
    constexpr std::uint8_t bl() const { return static_cast<std::uint8_t>(bx); }
    constexpr std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
    constexpr std::uint8_t cl() const { return static_cast<std::uint8_t>(cx); }
    constexpr std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
    constexpr std::uint8_t dl() const { return static_cast<std::uint8_t>(dx); }
    constexpr void setAh(std::uint8_t v) {
        // Only the high half changes: with ax = 0x1234, setting 0x56 gives 0x5634. The shift is
        // done in int, so no bits of v are lost.
        ax = static_cast<std::uint16_t>((ax & 0x00FF) | v << 8);
    }
    constexpr void setAl(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    constexpr void setBh(std::uint8_t v) {
        bx = static_cast<std::uint16_t>((bx & 0x00FF) | v << 8);
    }
    constexpr void setBl(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0xFF00) | v); }
    constexpr void setCh(std::uint8_t v) {
        cx = static_cast<std::uint16_t>((cx & 0x00FF) | v << 8);
    }
    constexpr void setCl(std::uint8_t v) { cx = static_cast<std::uint16_t>((cx & 0xFF00) | v); }
    constexpr void setDh(std::uint8_t v) {
        dx = static_cast<std::uint16_t>((dx & 0x00FF) | v << 8);
    }
    constexpr void setDl(std::uint8_t v) { dx = static_cast<std::uint16_t>((dx & 0xFF00) | v); }

    constexpr FarPtr esBx() const { return FarPtr(es, bx); }
    constexpr FarPtr esDx() const { return FarPtr(es, dx); }
    constexpr FarPtr dsBx() const { return FarPtr(ds, bx); }
    constexpr FarPtr dsDx() const { return FarPtr(ds, dx); }
};

} // namespace pc98
