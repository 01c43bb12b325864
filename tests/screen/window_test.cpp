/*
 * Checks the window layer on a headless console: opening, titling, clearing and closing windows,
 * and refusing those that can't be opened. openWindow() saves the cells under the window and the
 * console state in one heap block, draws the frame, clears the interior and selects it for output;
 * closeWindow() puts it all back and frees the block. Windows form a stack through their
 * `previous` links, down to a root record made by initWindows(), which has to be called first. The
 * tests compare the whole screen, the console state and the heap counters before and after.
 */
#include "screen_fixture.h"
#include "src/screen/window.h"
#include "tests/support/console/console_dump.h"

#include <cstring>

namespace klc::test {
namespace {

using pc98::attributeByte;

class WindowTest : public ScreenTest {
protected:
    // Gives each test an initialized layer. Tests about the time before or during initialization
    // use ScreenTest and make their own.
    WindowTest() { windows.initWindows(); }
    WindowLayer windows;
};

// The saved area is one column wider than the frame on each side, because a double-byte character
// may have one half under the frame and the other just outside it.
struct SaveCase {
    Rect outer;
    Rect save;
};
constexpr SaveCase SaveCases[] = {
    {{10, 5, 20, 8}, {9, 5, 21, 8}},    // both edges inside: one more column each side
    {{1, 5, 20, 8}, {1, 5, 21, 8}},     // at column 1: nothing to the left
    {{49, 3, 80, 24}, {48, 3, 80, 24}}, // at column 80: nothing to the right
    {{1, 1, 80, 25}, {1, 1, 80, 25}},   {{2, 2, 79, 4}, {1, 2, 80, 4}},
};

TEST_F(WindowTest, SaveRectangleIsWidenedExceptAtTheScreenEdges) {
    for (const SaveCase& c : SaveCases) {
        EXPECT_EQ(saveRectangle(c.outer), c.save) << c.outer.left << "," << c.outer.right;
    }
}

TEST_F(WindowTest, OneAllocationHoldsTheRecordAndEveryCellOfTheSaveRectangle) {
    for (const SaveCase& c : SaveCases) {
        const std::size_t blocks = pc98::farHeap().blocksInUse();
        const std::size_t bytes = pc98::farHeap().bytesInUse();
        Window* window = windows.openWindow(c.outer, AttrReverseCyan);
        ASSERT_NE(window, nullptr);
        // Both ends count: the first case saves columns 9 to 21 and rows 5 to 8, 13 * 4 = 52
        // cells.
        const std::size_t cells = static_cast<std::size_t>(c.save.right - c.save.left + 1) *
                                  (c.save.bottom - c.save.top + 1);
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks + 1);
        // Record and cells share one block, so a window either gets its memory completely or not
        // at all.
        EXPECT_EQ(pc98::farHeap().bytesInUse(),
                  bytes + sizeof(Window) + cells * sizeof(pc98::SavedCell));
        // The cells begin directly behind the record.
        EXPECT_EQ(reinterpret_cast<const char*>(window->cells),
                  reinterpret_cast<const char*>(window) + sizeof(Window));
        windows.closeWindow(window);
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
        EXPECT_EQ(pc98::farHeap().bytesInUse(), bytes);
    }
}

// "漢" (8A BF) placed so that the window's frame cuts it in half.
struct CutCase {
    // With the frame in columns 10 to 20, a character at 9 loses its right half, one at 20 its
    // left half, and one at 19 is covered whole by the last interior column and the frame.
    Rect outer;
    int column; // the left half of the character
    const char* what;
};
constexpr CutCase CutCases[] = {
    {{10, 5, 20, 8}, 9, "left edge"},
    {{10, 5, 20, 8}, 20, "right edge"},
    {{10, 5, 20, 8}, 19, "inside the right frame column"},
    {{1, 5, 80, 8}, 1, "whole width"},
};

TEST_F(WindowTest, DoubleByteCharacterCutByTheEdgeIsWholeAfterClosing) {
    for (const CutCase& c : CutCases) {
        fillScreen();
        // Row 6 is inside rows 5 to 8, so the side frame crosses the character.
        writeAt(c.column, 6, "\x8A\xBF", 0x204);
        const pc98::Cell left = console.cell(c.column, 6);
        const pc98::Cell right = console.cell(c.column + 1, 6);
        // Confirms that a real double-byte pair is on screen; otherwise the comparisons after
        // closing would prove nothing.
        ASSERT_TRUE(pc98::isLeftHalf(left.code)) << c.what;
        ASSERT_TRUE(pc98::isRightHalf(right.code)) << c.what;
        // Taken after the character is written, so that it is part of what closing must bring
        // back.
        const auto before = screen();

        Window* window = windows.openWindow(c.outer, AttrReverseBlue);
        ASSERT_NE(window, nullptr) << c.what;
        // The window took at least one half, so the character is no longer on screen.
        EXPECT_FALSE(console.cell(c.column, 6) == left && console.cell(c.column + 1, 6) == right)
            << c.what;
        windows.closeWindow(window);

        // One of these halves can lie outside the frame, where just the extra saved column can
        // restore it.
        EXPECT_EQ(console.cell(c.column, 6), left) << c.what;
        EXPECT_EQ(console.cell(c.column + 1, 6), right) << c.what;
        EXPECT_TRUE(screen() == before) << c.what;
    }
}

TEST_F(WindowTest, FrameIsABandOfBlanksAndTheInteriorIsClearedInTheNormalAttribute) {
    // The fill uses characters from 21h to 7Ah, never a blank, so any blank found later was drawn
    // by the window.
    fillScreen();
    // Read before opening, because this is the attribute the interior must be cleared in.
    const std::uint16_t normal = console.state().normalAttribute;
    Window* window = windows.openWindow({10, 5, 20, 9}, AttrReverseRed);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->outer, (Rect{10, 5, 20, 9}));
    EXPECT_EQ(window->inner, (Rect{11, 6, 19, 8}));
    for (int row = 5; row <= 9; ++row) {
        for (int column = 10; column <= 20; ++column) {
            // The frame is one cell thick: the first and last row and the first and last column.
            const bool frame = row == 5 || row == 9 || column == 10 || column == 20;
            const pc98::Cell expected{
                0x20, attributeByte(frame ? std::uint16_t{AttrReverseRed} : normal)};
            EXPECT_EQ(console.cell(column, row), expected) << column << "," << row;
        }
    }
    // Outside the window nothing changed.
    EXPECT_NE(console.cell(9, 7).code, 0x20);
    // Columns 9 and 21 are saved but must not be drawn on.
    EXPECT_NE(console.cell(21, 7).code, 0x20);

