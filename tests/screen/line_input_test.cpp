/*
 * Runs the line editor against scripted keys and a headless console, and the substring search
 * against a table. A test queues its keys first and then calls editLine, which takes them and
 * returns, so no second thread is needed. Afterwards the text, the result, the keys left over and
 * the console's key definitions are compared. The definitions matter because the editor changes
 * them while it runs and must put them back on every way out. The keyboard and console come from
 * the fixture and are shared by all cases of one test.
 */
#include "keyboard_fixture.h"
#include "src/screen/line_input.h"

#include <cstring>
#include <string>

namespace klc::test {
namespace {

// In the scripts below the bytes 01h, 02h and 03h stand for the cursor-left,
// cursor-right and DEL keys themselves (they reach the editor through their console
// definitions); every other byte is typed as it is.
constexpr char LeftKey = '\x01';
constexpr char RightKey = '\x02';
constexpr char DelKey = '\x03';

// Queues the whole script before the editor runs. Since 01h to 03h stand for keys, a script cannot
// type those three control bytes themselves.
void play(pc98::ScriptedKeyboard& keyboard, std::string_view script) {
    for (char c : script) {
        switch (c) {
        case LeftKey:
            keyboard.press(pc98::scan::Left, 0x08);
            break;
        case RightKey:
            keyboard.press(pc98::scan::Right, 0x0C);
            break;
        case DelKey:
            keyboard.press(pc98::scan::Del, 0x7F);
            break;
        default:
            // A double-byte character is queued one byte at a time. The view points at the loop's
            // own copy of the byte, so it is good for this pass only.
            keyboard.type(std::string_view(&c, 1));
        }
    }
}

// Fillers around the common maximum of 28: after 26 bytes a double-byte character just fits, after
// 27 only a single byte does, after 28 nothing. They must stay above EditCases, which copies them
// during initialization in order of definition.
const std::string A26(26, 'a');
const std::string A27(27, 'a');
const std::string A28(28, 'a');
const std::string A127(127, 'a');

struct EditCase {
    const char* what;
    std::string initial;
    // Counted in bytes, not characters, so a double-byte character uses two.
    int maximum;
    // Some scripts are split into adjacent literals because a hex escape takes every hex digit
    // after it: \x41 followed directly by b would be read as one escape.
    std::string script;
    // 0 when RETURN ended the edit, 1 when ESC did. After ESC the expected text is the initial
    // one.
    int result;
    std::string text;
};

// "ア" is 83h 41h: a trail byte that would show as "A" if it slipped in on its own.
const EditCase EditCases[] = {
    {"return on an empty edit", "", 28, "\r", 0, ""},
    {"typed text", "", 28, "abc\r", 0, "abc"},
    {"initial text kept, cursor after it", "ab", 28, "c\r", 0, "abc"},
    {"ESC leaves the text unchanged", "abc", 28, "de\x1b", 1, "abc"},
    {"ESC after deleting everything", "abc", 28, "\x19\x1b", 1, "abc"},
    {"27 of 28: double-byte refused with its trail, single byte taken", "", 28,
     A27 + "\x83\x41"
           "b\r",
     0, A27 + "b"},
    {"26 of 28: double-byte fits", "", 28, A26 + "\x83\x41\r", 0, A26 + "\x83\x41"},
    {"28 of 28: single byte refused", A28, 28, "c\r", 0, A28},
    {"double-byte text from the input method", "", 28, "\x8A\xBF\x8E\x9A\r", 0, "\x8A\xBF\x8E\x9A"},
    {"CTRL+S steps over a double-byte character", "", 28,
     "a\x83\x41\x13"
     "b\r",
     0, "ab\x83\x41"},
    {"cursor-left key steps back one byte", "abc", 28, std::string(1, LeftKey) + "x\r", 0, "abxc"},
    {"CTRL+S at the start does nothing", "ab", 28, "\x13\x13\x13x\r", 0, "xab"},
    {"CTRL+D over a double-byte character", "\x83\x41z", 28, "\x13\x13\x04y\r", 0, "\x83\x41yz"},
    {"cursor-right key at the end does nothing", "ab", 28, std::string(1, RightKey) + "c\r", 0,
     "abc"},
    {"backspace deletes a double-byte character", "a\x83\x41", 28, "\b\r", 0, "a"},
    // ャ is 83h 83h: its second byte has a first byte's value.
    {"CTRL+S after ャ and a letter steps over the letter only", "\x83\x83z", 28, "\x13y\r", 0,
     "\x83\x83yz"},
    {"backspace after ャ and a letter deletes the letter only", "\x83\x83z", 28, "\b\r", 0,
     "\x83\x83"},
    {"backspace deletes one byte", "abc", 28, "\b\b\r", 0, "a"},
    {"backspace at the start does nothing", "abc", 28, "\x13\x13\x13\b\r", 0, "abc"},
    {"CTRL+G deletes the character at the cursor",
     "\x83\x41"
     "b",
     28, "\x13\x13\x07\r", 0, "b"},
    {"DEL key deletes the byte at the cursor", "abc", 28, std::string(1, LeftKey) + DelKey + "\r",
     0, "ab"},
    {"CTRL+G at the end does nothing", "abc", 28, "\x07\r", 0, "abc"},
    {"CTRL+K deletes to the end", "abcd", 28, "\x13\x13\x0b\r", 0, "ab"},
    {"CTRL+U deletes to the start", "abcd", 28, "\x13\x13\x15x\r", 0, "xcd"},
    {"CTRL+Y deletes everything", "abcd", 28, "\x13\x19z\r", 0, "z"},
    {"other control bytes are ignored", "", 28,
     "a\x05\x1f\x7f\x10\x0e"
     "b\r",
     0, "ab"},
    {"a trail byte is taken whatever it is", "", 28, "\x83\r\r", 0, "\x83\r"},
    {"a maximum above the buffer counts as 127", "", 500, A127 + "b\r", 0, A127},
};

class EditLineTest : public KeyboardTest {};

TEST_F(EditLineTest, EditingCases) {
    for (const EditCase& c : EditCases) {
        SCOPED_TRACE(c.what);
        const auto before = definitions();
        play(keyboard, c.script);
        // Zero-filled, so the initial text copied without a terminator still ends properly. The
        // size leaves room for the 127 bytes that a maximum of 500 comes down to.
        char text[200] = {};
        std::memcpy(text, c.initial.data(), c.initial.size());
        EXPECT_EQ(editLine(text, c.maximum, 1, 1), c.result);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(keyboard.pendingKeys(), 0u); // every byte read, the swallowed ones too
        EXPECT_EQ(keyboard.exhaustedReads(), 0u);
        EXPECT_TRUE(definitions() == before);
    }
}

TEST_F(EditLineTest, InitialTextLongerThanMaximumIsRefusedUntouched) {
    const auto before = definitions();
    keyboard.type("x\r");
    // Six bytes against a maximum of 5. The refusal must come before any key is read, so both
    // typed keys are still waiting afterwards.
    char text[16] = "abcdef";
    EXPECT_EQ(editLine(text, 5, 1, 1), EditLineTooLong);
    EXPECT_STREQ(text, "abcdef");
    EXPECT_EQ(keyboard.pendingKeys(), 2u); // no key was read
    EXPECT_TRUE(definitions() == before);
    EXPECT_EQ(editLine(text, -1, 1, 1), EditLineTooLong);
    char longText[200] = {};
    // 128 bytes are within the 500 asked for but one above the limit of 127, so the limit applies
    // to the initial text too.
    std::memset(longText, 'a', 128);
    EXPECT_EQ(editLine(longText, 500, 1, 1), EditLineTooLong);
}

TEST_F(EditLineTest, KeyDefinitionsAreRedefinedOnlyDuringTheCall) {
    const auto before = definitions();
    std::array<std::uint8_t, 6> left{}, right{}, del{};
    // No key is queued, so the hook runs while the editor waits, which is when the temporary
    // definitions can be seen. It types RETURN to let the call finish and removes itself so that
    // it runs once.
    keyboard.setIdleHook([&] {
        keyboard.readDefinition(pc98::keynum::Left, left);
        keyboard.readDefinition(pc98::keynum::Right, right);
        keyboard.readDefinition(pc98::keynum::Del, del);
        keyboard.type("\r");
        keyboard.setIdleHook(nullptr);
    });
    char text[8] = {};
    EXPECT_EQ(editLine(text, 5, 1, 1), EditLineAccepted);
    // The keys are made to send the control codes used in the editing cases: 13h is CTRL+S, 04h is
    // CTRL+D and 07h is CTRL+G. The zeros after each code fill up the six bytes.
    EXPECT_EQ(left, (std::array<std::uint8_t, 6>{0x13, 0, 0, 0, 0, 0}));
    EXPECT_EQ(right, (std::array<std::uint8_t, 6>{0x04, 0, 0, 0, 0, 0}));
    EXPECT_EQ(del, (std::array<std::uint8_t, 6>{0x07, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(definitions() == before);
}

TEST_F(EditLineTest, FieldShowsTheTextAndTheCursorStandsOneColumnPerByte) {
    // The window begins at screen column 11, so field column 3 is screen column 13. There "ab"
    // takes 13 and 14, the double-byte character 15 and 16, "c" 17 and the deleted "d" 18.
    console.selectWindow(11, 6, 40, 6);
    console.setAttribute(0x00F);
    keyboard.type("ab\x8A\xBF"
                  "cd");
    keyboard.type("\b\x13\x13"); // delete "d", then back over "c" and "漢"
    keyboard.type("\r");
    char text[32] = {};
    ASSERT_EQ(editLine(text, 28, 3, 1), EditLineAccepted);
    EXPECT_STREQ(text, "ab\x8A\xBF"
                       "c");
    EXPECT_EQ(textAt(13, 6, 2), "ab");
    EXPECT_TRUE(pc98::isLeftHalf(console.cell(15, 6).code));
    EXPECT_TRUE(pc98::isRightHalf(console.cell(16, 6).code));
    EXPECT_EQ(console.cell(17, 6).code, 'c');
    EXPECT_EQ(console.cell(18, 6).code, 0x20); // "d" was cleared
    const pc98::ConsoleState s = console.state();
    EXPECT_EQ(s.cursorColumn, 3 + 2); // before "漢": field column plus two bytes
    EXPECT_EQ(s.cursorRow, 1);
}

TEST_F(EditLineTest, ClearsStopAtTheRightEdgeOfTheConsoleWindow) {
    // A field in a prompt's drawing area; the frame column behind it stays.
    console.selectWindow(1, 1, 80, 25);
    console.setAttribute(0x201);
    console.locate(21, 6);
    console.writeString(" ");
    // Columns 11 to 20 are the window, and the cell marked just before, at 21, is the first one
    // outside it. Clearing the text with CTRL+Y must blank up to 20 and leave the attribute at 21
    // alone.
    console.selectWindow(11, 6, 20, 6);
    keyboard.type("abc\x19\r");
    char text[16] = {};
    ASSERT_EQ(editLine(text, 9, 1, 1), EditLineAccepted);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(textAt(11, 6, 10), "          ");
    EXPECT_EQ(console.cell(21, 6).attribute, pc98::attributeByte(0x201));
}

// The expected value is the byte offset of the match, or -1. An empty pattern counts as not found.
struct FindCase {
    const char* pattern;
    const char* text;
    int expected;
};
// Patterns that repeat themselves catch a skip that is too long. "abab" in "abacababx" fails at
// offset 0, where "abac" stands, and must still be found at 4.
constexpr FindCase FindCases[] = {
    {"cd", "abcd", 2}, // two-byte pattern at the end of a four-byte text
    {"ab", "abcd", 0},
    {"bc", "abcd", 1},
    {"abcd", "abcd", 0},
    {"abcde", "abcd", -1}, // text shorter than the pattern
    {"xy", "abcd", -1},    // absent
    {"a", "", -1},
    {"aab", "aaab", 1},
    {"abab", "abacababx", 4},
    {"ba", "ab", -1},
    {"\x41", "\x83\x41", 1}, // byte-wise: a match may begin on a trail byte
    {"\x8A\xBF", "xx\x8A\xBFyy", 2},
    {"d", "abcd", 3},
    {"dd", "abcdd", 3},
    {"", "abcd", -1},
};

TEST(FindString, SkipTableSearch) {
    for (const FindCase& c : FindCases) {
        EXPECT_EQ(findString(c.pattern, c.text), c.expected) << c.pattern << " in " << c.text;
    }
}

} // namespace
} // namespace klc::test
