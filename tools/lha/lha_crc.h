// The CRC-16 that LZH archives store for each member's data (reflected polynomial A001h,
// starting from 0).
#pragma once

#include <cstdint>
#include <span>

namespace lha {

// Continues `crc` over `bytes`.
std::uint16_t updateCrc(std::uint16_t crc, std::span<const std::uint8_t> bytes);

} // namespace lha
