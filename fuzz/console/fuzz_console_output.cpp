// Text from outside (titles and names from files) written through every console
// operation in arbitrary order: no request inside the screen is refused, and no half of
// a double-byte character is ever left without its other half.
#include "platform/console/console.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// The two halves of a character differ in bit 0x80: a left half with low byte 0x21 needs 0xA1 in
// the next column. Both directions are tested, so a lone half is found whichever one was lost; a
// left half in the last column or a right half in the first cannot have a partner.
void checkHalves(const pc98::Console& screen) {
    for (int row = 1; row <= screen.rows(); ++row) {
        for (int column = 1; column <= screen.columns(); ++column) {
            std::uint16_t code = screen.cell(column, row).code;
            if (pc98::isLeftHalf(code) && (column == screen.columns() ||
                                           screen.cell(column + 1, row).code != (code | 0x80))) {
                std::abort();
            }
            if (pc98::isRightHalf(code) &&
                (column == 1 || screen.cell(column - 1, row).code != (code & ~0x80))) {
                std::abort();
            }
        }
    }
}

} // namespace

// The input is a small program: one byte picks the operation, the bytes behind it are its
// arguments, until the data runs out. The screen is checked once, after the last operation.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc98::Console screen(25);
    std::vector<pc98::SavedCell> saved(80 * 25);
    std::size_t i = 0;
    // Past the end it gives 0, so an operation cut short still gets arguments in range.
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        std::uint8_t op = next();
        switch (op % 12) {
        case 0: {
            // Left 80 leaves % 1, so right is 80 as well; left 1 allows 1 to 80. The modulus is
            // never 0 and the corners are never reversed.
            int left = 1 + next() % 80, top = 1 + next() % 25;
            int right = left + next() % (81 - left), bottom = top + next() % (26 - top);
            screen.selectWindow(left, top, right, bottom);
            break;
        }
        case 1:
            // Columns 0 to 81 and rows 0 to 26 go one past each edge; even these must not count as
            // a fault.
            screen.locate(next() % 82, next() % 27);
            break;
        case 2:
            screen.setAttribute(static_cast<std::uint16_t>(next() << 8 | next()));
            break;
        case 3:
            screen.setWrapMode((next() & 1) ? pc98::WrapMode::SameRow : pc98::WrapMode::NextRow);
            break;
        case 4: {
            std::size_t length = next() % 64;
            // Cut to the bytes that are left; the text may end in the middle of a double-byte
            // character.
            std::size_t take = length < size - i ? length : size - i;
            screen.writeString(std::string_view(reinterpret_cast<const char*>(data + i), take));
            i += take;
            break;
        }
        case 5:
            screen.dosWriteByte(next());
            break;
        case 6:
            screen.clearToEndOfLine();
            break;
        case 7:
            (next() & 1) ? screen.insertLine() : screen.deleteLine();
            break;
        case 8:
            screen.clearWindow();
            break;
        case 9: {
            int left = 1 + next() % 80, top = 1 + next() % 25;
            int right = left + next() % (81 - left), bottom = top + next() % (26 - top);
            // The rectangle's sides may run through double-byte characters, and putting the cells
            // back must leave those whole.
            screen.saveCells(left, top, right, bottom, saved);
            screen.restoreCells(left, top, right, bottom, saved);
            break;
        }
        case 10:
            screen.putChar(next());
            break;
        default:
            screen.setColour(next());
            break;
        }
    }
    checkHalves(screen);
    if (screen.faultCount() != 0) {
        std::abort(); // every request above lies inside the screen
    }
    return 0;
}
