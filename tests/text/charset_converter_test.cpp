/*
 * Checks the converter between UTF-8 and the DOS charset in both directions, with a result of
 * nullopt for text that cannot be converted whole. One converter is used for several texts in a
 * row, so the tests also cover what a call leaves behind for the next one, and who holds the
 * descriptor after a move.
 */
#include "platform/text/charset_converter.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

namespace pc98 {
namespace {

TEST(CharsetConverter, ConvertsBothWays) {
    struct Case {
        std::string_view sjis, utf8;
    };
    // ソ, 表 and ポ have second bytes 5Ch and 7Ch, which alone would be a backslash and a bar. Empty
    // text must give an empty string, not nullopt.
    const Case Cases[] = {
        {"SONG.MDT", "SONG.MDT"},
        {"\x83\x5C\x95\x5C", "ソ表"},
        {"\x83\x63\x83\x7C", "ツポ"},
        {"\xB1\xDF", "ｱﾟ"},
        {"", ""},
    };
    // The target charset comes first and the source second, the order iconv_open takes.
    CharsetConverter toUtf8("UTF-8", DosCharset);
    CharsetConverter toSjis(DosCharset, "UTF-8");
    for (const Case& c : Cases) {
        EXPECT_EQ(toUtf8.convert(c.sjis), std::optional<std::string>(c.utf8)) << c.utf8;
        EXPECT_EQ(toSjis.convert(c.utf8), std::optional<std::string>(c.sjis)) << c.utf8;
    }
}

TEST(CharsetConverter, RefusesWhatHasNoForm) {
    CharsetConverter toUtf8("UTF-8", DosCharset);
    EXPECT_EQ(toUtf8.convert("A\x83"), std::nullopt);    // a lone lead byte at the end
    EXPECT_EQ(toUtf8.convert("\x83\x20"), std::nullopt); // no trail byte
    EXPECT_EQ(toUtf8.convert("\xFD"), std::nullopt);
    // The state is reset: a good text after a broken one converts.
    EXPECT_EQ(toUtf8.convert("\x83\x5C"), std::optional<std::string>("ソ"));
    CharsetConverter toSjis(DosCharset, "UTF-8");
    EXPECT_EQ(toSjis.convert("\xC3"), std::nullopt); // cut UTF-8
    EXPECT_EQ(toSjis.convert("😀"), std::nullopt);    // not in code page 932
}

TEST(CharsetConverter, UnknownCharsetConvertsNothing) {
    CharsetConverter unknown("NO-SUCH-CHARSET", DosCharset);
    EXPECT_FALSE(unknown.valid());
    EXPECT_EQ(unknown.convert("A"), std::nullopt);
}

TEST(CharsetConverter, MovesItsDescriptor) {
    CharsetConverter first("UTF-8", DosCharset);
    CharsetConverter second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(first.convert("A"), std::nullopt);
    EXPECT_EQ(second.convert("\x95\x5C"), std::optional<std::string>("表"));
    // The target of the assignment starts out invalid, so it can convert afterwards only if it
    // took over the descriptor from second.
    CharsetConverter third("NO-SUCH-CHARSET", DosCharset);
    third = std::move(second);
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(third.convert("\x95\x5C"), std::optional<std::string>("表"));
}

} // namespace
} // namespace pc98
