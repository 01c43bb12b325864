// The player command's words, split as a shell splits them with no shell run.
#include "tools/klang/command_words.h"

#include <gtest/gtest.h>

namespace klang {
namespace {

using Words = std::vector<std::string>;

// Quotes and backslashes only shape words and never appear in the result unless escaped or quoted
// themselves. Adjacent pieces join, so a'b'"c"d is the one word abcd, while an empty pair of
// quotes still makes a word of its own.
TEST(CommandWords, SplitAsAShellSplitsWithoutExpanding) {
    struct Case {
        std::string_view text;
        Words words;
    };
    const Case cases[] = {
        {"play", {"play"}},
        {"  play  -q\t{}\n", {"play", "-q", "{}"}},
        {"'two words' x", {"two words", "x"}},
        {"\"two words\" x", {"two words", "x"}},
        {"two\\ words", {"two words"}},
        {"a'b'\"c\"d", {"abcd"}},
        {"'' \"\" x", {"", "", "x"}},
        {"'it''s'", {"its"}},
        {"'a\\b' \"a\\b\"", {"a\\b", "a\\b"}},       // a backslash stays before an ordinary byte
        {"\"a\\\"b\" \"a\\\\b\"", {"a\"b", "a\\b"}}, // \" and \\ inside double quotes
        {"\"\\$HOME \\`x\\`\"", {"$HOME `x`"}},
        {"\\'a \\\"b \\\\c", {"'a", "\"b", "\\c"}},
        {"one\\\ntwo \"three\\\nfour\"", {"onetwo", "threefour"}}, // backslash-newline joins
        {"'{}' {} x{}y", {"{}", "{}", "x{}y"}},
        {"$HOME * ~ ; | > $(rm -rf /) `id`",
         {"$HOME", "*", "~", ";", "|", ">", "$(rm", "-rf", "/)",
          "`id`"}}, // nothing is expanded or run
        {"'new\nline'", {"new\nline"}},
        {"", {}},
        {" \t\n", {}},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto words = splitWords(c.text, why);
        // Success is separate from having words: blank text gives an empty list, not a failure.
        // The check must stop the test here, because the next line reads through the result.
        ASSERT_TRUE(words) << c.text << ": " << why;
        EXPECT_EQ(*words, c.words) << c.text;
    }
}

TEST(CommandWords, UnfinishedQuotesAndBackslashesAreRefused) {
    struct Case {
        std::string_view text;
        std::string_view why;
    };
    // An escaped quote does not close: in "song\" the last quote is part of the text, so the
    // string stays open. In 'a'" the first pair is complete and only the last quote is unfinished.
    static constexpr Case cases[] = {
        {"play 'song", "unterminated single quote"},
        {"play \"song", "unterminated double quote"},
        {"play \"song\\\"", "unterminated double quote"},
        {"play song\\", "ends in a backslash"},
        {"'a'\"", "unterminated double quote"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a reason left by an earlier one cannot match.
        std::string why;
        EXPECT_FALSE(splitWords(c.text, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

TEST(CommandWords, TheSongFileTakesThePlaceOfEveryBracePairOrGoesLast) {
    struct Case {
        Words words;
        Words line;
    };
    const Case cases[] = {
        {{"play", "{}"}, {"play", "/run/song"}},
        {{"play", "-f", "{}", "-q"}, {"play", "-f", "/run/song", "-q"}},
        {{"play", "{}", "{}"}, {"play", "/run/song", "/run/song"}},
        {{"play", "-q"}, {"play", "-q", "/run/song"}},
        {{"play", "x{}"}, {"play", "x{}", "/run/song"}}, // only a whole word is replaced
        {{"play"}, {"play", "/run/song"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandLine(c.words, "/run/song"), c.line);
    }
}

// A value must use up the whole text and lie at or below max. 4294967297 is 2^32 + 1 and would
// pass as 1 if cut to 32 bits; 18446744073709551616 is 2^64, one more than a 64-bit unsigned long
// holds.
TEST(CommandWords, NumbersAreReadWholeAndCheckedAgainstTheirRange) {
    struct Case {
        std::string_view text;
        unsigned long max;
        // Makes digits without a prefix hexadecimal, so "100" is 256 and exceeds FF. A 0x prefix
        // selects base 16 whether this is set or not.
        bool hex;
        // Empty where the text must be refused, which keeps a refusal apart from a valid 0.
        std::optional<unsigned long> value;
    };
    const Case cases[] = {
        {"2", 2, false, 2},
        {"0", 2, false, 0},
        {"3", 2, false, std::nullopt},
        {"4294967297", 2, false, std::nullopt},
        {"4294967297", 0xFFFFFFFF, false, std::nullopt},
        {"18446744073709551616", ~0UL, false, std::nullopt},
        {"0x10", 0xFF, false, 16},
        {"0X1f", 0xFF, false, 31},
        {"0C", 0xFF, true, 12},
        {"0x0C", 0xFF, true, 12},
        {"100", 0xFF, true, std::nullopt},
        {"0C", 0xFF, false, std::nullopt},
        {"", 9, false, std::nullopt},
        {"0x", 9, false, std::nullopt},
        {"-1", 9, false, std::nullopt},
        {"+1", 9, false, std::nullopt},
        {" 1", 9, false, std::nullopt},
        {"1 ", 9, false, std::nullopt},
        {"1x", 9, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseNumber(c.text, c.max, c.hex), c.value) << c.text;
    }
}

} // namespace
} // namespace klang