    const pc98::ConsoleState s = console.state();
    // The drawing area is the interior, and the cursor counts from its top left corner, so 1,1 is
    // screen cell 11,6.
    EXPECT_EQ(s.windowLeft, 11);
    EXPECT_EQ(s.windowTop, 6);
    EXPECT_EQ(s.windowRight, 19);
    EXPECT_EQ(s.windowBottom, 8);
    EXPECT_EQ(s.cursorColumn, 1);
    EXPECT_EQ(s.cursorRow, 1);
    // The frame's attribute is still selected after opening, so a caller has to set its own before
    // writing text.
    EXPECT_EQ(s.attribute, AttrReverseRed);
    EXPECT_EQ(windows.currentWindow(), window);
    windows.closeWindow(window);
}

TEST_F(WindowTest, NestedWindowsClosedInReverseOrderRestoreScreenAndConsoleState) {
    fillScreen();
    // The four cells in columns 30 to 33 of row 10 lie under both windows, so they pass through
    // two saves and two restores.
    writeAt(30, 10, "\x8A\xBF\x8E\x9A", 0x003); // double-byte text under both windows
    // An unusual drawing area, attribute and cursor make sure the restored state can't be mistaken
    // for a default.
    console.selectWindow(3, 3, 40, 20);
    console.setAttribute(0x105);
    console.locate(4, 6);
    const auto screen0 = screen();
    const pc98::ConsoleState state0 = console.state();
    Window* const root = windows.currentWindow();

    Window* outer = windows.openWindow({5, 4, 35, 12}, AttrReverseCyan);
    ASSERT_NE(outer, nullptr);
    WindowLayer::titleWindow(outer, " outer ", AttrReverseWhite, 0);
    console.setAttribute(AttrWhite);
    console.writeString("inside the outer window");
    // Moves the cursor away from where openWindow() puts it, so that state1 tells a restored
    // cursor from a fresh one.
    console.locate(3, 4);
    const auto screen1 = screen();
    const pc98::ConsoleState state1 = console.state();

    // The inner window reaches beyond the outer one to column 60 and row 18, so it saves cells
    // from both the outer window and the background.
    Window* inner = windows.openWindow({20, 8, 60, 18}, AttrReverseBlue);
    ASSERT_NE(inner, nullptr);
    // These links are what closeWindow() follows to make the window below current again.
    EXPECT_EQ(inner->previous, outer);
    EXPECT_EQ(outer->previous, root);
    console.setAttribute(AttrYellow);
    console.writeString("inside the inner window");
    // Makes sure the inner window did change the screen, so that the equality after closing means
    // something.
    EXPECT_FALSE(screen() == screen1);

    // The inner window goes first, since its saved cells hold a picture of the outer one.
    windows.closeWindow(inner);
    EXPECT_TRUE(screen() == screen1);
    EXPECT_EQ(console.state(), state1);
    EXPECT_EQ(windows.currentWindow(), outer);

    windows.closeWindow(outer);
    EXPECT_TRUE(screen() == screen0);
    EXPECT_EQ(console.state(), state0);
    EXPECT_EQ(windows.currentWindow(), root);
    EXPECT_EQ(console.faultCount(), 0u) << console.lastFault();
}

