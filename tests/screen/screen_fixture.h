// A headless 80 x 25 console installed as the current console for one test, with helpers
// to read back what the user would see.
#pragma once

#include "platform/console/console.h"
#include "platform/machine/far_heap.h"
#include "platform/service.h"

#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace klc::test {

class ScreenTest : public ::testing::Test {
protected:
    ~ScreenTest() override { pc98::farHeap().clearFailures(); }

    // Every cell of the screen, row by row.
    std::vector<pc98::Cell> screen() const {
        std::vector<pc98::Cell> cells;
        for (int row = 1; row <= console.rows(); ++row) {
            for (int column = 1; column <= console.columns(); ++column) {
                cells.push_back(console.cell(column, row));
            }
        }
        return cells;
    }

    // Writes Shift JIS text at an absolute position in attribute `word`, leaving the
    // whole screen selected.
    void writeAt(int column, int row, std::string_view sjis, std::uint16_t word = 0x007) {
        console.selectWindow(1, 1, 80, console.rows());
        console.setAttribute(word);
        console.locate(column, row);
        console.writeString(sjis);
    }

    // A screen full of varied characters and attributes, so that a restore that misses a
    // cell is seen.
    void fillScreen() {
        console.selectWindow(1, 1, 80, console.rows());
        for (int row = 1; row < console.rows(); ++row) {
            console.setAttribute(static_cast<std::uint16_t>(row % 8 | (row % 3) << 8));
            console.locate(1, row);
            for (int column = 1; column <= 80; ++column) {
                console.putChar(static_cast<std::uint8_t>('!' + (row * 7 + column) % 90));
            }
        }
    }

    // The text of `length` cells from an absolute position (single-byte cells only).
    std::string textAt(int column, int row, int length) const {
        std::string text;
        for (int i = 0; i < length; ++i) {
            text.push_back(static_cast<char>(console.cell(column + i, row).code));
        }
        return text;
    }

    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> useConsole{console};
};

} // namespace klc::test
