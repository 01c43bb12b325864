// The function-key line as the PC-98 shows it on the last row: the labels of F1 to F10
// in reverse video at FunctionKeyColumns, five cells each.
#pragma once

#include "platform/console/console.h"

#include <array>

namespace pc98 {

inline constexpr std::uint8_t FunctionKeyLabelAttribute =
    attr::Visible | attr::Reverse | attr::Blue | attr::Green | attr::Red;
inline constexpr std::uint8_t FunctionKeyLineAttribute =
    attr::Visible | attr::Blue | attr::Green | attr::Red;

std::array<Cell, 80> functionKeyLine(const Console& screen);

// The cell a user sees at (column, row): the function-key line on the last row while it
// is shown, else the VRAM.
Cell shownCell(const Console& screen, int column, int row);

} // namespace pc98
