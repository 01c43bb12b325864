/*
 * Checks a scrolling list by looking at the cells it leaves on a headless console. Each test gives
 * the view a list size, a page height and a row drawer that prints item numbers, then moves a
 * cursor the caller owns. The moves change that cursor in place and draw through the drawer, which
 * counts its calls. The expected page is worked out from the cursor alone, so a scrolled page and
 * a redrawn page are held to the same rule. Rows are marked beforehand to show whether the list
 * touched them.
 */
#include "platform/console/console.h"
#include "platform/service.h"
#include "src/screen/list_view.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

// The page stands where the file list stands: the main window's drawing area.
constexpr int PageLeft = 50, PageTop = 4, PageRight = 79, PageBottom = 23;
// Cells hold the attribute as a byte, while setAttribute takes a 16-bit value. The expected values
// are converted once here so they can be compared with cells directly.
constexpr std::uint8_t PlainByte = pc98::attributeByte(0x00F);
constexpr std::uint8_t HighlightByte = pc98::attributeByte(0x20F);

// Writes the item number as three digits, white, reversed when highlighted, and counts
// its calls.
class NumberRows final : public RowDrawer {
public:
    // The highlight is added to the plain attribute: 0 leaves 00Fh and 200h gives 20Fh, the two
    // values the tests look for. The row counts from 1 inside the selected window, not on the
    // screen.
    void drawRow(int row, int item, std::uint16_t highlight) override {
        ++calls;
        pc98::Console& console = pc98::console();
        console.locate(1, row);
        console.setAttribute(static_cast<std::uint16_t>(0x00F + highlight));
        console.print("%03d", item);
    }
    // Grows until a test sets it back to 0, so it has to be cleared after the first redraw if only
    // a move is to be counted.
    int calls = 0;
};

// Uses the same format as drawRow, so its result can be compared with the characters read from the
// screen.
std::string number(int item) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", item);
    return digits;
}

class ListViewTest : public ::testing::Test {
protected:
    ListViewTest() {
        console.setWrapMode(pc98::WrapMode::SameRow);
        console.selectWindow(PageLeft, PageTop, PageRight, PageBottom);
        // Marks every row so that a row the list never draws is seen as untouched.
        console.setAttribute(0x002);
        for (int row = 1; row <= PageBottom - PageTop + 1; ++row) {
            console.locate(1, row);
            console.writeString("---");
        }
    }

    // What page row `row` shows: its three-digit number, "---" or blanks.
    std::string shown(int row) const {
        // Cells are addressed by screen position, so window column 1 is PageLeft and page row 1 is
        // PageTop.
        std::string text;
        for (int i = 0; i < 3; ++i) {
            text.push_back(static_cast<char>(console.cell(PageLeft + i, PageTop + row - 1).code));
        }
        return text;
    }
    // Looks at the first cell of the row only and takes it for the whole row.
    bool highlighted(int row) const {
        return console.cell(PageLeft, PageTop + row - 1).attribute == HighlightByte;
    }

    // The page a cursor stands for: rows 1 to min(count, height) show the list in order
    // from item index - row + 1, as a ring, the cursor row alone highlighted; rows below
    // a short list untouched.
    void expectPage(int count, int height, ListCursor cursor) {
        // 23 - 4 + 1 gives 20 rows, the full window, even when the page itself is shorter.
        const int rows = PageBottom - PageTop + 1;
        for (int r = 1; r <= rows; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            if (r > height) {
                // Rows outside the page or past a short list must still carry their marks. A
                // caller that writes something else there cannot use this check.
                EXPECT_EQ(shown(r), "---"); // below the page
            } else if (r > count) {
                EXPECT_EQ(shown(r), "---");
            } else {
                // The remainder of a negative number is negative in C++, hence the added count and
                // second remainder. With 50 items and the cursor on row 20 at item 0, row 1 gives
                // -19, then 31, so items 31 to 49 stand above item 0.
                const int item = ((cursor.index - cursor.row + r) % count + count) % count;
                EXPECT_EQ(shown(r), number(item));
                EXPECT_EQ(highlighted(r), r == cursor.row);
                if (r != cursor.row) {
                    EXPECT_EQ(console.cell(PageLeft, PageTop + r - 1).attribute, PlainByte);
                }
            }
        }
    }

