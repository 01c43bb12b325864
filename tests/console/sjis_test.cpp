/*
 * Checks the conversions between Shift-JIS bytes, the character codes of text VRAM and Unicode.
 * One test walks the whole range of byte pairs and turns each code back into its bytes, so an
 * error in either direction shows; the others compare chosen characters with fixed results. The
 * tests share no state.
 */
#include "platform/console/console.h"
#include "platform/console/sjis.h"

#include <gtest/gtest.h>
#include <string>

namespace pc98 {
namespace {

TEST(VramCodeTest, EveryShiftJisPairGoesToADistinctLeftHalfAndBack) {
    std::vector<bool> seen(0x10000, false);
    int pairs = 0;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!isLeadByte(static_cast<std::uint8_t>(lead))) {
            continue;
        }
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (!isTrailByte(static_cast<std::uint8_t>(trail))) {
                continue;
            }
            std::uint16_t code =
                vramCode(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
            ASSERT_TRUE(isLeftHalf(code)) << std::hex << lead << " " << trail;
            // Bit 80h tells the halves apart: it has to be clear in the code that vramCode()
            // gives, and with it set the code still names the same pair.
            ASSERT_FALSE(isLeftHalf(code | 0x80));
            ASSERT_TRUE(isRightHalf(code | 0x80));
            ASSERT_FALSE(seen[code]) << std::hex << lead << " " << trail;
            seen[code] = true;
            auto back = sjisOfVramCode(code);
            ASSERT_EQ(back[0], lead);
            ASSERT_EQ(back[1], trail);
            ASSERT_EQ(sjisOfVramCode(static_cast<std::uint16_t>(code | 0x80)), back);
            ++pairs;
        }
    }
    // Guards against predicates that refuse too much: 60 lead bytes times 188 trail bytes make
    // 11280 pairs.
    EXPECT_EQ(pairs, 60 * 188);
}

struct PairCase {
    std::uint8_t lead, trail;
    std::uint16_t code;
};

TEST(VramCodeTest, KnownCharactersHaveTheirJisCodes) {
    // The JIS bytes stand swapped, the first less 20h: あ is 2422h, so 22h goes on top and 24h -
    // 20h = 04h below, which gives 2204h.
    static constexpr PairCase cases[] = {
        {0x81, 0x40, 0x2101}, // ideographic space, JIS 2121h
        {0x82, 0xA0, 0x2204}, // あ, JIS 2422h
        {0x88, 0x9F, 0x2110}, // 亜, JIS 3021h
        {0xEA, 0xA4, 0x2654}, // 熙, JIS 7426h
        {0x81, 0x0D, 0x2E02}, // not a pair: the substitute mark 81ACh, JIS 222Eh
    };
    for (const PairCase& c : cases) {
        EXPECT_EQ(vramCode(c.lead, c.trail), c.code) << std::hex << int(c.lead) << int(c.trail);
    }
}

struct GlyphCase {
    std::uint8_t code;
    char32_t glyph;
};

TEST(SingleByteGlyphTest, AsciiKanaAndThePc98Arrows) {
    static constexpr GlyphCase cases[] = {
        {'A', U'A'},  {0x20, U' '}, {0x7E, U'~'}, {0xA1, U'｡'}, {0xB1, U'ｱ'},
        {0xDF, U'ﾟ'}, {0x1C, U'→'}, {0x1D, U'←'}, {0x1E, U'↑'}, {0x1F, U'↓'},
        {0x01, 0},    {0x80, 0},    {0xFD, 0},
    };
    for (const GlyphCase& c : cases) {
        EXPECT_EQ(singleByteGlyph(c.code), c.glyph) << std::hex << int(c.code);
    }
}

struct EncodeCase {
    char32_t character;
    int count;
    std::uint8_t first, second;
};

TEST(EncodeSjisTest, TypedCharactersBecomeCodePage932Bytes) {
    static constexpr EncodeCase cases[] = {
        {U'a', 1, 'a', 0},      {U'ｱ', 1, 0xB1, 0},     {U'あ', 2, 0x82, 0xA0},
        {U'漢', 2, 0x8A, 0xBF}, {U'～', 2, 0x81, 0x60}, {U'〜', 2, 0x81, 0x60}, // wave dash
        {U'－', 2, 0x81, 0x7C}, {U'😀', 0, 0, 0},        {U'€', 0, 0, 0},
    };
    for (const EncodeCase& c : cases) {
        std::array<std::uint8_t, 2> out{};
        int count = encodeSjis(c.character, out);
        ASSERT_EQ(count, c.count) << std::hex << static_cast<unsigned>(c.character);
        // Only the bytes that count covers are compared; 0 means that the character has no
        // encoding.
        if (count >= 1) {
            EXPECT_EQ(out[0], c.first);
        }
        if (count == 2) {
            EXPECT_EQ(out[1], c.second);
        }
    }
}

TEST(SjisTextTest, ConvertsBothWays) {
    // The blank after \xea also ends the escape; the letter a there would be read as another hex
    // digit. The 7Bh in 本 is { in ASCII, so it has to be taken as a trail byte.
    EXPECT_EQ(sjisToUtf8("\x93\xfa\x96\x7b\x8c\xea abc\xb1"), "日本語 abcｱ");
    EXPECT_EQ(utf8ToSjis("日本語 abcｱ"), "\x93\xfa\x96\x7b\x8c\xea abc\xb1");
    EXPECT_EQ(sjisToUtf8("x\x82"), "x?"); // a lead byte cut short
    EXPECT_EQ(utf8ToSjis("€"), "?");
}

} // namespace
} // namespace pc98
