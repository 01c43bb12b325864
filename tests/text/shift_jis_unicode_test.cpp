#include "platform/text/charset_converter.h"
#include "platform/text/shift_jis_unicode.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>

namespace pc98 {
namespace {

// The table converts as the host's conversion does: every byte alone and every pair of
// bytes (each lead byte with each trail, each character with what follows it).
TEST(ShiftJisUnicode, ConvertsEveryByteAndPairAsTheHostConversion) {
    CharsetConverter host("UTF-8", DosCharset);
    int converted = 0;
    for (int first = 0; first < 256; ++first) {
        const std::string single(1, static_cast<char>(first));
        ASSERT_EQ(shiftJisToUtf8(single), host.convert(single)) << "byte " << first;
        for (int second = 0; second < 256; ++second) {
            const std::string pair{static_cast<char>(first), static_cast<char>(second)};
            const std::optional<std::string> expected = host.convert(pair);
            ASSERT_EQ(shiftJisToUtf8(pair), expected) << "bytes " << first << " " << second;
            converted += expected ? 1 : 0;
        }
    }
    // Most pairs of code page 932 have a character: the table is not empty or cut short.
    EXPECT_GT(converted, 20000);
}

TEST(ShiftJisUnicode, ConvertsTexts) {
    struct Case {
        std::string_view sjis;
        std::optional<std::string_view> utf8;
    };
    const Case Cases[] = {
        {"", ""},
        {"SONG.MDT", "SONG.MDT"},
        {"\x83\x5C\x95\x5C\\", "ソ表\\"}, // trail bytes 5Ch, then a backslash
        {"\x83\x7C|", "ポ|"},             // trail byte 7Ch, then a bar
        {"\x82\x61\x82\x62z", "ＢＣz"},   // trail bytes of letters' codes
        {"\x82\xa0\x81\x79", "あ【"},
        {"\xB1\xDF", "ｱﾟ"},          // half-width kana
        {"\x87\x40", "①"},           // an NEC special character
        {"\xFA\x40", "ⅰ"},           // an IBM extension
        {"A\x83", std::nullopt},     // a lead byte at the end
        {"\x83\x20X", std::nullopt}, // a lead byte without its trail
        {"\x85\x40", std::nullopt},  // a pair with no character
        {"ok\xFDok", std::nullopt},  // a byte that is no character
    };
    CharsetConverter host("UTF-8", DosCharset);
    for (const Case& c : Cases) {
        const std::optional<std::string> expected =
            c.utf8 ? std::optional<std::string>(*c.utf8) : std::nullopt;
        EXPECT_EQ(shiftJisToUtf8(c.sjis), expected) << c.sjis;
        EXPECT_EQ(host.convert(c.sjis), expected) << c.sjis;
    }
}

// Longer texts of characters and broken bytes mixed, as the host conversion sees them.
TEST(ShiftJisUnicode, ConvertsMixedTextsAsTheHostConversion) {
    CharsetConverter host("UTF-8", DosCharset);
    std::mt19937 random(932);
    const std::string pieces[] = {"a",    "\\",   "|",        "\x95\x5C", "\x83\x7C", "\x82\xA0",
                                  "\xB1", "\xDF", "\x88\x9F", "\xEA\xA4", "\xFA\xFC", "~"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> anyByte(0, 255);
    int good = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int i = 0; i < 12; ++i) {
            text += pieces[pick(random)];
        }
        // One text in four has a random byte somewhere, most often breaking it.
        if (round % 4 == 0) {
            text[static_cast<std::size_t>(anyByte(random)) % text.size()] =
                static_cast<char>(anyByte(random));
        }
        const std::optional<std::string> expected = host.convert(text);
        ASSERT_EQ(shiftJisToUtf8(text), expected) << text;
        good += expected ? 1 : 0;
    }
    EXPECT_GT(good, 1000);
}

} // namespace
} // namespace pc98