    // Must be declared before useConsole, which refers to it. Members are destroyed in reverse
    // order, so the console also outlives its use as the current one.
    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> useConsole{console};
    NumberRows rows;
    ListView view;
};

enum class Op { Up, Down, PageForward, PageBack, Top, End, Goto, Redraw };

struct MoveCase {
    const char* what;
    int count;
    // Row first, counted from 1, then the item index, counted from 0: {5, 4} is the fifth item on
    // row 5.
    ListCursor start;
    Op op;
    int item; // Goto only
    ListCursor expected;
    // Follows from the expected cursor as index - row + 1, taken round the ring: {6, 10} gives 5.
    int firstShown; // item on row 1 afterwards
    // Counts the move alone. A single step draws two rows even when the page scrolls. A page
    // redraw takes one call more than the rows it shows, so 21 for a full page and 6 for five
    // items. A refused goto draws nothing.
    int drawCalls;
};

// Page height 20 throughout. A start cursor is drawn with a page redraw first.
const MoveCase MoveCases[] = {
    {"5: up from the first wraps to the fifth on row 5", 5, {1, 0}, Op::Up, 0, {5, 4}, 0, 2},
    {"5: down from the fifth wraps to the first on row 1", 5, {5, 4}, Op::Down, 0, {1, 0}, 0, 2},
    {"5: down inside the list", 5, {3, 2}, Op::Down, 0, {4, 3}, 0, 2},
    {"5: up inside the list", 5, {3, 2}, Op::Up, 0, {2, 1}, 0, 2},
    {"5: page forward ends on the last", 5, {1, 0}, Op::PageForward, 0, {5, 4}, 0, 6},
    {"5: page back ends on the first", 5, {5, 4}, Op::PageBack, 0, {1, 0}, 0, 6},
    {"5: end", 5, {2, 1}, Op::End, 0, {5, 4}, 0, 6},
    {"5: top", 5, {4, 3}, Op::Top, 0, {1, 0}, 0, 6},
    {"5: goto 3", 5, {1, 0}, Op::Goto, 3, {4, 3}, 0, 6},
    {"5: goto 5 changes nothing", 5, {2, 1}, Op::Goto, 5, {2, 1}, 0, 0},
    {"25: goto 10 shows 5 to 24", 25, {1, 0}, Op::Goto, 10, {6, 10}, 5, 21},
    {"25: goto 3 puts it on row 1", 25, {1, 0}, Op::Goto, 3, {1, 3}, 3, 21},
    {"25: goto 24 ends the page on it", 25, {1, 0}, Op::Goto, 24, {20, 24}, 5, 21},
    {"25: goto -1 changes nothing", 25, {3, 2}, Op::Goto, -1, {3, 2}, 0, 0},
    {"25: end", 25, {3, 2}, Op::End, 0, {20, 24}, 5, 21},
    {"25: top", 25, {12, 17}, Op::Top, 0, {1, 0}, 0, 21},
    {"25: page forward from the top stops at the last",
     25,
     {1, 0},
     Op::PageForward,
     0,
     {20, 24},
     5,
     21},
    {"50: down from 19 on row 20 scrolls", 50, {20, 19}, Op::Down, 0, {20, 20}, 1, 2},
    {"50: down from 49 on row 20 shows 0 below 49", 50, {20, 49}, Op::Down, 0, {20, 0}, 31, 2},
    {"50: up from 0 on row 1 shows 49 above 0", 50, {1, 0}, Op::Up, 0, {1, 49}, 49, 2},
    {"50: up from 20 on row 1 scrolls", 50, {1, 20}, Op::Up, 0, {1, 19}, 19, 2},
    {"50: page forward from 45 shows 30 to 49", 50, {16, 45}, Op::PageForward, 0, {20, 49}, 30, 21},
    {"50: page forward from the top", 50, {1, 0}, Op::PageForward, 0, {1, 20}, 20, 21},
    {"50: page forward keeps the row", 50, {5, 14}, Op::PageForward, 0, {5, 34}, 30, 21},
    {"50: page back from 30 on row 6 goes to 10", 50, {6, 30}, Op::PageBack, 0, {6, 10}, 5, 21},
    {"50: page back from 25 on row 6 goes to the top", 50, {6, 25}, Op::PageBack, 0, {1, 0}, 0, 21},
    {"50: goto 45 shows 30 to 49", 50, {1, 0}, Op::Goto, 45, {16, 45}, 30, 21},
    {"50: goto 50 changes nothing", 50, {4, 8}, Op::Goto, 50, {4, 8}, 5, 0},
    {"50: end", 50, {1, 0}, Op::End, 0, {20, 49}, 30, 21},
    {"50: a redraw after a wrap keeps the ring", 50, {20, 0}, Op::Redraw, 0, {20, 0}, 31, 21},
    {"50: page forward from the ring", 50, {20, 0}, Op::PageForward, 0, {20, 20}, 1, 21},
    {"50: page back from the ring", 50, {1, 49}, Op::PageBack, 0, {1, 29}, 29, 21},
};

