/*
 * Draws song rows and whole pages of the file list on a console and reads the cells back as text
 * and attributes. FileRows draws one row from a catalogue entry and the buffer slot it points to;
 * refreshFileList synchronises the catalogue with a buffer, corrects the cursor and draws the page
 * through FileRows. Where it matters the page is first filled with a pattern, so a row left out or
 * touched by mistake shows. Drawing goes to the console that is the current service, which one
 * test uses to draw the expected rows on a second console.
 */
#include "platform/console/console.h"
#include "platform/console/sjis.h"
#include "platform/service.h"
#include "src/base/settings.h"
#include "src/modes/file_list.h"
#include "tests/modes/song_shelf.h"
#include "tests/support/console/console_dump.h"

#include <gtest/gtest.h>
#include <string>

namespace klc::test {
namespace {

using pc98::testing::rowAttributes;
using pc98::testing::rowText;

// Both ends are included: 30 columns and 20 rows.
constexpr int PageLeft = 50, PageTop = 4, PageRight = 79, PageBottom = 23;

// "%02X" of the attribute byte of `word`, `count` times, as rowAttributes gives them.
std::string attributeRun(std::uint16_t word, int count) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", pc98::attributeByte(word));
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += std::string(i == 0 ? "" : " ") + hex;
    }
    return out;
}

// Console 80 x 25 with the main window's drawing area selected, as the file mode has it.
class FileListTest : public ::testing::Test {
protected:
    FileListTest() {
        console.setWrapMode(pc98::WrapMode::SameRow);
        console.selectWindow(PageLeft, PageTop, PageRight, PageBottom);
    }
    ~FileListTest() override { settings.echoToStderr = 0; }

    // Rows count from 1 inside the page, so row 7 is console row 10.
    std::string pageRow(int row) const {
        return rowText(console, PageTop + row - 1, PageLeft, PageRight);
    }
    std::string pageAttributes(int row) const {
        return rowAttributes(console, PageTop + row - 1, PageLeft, PageRight);
    }
    // Fills the page with a pattern that no drawn or blanked row leaves.
    void scribble() {
        console.setAttribute(0x004);
        for (int row = 1; row <= 20; ++row) {
            console.locate(1, row);
            console.writeString("##############################");
        }
    }

    // The order of the two members matters: the console must exist before it is made the current
    // one, and it is destroyed after the service has let go of it.
    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> useConsole{console};
};

// 24 bytes of title: twelve double-byte digits and letters.
const std::string LongTitle = "１２３４５６７８９０ＡＢ";
// Only ALPHA and GAMMA have index lines, so BETA and LONGNAME fall back to their file names.
// GAMMA's title fills the 24 title columns exactly, leaving no padding to hide a row that is too
// long.
const std::string ShelfIndex =
    pc98::utf8ToSjis(indexLine("Summer", "Anna", "Ben", "Cara", "ALPHA.MDT") +
                     indexLine(LongTitle, "Anna", "Ben", "Cara", "GAMMA.MDC"));

struct RowCase {
    const char* name;
    std::uint16_t flags; // besides Indexed, which the index sets
    std::int16_t playNumber;
    std::uint16_t highlight;
    const char* text; // 30 columns
    // Marked comes before BufferOnly: a song with both flags is 14, one with BufferOnly alone is
    // 2, and the rest are 15.
    std::uint16_t colour;
};

