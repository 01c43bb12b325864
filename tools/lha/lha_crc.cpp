#include "tools/lha/lha_crc.h"

#include <array>
#include <cstddef>

namespace lha {

namespace {

constexpr std::size_t Slices = 8;

// Slices[0] is the byte-at-a-time table; Slices[k] carries a byte k places further on
// through k more rounds, so that eight bytes go through eight lookups that do not wait
// on one another (a member of 20 KiB was checked a byte at a time in a good part of
// the archiver's run).
using CrcTables = std::array<std::array<std::uint16_t, 256>, Slices>;

constexpr CrcTables Tables = [] {
    CrcTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xA001 : value >> 1;
        }
        tables[0][i] = static_cast<std::uint16_t>(value);
    }
    for (std::size_t k = 1; k < Slices; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t before = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>(tables[0][before & 0xFF] ^ (before >> 8));
        }
    }
    return tables;
}();

} // namespace

std::uint16_t updateCrc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    for (; bytes.size() - at >= Slices; at += Slices) {
        // The CRC is two bytes wide: it falls on the first two bytes of the eight.
        const unsigned first = (crc ^ bytes[at]) & 0xFF;
        const unsigned second = ((crc >> 8) ^ bytes[at + 1]) & 0xFF;
        crc = static_cast<std::uint16_t>(Tables[7][first] ^ Tables[6][second] ^
                                         Tables[5][bytes[at + 2]] ^ Tables[4][bytes[at + 3]] ^
                                         Tables[3][bytes[at + 4]] ^ Tables[2][bytes[at + 5]] ^
                                         Tables[1][bytes[at + 6]] ^ Tables[0][bytes[at + 7]]);
    }
    for (; at < bytes.size(); ++at) {
        crc = static_cast<std::uint16_t>(Tables[0][(crc ^ bytes[at]) & 0xFF] ^ (crc >> 8));
    }
    return crc;
}

} // namespace lha