// The item matters for Goto only. The cursor is passed by reference because the view moves it in
// place.
void run(ListView& view, Op op, int item, ListCursor& cursor) {
    switch (op) {
    case Op::Up:
        view.listUp(cursor);
        break;
    case Op::Down:
        view.listDown(cursor);
        break;
    case Op::PageForward:
        view.listPageForward(cursor);
        break;
    case Op::PageBack:
        view.listPageBack(cursor);
        break;
    case Op::Top:
        view.listTop(cursor);
        break;
    case Op::End:
        view.listEnd(cursor);
        break;
    case Op::Goto:
        view.listGoto(item, cursor);
        break;
    case Op::Redraw:
        view.redrawPage(cursor);
        break;
    }
}

TEST_F(ListViewTest, MovesPutTheCursorAndThePageWhereTheyBelong) {
    // The rows are marked once, by the fixture, and not again between cases. The five-item cases
    // must therefore run before the longer lists, which overwrite the marks on rows 6 to 20.
    for (const MoveCase& c : MoveCases) {
        SCOPED_TRACE(c.what);
        view.setList(c.count, 20, &rows);
        ListCursor cursor = c.start;
        // Puts the starting page on the screen, since a single step redraws only two rows and
        // relies on the rest being there. The counter is cleared afterwards so that this redraw is
        // not counted.
        view.redrawPage(cursor);
        rows.calls = 0;
        run(view, c.op, c.item, cursor);
        EXPECT_EQ(cursor, c.expected);
        EXPECT_EQ(rows.calls, c.drawCalls);
        expectPage(c.count, 20, cursor);
        EXPECT_EQ(shown(1), number(c.firstShown));
        EXPECT_TRUE(highlighted(c.expected.row));
        // A short list leaves the page rows below it alone.
        for (int r = c.count + 1; r <= 20; ++r) {
            EXPECT_EQ(shown(r), "---");
        }
    }
}

// The size, height and drawer are only stored. Drawing waits for a redraw or a move, so a caller
// can set the list first and choose the cursor afterwards.
TEST_F(ListViewTest, SetListDrawsNothing) {
    view.setList(50, 20, &rows);
    EXPECT_EQ(rows.calls, 0);
    EXPECT_EQ(view.count(), 50);
    EXPECT_EQ(view.pageHeight(), 20);
    EXPECT_EQ(view.drawer(), &rows);
    for (int r = 1; r <= 20; ++r) {
        EXPECT_EQ(shown(r), "---");
    }
}