// A row is one column of mark, three of number, a blank, 24 of title or bracketed name, and a
// blank, 30 together. Number 12 while playing therefore starts with an asterisk, a blank and 12,
// and 1000 turns into three # signs rather than pushing the title to the right.
const RowCase RowCases[] = {
    {"BETA", 0, 0, 0x000, "     【BETA     MDC】         ", 15},
    {"BETA", InBuffer, 3, 0x000, "   3 【BETA     MDC】         ", 15},
    {"BETA", InBuffer | Playing, 12, 0x000, "* 12 【BETA     MDC】         ", 15},
    {"BETA", Playing | InBuffer, 999, 0x200, "*999 【BETA     MDC】         ", 15},
    {"BETA", Marked, 0, 0x000, "     【BETA     MDC】         ", 14},
    {"BETA", Marked | InBuffer, 5, 0x200, "   5 【BETA     MDC】         ", 14},
    {"BETA", BufferOnly | InBuffer, 7, 0x000, "   7 【BETA     MDC】         ", 2},
    {"BETA", BufferOnly | Marked, 0, 0x000, "     【BETA     MDC】         ", 14},
    {"LONGNAME", 0, 0, 0x200, "     【LONGNAME MDT】         ", 15},
    {"ALPHA", 0, 0, 0x000, "     Summer                   ", 15},
    {"ALPHA", InBuffer | Playing, 1, 0x200, "*  1 Summer                   ", 15},
    {"GAMMA", InBuffer, 123, 0x000, " 123 １２３４５６７８９０ＡＢ ", 15},
    {"GAMMA", BufferOnly, 0, 0x200, "     １２３４５６７８９０ＡＢ ", 2},
    // A play number the three columns cannot hold keeps the row 30 columns wide.
    {"BETA", InBuffer, 1000, 0x000, " ### 【BETA     MDC】         ", 15},
};

TEST_F(FileListTest, RowsAreThirtyColumnsOfMarkNumberAndTitleOrName) {
    SongShelf shelf({"ALPHA.MDT", "BETA.MDC", "GAMMA.MDC", "LONGNAME.MDT"}, ShelfIndex);
    ASSERT_EQ(shelf.fileList(), "ALPHA BETA GAMMA LONGNAME");
    FileRows rows(shelf.catalogue);
    BufferSlot slot;
    for (const RowCase& c : RowCases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        FileEntry& entry = shelf.find(c.name);
        // The entry is used again by later cases, so its flags are replaced and not added to.
        // Indexed is kept because it came from the index, and the index decides whether the title
        // is shown.
        entry.flags = static_cast<std::uint16_t>((entry.flags & Indexed) | c.flags);
        slot.playNumber = c.playNumber;
        // The play number is reached through the slot, so an entry outside the buffer gets no slot
        // and its number columns stay blank.
        entry.slot = (c.flags & InBuffer) != 0 ? &slot : nullptr;
        int item = 0;
        // drawRow takes a position in the file list, not an entry, so the position is looked up.
        // The loop ends because the list was checked to hold the four songs.
        while (shelf.catalogue.fileListEntry(item) != &entry) {
            ++item;
        }
        scribble();
        console.setAttribute(0x100); // blinking: the row keeps no effect bit of this
        rows.drawRow(7, item, c.highlight);
        EXPECT_EQ(pageRow(7), c.text);
        EXPECT_EQ(pageAttributes(7),
                  attributeRun(static_cast<std::uint16_t>(c.colour + c.highlight), 30));
        // The rows above and below must still hold the pattern, which shows that a row of exactly
        // 30 columns does not run on into its neighbour.
        EXPECT_EQ(pageRow(6), "##############################");
        EXPECT_EQ(pageRow(8), "##############################");
        // White afterwards, the highlight's reverse kept.
        EXPECT_EQ(console.state().attribute, 0x00F | c.highlight);
    }
}

TEST_F(FileListTest, EchoWritesEachHighlightedRowToStandardErrorFirst) {
    SongShelf shelf({"ALPHA.MDT", "BETA.MDC"}, ShelfIndex);
    FileRows rows(shelf.catalogue);
    BufferSlot slot;
    slot.playNumber = 2;
    shelf.find("BETA").flags = InBuffer | Playing;
    shelf.find("BETA").slot = &slot;
    settings.echoToStderr = 1;
    ::testing::internal::CaptureStderr();
    rows.drawRow(1, 0, 0x200);
    rows.drawRow(2, 1, 0x000); // plain rows are not echoed
    rows.drawRow(2, 1, 0x200);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    // Standard error receives the Shift JIS bytes as they are, 0x81 0x79 for 【 and 0x81 0x7A for
    // 】, while rowText gives UTF-8. The two rows follow each other without a line break.
    EXPECT_EQ(echoed, "     Summer                   "
                      "*  2 \x81yBETA     MDC\x81z         ");
    // The screen shows them as without the echo.
    EXPECT_EQ(pageRow(1), "     Summer                   ");
    EXPECT_EQ(pageRow(2), "*  2 【BETA     MDC】         ");
}

