/*
 * Checks searchList, which asks for a text in a window and returns the list position of the next
 * song holding it, or -1. The keys are scripted, either queued before the call or typed from an
 * idle hook that looks at the open window first. Besides the position found, the tests hold the
 * call to leaving the screen, the list and the cursor as they were.
 */
#include "platform/console/sjis.h"
#include "platform/fepctrl/fepctrl.h"
#include "src/modes/condition.h"
#include "src/screen/window.h"
#include "tests/modes/song_shelf.h"
#include "tests/screen/keyboard_fixture.h"
#include "tests/support/console/console_dump.h"

#include <gtest/gtest.h>
#include <string>

namespace klc::test {
namespace {

using pc98::testing::rowAttributes;
using pc98::testing::rowText;

// FileList: ALPHA (title "Summer Rain"), BETA.MDC, GAMMA (title "Gamma"), RAIN.MDC.
const std::string SearchIndex = indexLine("Summer Rain", "A", "B", "C", "ALPHA.MDT") +
                                indexLine("Gamma", "A", "B", "C", "GAMMA.MDT");

// Unlike the shelf, which each test builds for itself, the window layer and input method are
// shared set-up. Tests that compare or read the screen fill it themselves.
class SearchTest : public KeyboardTest {
protected:
    SearchTest() { windows.initWindows(); }

