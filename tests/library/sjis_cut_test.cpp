/*
 * Checks cutting Shift-JIS text to a byte limit without leaving half a double-byte character at
 * the end. The table tries shiftJisCut on views, and the last test tries copyCut, which writes a
 * terminated string into a fixed buffer.
 */
#include "src/library/sjis_cut.h"

#include <array>
#include <gtest/gtest.h>
#include <string_view>

namespace klc {
namespace {

// The limit counts bytes, not characters. With 13 letters and \x82\xA0 at limit 14, byte 14 is a
// first byte, so 13 bytes remain.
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
};

TEST(ShiftJisCut, CutsWithoutLeavingAFirstByte) {
    for (const CutCase& c : CutCases) {
        EXPECT_EQ(shiftJisCut(c.text, c.limit), c.expected) << c.what;
    }
}

TEST(ShiftJisCut, CopyCutTerminatesWithinTheBuffer) {
    std::array<char, 5> out;
    // Filled with x so that a terminator copyCut failed to write could not be mistaken for an old
    // zero.
    out.fill('x');
    // Five bytes leave room for four and the terminator; the fourth would be \x82, so only ABC is
    // kept.
    copyCut("ABC\x82\xA0", out);
    EXPECT_STREQ(out.data(), "ABC");
    copyCut("AB", out);
    EXPECT_STREQ(out.data(), "AB");
    copyCut("ABCDEFG", out);
    EXPECT_STREQ(out.data(), "ABCD");
}

} // namespace
} // namespace klc
