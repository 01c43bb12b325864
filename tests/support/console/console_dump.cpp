/*
 * Turns screen cells into text a test can compare exactly. Rows and columns count from 1, and both
 * ends of a column range are included. The UTF-8 dumps share one decoder that takes its cells
 * through a callable, so the screen and the separately built function-key line go through the same
 * rules. The Shift JIS and attribute dumps walk the screen's cells themselves.
 */
#include "tests/support/console/console_dump.h"

#include "platform/console/function_key_line.h"
#include "platform/console/sjis.h"

#include <cstdio>

namespace pc98::testing {

namespace {

template <class CellAt> std::string cellsText(CellAt cellAt, int first, int last) {
    std::string out;
    for (int column = first; column <= last; ++column) {
        Cell cell = cellAt(column);
        if (isLeftHalf(cell.code)) {
            auto pair = sjisOfVramCode(cell.code);
            char32_t c = decodeSjisPair(pair[0], pair[1]);
            appendUtf8(out, c == 0 ? U'?' : c);
            // The next cell is skipped only if it is the matching right half: code 0x2104 needs
            // 0x2184 beside it. Otherwise it is decoded on its own in the next pass. Testing
            // `column < last` first keeps the lookup inside the range.
            if (column < last && cellAt(column + 1).code == (cell.code | 0x80)) {
                ++column;
            }
        } else if (isRightHalf(cell.code)) {
            out.push_back('?');
        } else {
            char32_t c = singleByteGlyph(static_cast<std::uint8_t>(cell.code));
            appendUtf8(out, c == 0 ? U'.' : c);
        }
    }
    return out;
}

} // namespace

std::string rowText(const Console& screen, int row, int first, int last) {
    return cellsText([&](int column) { return screen.cell(column, row); }, first, last);
}

std::string rowSjis(const Console& screen, int row, int first, int last) {
    std::string out;
    for (int column = first; column <= last; ++column) {
        Cell cell = screen.cell(column, row);
        if (isLeftHalf(cell.code)) {
            auto pair = sjisOfVramCode(cell.code);
            out.push_back(static_cast<char>(pair[0]));
            out.push_back(static_cast<char>(pair[1]));
        } else if (isRightHalf(cell.code)) {
            // Past the first column a right half adds nothing, because its left half has put out
            // both bytes. In the first column that left half lies outside the range.
            if (column == first) {
                out.push_back('?');
            }
        } else {
            out.push_back(static_cast<char>(cell.code));
        }
    }
    return out;
}

std::string rowAttributes(const Console& screen, int row, int first, int last) {
    std::string out;
    for (int column = first; column <= last; ++column) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", screen.cell(column, row).attribute);
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += hex;
    }
    return out;
}

std::string functionKeyLineText(const Console& screen) {
    auto line = functionKeyLine(screen);
    // Columns 1 to 80 map to indices 0 to 79.
    return cellsText([&](int column) { return line[static_cast<std::size_t>(column - 1)]; }, 1, 80);
}

std::string screenText(const Console& screen) {
    std::string out;
    // With 25 rows and the key line shown, rows 1 to 24 come from the screen and the key line
    // becomes the 25th.
    int last = screen.functionKeyLineShown() ? screen.rows() - 1 : screen.rows();
    for (int row = 1; row <= last; ++row) {
        out += rowText(screen, row);
        out.push_back('\n');
    }
    if (last < screen.rows()) {
        out += functionKeyLineText(screen);
        out.push_back('\n');
    }
    return out;
}

} // namespace pc98::testing
