/*
 * Drives the text console through its public calls and compares the resulting cells, attributes,
 * cursor and window state. Output runs from writeString, putChar or dosWriteByte into a grid of
 * cells, placed by a cursor that counts from the window's corner, while cell and the row helpers
 * read by screen column and row, both from 1. Much of the checking concerns double-byte
 * characters, which fill two cells and must not be left as a lone half. Requests outside the
 * screen raise a fault count, which the fixture expects to be zero after each of its tests. The
 * last tests cover what is shown: the display, taller screens and the function key line.
 */
#include "platform/console/console.h"
#include "platform/console/function_key_line.h"
#include "platform/console/headless_display.h"
#include "tests/support/console/console_dump.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pc98 {
namespace {

using testing::rowAttributes;
using testing::rowSjis;
using testing::rowText;

constexpr std::uint8_t White = attributeByte(Console::StartAttribute); // E1h
// These are Shift-JIS bytes, written as escapes so that they stay the same whatever encoding the
// source is read in.
constexpr const char* A = "\x82\xa0";                                  // あ
constexpr const char* I = "\x82\xa2";                                  // い
constexpr const char* U = "\x82\xa4";                                  // う

// Every test ends with no refused request unless it checks one itself.
class ConsoleTest : public ::testing::Test {
protected:
    // This watches the fixture's own console only; a test that builds another has to check that
    // one's count itself.
    void TearDown() override { EXPECT_EQ(screen.faultCount(), 0u) << screen.lastFault(); }
    Console screen;
};

struct AttributeCase {
    std::uint16_t word;
    std::uint8_t byte;
};

// The low three bits of the word are blue, green and red and become 20h, 80h and 40h. The effects
// 100h, 200h, 400h and 800h become 02h, 04h, 08h and 10h, and 01h makes the cell visible. So 304h
// gives 40h + 02h + 04h + 01h = 47h.
TEST(AttributeByteTest, MapsColourAndEffectsOntoThePc98Bits) {
    static constexpr AttributeCase cases[] = {
        {0x000, 0x01}, // black, visible
        {0x001, 0x21}, // blue
        {0x002, 0x81}, // green
        {0x004, 0x41}, // red
        {0x007, 0xE1}, // white
        {0x00F, 0xE1}, // high intensity is ignored on the standard screen
        {0x00E, 0xC1}, // yellow
        {0x0F3, 0xA1}, // background bits are ignored
        {0x100, 0x03}, // blink
        {0x201, 0x25}, // reverse blue
        {0x203, 0xA5}, // reverse cyan
        {0x204, 0x45}, // reverse red
        {0x20F, 0xE5}, // reverse white
        {0x304, 0x47}, // blinking reverse red
        {0x40E, 0xC9}, // underlined yellow
        {0x800, 0x11}, // vertical line
    };
    for (const AttributeCase& c : cases) {
        EXPECT_EQ(attributeByte(c.word), c.byte) << std::hex << c.word;
    }
    // The way back yields the colour alone: C1h holds green and red, 2 + 4 = 6, and 25h loses its
    // reverse bit and leaves blue, 1.
    EXPECT_EQ(attributeColour(0xC1), 6);
    EXPECT_EQ(attributeColour(0x25), 1);
}

TEST_F(ConsoleTest, StartsBlankInWhiteWithTheWholeScreenAsWindow) {
    EXPECT_EQ(screen.rows(), 25);
    EXPECT_EQ(screen.cell(1, 1), (Cell{0x20, White}));
    EXPECT_EQ(screen.cell(80, 25), (Cell{0x20, White}));
    ConsoleState st = screen.state();
    EXPECT_EQ(st, (ConsoleState{1, 1, 80, 25, 0x007, 0x007, 0, 25, 80, 1, 1}));
}

// The new colour replaces the whole low digit, so 20Fh becomes 202h and the intensity bit goes
// too. As a cell attribute that is green 80h, reverse 04h and visible 01h, together 85h.
TEST_F(ConsoleTest, SetColourKeepsTheEffectBits) {
    screen.setAttribute(0x20F);
    screen.setColour(0x002);
    EXPECT_EQ(screen.state().attribute, 0x202);
    screen.writeString("x");
    EXPECT_EQ(screen.cell(1, 1), (Cell{'x', 0x85}));
}

// The carriage return goes to the window's left edge, screen column 11, so X replaces a. The
// cursor then stands in window column 2, and the line feed keeps it there for Y. It ends at window
// column 3, which is screen column 11 + 3 - 1 = 13.
TEST_F(ConsoleTest, ReturnAndLineFeedMoveTheCursorInsideTheWindow) {
    screen.selectWindow(11, 6, 20, 9);
    screen.setAttribute(0x00E);
    screen.writeString("abc\rX\nY");
    EXPECT_EQ(rowText(screen, 6, 11, 14), "Xbc ");
    EXPECT_EQ(rowText(screen, 7, 11, 14), " Y  "); // a line feed keeps the column
    EXPECT_EQ(rowAttributes(screen, 7, 11, 13), "E1 C1 E1");
    EXPECT_EQ(screen.state().cursorColumn, 3);
    EXPECT_EQ(screen.state().cursorRow, 2);
    EXPECT_EQ(screen.cursorScreenColumn(), 13);
    EXPECT_EQ(screen.cursorScreenRow(), 7);
}

struct LocateCase {
    int column, row;
    int expectColumn, expectRow;
};

// The window is 10 columns by 4 rows, so (10,4) is the last valid place and (11,1) and (1,5) are
// each one step too far. The cursor is first put where it is expected to end, so a refused move
// shows as no change, not as a move to the nearest edge.
TEST_F(ConsoleTest, LocateOutsideTheWindowIsIgnored) {
    static constexpr LocateCase cases[] = {
        {1, 1, 1, 1}, {10, 4, 10, 4}, {11, 1, 10, 4}, {1, 5, 1, 1}, {0, 2, 1, 1}, {3, 0, 3, 3},
    };
    screen.selectWindow(11, 6, 20, 9);
    for (const LocateCase& c : cases) {
        screen.locate(c.expectColumn, c.expectRow); // a known start
        screen.locate(c.column, c.row);
        EXPECT_EQ(screen.state().cursorColumn, c.expectColumn) << c.column << "," << c.row;
        EXPECT_EQ(screen.state().cursorRow, c.expectRow) << c.column << "," << c.row;
    }
}

// A cell keeps the two JIS bytes swapped, with 20h taken from the first: 24h 22h gives 04h in the
// low byte and 22h in the high one. The right half has the same code plus 80h, which tells the
// halves apart.
TEST_F(ConsoleTest, DoubleByteCharactersTakeTwoCellsAsJisHalves) {
    screen.writeString(std::string("a") + A + "b");
    Cell left = screen.cell(2, 1);
    Cell right = screen.cell(3, 1);
    EXPECT_EQ(left.code, 0x2204); // JIS 2422h
    EXPECT_EQ(right.code, 0x2284);
    EXPECT_EQ(screen.cell(4, 1).code, 'b');
    EXPECT_EQ(rowSjis(screen, 1, 1, 4), std::string("a") + A + "b");
    EXPECT_EQ(rowText(screen, 1, 1, 4), "aあb");
}

// After abcd one column is left and the character needs two, so column 5 stays blank and the pair
// starts the next row.
TEST_F(ConsoleTest, ADoubleByteCharacterIsNeverSplitAtTheRightEdge) {
    screen.selectWindow(1, 1, 5, 3);
    screen.writeString(std::string("abcd") + A);
    EXPECT_EQ(rowText(screen, 1, 1, 5), "abcd ");
    EXPECT_EQ(rowText(screen, 2, 1, 5), "あ   ");
    EXPECT_EQ(screen.state().cursorColumn, 3);

    screen.clearWindow();
    // In this mode the pair returns to column 1 of the same row and overwrites a and b; column 5
    // again stays blank.
    screen.setWrapMode(WrapMode::SameRow);
    screen.writeString(std::string("abcd") + I);
    EXPECT_EQ(rowText(screen, 1, 1, 5), "いcd ");
    EXPECT_EQ(rowText(screen, 2, 1, 5), "     ");
}

// Filling the last cell sends the cursor back to column 1 of that row at once. In the next-row
// mode the same text would scroll the window.
TEST_F(ConsoleTest, SameRowWrapNeverScrollsOnTheLastCell) {
    screen.selectWindow(3, 2, 6, 3);
    screen.setWrapMode(WrapMode::SameRow);
    screen.locate(1, 2);
    screen.writeString("wxyz");
    EXPECT_EQ(rowText(screen, 3, 3, 6), "wxyz");
    EXPECT_EQ(rowText(screen, 2, 3, 6), "    ");
    EXPECT_EQ(screen.state().cursorColumn, 1);
    EXPECT_EQ(screen.state().cursorRow, 2);
    // A double-byte character that ends on the last cell does the same.
    screen.locate(3, 2);
    screen.writeString(U);
    EXPECT_EQ(rowText(screen, 3, 3, 6), "wxう");
    EXPECT_EQ(screen.state().cursorColumn, 1);
    EXPECT_EQ(screen.state().cursorRow, 2);
}

// The eight characters fill both rows of the four-column window exactly. The scroll comes with the
// last cell, not with the next character, so efgh already stands on the upper row when the call
// returns.
TEST_F(ConsoleTest, NextRowWrapScrollsTheWindowOnlyPastTheLastRow) {
    screen.writeString("outside");
    screen.selectWindow(3, 2, 6, 3);
    screen.writeString("abcdefgh");
    EXPECT_EQ(rowText(screen, 2, 3, 6), "efgh"); // scrolled once
    EXPECT_EQ(rowText(screen, 3, 3, 6), "    ");
    EXPECT_EQ(rowText(screen, 1, 1, 7), "outside");
    EXPECT_EQ(rowText(screen, 2, 1, 2), "  ");
    EXPECT_EQ(rowText(screen, 2, 7, 8), "  ");
}

// The text is in 204h, shown as 45h, but the row scrolled in is E1h, so the current attribute
// doesn't colour blank rows. The third column of the cc row was never written and is E1h for that
// reason. The cursor stays on the last row and keeps its column.
TEST_F(ConsoleTest, LineFeedOnTheLastRowScrollsUpWithABlankRowInTheNormalAttribute) {
    screen.selectWindow(2, 2, 4, 4);
    screen.setAttribute(0x204);
    const char* rows[] = {"aa", "bb", "cc"};
    for (int row = 0; row < 3; ++row) {
        screen.locate(1, row + 1);
        screen.writeString(rows[row]);
    }
    screen.writeString("\n");
    EXPECT_EQ(rowText(screen, 2, 2, 4), "bb ");
    EXPECT_EQ(rowText(screen, 3, 2, 4), "cc ");
    EXPECT_EQ(rowText(screen, 4, 2, 4), "   ");
    EXPECT_EQ(rowAttributes(screen, 4, 2, 4), "E1 E1 E1");
    EXPECT_EQ(rowAttributes(screen, 3, 2, 4), "45 45 E1");
    EXPECT_EQ(screen.state().cursorRow, 3);
    EXPECT_EQ(screen.state().cursorColumn, 3);
}

// A double-byte character is one character in the expected text but covers two columns, so these
// strings can be shorter than six characters.
struct OverwriteCase {
    const char* name;
    int column; // where the second text starts on row 1
    std::string second;
    std::string expect; // columns 1 to 6 afterwards
};

// Writing over either half must turn the other into a space, or the screen would hold half a
// character. In the third case the new pair covers columns 2 and 3, the right half of the first
// character and the left half of the second, so columns 1 and 4 go blank and z stays in column 5.
TEST_F(ConsoleTest, OutputThatCutsADoubleByteCharacterBlanksItsOtherHalf) {
    const std::string first = std::string(A) + I + "z"; // あい z at columns 1 to 5
    const OverwriteCase cases[] = {
        {"single byte on a left half", 1, "x", "x いz "},
        {"single byte on a right half", 2, "x", " xいz "},
        {"double byte across two characters", 2, U, " う z "},
        {"double byte exactly over one", 3, U, "あうz "},
        {"double byte over a right half and a single", 4, U, "あ う "},
    };
    for (const OverwriteCase& c : cases) {
        screen.clearWindow();
        screen.writeString(first);
        screen.locate(c.column, 1);
        screen.writeString(c.second);
        EXPECT_EQ(rowText(screen, 1, 1, 6), c.expect) << c.name;
    }
}

// Both window edges cut a character: column 5 is the right half of one and column 10 the left half
// of another. The clear has to reach one cell outside on each side, to columns 4 and 11.
TEST_F(ConsoleTest, AClearThatCutsADoubleByteCharacterBlanksTheHalfOutside) {
    screen.locate(4, 1);
    screen.writeString(A); // columns 4 and 5
    screen.locate(10, 1);
    screen.writeString(I); // columns 10 and 11
    screen.selectWindow(5, 1, 10, 2);
    screen.clearWindow();
    EXPECT_EQ(rowText(screen, 1, 1, 12), "            ");

    screen.selectWindow(1, 1, 80, 25);
    screen.locate(4, 2);
    screen.writeString(std::string(U) + "ab");
    // Column 5 is again a right half, so clearing from the cursor onwards must also blank column 4
    // before it.
    screen.locate(5, 2);
    screen.clearToEndOfLine();
    EXPECT_EQ(rowText(screen, 2, 1, 8), "        ");
}

// Window column 2 is screen column 4, so columns 4 to 6 are cleared. The digits on both sides keep
// their 45h, and the cursor doesn't move.
TEST_F(ConsoleTest, ClearToEndOfLineStopsAtTheWindowEdgeAndUsesTheNormalAttribute) {
    screen.setAttribute(0x204);
    screen.writeString("0123456789");
    screen.selectWindow(3, 1, 6, 1);
    screen.locate(2, 1);
    screen.clearToEndOfLine();
    EXPECT_EQ(rowText(screen, 1, 1, 10), "012   6789");
    EXPECT_EQ(rowAttributes(screen, 1, 3, 7), "45 E1 E1 E1 45");
    EXPECT_EQ(screen.state().cursorColumn, 2);
}

// The window covers columns 2 to 5, so the letters in columns 1 and 6 must stay on their rows
// whatever moves between them.
TEST_F(ConsoleTest, InsertAndDeleteLineMoveOnlyTheWindowRowsBelowTheCursor) {
    const char* rows[] = {"A1234B", "C5678D", "E9abcF", "GdefgH"};
    for (int row = 0; row < 4; ++row) {
        screen.locate(1, row + 1);
        screen.writeString(rows[row]);
    }
    screen.selectWindow(2, 1, 5, 4);
    screen.locate(3, 2);
    // Rows 2 and 3 move down, and defg, on the window's last row, is pushed out and lost.
    screen.insertLine();
    EXPECT_EQ(rowText(screen, 1, 1, 6), "A1234B");
    EXPECT_EQ(rowText(screen, 2, 1, 6), "C    D");
    EXPECT_EQ(rowText(screen, 3, 1, 6), "E5678F");
    EXPECT_EQ(rowText(screen, 4, 1, 6), "G9abcH");
    EXPECT_EQ(screen.state().cursorColumn, 3);

    screen.locate(1, 1);
    // The rows below move up one, and the blank row made by the insertion becomes the first. A new
    // blank row comes in at the bottom; defg doesn't return.
    screen.deleteLine();
    EXPECT_EQ(rowText(screen, 1, 1, 6), "A    B");
    EXPECT_EQ(rowText(screen, 2, 1, 6), "C5678D");
    EXPECT_EQ(rowText(screen, 3, 1, 6), "E9abcF");
    EXPECT_EQ(rowText(screen, 4, 1, 6), "G    H");
}

// Whole cells are compared, code and attribute, so a lost effect bit or swapped halves would show
// where the text alone might look right. The rectangle's right edge, column 6, cuts no double-byte
// character in either row.
TEST_F(ConsoleTest, SaveAndRestoreCellsAreExactWithDoubleByteCharacters) {
    screen.setAttribute(0x20E);
    screen.writeString(std::string("x") + A + "y" + I);
    screen.locate(1, 2);
    screen.setAttribute(0x402);
    screen.writeString(std::string(U) + "12345");
    // One saved cell for each place, 6 columns by 2 rows; a smaller buffer would be refused.
    std::vector<SavedCell> saved(6 * 2);
    screen.saveCells(1, 1, 6, 2, saved);
    std::vector<Cell> before;
    for (int row = 1; row <= 2; ++row) {
        for (int column = 1; column <= 6; ++column) {
            before.push_back(screen.cell(column, row));
        }
    }
    screen.selectWindow(1, 1, 10, 2);
    screen.clearWindow();
    screen.restoreCells(1, 1, 6, 2, saved);
    std::size_t i = 0;
    for (int row = 1; row <= 2; ++row) {
        for (int column = 1; column <= 6; ++column) {
            EXPECT_EQ(screen.cell(column, row), before[i++]) << column << "," << row;
        }
    }
}

// The saved piece holds only the left half, in column 3, and its partner in column 4 has since
// been replaced by z. Put back as it was, it would stand alone, so the restore writes a space
// there and leaves z.
TEST_F(ConsoleTest, RestoringARectangleThatCutsACharacterLeavesNoHalfBehind) {
    screen.writeString(std::string("ab") + A); // あ at 3 and 4
    std::vector<SavedCell> saved(3);
    screen.saveCells(1, 1, 3, 1, saved); // ends on the left half
    screen.locate(4, 1);
    screen.writeString("z"); // the right half is gone
    screen.restoreCells(1, 1, 3, 1, saved);
    EXPECT_EQ(rowText(screen, 1, 1, 4), "ab z");
}

TEST_F(ConsoleTest, TheCursorEscapeSequencesChangeTheShapeAndWriteNothing) {
    screen.writeString("a\x1b[>5hb");
    EXPECT_EQ(screen.cursorShape(), CursorShape::Hidden);
    EXPECT_EQ(rowText(screen, 1, 1, 3), "ab ");
    // Split over single characters, as a byte-by-byte writer sends it.
    for (char c : std::string("\x1b[>5l")) {
        screen.putChar(static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(screen.cursorShape(), CursorShape::Solid);
    // Sequences this console does not act on are swallowed whole.
    screen.writeString("\x1b[2J\x1b=c");
    EXPECT_EQ(rowText(screen, 1, 1, 4), "abc ");
    EXPECT_EQ(screen.cursorShape(), CursorShape::Solid);
    // DOS output reads the same sequences (the program's printf reaches the screen so).
    for (char c : std::string("\x1b[>5h")) {
        screen.dosWriteByte(static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(screen.cursorShape(), CursorShape::Hidden);
    EXPECT_EQ(rowText(screen, 1, 1, 4), "abc ");
    screen.writeString("\x1b[>1h");
    EXPECT_FALSE(screen.functionKeyLineShown());
    screen.writeString("\x1b[>1l");
    EXPECT_TRUE(screen.functionKeyLineShown());
}

struct DirtyCase {
    const char* what;
    void (*change)(Console&);
    bool marks; // whether the dirty mark moves
};

// Each case gets a fresh console, so the defaults count as already set: a solid cursor, empty
// labels and the key line shown. The mark is tested only for having moved, not by how much. Cell
// output marks without comparing, as the last case shows: clearing a line that is already blank
// still counts.
TEST_F(ConsoleTest, TheDirtyMarkMovesOnlyWhenWhatIsShownChanges) {
    static constexpr FunctionKeyLabel Label{'L', 'A', 'B', 'E', 'L'};
    static constexpr DirtyCase cases[] = {
        {"the shape already set", [](Console& c) { c.setCursorShape(CursorShape::Solid); }, false},
        {"another shape", [](Console& c) { c.setCursorShape(CursorShape::Hidden); }, true},
        {"the label already set", [](Console& c) { c.setFunctionKeyLabel(1, {}); }, false},
        {"another label", [](Console& c) { c.setFunctionKeyLabel(1, Label); }, true},
        {"the key line as it is", [](Console& c) { c.showFunctionKeyLine(true); }, false},
        {"the key line hidden", [](Console& c) { c.showFunctionKeyLine(false); }, true},
        {"the cursor moved", [](Console& c) { c.locate(5, 5); }, false},
        {"an attribute chosen", [](Console& c) { c.setAttribute(0x204); }, false},
        {"the shape already set by escape", [](Console& c) { c.writeString("\x1b[>5l"); }, false},
        {"another shape by escape", [](Console& c) { c.writeString("\x1b[>5h"); }, true},
        {"a character written", [](Console& c) { c.writeString("x"); }, true},
        {"a line cleared", [](Console& c) { c.clearToEndOfLine(); }, true},
    };
    for (const DirtyCase& c : cases) {
        Console fresh;
        const std::uint64_t before = fresh.generation();
        c.change(fresh);
        EXPECT_EQ(fresh.generation() != before, c.marks) << c.what;
    }
}

TEST_F(ConsoleTest, PrintFormatsLikePrintf) {
    screen.print("%3d|%-4s|%s", 42, "ab", A);
    EXPECT_EQ(rowText(screen, 1, 1, 11), " 42|ab  |あ");
}

// The DOS attribute is given as the finished byte, 81h, while setAttribute takes a word, here
// 204h, which shows as 45h. Both kinds of output share the window and the cursor, so k goes to
// window column 2, screen column 6.
TEST_F(ConsoleTest, DosOutputWritesAtTheCursorInTheDosAttributeAndJoinsAPair) {
    screen.setAttribute(0x204);
    screen.selectWindow(5, 3, 20, 4);
    screen.locate(2, 1);
    screen.setDosAttribute(0x81);
    screen.dosWriteByte('k');
    screen.dosWriteByte(0x82);
    EXPECT_EQ(screen.cell(7, 3).code, 0x20); // the lead byte alone shows nothing
    screen.dosWriteByte(0xA0);
    EXPECT_EQ(rowText(screen, 3, 5, 9), " kあ ");
    EXPECT_EQ(rowAttributes(screen, 3, 6, 8), "81 81 81");
    // The library's own output is not disturbed by a pending DOS lead byte.
    screen.dosWriteByte(0x82);
    // Q takes column 9 while the lead byte waits. The trail byte then completes the pair at the
    // cursor's new place, columns 10 and 11, in the DOS attribute.
    screen.writeString("Q");
    screen.dosWriteByte(0xA2);
    EXPECT_EQ(rowText(screen, 3, 6, 11), "kあQい");
    EXPECT_EQ(rowAttributes(screen, 3, 9, 11), "45 81 81");
}

struct FaultCase {
    const char* name;
    void (*request)(Console&);
};

// A refused request must do nothing at all: it adds one to the count and leaves the window and all
// 25 rows as they were. The small window is set first so that a half-applied window request would
// show in its left or bottom edge.
TEST(ConsoleFaultTest, RequestsOutsideTheScreenAreRefusedAndCounted) {
    static const FaultCase cases[] = {
        {"window right of the screen", [](Console& c) { c.selectWindow(70, 1, 81, 5); }},
        {"window below the screen", [](Console& c) { c.selectWindow(1, 20, 10, 26); }},
        {"window turned round", [](Console& c) { c.selectWindow(10, 1, 9, 5); }},
        {"save into too few cells",
         [](Console& c) {
             // Three columns by two rows need six cells, one more than there are.
             std::vector<SavedCell> cells(5);
             c.saveCells(1, 1, 3, 2, cells);
         }},
        {"restore from too few cells",
         [](Console& c) {
             // The exclamation marks would show on the blank screen if the restore copied the five
             // cells before refusing.
             std::vector<SavedCell> cells(5, SavedCell{Cell{'!', 0x45}, 0});
             c.restoreCells(1, 1, 3, 2, cells);
         }},
        {"restore outside",
         [](Console& c) {
             // Column 80 exists and column 81 doesn't; the rectangle is refused whole, not trimmed
             // to the part that fits.
             std::vector<SavedCell> cells(4, SavedCell{Cell{'!', 0x45}, 0});
             c.restoreCells(80, 1, 81, 2, cells);
         }},
        {"cell outside", [](Console& c) { (void)c.cell(81, 1); }},
        {"label of key 11", [](Console& c) { c.setFunctionKeyLabel(11, FunctionKeyLabel{}); }},
    };
    for (const FaultCase& c : cases) {
        Console screen;
        screen.selectWindow(2, 2, 9, 9);
        c.request(screen);
        EXPECT_EQ(screen.faultCount(), 1u) << c.name;
        EXPECT_EQ(screen.state().windowLeft, 2) << c.name;
        EXPECT_EQ(screen.state().windowBottom, 9) << c.name;
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(rowText(screen, row), std::string(80, ' ')) << c.name << " row " << row;
        }
    }
}

// Writing alone reaches only the console's cells; the display gets them when the program waits.
// The check inside the callback proves the order, and the later check of waits proves that the
// callback ran at all.
TEST_F(ConsoleTest, WaitPresentsTheDisplayThenPassesTheTime) {
    HeadlessDisplay shown(screen);
    screen.setDisplay(&shown);
    std::vector<int> waits;
    screen.setWaitFunction([&](int ms) {
        EXPECT_EQ(shown.presents(), 1u); // the screen is current before the wait
        waits.push_back(ms);
    });
    screen.writeString("hello");
    EXPECT_EQ(shown.shown(1, 1).code, 0x20); // nothing shown before the program waits
    screen.wait(500);
    EXPECT_EQ(waits, std::vector<int>{500});
    EXPECT_EQ(screen.waitedMilliseconds(), 500);
    EXPECT_EQ(shown.shown(1, 1).code, 'h');
    EXPECT_TRUE(shown.cursorShown());
    // The display is a local that ends with this body, while the console lives on into TearDown,
    // so it must be detached here.
    screen.setDisplay(nullptr);
}

// The row count given to the constructor also sets the window. With 25 rows the move to row 31
// would be ignored and the text would land on row 1.
TEST(ConsoleRowsTest, AHighResolutionScreenHasMoreRows) {
    Console tall(31);
    EXPECT_EQ(tall.rows(), 31);
    EXPECT_EQ(tall.state().screenHeight, 31);
    EXPECT_EQ(tall.state().windowBottom, 31);
    tall.locate(1, 31);
    tall.writeString("end");
    EXPECT_EQ(rowText(tall, 31, 1, 3), "end");
    EXPECT_EQ(tall.faultCount(), 0u);
}

// Labels are five bytes wide, and the cell array counts from 0, so key 1 at column 5 starts at
// cells[4]. Half-width kana take one byte and one cell each.
TEST_F(ConsoleTest, TheFunctionKeyLineShowsFiveByteLabelsInReverse) {
    const FunctionKeyLabel add = {0x92, 0xC7, 0x89, 0xC1, 0x20};  // 追加
    const FunctionKeyLabel mode = {0xD3, 0x2D, 0xC4, 0xDE, 0x20}; // ﾓ-ﾄﾞ
    const FunctionKeyLabel cut = {'a', 'b', 'c', 'd', 0x92};      // a lead byte cut short
    screen.setFunctionKeyLabel(1, add);
    screen.setFunctionKeyLabel(7, mode);
    screen.setFunctionKeyLabel(10, cut);
    std::string line = testing::functionKeyLineText(screen);
    EXPECT_EQ(line.substr(0, 4), "    ");
    // Seven bytes are taken because each of the two characters is three bytes in UTF-8 and the
    // space is one.
    EXPECT_EQ(line.substr(4, 7), "追加 "); // columns 5 to 9, UTF-8 bytes
    auto cells = functionKeyLine(screen);
    EXPECT_EQ(cells[4].attribute, FunctionKeyLabelAttribute);
    EXPECT_EQ(cells[3].attribute, FunctionKeyLineAttribute);
    EXPECT_EQ(cells[48].code, 0xD3); // F7 at column 49
    EXPECT_EQ(cells[51].code, 0xDE);
    EXPECT_EQ(cells[69].code, 'a'); // F10 at column 70
    // The fifth byte of the label is a lead byte with no partner, so its cell is shown as a space.
    EXPECT_EQ(cells[73].code, 0x20);
    // While the key line is shown it covers row 25; once hidden, the console's own cell appears
    // there again.
    EXPECT_EQ(shownCell(screen, 5, 25), cells[4]);
    screen.showFunctionKeyLine(false);
    EXPECT_EQ(shownCell(screen, 5, 25), screen.cell(5, 25));
}

} // namespace
} // namespace pc98