    pc98::NoFep fep;
    pc98::ScopedService<pc98::Fep> useFep{fep};
    WindowLayer windows;
};

struct SearchCase {
    const char* what;
    const char* typed; // ends with return, or ESC
    // The cursor's position. The search begins one after it, wraps at the end of the list and
    // tries this position last.
    int start;
    int found;
};

// Positions are 0 ALPHA, 1 BETA, 2 GAMMA, 3 RAIN. Typing Rain from 0 passes 1, 2 and 3, where the
// name RAIN differs in case, and ends at 0 through the title Summer Rain. Typing A from 0 gives 1,
// as BETA comes before ALPHA is tried again. The ESC case types a text that would match, so -1
// shows it was dropped.
const SearchCase SearchCases[] = {
    {"a base name", "RAIN\r", 0, 3},
    {"a title", "Summer\r", 2, 0},
    {"the cursor's own song, found only in its title, comes last", "Rain\r", 0, 0},
    {"letter case matters", "rain\r", 1, -1},
    {"from the last position the search goes on at 0", "A\r", 3, 0},
    {"a one-byte text", "G\r", 0, 2},
    {"the next match after start, not the first of the list", "A\r", 0, 1},
    {"the extension is not searched", "MDC\r", 0, -1},
    {"an empty text", "\r", 0, -1},
    {"ESC", "ALPHA\x1b", 1, -1},
};

TEST_F(SearchTest, FindsTheNextSongWhoseBaseNameOrTitleHoldsTheText) {
    SongShelf shelf({"ALPHA.MDT", "BETA.MDC", "GAMMA.MDT", "RAIN.MDC"}, SearchIndex);
    // The expected positions in the table hold only for this order.
    ASSERT_EQ(shelf.fileList(), "ALPHA BETA GAMMA RAIN");
    fillScreen();
    for (const SearchCase& c : SearchCases) {
        SCOPED_TRACE(c.what);
        const auto before = screen();
        const std::string list = shelf.fileList();
        keyboard.type(c.typed);
        EXPECT_EQ(searchList(windows, shelf.catalogue, c.start), c.found);
        EXPECT_EQ(keyboard.pendingKeys(), 0u);
        EXPECT_TRUE(screen() == before);
        EXPECT_EQ(shelf.fileList(), list);
        EXPECT_EQ(console.cursorShape(), pc98::CursorShape::Hidden);
    }
    EXPECT_EQ(keyboard.exhaustedReads(), 0u);
}

// With a single song the start is also the last position tried, so it has to be included in the
// round.
TEST_F(SearchTest, OneEntryFindsItself) {
    SongShelf shelf({"SOLO.MDT"});
    keyboard.type("SOLO\r");
    EXPECT_EQ(searchList(windows, shelf.catalogue, 0), 0);
}

TEST_F(SearchTest, TheWindowTakesTheTextWithTheInputMethodOn) {
    SongShelf shelf({"ALPHA.MDT", "BETA.MDC"});
    fillScreen();
    std::string title, titleAttributes, field;
    int onWhileTyping = -1, offWhileTyping = -1;
    pc98::CursorShape shape = pc98::CursorShape::Hidden;
    keyboard.setIdleHook([&] {
        title = rowText(console, 5, 21, 51);
        titleAttributes = rowAttributes(console, 5, 21, 51);
        field = rowText(console, 6, 22, 50);
        onWhileTyping = fep.calls().on;
        offWhileTyping = fep.calls().off;
        shape = console.cursorShape();
        keyboard.type("BETA\r");
        keyboard.setIdleHook(nullptr);
    });
    EXPECT_EQ(searchList(windows, shelf.catalogue, 0), 1);
    EXPECT_EQ(title, "  文字列検索" + std::string(19, ' '));
    std::string attributes;
    // The window is 31 cells wide. The title colour covers cells 1 to 12: the ten cells of the
    // five wide characters and one blank on either side.
    for (int i = 0; i < 31; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X",
                      pc98::attributeByte(i >= 1 && i < 13 ? 0x20F : 0x201));
        attributes += std::string(i == 0 ? "" : " ") + hex;
    }
    EXPECT_EQ(titleAttributes, attributes);
    EXPECT_EQ(field, std::string(29, ' ')); // cleared
    EXPECT_EQ(onWhileTyping, 1);
    EXPECT_EQ(offWhileTyping, 0);
    EXPECT_EQ(shape, pc98::CursorShape::Solid);
    EXPECT_EQ(fep.calls().off, 1);
}

TEST_F(SearchTest, TheFieldHoldsNoMoreThanItsWindowShows) {
    // 29 columns: a 30th byte would be drawn over the first, and stay after a backspace.
    SongShelf shelf({"ALPHA.MDT"});
    fillScreen();
    const std::string typed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    std::vector<std::string> rows;
    // Each wait for a key is one step. The first records the empty row and types 30 characters,
    // the second records the full field and types a backspace, the third records the result and
    // types return. The row is therefore always read after the keys of the step before have been
    // handled.
    keyboard.setIdleHook([&] {
        if (!rows.empty()) {
            rows.push_back(rowText(console, 6, 21, 51));
        }
        switch (rows.size()) {
        case 0:
            rows.push_back(rowText(console, 6, 21, 51));
            keyboard.type(typed);
            break;
        case 2:
            keyboard.type("\b");
            break;
        default:
            keyboard.type("\r");
            keyboard.setIdleHook(nullptr);
        }
    });
    EXPECT_EQ(searchList(windows, shelf.catalogue, 0), -1);
    ASSERT_EQ(rows.size(), 3u);
    // The frame's own character is taken from the empty window, so the test does not depend on
    // which one it is.
    const std::string frame = rows[0].substr(0, 1);
    // The field keeps A to Z and 123. The 4 is dropped, so the backspace then removes the 3 and
    // leaves 28 characters and a blank.
    EXPECT_EQ(rows[1], frame + typed.substr(0, 29) + frame);
    EXPECT_EQ(rows[2], frame + typed.substr(0, 28) + " " + frame);
}

TEST_F(SearchTest, NoMemoryForTheWindowFindsNothingAndSaysNothing) {
    SongShelf shelf({"ALPHA.MDT"});
    fillScreen();
    const auto before = screen();
    keyboard.type("ALPHA\r");
    pc98::farHeap().failRequest(1);
    // The result is the same -1 as for a text that is not found, so a caller cannot tell the two
    // apart.
    EXPECT_EQ(searchList(windows, shelf.catalogue, 0), -1);
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(keyboard.pendingKeys(), 6u); // nothing was read
    EXPECT_EQ(fep.calls().on, 0);
}

// The search compares bytes: a text may match the second byte of a double-byte character
// ("\\" is the second byte of "ソ", 83h 5Ch).
TEST_F(SearchTest, ATextMayMatchTheSecondByteOfADoubleByteCharacter) {
    // The conversion matters: in UTF-8 the title has no byte 5Ch, in Shift-JIS its first character
    // ends with one. No file name holds a backslash, so position 1 can only come from BETA's
    // title.
    SongShelf shelf({"ALPHA.MDT", "BETA.MDC"},
                    pc98::utf8ToSjis(indexLine("ソナタ", "A", "B", "C", "BETA.MDC")));
    ASSERT_EQ(shelf.fileList(), "ALPHA BETA");
    keyboard.type("\\\r");
    EXPECT_EQ(searchList(windows, shelf.catalogue, 0), 1);
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
}

} // namespace
} // namespace klc::test