// A nonzero `atBottom` puts the title in the bottom frame. At the top the column is left + 1; at
// the bottom it is right minus the length, so "XYZ" starts at 30 - 3 = 27 and ends at 29.
struct TitleCase {
    Rect outer;
    const char* text;
    int atBottom;
    int column; // absolute column of the first byte
};
constexpr TitleCase TitleCases[] = {
    {{10, 5, 30, 9}, " Error Window ", 0, 11}, // frame column 2
    {{10, 5, 30, 9}, "AB", 0, 11},
    {{10, 5, 30, 9}, "XYZ", 1, 27},             // width 21: frame column 18, ends at 20
    {{10, 5, 30, 9}, " press any key ", 1, 15}, // frame column 21 - 15 = 6
    {{49, 3, 80, 24}, " [HELP]\x82\xC5\x83w\x83\x8B\x83v ", 1, 64}, // the main window's hint
};

TEST_F(WindowTest, TitlesStartAtColumnTwoOrEndOneCellBeforeTheBottomRightCorner) {
    for (const TitleCase& c : TitleCases) {
        SCOPED_TRACE(c.text);
        const Rect& r = c.outer;
        const int row = c.atBottom != 0 ? r.bottom : r.top;
        Window* window = windows.openWindow(r, AttrReverseCyan);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(WindowLayer::titleWindow(window, c.text, AttrBlinkReverseRed, c.atBottom), 1);
        // Bytes equal columns in Shift JIS. The last title has 16, which gives 80 - 16 = 64.
        const int length = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(pc98::testing::rowSjis(console, row, c.column, c.column + length - 1), c.text);
        for (int i = 0; i < length; ++i) {
            EXPECT_EQ(console.cell(c.column + i, row).attribute,
                      attributeByte(AttrBlinkReverseRed));
        }
        // The cells around the title and the corners keep the frame.
        const pc98::Cell frame{0x20, attributeByte(AttrReverseCyan)};
        // For a title at the top this cell is the left corner; for one at the bottom the cell
        // after the title is the right corner.
        EXPECT_EQ(console.cell(c.column - 1, row), frame);
        EXPECT_EQ(console.cell(c.column + length, row), frame);
        EXPECT_EQ(console.cell(r.left, row), frame);
        EXPECT_EQ(console.cell(r.right, row), frame);
        // The drawing area is selected again, the attribute left at the title's.
        const pc98::ConsoleState s = console.state();
        EXPECT_EQ(s.windowLeft, r.left + 1);
        EXPECT_EQ(s.windowBottom, r.bottom - 1);
        EXPECT_EQ(s.cursorColumn, 1);
        EXPECT_EQ(s.cursorRow, 1);
        // As after opening, the caller must choose an attribute before writing into the window.
        EXPECT_EQ(s.attribute, AttrBlinkReverseRed);
        windows.closeWindow(window);
    }
}

