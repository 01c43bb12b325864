// The table of key definitions that PC-98 MS-DOS keeps and INT DCh reads and writes:
// F1-F10 and SHIFT+F1-F10 at 16 bytes each, then the eleven editing keys (ROLL UP,
// ROLL DOWN, INS, DEL, up, left, right, down, HOME/CLR, HELP, SHIFT+HOME/CLR) at 6 bytes.
//
// A function-key definition that starts with FEh carries a label: the five bytes after
// it are shown on the function-key line and the rest (up to a zero byte) is what the key
// types. Otherwise the definition is what the key types and its first bytes are shown.
#pragma once

#include "platform/console/console.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pc98 {

// The table read and written with key number 0.
inline constexpr std::size_t KeyDefinitionTableSize = 386;

// INT DCh key numbers (CL = 0Ch read, 0Dh write; AX = key number).
namespace keynum {
inline constexpr std::uint16_t All = 0x00;
inline constexpr std::uint16_t F1 = 0x01;      // F1 to F10: 0x01 to 0x0A
inline constexpr std::uint16_t ShiftF1 = 0x0B; // SHIFT+F1 to F10: 0x0B to 0x14
inline constexpr std::uint16_t RollUp = 0x15;  // editing keys: 0x15 to 0x1F
inline constexpr std::uint16_t RollDown = 0x16;
inline constexpr std::uint16_t Ins = 0x17;
inline constexpr std::uint16_t Del = 0x18;
inline constexpr std::uint16_t Up = 0x19;
inline constexpr std::uint16_t Left = 0x1A;
inline constexpr std::uint16_t Right = 0x1B;
inline constexpr std::uint16_t Down = 0x1C;
inline constexpr std::uint16_t HomeClr = 0x1D;
inline constexpr std::uint16_t Help = 0x1E;
inline constexpr std::uint16_t ShiftHomeClr = 0x1F;
inline constexpr std::uint16_t Last = ShiftHomeClr;
} // namespace keynum

inline constexpr std::size_t FunctionKeyDefinitionSize = 16;
inline constexpr std::size_t EditingKeyDefinitionSize = 6;
inline constexpr std::size_t FunctionKeyDefinitionCount = 20;
inline constexpr std::size_t EditingKeyDefinitionCount = 11;
inline constexpr std::uint8_t LabelMark = 0xFE;
static_assert(FunctionKeyDefinitionCount * FunctionKeyDefinitionSize +
                  EditingKeyDefinitionCount * EditingKeyDefinitionSize ==
              KeyDefinitionTableSize);

class KeyDefinitions {
public:
    // The definitions PC-98 MS-DOS starts with.
    KeyDefinitions();

    // Size of what key number n moves (386 for 0); 0 for a key number that does not exist.
    static std::size_t definitionSize(std::uint16_t keyNumber);
    // The key number whose definition a key with this scan code types; nullopt for keys
    // that type their character code.
    static std::optional<std::uint16_t> keyNumberOfScan(std::uint8_t scan);

    // False (nothing moved) for an unknown key number or a buffer that is too short.
    bool read(std::uint16_t keyNumber, std::span<std::uint8_t> buffer) const;
    bool write(std::uint16_t keyNumber, std::span<const std::uint8_t> buffer);

    std::span<const std::uint8_t> definition(std::uint16_t keyNumber) const;
    // The bytes the key types: the definition without its label, up to its first zero.
    std::span<const std::uint8_t> typedBytes(std::uint16_t keyNumber) const;
    // The label of F1 to F10 (key 1 to 10) as the function-key line shows it.
    FunctionKeyLabel label(int key) const;

    const std::array<std::uint8_t, KeyDefinitionTableSize>& bytes() const { return bytes_; }

private:
    static std::size_t offsetOf(std::uint16_t keyNumber);
    std::array<std::uint8_t, KeyDefinitionTableSize> bytes_{};
};

} // namespace pc98
