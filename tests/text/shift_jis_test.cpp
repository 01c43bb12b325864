/*
 * Checks the Shift-JIS helpers on texts where a byte means different things by position: the
 * second byte of a pair can equal a letter, a backslash, a bar or another lead byte. The first
 * tests fix the byte classes and the walk from character to character. The later ones check that
 * upper-casing, comparing, searching for separators and cutting keep to those same character
 * borders. Most tests are tables of cases, and the case's text or description is printed on
 * failure.
 */
#include "platform/text/shift_jis.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {
namespace {

// Characters whose second byte looks like something else: ツ 83 63 ('c'), ソ 83 5C ('\'),
// 表 95 5C, ポ 83 7C ('|'), ャ 83 83 (a lead byte), ア 83 41 ('A').
#define TSU "\x83\x63"
#define SO "\x83\x5C"
#define HYOU "\x95\x5C"
#define PO "\x83\x7C"
#define SMALL_YA "\x83\x83"

TEST(ShiftJisBytes, LeadAndTrailRanges) {
    struct Range {
        int first, last;
        bool lead, trail;
    };
    // The ranges join without a gap from 00h to FFh, so each byte value is tested once. 81h to 9Fh
    // and E0h to FCh are both lead and trail, which is why a byte cannot be classed without
    // walking up to it.
    constexpr Range Ranges[] = {
        {0x00, 0x3F, false, false}, {0x40, 0x7E, false, true}, {0x7F, 0x7F, false, false},
        {0x80, 0x80, false, true},  {0x81, 0x9F, true, true},  {0xA0, 0xA0, false, true},
        {0xA1, 0xDF, false, true},  {0xE0, 0xFC, true, true},  {0xFD, 0xFF, false, false},
    };
    for (const Range& range : Ranges) {
        // The counter is an int because the last range ends at FFh: an 8-bit counter would wrap to
        // 0 and never end the loop.
        for (int b = range.first; b <= range.last; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            EXPECT_EQ(isLeadByte(byte), range.lead) << std::hex << b;
            // The char overload gets the same value, which is negative for 80h and above where
            // char is signed.
            EXPECT_EQ(isLeadByte(static_cast<char>(byte)), range.lead) << std::hex << b;
            EXPECT_EQ(isTrailByte(byte), range.trail) << std::hex << b;
            EXPECT_EQ(isHalfWidthKatakana(byte), b >= 0xA1 && b <= 0xDF) << std::hex << b;
        }
    }
}

// The views point into string literals, which live as long as the program.
struct WalkCase {
    const char* what;
    std::string_view text;
    std::vector<std::string_view> characters;
};

// A lead byte pairs only with a valid trail byte; otherwise it is a character of one byte and the
// walk goes on at the very next byte. So 83 20 42 gives three characters, not two. Literals are
// split after some hex escapes because a following letter such as B would be read as another hex
// digit.
const WalkCase WalkCases[] = {
    {"ASCII", "AB", {"A", "B"}},
    {"trail bytes that look like ASCII", TSU SO HYOU PO, {TSU, SO, HYOU, PO}},
    {"a trail byte in the lead range", SMALL_YA "A", {SMALL_YA, "A"}},
    {"a lone lead byte at the end", "A\x83", {"A", "\x83"}},
    {"a lead byte before a byte that cannot trail",
     "\x83\x20"
     "B",
     {"\x83", " ", "B"}},
    {"a lead byte before 7Fh", "\x83\x7F", {"\x83", "\x7F"}},
    {"a lead byte before FDh", "\xE0\xFD", {"\xE0", "\xFD"}},
    {"80h and A0h stand alone", "\x80\xA0", {"\x80", "\xA0"}},
    {"half-width katakana stand alone", "\xB1\xDF\xA1", {"\xB1", "\xDF", "\xA1"}},
    {"FDh to FFh stand alone", "\xFD\xFE\xFF", {"\xFD", "\xFE", "\xFF"}},
    {"a pair after half-width katakana", "\xB1" SO, {"\xB1", SO}},
    {"the last lead range", "\xFC\x40\xE0\x9F", {"\xFC\x40", "\xE0\x9F"}},
    {"empty", "", {}},
};

TEST(ShiftJisCharacters, WalksByCharacter) {
    for (const WalkCase& c : WalkCases) {
        std::vector<std::string_view> walked;
        std::vector<std::size_t> offsets;
        const Characters characters(c.text);
        for (auto it = characters.begin(); it != characters.end(); ++it) {
            walked.push_back(*it);
            offsets.push_back(it.offset());
        }
        EXPECT_EQ(walked, c.characters) << c.what;
        // characterLength and nextCharacter give the same steps.
        std::vector<std::string_view> stepped;
        // Steps by offset instead of by iterator. The number of characters stepped so far is the
        // index of the current one, so its offset must match the one the iterator gave.
        for (std::size_t at = 0; at < c.text.size(); at = nextCharacter(c.text, at)) {
            EXPECT_EQ(at, offsets[stepped.size()]) << c.what;
            stepped.push_back(c.text.substr(at, characterLength(c.text, at)));
        }
        EXPECT_EQ(stepped, c.characters) << c.what;
        // At the end of the text the length is 0, for the empty text too, where the end is also
        // the start.
        EXPECT_EQ(characterLength(c.text, c.text.size()), 0u) << c.what;
    }
}

// Text is whole unless a lead byte in it lacks its trail byte, at the end or in the middle. Bytes
// such as 80h and FDh count as whole because they never lead, and empty text is whole.
TEST(ShiftJisCharacters, WholeCharacters) {
    struct Case {
        std::string_view text;
        bool whole;
    };
    const Case Cases[] = {
        {"", true},          {"ABC", true},
        {TSU SO, true},      {"\xB1\xA1", true},
        {"A\x83", false},    {"\x83\x20", false},
        {"\xE0\xFF", false}, {SMALL_YA, true},
        {"\x80\xFD", true},  {"A" HYOU "\x95", false},
    };
    for (const Case& c : Cases) {
        EXPECT_EQ(hasWholeCharacters(c.text), c.whole) << c.text;
    }
}

TEST(ShiftJisUpperCase, SingleByteLettersOnly) {
    struct Case {
        std::string_view text;
        std::string_view upper;
    };
    // The signs @, [, ` and { stand right before and after the letter ranges, so a bound that is
    // off by one changes them. A letter after an unpaired lead byte is still a letter: in 83 20 61
    // the space cannot trail, so the 61h becomes 41h.
    const Case Cases[] = {
        {"song.mdt", "SONG.MDT"},
        {"az@[`{", "AZ@[`{"},
        {TSU "a", TSU "A"}, // 63h is the second byte of ツ
        {"\x83\x61\x83\x7A"
         "z",
         "\x83\x61\x83\x7A"
         "Z"}, // ヂ and ホ end in 'a' and 'z'
        {"\xB1"
         "a",
         "\xB1"
         "A"}, // half-width katakana is one byte
        {"\x83\x20"
         "a",
         "\x83\x20"
         "A"},              // a lead byte that takes no trail
        {"a\x83", "A\x83"}, // a lone lead byte at the end
        {"\xFD"
         "a",
         "\xFD"
         "A"},
    };
    for (const Case& c : Cases) {
        EXPECT_EQ(upperCaseDos(c.text), c.upper) << c.text;
        // The in-place form works on a copy of its own and must give the same bytes as the form
        // that returns a string.
        std::string inPlace(c.text);
        upperCaseDosInPlace(inPlace);
        EXPECT_EQ(inPlace, c.upper) << c.text;
        EXPECT_TRUE(equalsIgnoringCaseDos(c.text, c.upper)) << c.text;
    }
}

TEST(ShiftJisUpperCase, EqualsIgnoringCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // Only letters that are characters by themselves may differ in case. 83 61 and 83 41 are two
    // different characters although their second bytes are 'a' and 'A', and a text that is only
    // the start of the other is not equal.
    const Case Cases[] = {
        {"song.mdt", "SONG.MDT", true},
        {"song.mdt", "SONG.MDC", false},
        {"song", "songs", false},
        {TSU, "\x83\x43", false}, // ツ is not イ, which its bytes upper-cased would spell
        {"\x83\x61", "\x83\x41", false},
        {SO "a", SO "A", true},
        {"\x83 a", "\x83 A", true}, // a lone lead byte, then single bytes
    };
    for (const Case& c : Cases) {
        EXPECT_EQ(equalsIgnoringCaseDos(c.a, c.b), c.equal) << c.a << " " << c.b;
    }
}

// A backslash separates under both settings; a slash does so only with Slash::Separator. Offsets
// count bytes, and npos stands for no separator.
TEST(ShiftJisSeparators, NeverTheSecondByte) {
    struct Case {
        const char* what;
        std::string_view path;
        Slash slash;
        std::size_t first, last;
        bool ends;
    };
    constexpr std::size_t None = std::string_view::npos;
    // In "A\B/C" the first separator is at 1 and the last at 3 once slashes count. A backslash
    // followed by ソ ends in byte 5Ch, yet its only separator is at 0 and the path does not end in
    // one. After a lead byte a slash still separates, since 2Fh cannot be a trail byte.
    const Case Cases[] = {
        {"plain", "A:\\DIR\\SONG.MDT", Slash::Plain, 2, 6, false},
        {"a slash is plain", "DIR/SONG", Slash::Plain, None, None, false},
        {"a slash accepted", "DIR/SONG", Slash::Separator, 3, 3, false},
        {"both", "A\\B/C", Slash::Separator, 1, 3, false},
        {"only second bytes", SO HYOU, Slash::Plain, None, None, false},
        {"a name ending in 5Ch", "\\" SO, Slash::Plain, 0, 0, false},
        {"after a pair", HYOU "\\", Slash::Separator, 2, 2, true},
        {"a trailing separator", "DIR\\", Slash::Plain, 3, 3, true},
        {"7Ch is a trail byte too", PO "\\" PO, Slash::Plain, 2, 2, false},
        {"after half-width katakana", "\xB1\\", Slash::Plain, 1, 1, true},
        {"a lead byte before a slash", "\x83/", Slash::Separator, 1, 1, true},
        {"empty", "", Slash::Separator, None, None, false},
    };
    for (const Case& c : Cases) {
        EXPECT_EQ(firstSeparator(c.path, c.slash), c.first) << c.what;
        EXPECT_EQ(lastSeparator(c.path, c.slash), c.last) << c.what;
        EXPECT_EQ(endsInSeparator(c.path, c.slash), c.ends) << c.what;
    }
}

TEST(ShiftJisSeparators, FindsAnySetOfSingleBytes) {
    // The bytes are A, 83, 5C, ':', B: the 5Ch at offset 2 belongs to ソ, so the first match is the
    // colon at 3.
    EXPECT_EQ(findFirstOf("A" SO ":B", ":\\"), 3u);
    // The 7Ch at offset 3 is the second byte of ポ; the bar that counts is the one at 4.
    EXPECT_EQ(findLastOf("A:" PO "|", "|:"), 4u);
    EXPECT_EQ(findLastOf("DIR\xFF"
                         "NAME"
                         "\x83\xFF",
                         "\\/\xFF"),
              9u); // FFh never trails
    EXPECT_EQ(findFirstOf(TSU, "c"), std::string_view::npos);
}

// The limit is in bytes, and the result is the longest start of the text within it that does not
// end in a first byte without its second.
struct CutCase {
    const char* what;
    std::string_view text;
    std::size_t limit;
    std::string_view expected;
};

// "\x82\xA0" is one double-byte character; "\x81\x81" is one whose second byte lies in
// the first-byte range too.
constexpr CutCase CutCases[] = {
    {"shorter than the limit", "ABC", 14, "ABC"},
    {"exactly the limit", "ABCDEFGHIJKLMN", 14, "ABCDEFGHIJKLMN"},
    {"longer, single bytes", "ABCDEFGHIJKLMNOPQRST", 14, "ABCDEFGHIJKLMN"},
    {"last kept byte begins a character", "ABCDEFGHIJKLM\x82\xA0", 14, "ABCDEFGHIJKLM"},
    {"a lone first byte at the limit", "ABCDEFGHIJKLM\x82", 14, "ABCDEFGHIJKLM"},
    {"a whole character ends at the limit", "ABCDEFGHIJKL\x82\xA0XYZ", 14, "ABCDEFGHIJKL\x82\xA0"},
    {"second byte in the first-byte range", "ABCDEFGHIJKL\x81\x81Z", 14, "ABCDEFGHIJKL\x81\x81"},
    {"pairs all the way", "\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0", 14,
     "\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0"},
    {"odd start shifts the pairs", "A\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0", 14,
     "A\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0"},
    {"first byte not followed by a second byte",
     "ABCDEFGHIJK\x82"
     "AB\x82\xA0",
     14,
     "ABCDEFGHIJK\x82"
     "AB"},
    {"half-width katakana is single-byte", "ABCDEFGHIJKLM\xB1Z", 14, "ABCDEFGHIJKLM\xB1"},
    {"limit zero", "ABC", 0, ""},
    {"a second byte 5Ch at the limit", "ABC" SO "D", 5, "ABC" SO},
    {"a lead byte before a byte that cannot trail", "ABCD\x83 ", 5, "ABCD"},
    {"FDh at the limit",
     "ABCD\xFD"
     "E",
     5, "ABCD\xFD"},
};

// With 13 letters and a pair, a limit of 14 would keep only the 82h of the pair, so 13 bytes
// remain. That last byte is dropped even if the text is exactly 14 long and ends there, or if the
// byte after it could not trail. An unpaired first byte further inside the text stays.
TEST(ShiftJisCut, CutsWithoutLeavingAFirstByte) {
    for (const CutCase& c : CutCases) {
        EXPECT_EQ(shiftJisCut(c.text, c.limit), c.expected) << c.what;
    }
}

TEST(ShiftJisCut, CopyCutTerminatesWithinTheBuffer) {
    std::array<char, 5> out;
    // Filled with a visible character, so that the first comparison does not find a zero byte that
    // was there by chance.
    out.fill('x');
    // Five bytes hold four of text and the terminator. Four bytes of this text would end in a lone
    // 82h, so three are kept.
    copyCut("ABC\x82\xA0", out);
    EXPECT_STREQ(out.data(), "ABC");
    // Shorter than what the buffer held before: the new terminator must hide the old C.
    copyCut("AB", out);
    EXPECT_STREQ(out.data(), "AB");
    // Single bytes fill all four places, and the terminator takes the last byte of the buffer.
    copyCut("ABCDEFG", out);
    EXPECT_STREQ(out.data(), "ABCD");
}

} // namespace
} // namespace pc98