TEST_F(WindowTest, WritingTheLastCellOfTheDrawingAreaDoesNotScroll) {
    Window* window = windows.openWindow({10, 5, 20, 8}, AttrReverseGreen); // 9 x 2 inside
    ASSERT_NE(window, nullptr);
    console.setAttribute(AttrWhite);
    // Exactly fills the first row. The cursor then wraps to column 1 of the same row, so more text
    // would overwrite it instead of moving down.
    console.writeString("AAAAAAAAA");
    const pc98::ConsoleState afterFirst = console.state();
    EXPECT_EQ(afterFirst.cursorColumn, 1); // a row as wide as the window keeps its row
    EXPECT_EQ(afterFirst.cursorRow, 1);
    // Because of that wrap the second row has to be reached by an explicit locate.
    console.locate(1, 2);
    console.writeString("BBBBBBBBB");
    // A scroll would have pushed this row out of the window and moved the second one up.
    EXPECT_EQ(textAt(11, 6, 9), "AAAAAAAAA");
    EXPECT_EQ(textAt(11, 7, 9), "BBBBBBBBB");
    const pc98::ConsoleState s = console.state();
    EXPECT_EQ(s.cursorColumn, 1);
    EXPECT_EQ(s.cursorRow, 2);
    // The frame below is untouched.
    EXPECT_EQ(console.cell(11, 8), (pc98::Cell{0x20, attributeByte(AttrReverseGreen)}));
    windows.closeWindow(window);
}

TEST_F(WindowTest, ClearWindowBlanksTheSelectedDrawingAreaOnly) {
    Window* window = windows.openWindow({10, 5, 20, 8}, AttrReverseGreen);
    ASSERT_NE(window, nullptr);
    console.setAttribute(AttrWhite);
    console.writeString("text");
    // Takes no window argument: it works on whatever drawing area the console has selected, here
    // the one openWindow() left.
    WindowLayer::clearWindow();
    const pc98::Cell blank{0x20, attributeByte(console.state().normalAttribute)};
    for (int column = 11; column <= 19; ++column) {
        EXPECT_EQ(console.cell(column, 6), blank);
    }
    // The frame next to the cleared row keeps its attribute.
    EXPECT_EQ(console.cell(10, 6), (pc98::Cell{0x20, attributeByte(AttrReverseGreen)}));
    windows.closeWindow(window);
}

TEST_F(WindowTest, NoMemoryLeavesTheScreenAndTheStackUnchanged) {
    fillScreen();
    const auto before = screen();
    const pc98::ConsoleState state = console.state();
    Window* const current = windows.currentWindow();
    const std::size_t blocks = pc98::farHeap().blocksInUse();

    // First the next request fails whatever its size.
    pc98::farHeap().failRequest(1);
    EXPECT_EQ(windows.openWindow({10, 5, 20, 8}, AttrReverseRed), nullptr);
    // Then requests larger than the record alone fail. Since the cells are part of the same block,
    // opening must fail here too and can't leave a window without saved cells.
    pc98::farHeap().failAbove(sizeof(Window));
    EXPECT_EQ(windows.openWindow({10, 5, 20, 8}, AttrReverseRed), nullptr);
    pc98::farHeap().clearFailures();

    EXPECT_TRUE(screen() == before);
    // The console state is compared as well, because a failed open must not leave a new drawing
    // area or attribute selected.
    EXPECT_EQ(console.state(), state);
    EXPECT_EQ(windows.currentWindow(), current);
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
}

