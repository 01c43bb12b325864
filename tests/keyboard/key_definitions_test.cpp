/*
 * Checks the table that holds what each special key types. Keys go by number: 0x01 to 0x14 have 16
 * bytes each, 0x15 to 0x1F have 6, and number 0 stands for the whole table. The tests write and
 * read raw slices, then see how typedBytes and label interpret them and how keyNumberOfScan leads
 * from a scan code to a key number.
 */
#include "platform/keyboard/key_definitions.h"
#include "platform/keyboard/keyboard.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pc98 {
namespace {

std::string asText(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct SizeCase {
    std::uint16_t keyNumber;
    std::size_t size;
};

TEST(KeyDefinitionsTest, KeyNumbersMoveTheirOwnSizes) {
    // The whole is the sum of its parts: 20 keys of 16 bytes and 11 of 6 make 320 + 66 = 386.
    // Number 0x20, just past the last key, has size 0.
    static constexpr SizeCase cases[] = {
        {0x00, 386}, {0x01, 16}, {0x0A, 16}, {0x0B, 16},  {0x14, 16},
        {0x15, 6},   {0x1F, 6},  {0x20, 0},  {0xFFFF, 0},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(KeyDefinitions::definitionSize(c.keyNumber), c.size) << c.keyNumber;
    }
}

TEST(KeyDefinitionsTest, EachKeyIsItsSliceOfTheWholeTable) {
    KeyDefinitions table;
    // Mark every byte with its offset so that each key's slice is visible.
    std::array<std::uint8_t, KeyDefinitionTableSize> marked{};
    // Because 7 is odd, the marks repeat only after 256 bytes, so a slice shifted by a few bytes
    // cannot match.
    for (std::size_t i = 0; i < marked.size(); ++i) {
        marked[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    ASSERT_TRUE(table.write(keynum::All, marked));
    struct SliceCase {
        std::uint16_t keyNumber;
        std::size_t offset;
    };
    // An offset is the total size of the keys before it: 0x0A starts at 9 * 16 = 144, and Del,
    // number 0x18, at 320 + 3 * 6 = 338. The last key starts at 380 and ends with the table at
    // 386.
    static constexpr SliceCase cases[] = {
        {keynum::F1, 0},      {0x02, 16},
        {0x0A, 144},          {keynum::ShiftF1, 160},
        {0x14, 304},          {keynum::RollUp, 320},
        {keynum::Del, 338},   {keynum::Left, 350},
        {keynum::Right, 356}, {keynum::ShiftHomeClr, 380},
    };
    for (const SliceCase& c : cases) {
        std::vector<std::uint8_t> out(KeyDefinitions::definitionSize(c.keyNumber));
        ASSERT_TRUE(table.read(c.keyNumber, out));
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i], marked[c.offset + i]) << c.keyNumber << " byte " << i;
        }
    }
}

TEST(KeyDefinitionsTest, ShortBuffersAndUnknownKeysMoveNothing) {
    KeyDefinitions table;
    auto before = table.bytes();
    // One byte less than F1 needs; the 0x55 fill shows whether a refused read wrote to the buffer.
    std::array<std::uint8_t, 15> shortBuffer{};
    shortBuffer.fill(0x55);
    EXPECT_FALSE(table.write(keynum::F1, shortBuffer));
    EXPECT_FALSE(table.read(keynum::F1, shortBuffer));
    EXPECT_EQ(shortBuffer[0], 0x55);
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_FALSE(table.write(0x20, buffer));
    EXPECT_EQ(table.bytes(), before);
}

TEST(KeyDefinitionsTest, StartsWithDosLikeDefinitions) {
    KeyDefinitions table;
    EXPECT_EQ(asText(table.typedBytes(keynum::F1)), "\x1bS");
    EXPECT_EQ(asText(table.typedBytes(0x0A)), "\x1bZ");
    EXPECT_EQ(asText(table.typedBytes(keynum::Left)), "\x08");
    EXPECT_EQ(asText(table.typedBytes(keynum::Right)), "\x0c");
    EXPECT_EQ(asText(table.typedBytes(keynum::Del)), "\x7f");
    EXPECT_EQ(asText(table.typedBytes(keynum::Ins)), "\x1bP");
    EXPECT_EQ(asText(table.typedBytes(keynum::RollUp)), "");
    FunctionKeyLabel f1 = table.label(1);
    EXPECT_EQ(std::string(f1.begin(), f1.end()), "C1   ");
}

struct LabelCase {
    const char* name;
    std::array<std::uint8_t, 16> definition;
    const char* label;
    const char* typed;
};

// A leading 0xFE makes the next five bytes the label and the rest the typed text. Otherwise the
// label is the typed text, cut or padded with spaces to five. Typed text ends at a zero byte or
// with the definition: after 1 + 5 bytes, ten are left for abcdefghij.
TEST(KeyDefinitionsTest, LabelsComeFromTheFeFormOrFromTheTypedText) {
    static const LabelCase cases[] = {
        {"label form, types nothing",
         {0xFE, 0x92, 0xC7, 0x89, 0xC1, 0x20, 0x00},
         "\x92\xc7\x89\xc1 ",
         ""},
        {"label form with text", {0xFE, 'a', 'b', 'c', 'd', 'e', 'x', 'y', 0}, "abcde", "xy"},
        {"plain text", {'d', 'i', 'r', '\r', 0}, "dir  ", "dir\r"},
        {"long plain text", {'c', 'h', 'k', 'd', 's', 'k', 0}, "chkds", "chkdsk"},
        {"sixteen bytes without an end",
         {0xFE, '1', '2', '3', '4', '5', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'},
         "12345",
         "abcdefghij"},
    };
    for (const LabelCase& c : cases) {
        KeyDefinitions table;
        ASSERT_TRUE(table.write(3, c.definition));
        FunctionKeyLabel label = table.label(3);
        EXPECT_EQ(std::string(label.begin(), label.end()), c.label) << c.name;
        EXPECT_EQ(asText(table.typedBytes(3)), c.typed) << c.name;
    }
}

struct ScanCase {
    std::uint8_t scan;
    int keyNumber; // -1: types its character code
};

TEST(KeyDefinitionsTest, SpecialKeysTypeTheirDefinitions) {
    // 0x61 and 0x6C lie just outside F1 to F10, whose last code is 0x6B, so they catch a range one
    // too wide at either end.
    static constexpr ScanCase cases[] = {
        {scan::F1, 0x01},
        {0x6B, 0x0A},
        {scan::ShiftF1, 0x0B},
        {0x8B, 0x14},
        {scan::RollUp, 0x15},
        {scan::RollDown, 0x16},
        {scan::Ins, 0x17},
        {scan::Del, 0x18},
        {scan::Up, 0x19},
        {scan::Left, 0x1A},
        {scan::Right, 0x1B},
        {scan::Down, 0x1C},
        {scan::HomeClr, 0x1D},
        {scan::Help, 0x1E},
        {scan::ShiftHomeClr, 0x1F},
        {scan::Esc, -1},
        {scan::Return, -1},
        {scan::Stop, -1},
        {0x6C, -1},
        {0x61, -1},
    };
    for (const ScanCase& c : cases) {
        auto keyNumber = KeyDefinitions::keyNumberOfScan(c.scan);
        if (c.keyNumber < 0) {
            // Without the cast to int the scan code would print as a character, not as a hex
            // number.
            EXPECT_FALSE(keyNumber.has_value()) << std::hex << int(c.scan);
        } else {
            ASSERT_TRUE(keyNumber.has_value()) << std::hex << int(c.scan);
            EXPECT_EQ(*keyNumber, c.keyNumber) << std::hex << int(c.scan);
        }
    }
}

} // namespace
} // namespace pc98
