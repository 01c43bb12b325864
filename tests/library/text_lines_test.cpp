/*
 * Checks that TextLineReader splits a source into lines as fgets does, whatever the size of its
 * stream buffer, and that it can start again after the end. The helper readAll drains a text
 * through buffers of given sizes, and the table compares the pieces.
 */
#include "src/library/text_lines.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

std::vector<std::string> readAll(std::string_view text, std::size_t streamSize,
                                 std::size_t lineSize) {
    MemorySource source(text);
    std::vector<std::uint8_t> stream(streamSize);
    TextLineReader reader(source, stream);
    std::vector<char> line(lineSize);
    std::vector<std::string> lines;
    std::string_view got;
    while (reader.readLine(line, got)) {
        // Copied at once, because the next readLine reuses the line buffer.
        lines.emplace_back(got);
    }
    return lines;
}

using Lines = std::vector<std::string>;

struct LineCase {
    const char* what;
    std::string_view text;
    std::size_t lineSize;
    Lines expected;
};

// A line size of 4 gives 3 bytes and a terminator, so "abc" fills the room and its line feed comes
// alone. After a zero byte the rest of that line is lost.
const LineCase LineCases[] = {
    {"lines keep their line feed", "ab\ncd\n", 80, {"ab\n", "cd\n"}},
    {"a last line without a line feed", "ab\ncd", 80, {"ab\n", "cd"}},
    {"an empty line", "\n\nx\n", 80, {"\n", "\n", "x\n"}},
    {"empty text", "", 80, {}},
    {"a long line comes in pieces of size - 1", "abcdefgh\n", 4, {"abc", "def", "gh\n"}},
    {"a line feed exactly at the room", "abc\nd\n", 4, {"abc", "\n", "d\n"}},
    {"a zero byte ends the string", std::string_view("ab\0cd\nef\n", 9), 80, {"ab", "ef\n"}},
};

TEST(TextLineReader, ReadsAsFgets) {
    for (const LineCase& c : LineCases) {
        // Sizes 1 and 3 force refills in the middle of lines; 8192 holds each text whole.
        for (std::size_t streamSize : {1u, 3u, 8192u}) {
            EXPECT_EQ(readAll(c.text, streamSize, c.lineSize), c.expected)
                << c.what << " (stream buffer " << streamSize << ")";
        }
    }
}

TEST(TextLineReader, RewindStartsAgain) {
    MemorySource source(std::string_view("one\ntwo\n"));
    std::array<std::uint8_t, 3> stream;
    TextLineReader reader(source, stream);
    std::array<char, 80> line;
    std::string_view got;
    ASSERT_TRUE(reader.readLine(line, got));
    ASSERT_TRUE(reader.readLine(line, got));
    EXPECT_EQ(got, "two\n");
    EXPECT_FALSE(reader.readLine(line, got));
    ASSERT_TRUE(reader.rewind());
    ASSERT_TRUE(reader.readLine(line, got));
    EXPECT_EQ(got, "one\n");
}

} // namespace
} // namespace klc
