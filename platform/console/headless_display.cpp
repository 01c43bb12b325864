/*
 * Copies the VRAM row by row at each present() and answers shown() from that copy, which is empty
 * until the first present().
 */
#include "platform/console/headless_display.h"

namespace pc98 {

void HeadlessDisplay::present() {
    ++presents_;
    shown_.clear();
    for (int row = 1; row <= screen_.rows(); ++row) {
        for (int column = 1; column <= screen_.columns(); ++column) {
            shown_.push_back(screen_.cell(column, row));
        }
    }
    cursorShown_ = screen_.cursorShape() == CursorShape::Solid;
}

Cell HeadlessDisplay::shown(int column, int row) const {
    std::size_t index = static_cast<std::size_t>((row - 1) * screen_.columns() + (column - 1));
    // The column needs its own test: column 81 of row 1 would give index 80, the first cell of row
    // 2.
    if (column < 1 || column > screen_.columns() || row < 1 || index >= shown_.size()) {
        return Cell{};
    }
    return shown_[index];
}

} // namespace pc98
