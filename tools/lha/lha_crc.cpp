/*
 * Computes a CRC-16 one byte at a time from a table built at compile time, the returned value
 * being passed back in to continue over the next piece.
 */
#include "tools/lha/lha_crc.h"

#include <array>

namespace lha {

namespace {

constexpr std::array<std::uint16_t, 256> CrcTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xA001 : value >> 1;
        }
        table[i] = static_cast<std::uint16_t>(value);
    }
    return table;
}();

} // namespace

std::uint16_t updateCrc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        // From crc 0, the byte 01h gives C0C1h.
        crc = static_cast<std::uint16_t>(CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
    }
    return crc;
}

} // namespace lha