// Any run of steps and jumps leaves on the screen exactly what a page redraw of the final
// cursor would draw: the scrolled page and the redrawn page agree, ring included.
TEST_F(ListViewTest, StepsAndScrollsAgreeWithAPageRedraw) {
    struct Step {
        Op op;
        int item;
    };
    // Goto 7 is out of range for the lists of 1, 3 and 5 items and must leave their page as it
    // was. The steps up right after Top and down right after End cross the ends of the list.
    static const Step Script[] = {
        {Op::Down, 0}, {Op::Down, 0}, {Op::Up, 0},          {Op::Up, 0},
        {Op::Up, 0},   {Op::Up, 0},   {Op::PageForward, 0}, {Op::Down, 0},
        {Op::End, 0},  {Op::Down, 0}, {Op::Down, 0},        {Op::Up, 0},
        {Op::Up, 0},   {Op::Up, 0},   {Op::PageBack, 0},    {Op::Goto, 7},
        {Op::Up, 0},   {Op::Top, 0},  {Op::Up, 0},          {Op::Down, 0},
        {Op::Down, 0}, {Op::Goto, 0}, {Op::PageBack, 0},    {Op::PageForward, 0},
    };
    struct Shape {
        int count, height;
    };
    // Lists shorter than the page, exactly as long, one longer and much longer. The last three use
    // a page of 16 rows, so four rows of the window lie below it.
    static const Shape Shapes[] = {{1, 20},  {5, 20}, {20, 20}, {21, 20}, {25, 20},
                                   {50, 20}, {3, 16}, {16, 16}, {40, 16}};
    for (const Shape& shape : Shapes) {
        SCOPED_TRACE("count " + std::to_string(shape.count) + ", height " +
                     std::to_string(shape.height));
        // The shape before this one has written over the marks, so they are made again for each
        // shape.
        console.selectWindow(PageLeft, PageTop, PageRight, PageBottom);
        console.setAttribute(0x002);
        for (int row = 1; row <= 20; ++row) {
            console.locate(1, row);
            console.writeString("---");
        }
        view.setList(shape.count, shape.height, &rows);
        ListCursor cursor;
        view.redrawPage(cursor);
        for (std::size_t i = 0; i < std::size(Script); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            run(view, Script[i].op, Script[i].item, cursor);
            // The cursor must stay on a row that shows an item and within the list. These checks
            // stop the test before a bad cursor is used to work out the expected page.
            ASSERT_GE(cursor.row, 1);
            ASSERT_LE(cursor.row, std::min(shape.count, shape.height));
            ASSERT_GE(cursor.index, 0);
            ASSERT_LT(cursor.index, shape.count);
            expectPage(shape.count, shape.height, cursor);
        }
    }
}

// A page shorter than the window (the package detail list) scrolls inside its rows: the
// rows below it keep their place and text.
TEST_F(ListViewTest, ScrollingKeepsTheRowsBelowAShorterPage) {
    // The lower rows get their own text and attribute, so a scroll that moved or cleared them
    // would show in either.
    console.setAttribute(0x004);
    for (int row = 17; row <= 20; ++row) {
        console.locate(1, row);
        console.print("B%02d", row);
    }
    view.setList(30, 16, &rows);
    // The last row of a page showing items 0 to 15. One step down keeps the cursor on row 16 and
    // shifts the page by one item, so row 1 shows 1 and row 16 shows 16.
    ListCursor cursor{16, 15};
    view.redrawPage(cursor);
    view.listDown(cursor); // scrolls up
    EXPECT_EQ(cursor, (ListCursor{16, 16}));
    EXPECT_EQ(shown(1), "001");
    EXPECT_EQ(shown(16), "016");
    // From the first item the step up wraps to 29, the last of 30. It appears on row 1, and items
    // 0 to 14 move down to rows 2 to 16.
    cursor = ListCursor{1, 0};
    view.redrawPage(cursor);
    view.listUp(cursor); // scrolls down, wrapping
    EXPECT_EQ(cursor, (ListCursor{1, 29}));
    EXPECT_EQ(shown(1), "029");
    EXPECT_EQ(shown(2), "000");
    EXPECT_EQ(shown(16), "014");
    for (int row = 17; row <= 20; ++row) {
        char text[16];
        std::snprintf(text, sizeof text, "B%02d", row);
        EXPECT_EQ(shown(row), text);
        EXPECT_EQ(console.cell(PageLeft, PageTop + row - 1).attribute, pc98::attributeByte(0x004));
    }
}

} // namespace
} // namespace klc
