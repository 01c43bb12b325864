// The function-key line: the program's command labels on F1 to F10 while it runs, and
// every key definition put back as it was at the end.
#pragma once

#include "platform/keyboard/keyboard.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace klc {

inline constexpr int FunctionKeyCount = 10;
// 0FEh, five bytes shown as the label, 00h: the key types nothing.
inline constexpr std::size_t FunctionKeyLabelSize = 7;

using FunctionKeyLabel = std::array<std::uint8_t, FunctionKeyLabelSize>;

// F1 to F10: append, exchange, delete, clear, previous and next buffer, mode, search,
// select, quit.
extern const std::array<FunctionKeyLabel, FunctionKeyCount> functionKeyLabels;

// INT DCh CL=0Ch / 0Dh for `keyNumber`; `buffer` holds at least what that key number
// moves (386 bytes for key number 0).
void readFunctionKeys(std::uint16_t keyNumber, std::span<std::uint8_t> buffer);
void writeFunctionKeys(std::uint16_t keyNumber, std::span<const std::uint8_t> buffer);

// Owned by the program: the definitions as they were at start-up.
class FunctionKeys {
public:
    // Reads every definition into savedFunctionKeys, then sets the labels of F1 to F10
    // in key order.
    void setLabels();
    // Writes every saved definition back.
    void restore();

    const std::array<std::uint8_t, pc98::KeyDefinitionTableSize>& saved() const {
        return savedFunctionKeys;
    }

private:
    std::array<std::uint8_t, pc98::KeyDefinitionTableSize> savedFunctionKeys{};
    bool saved_ = false;
};

} // namespace klc
