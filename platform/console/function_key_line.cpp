/*
 * Composes the function-key line from the console's labels and picks, for one cell, between that
 * line and the VRAM. Nothing is written to the VRAM; the row is built anew at each call, so
 * whoever needs all of it should call functionKeyLine() once.
 */
#include "platform/console/function_key_line.h"

namespace pc98 {

std::array<Cell, 80> functionKeyLine(const Console& screen) {
    std::array<Cell, 80> line;
    line.fill(Cell{0x20, FunctionKeyLineAttribute});
    for (int key = 1; key <= FunctionKeyCount; ++key) {
        FunctionKeyLabel label = screen.functionKeyLabel(key);
        // From 1-based column to index: F10's column 70 gives 69, so its five cells end at index
        // 73, within the 80.
        std::size_t first = static_cast<std::size_t>(FunctionKeyColumns[key - 1] - 1);
        for (std::size_t i = 0; i < label.size(); ++i) {
            std::uint8_t byte = label[i];
            Cell& cell = line[first + i];
            cell.attribute = FunctionKeyLabelAttribute;
            // A pair must lie whole within the label; a lead byte in the fifth place falls to the
            // blank below.
            if (isLeadByte(byte) && i + 1 < label.size()) {
                std::uint16_t code = vramCode(byte, label[i + 1]);
                cell.code = code;
                line[first + i + 1] =
                    Cell{static_cast<std::uint16_t>(code | 0x80), FunctionKeyLabelAttribute};
                ++i;
            } else if (isLeadByte(byte) || byte < 0x20 || byte == 0x7F) {
                cell.code = 0x20; // a cut character or a control byte shows as a blank
            } else {
                cell.code = byte;
            }
        }
    }
    return line;
}

Cell shownCell(const Console& screen, int column, int row) {
    if (row == screen.rows() && screen.functionKeyLineShown()) {
        // Keeps the index into the 80-cell array in range.
        if (column < 1 || column > screen.columns()) {
            return screen.cell(column, row); // counted as a fault there
        }
        return functionKeyLine(screen)[static_cast<std::size_t>(column - 1)];
    }
    return screen.cell(column, row);
}

} // namespace pc98
