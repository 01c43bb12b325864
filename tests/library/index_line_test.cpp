/*
 * Checks the two parsers that cut one line of an index file into title, singer, lyricist, data
 * author and file name: parseColumnLine by fixed positions, parseQuotedLine by quotes and commas.
 * Both tests run over a table whose rows give a description, a line and the five expected fields.
 * Both forms share the same length limits, 24, 14, 14, 12 and 12 bytes, and neither leaves half of
 * a two-byte character at the end of a cut field.
 */
#include "src/library/index_line.h"

#include <gtest/gtest.h>
#include <string>

namespace klc {
namespace {

// The fields are views, so a row must be written with text that outlives it; the rows below use
// string literals.
struct Expected {
    std::string_view title, singer, lyricist, dataAuthor, fileName;
};

// Uses EXPECT and not ASSERT, so one run shows every field that differs in a row, with the row's
// description beside it.
void expectFields(const IndexFields& got, const Expected& want, const char* what) {
    EXPECT_EQ(got.title, want.title) << what;
    EXPECT_EQ(got.singer, want.singer) << what;
    EXPECT_EQ(got.lyricist, want.lyricist) << what;
    EXPECT_EQ(got.dataAuthor, want.dataAuthor) << what;
    EXPECT_EQ(got.fileName, want.fileName) << what;
}

// A column-form line from its six fields, each padded to its width.
std::string columns(std::string_view title, std::string_view singer, std::string_view lyricist,
                    std::string_view author, std::string_view unread, std::string_view file) {
    auto pad = [](std::string_view v, std::size_t width) {
        std::string s(v);
        s.resize(width, ' ');
        return s;
    };
    // The fields start at bytes 0, 24, 38, 52, 64 and 72, and the line is 84 bytes long. No line
    // feed is added, so a row can also test a line without one.
    return pad(title, 24) + pad(singer, 14) + pad(lyricist, 14) + pad(author, 12) + pad(unread, 8) +
           pad(file, 12);
}

// The line is an owned string because most rows build it at run time with columns.
struct ColumnCase {
    const char* what;
    std::string line;
    Expected expected;
};

TEST(IndexLine, ColumnForm) {
    // Position alone decides in this form. "Short title   Singer" has 20 bytes, so it lies wholly
    // within the 24 columns of the title, gap included, and the singer is blank. Spaces are
    // removed at the end of a field and kept at its start.
    const ColumnCase cases[] = {
        {"every field, trailing spaces removed",
         columns("Sakura", "Hanako", "Taro", "Jiro", "19901231", "SAKURA.MDT") + "\n",
         {"Sakura", "Hanako", "Taro", "Jiro", "SAKURA.MDT"}},
        {"leading spaces stay",
         columns("  Title", " Sing", "", "", "", " A.MDT") + "\n",
         {"  Title", " Sing", "", "", " A.MDT"}},
        {"full-width fields",
         std::string(24, 'T') + std::string(14, 'S') + std::string(14, 'L') + std::string(12, 'D') +
             "........" + "ABCDEFGH.MDT\n",
         {std::string_view("TTTTTTTTTTTTTTTTTTTTTTTT"), "SSSSSSSSSSSSSS", "LLLLLLLLLLLLLL",
          "DDDDDDDDDDDD", "ABCDEFGH.MDT"}},
        {"a short line reads blanks, its line feed in no field",
         "Short title   Singer\n",
         {"Short title   Singer", "", "", "", ""}},
        {"a line ending inside the singer",
         std::string(24, 'T') + "Sing\n",
         {std::string_view("TTTTTTTTTTTTTTTTTTTTTTTT"), "Sing", "", "", ""}},
        {"a line without a line feed",
         columns("T", "S", "L", "D", "", "F.MDT"),
         {"T", "S", "L", "D", "F.MDT"}},
        {"the unread columns are not read",
         columns("T", "", "", "", "XXXXXXXX", "") + "\n",
         {"T", "", "", "", ""}},
        {"a singer whose 14th byte begins a character is cut to 13",
         columns("T", "ABCDEFGHIJKLM\x82", "", "", "", "") + "\n",
         {"T", "ABCDEFGHIJKLM", "", "", ""}},
        {"quotes are ordinary bytes",
         columns("\"Quoted\"", "", "", "", "", "") + "\n",
         {"\"Quoted\"", "", "", "", ""}},
    };
    for (const ColumnCase& c : cases) {
        expectFields(parseColumnLine(c.line), c.expected, c.what);
    }
}

// The line is a view here, not an owned string, which lets the whole table be constexpr.
struct QuotedCase {
    const char* what;
    std::string_view line;
    Expected expected;
};

// A value that starts without a quote runs to the next quote, so Title,"S" gives "Title," with its
// comma. With no closing quote ahead, the value runs to the end of the line and takes the line
// feed with it. The fifth field is stepped over, and the sixth is the file name. Cutting comes
// last: 23 letters and a two-byte character are 25 bytes, and a cut at 24 would split the
// character, so 23 bytes stay.
constexpr QuotedCase QuotedCases[] = {
    {"every field quoted",
     "\"Sakura\",\"Hanako\",\"Taro\",\"Jiro\",1990,\"SAKURA.MDT\"\n",
     {"Sakura", "Hanako", "Taro", "Jiro", "SAKURA.MDT"}},
    {"a comma inside quotes belongs to the field",
     "\"A, B\",\"S\",\"L\",\"D\",x,\"F.MDT\"\n",
     {"A, B", "S", "L", "D", "F.MDT"}},
    {"fields after the file name are not read",
     "\"T\",\"S\",\"L\",\"D\",x,\"F.MDT\",\"extra\",\"more\"\n",
     {"T", "S", "L", "D", "F.MDT"}},
    {"a missing field is empty", "\"T\",\"S\"\n", {"T", "S", "", "", ""}},
    {"two adjacent quotes are empty", "\"T\",\"\",\"L\",\"\",x,\"\"\n", {"T", "", "L", "", ""}},
    {"an empty field between commas is empty",
     "\"T\",,\"L\",\"D\",,\"F.MDT\"\n",
     {"T", "", "L", "D", "F.MDT"}},
    {"an unquoted value runs to the next quote, commas included",
     "Title,\"S\",\"L\",\"D\",x,\"F.MDT\"\n",
     {"Title,", "S", "L", "D", "F.MDT"}},
    {"an unquoted last value keeps the line feed",
     "\"T\",\"S\",\"L\",\"D\",x,F.MDT\n",
     {"T", "S", "L", "D", "F.MDT\n"}},
    {"a line without a line feed",
     "\"T\",\"S\",\"L\",\"D\",x,\"F.MDT\"",
     {"T", "S", "L", "D", "F.MDT"}},
    {"an unclosed quote runs to the end",
     "\"T\",\"S\",\"L\",\"D\",x,\"F.MDT\n",
     {"T", "S", "L", "D", "F.MDT\n"}},
    {"a long title is cut at 24 without a first byte at the end",
     "\"ABCDEFGHIJKLMNOPQRSTUVW\x82\xA0\",\"S\",\"L\",\"D\",x,\"F.MDT\"\n",
     {"ABCDEFGHIJKLMNOPQRSTUVW", "S", "L", "D", "F.MDT"}},
    {"a 20-byte singer is cut to 14",
     "\"T\",\"ABCDEFGHIJKLMNOPQRST\",\"L\",\"D\",x,\"F.MDT\"\n",
     {"T", "ABCDEFGHIJKLMN", "L", "D", "F.MDT"}},
    {"a singer cut to 13 before a character",
     "\"T\",\"ABCDEFGHIJKLM\x82\xA0XYZ\",\"L\",\"D\",x,\"F.MDT\"\n",
     {"T", "ABCDEFGHIJKLM", "L", "D", "F.MDT"}},
    {"a long file name is cut at 12",
     "\"T\",\"S\",\"L\",\"D\",x,\"ABCDEFGHIJ.MDT\"\n",
     {"T", "S", "L", "D", "ABCDEFGHIJ.M"}},
    {"a file name cut at 11 before a character",
     "\"T\",\"S\",\"L\",\"D\",x,\"ABCDEFGHIJK\x82\xA0\"\n",
     {"T", "S", "L", "D", "ABCDEFGHIJK"}},
    {"an empty line", "\n", {"", "", "", "", ""}},
};

TEST(IndexLine, QuotedForm) {
    for (const QuotedCase& c : QuotedCases) {
        expectFields(parseQuotedLine(c.line), c.expected, c.what);
    }
}

} // namespace
} // namespace klc