TEST_F(ScreenTest, OpenWindowBeforeInitWindowsIsRefused) {
    // A layer on which initWindows() is never called; it has no current window.
    WindowLayer windows;
    const auto before = screen();
    // An unchanged request count shows that the refusal comes before the heap is asked for
    // anything.
    const std::size_t requests = pc98::farHeap().requestCount();
    EXPECT_EQ(windows.currentWindow(), nullptr);
    EXPECT_EQ(windows.openWindow({10, 5, 20, 8}, AttrReverseRed), nullptr);
    EXPECT_EQ(pc98::farHeap().requestCount(), requests);
    EXPECT_TRUE(screen() == before);
}

TEST_F(ScreenTest, InitWindowsRecordsTheConsoleStateAndWrapsOnTheSameRow) {
    console.selectWindow(2, 3, 50, 20);
    console.setAttribute(0x204);
    console.locate(5, 6);
    // Read before initWindows(), so that it can be compared with what the root record saved.
    const pc98::ConsoleState state = console.state();
    WindowLayer windows;
    windows.initWindows();
    ASSERT_NE(windows.currentWindow(), nullptr);
    EXPECT_EQ(windows.currentWindow()->savedState, state);
    // The root record is the bottom of the stack and has nothing below it.
    EXPECT_EQ(windows.currentWindow()->previous, nullptr);
    EXPECT_EQ(console.wrapMode(), pc98::WrapMode::SameRow);
}

// Rectangles that leave the screen or have no drawing area.
constexpr Rect BadRects[] = {
    {0, 5, 20, 8},  {10, 0, 20, 8}, {10, 5, 81, 8}, {10, 5, 20, 26},
    {10, 5, 11, 8}, {10, 5, 20, 6}, {20, 5, 10, 8},
};

TEST_F(WindowTest, RectanglesOffTheScreenOrWithoutDrawingAreaAreRefused) {
    fillScreen();
    const auto before = screen();
    // The first four rectangles leave the screen by one cell on each side in turn. Then come one
    // with two columns and one with two rows, which are frame and nothing else, and last one whose
    // left edge is right of its right edge.
    for (const Rect& r : BadRects) {
        EXPECT_EQ(windows.openWindow(r, AttrReverseRed), nullptr) << r.left << "," << r.top;
    }
    EXPECT_TRUE(screen() == before);
    // The refused coordinates must not have caused a console fault either.
    EXPECT_EQ(console.faultCount(), 0u) << console.lastFault();
}

TEST_F(WindowTest, AFrameOnlyWindowIsTwoRowsOfFrameAndGoesWithoutATrace) {
    fillScreen();
    const auto before = screen();
    // One row is no frame; off the screen stays refused.
    EXPECT_EQ(windows.openFrame(Rect{10, 5, 20, 5}, AttrReverseRed), nullptr);
    // Column 81 is one past the right edge.
    EXPECT_EQ(windows.openFrame(Rect{10, 5, 81, 6}, AttrReverseRed), nullptr);
    // Two rows have no drawing area, so openWindow() turns such a rectangle down, while
    // openFrame() takes it.
    Window* frame = windows.openFrame(Rect{10, 5, 20, 6}, AttrReverseRed);
    ASSERT_NE(frame, nullptr);
    // The title starts one cell right of the corner, in column 11 of the top row.
    WindowLayer::titleWindow(frame, "T", AttrReverseWhite, 0);
    for (int row = 5; row <= 6; ++row) {
        for (int column = 10; column <= 20; ++column) {
            // Of the 22 cells, the one under the title has the title's attribute and the other 21
            // keep the frame's.
            EXPECT_EQ(
                console.cell(column, row).attribute,
                pc98::attributeByte(column == 11 && row == 5 ? AttrReverseWhite : AttrReverseRed))
                << column << "," << row;
        }
    }
    EXPECT_EQ(console.cell(11, 5).code, 'T');
    windows.closeWindow(frame);
    // A frame saves and restores the cells under it as a full window does.
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(console.faultCount(), 0u) << console.lastFault();
}

} // namespace
} // namespace klc::test
