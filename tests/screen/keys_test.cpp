#include "keyboard_fixture.h"
#include "src/screen/keys.h"

namespace klc::test {
namespace {

struct KeyCase {
    std::uint8_t scan;
    std::uint8_t character; // what the BIOS reports in AL
    KeyCode expected;
};

// The character codes in AL are what the BIOS reports with these keys; the folded keys
// ignore them.
constexpr KeyCase KeyCases[] = {
    {pc98::scan::RollUp, 0x00, KeyRollUp},
    {pc98::scan::RollDown, 0x00, KeyRollDown},
    {pc98::scan::Up, 0x0B, KeyUp},
    {pc98::scan::Left, 0x08, KeyLeft},
    {pc98::scan::Right, 0x0C, KeyRight},
    {pc98::scan::Down, 0x0A, KeyDown},
    {pc98::scan::HomeClr, 0x1A, KeyHome},
    {pc98::scan::ShiftHomeClr, 0x1E, KeyClr},
    {pc98::scan::Help, 0x00, KeyHelp},
    {pc98::scan::Stop, 0x00, KeyStop},
    {0x62, 0x00, 'A'}, // f.1
    {0x63, 0x00, 'X'},
    {0x64, 0x00, 'D'},
    {0x65, 0x00, 'C'},
    {0x66, 0x00, '<'},
    {0x67, 0x00, '>'},
    {0x68, 0x00, 'M'},
    {0x69, 0x00, '/'}, // f.8
    {0x6A, 0x00, 'S'},
    {0x6B, 0x00, 'Q'}, // f.10
    // Every other key: its character code.
    {pc98::scan::Return, 0x0D, KeyReturn},
    {pc98::scan::Esc, 0x1B, KeyEsc},
    {pc98::scan::Tab, 0x09, KeyTab},
    {pc98::scan::Space, 0x20, ' '},
    {pc98::scan::BackSpace, 0x08, 0x08},
    {pc98::scan::Ins, 0x00, 0x00},
    {pc98::scan::Del, 0x7F, 0x7F},
    {pc98::scan::Text, 'a', 'a'},
    {pc98::scan::Text, 0x82, 0x82},
    {pc98::scan::ShiftF1, 0x00, 0x00}, // SHIFT+f.1 is not a command key
    {0x6C, 0x35, 0x35},
    {0x61, 0x00, 0x00}, // COPY
};

TEST_F(KeyboardTest, ReadKeyMapsEveryScanCodeOfTheTable) {
    for (const KeyCase& c : KeyCases) {
        keyboard.press(c.scan, c.character);
        EXPECT_EQ(readKey(), c.expected) << "scan " << int(c.scan);
        EXPECT_EQ(keyCodeFor(c.scan, c.character), c.expected) << "scan " << int(c.scan);
    }
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
    EXPECT_EQ(keyboard.exhaustedReads(), 0u);
}

TEST_F(KeyboardTest, ReadKeyWithNoKeyWaitingIsIdleAtOnce) {
    EXPECT_EQ(readKey(), KeyIdle);
    EXPECT_EQ(readKey(), 253);
    EXPECT_EQ(keyboard.idleSenses(), 2u);
    EXPECT_EQ(keyboard.exhaustedReads(), 0u); // it never waited for a key
}

TEST_F(KeyboardTest, ReadKeyTakesKeysInOrder) {
    keyboard.press(pc98::scan::Help, 0);
    keyboard.press(pc98::scan::Text, 'z');
    EXPECT_EQ(readKey(), KeyHelp);
    EXPECT_EQ(readKey(), 'z');
    EXPECT_EQ(readKey(), KeyIdle);
}

// Double-byte characters whose trail byte alone would be a command: イ "C" (clear), ス
// "X" (exchange), ２ "Q" (quit), ソ 5Ch, ボ "{" and a kanji with "a" (表 95h 5Ch, 亜 88h 9Fh).
constexpr const char* DoubleByteKeys[] = {"\x83\x43", "\x83\x58", "\x82\x51",
                                          "\x83\x5C", "\x83\x7B", "\x88\x61"};

TEST_F(KeyboardTest, ADoubleByteCharacterIsOneKeyThatNamesNoCommand) {
    for (const char* character : DoubleByteKeys) {
        keyboard.type(character);
        EXPECT_EQ(readKey(), KeyDoubleByte) << int(static_cast<std::uint8_t>(character[1]));
        EXPECT_EQ(readKey(), KeyIdle); // nothing of it is left for a second key
    }
    EXPECT_EQ(keyboard.exhaustedReads(), 0u);
}

TEST_F(KeyboardTest, ADoubleByteCharacterThatEndsAWindowLeavesNoKeyBehind) {
    for (const char* character : DoubleByteKeys) {
        keyboard.type(character);
        keyboard.type("z");
        // The error and help windows wait for any key through DOS console input.
        EXPECT_EQ(pc98::keyboard().readConsoleByte(), static_cast<std::uint8_t>(character[0]));
        EXPECT_EQ(readKey(), 'z');
        keyboard.type("y");
        EXPECT_EQ(pc98::keyboard().readConsoleByte(), 'y'); // not the trail byte
    }
}

} // namespace
} // namespace klc::test