TEST_F(FileListTest, WithoutEchoNothingGoesToStandardError) {
    SongShelf shelf({"ALPHA.MDT"}, ShelfIndex);
    FileRows rows(shelf.catalogue);
    ::testing::internal::CaptureStderr();
    rows.drawRow(1, 0, 0x200);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

struct RefreshCase {
    const char* what;
    int songs;
    std::vector<std::string> before; // the buffer at a first refresh, if any
    std::vector<std::string> after;  // the buffer at the refresh tested
    ListCursor cursor;               // before the refresh tested
    ListCursor expected;
    // The cursor's index less the rows above it, counted round the list. {4, 12} gives 12 - 3 = 9,
    // and {20, 0} in a list of 30 gives 0 - 19, which is 11.
    int firstShown; // FileList position on row 1
    int rowsShown;
};

// With 30 songs, index 25 on row 1 would leave only five songs to show, so the page is moved until
// song 29 stands on row 20 and song 25 on row 16. With a list shorter than the page the row is
// simply the index plus one. The last case goes from 5 songs to 21, one more than the page holds.
const RefreshCase RefreshCases[] = {
    {"a short list blanks the rows below it", 5, {}, {"S01     MDT"}, {3, 2}, {3, 2}, 0, 5},
    {"a short list puts the row at the index", 5, {}, {}, {1, 4}, {5, 4}, 0, 5},
    // The file mode never keeps a cursor past the list; should one come, it goes to the
    // last entry rather than draw a row of no entry.
    {"a cursor past the list goes to the last entry", 5, {}, {}, {6, 5}, {5, 4}, 0, 5},
    {"a long list ends the page on its last entry", 30, {}, {}, {1, 25}, {16, 25}, 10, 20},
    {"a long list keeps a page that fits", 30, {}, {"S03     MDT"}, {4, 12}, {4, 12}, 9, 20},
    {"a long list keeps the ring after a wrap", 30, {}, {}, {20, 0}, {20, 0}, 11, 20},
    {"a list that grew past the page keeps the row",
     5,
     {},
     {"X01     MDT", "X02     MDT", "X03     MDT", "X04     MDT", "X05     MDT", "X06     MDT",
      "X07     MDT", "X08     MDT", "X09     MDT", "X10     MDT", "X11     MDT", "X12     MDT",
      "X13     MDT", "X14     MDT", "X15     MDT", "X16     MDT"},
     {2, 1},
     {2, 1},
     0,
     20},
};

// The expected rows are not written out but drawn one by one with FileRows, whose own output the
// row test checks. What is tested here is which entry lands on which row, and which row is
// highlighted.
TEST_F(FileListTest, RefreshSynchronisesAndDrawsTheWholePage) {
    for (const RefreshCase& c : RefreshCases) {
        SCOPED_TRACE(c.what);
        SongShelf shelf(numberedSongs(c.songs));
        FileRows rows(shelf.catalogue);
        ListView view;
        ListCursor cursor;
        if (!c.before.empty()) {
            shelf.buffer.songs = c.before;
            ASSERT_EQ(refreshFileList(view, rows, shelf.buffer, cursor), 1);
        }
        shelf.buffer.songs = c.after;
        shelf.buffer.playing = c.after.empty() ? 0 : 1;
        cursor = c.cursor;
        scribble();
        ASSERT_EQ(refreshFileList(view, rows, shelf.buffer, cursor), 1);
        EXPECT_EQ(cursor, c.expected);
        // Can be larger than c.songs, since songs that only the buffer holds are appended: 5 and
        // 16 give 21.
        const int count = shelf.catalogue.fileListCount();
        EXPECT_EQ(view.count(), count);
        EXPECT_EQ(view.pageHeight(), 20);
        EXPECT_EQ(view.drawer(), &rows);

        // Each shown row is the row drawFileRow makes of its entry, the cursor row alone
        // highlighted; rows below a short list are thirty blanks.
        pc98::Console expected{25};
        // From here to the end of the case drawing goes to `expected`, while pageRow and
        // pageAttributes still read the fixture's console with the refreshed page.
        pc98::ScopedService<pc98::Console> useExpected{expected};
        expected.setWrapMode(pc98::WrapMode::SameRow);
        expected.selectWindow(PageLeft, PageTop, PageRight, PageBottom);
        for (int r = 1; r <= 20; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            if (r > c.rowsShown) {
                EXPECT_EQ(pageRow(r), std::string(30, ' '));
                continue;
            }
            // The remainder carries the page past the end of the list: first shown 11 of 30
            // reaches song 29 on row 19 and song 0 on row 20.
            const int item = (c.firstShown + r - 1) % count;
            rows.drawRow(r, item, r == c.expected.row ? 0x200 : 0x000);
            EXPECT_EQ(pageRow(r), rowText(expected, PageTop + r - 1, PageLeft, PageRight));
            EXPECT_EQ(pageAttributes(r),
                      rowAttributes(expected, PageTop + r - 1, PageLeft, PageRight));
        }
    }
}

// Play numbers follow the buffer's order and rows the shelf's. S02 is first in the buffer and
// shows 1 on row 3, S00 is second and shows 2 on row 1. `playing` counts from 1 as well, so 2 puts
// the mark on S00. NEW is not on the shelf and comes after its four songs.
TEST_F(FileListTest, RefreshShowsPlayNumbersFromTheBuffer) {
    SongShelf shelf(numberedSongs(4));
    FileRows rows(shelf.catalogue);
    ListView view;
    ListCursor cursor{1, 0};
    shelf.buffer.songs = {"S02     MDT", "S00     MDT", "NEW     MDC"};
    shelf.buffer.playing = 2;
    ASSERT_EQ(refreshFileList(view, rows, shelf.buffer, cursor), 1);
    EXPECT_EQ(pageRow(1), "*  2 【S00      MDT】         ");
    EXPECT_EQ(pageRow(2), "     【S01      MDT】         ");
    EXPECT_EQ(pageRow(3), "   1 【S02      MDT】         ");
    EXPECT_EQ(pageRow(4), "     【S03      MDT】         ");
    EXPECT_EQ(pageRow(5), "   3 【NEW      MDC】         ");
    EXPECT_EQ(pageAttributes(5), attributeRun(2, 30)); // only in the buffer: green
    EXPECT_EQ(pageAttributes(1), attributeRun(0x20F, 30));
    EXPECT_EQ(pageRow(6), std::string(30, ' '));
}

// The view gets its count, height and drawer even though the refresh fails, but the cursor is left
// as it was and no row of the pattern is overwritten.
TEST_F(FileListTest, RefreshThatCannotSynchroniseDrawsNothing) {
    SongShelf shelf(numberedSongs(7));
    FileRows rows(shelf.catalogue);
    ListView view;
    ListCursor cursor{2, 1};
    scribble();
    pc98::farHeap().failRequest(1); // the buffer slots
    EXPECT_EQ(refreshFileList(view, rows, shelf.buffer, cursor), 0);
    EXPECT_EQ(cursor, (ListCursor{2, 1}));
    EXPECT_EQ(view.count(), 7);
    EXPECT_EQ(view.pageHeight(), 20);
    EXPECT_EQ(view.drawer(), &rows);
    for (int r = 1; r <= 20; ++r) {
        EXPECT_EQ(pageRow(r), "##############################");
    }
}

} // namespace
} // namespace klc::test
