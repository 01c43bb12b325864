#include "tests/support/lzh/crafted_lzh.h"
#include "tools/lha/lha_command.h"
#include "tools/lha/lha_crc.h"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ParseCase {
    std::vector<std::string_view> arguments;
    std::string archive;
    std::string directory;
    std::vector<std::string> names;
    int display;
    int sizeLimit = lha::DefaultSizeLimit;
};

const ParseCase ParseCases[] = {
    // The form klc uses.
    {{"e", "-n2", "C:\\TMP\\_KLC$MDC.LZH", "C:\\TMP\\", "SONG.MDT"},
     "C:\\TMP\\_KLC$MDC.LZH",
     "C:\\TMP\\",
     {"SONG.MDT"},
     2},
    // No directory, no names: everything into the current directory.
    {{"e", "SONGS"}, "SONGS.LZH", "", {}, 0},
    // Several names; a switch after the archive; an upper-case command.
    {{"E", "A.LZH", "-n1", "ONE.MDT", "TWO.MDC"}, "A.LZH", "", {"ONE.MDT", "TWO.MDC"}, 1},
    // Slash switches, and a directory given as a bare drive.
    {{"e", "/n", "B:SONGS.LZH", "B:", "*.MDT"}, "B:SONGS.LZH", "B:", {"*.MDT"}, 1},
    // A directory is only taken right after the archive; later ones are names.
    {{"e", "X.LZH", "SUB\\", "OTHER\\"}, "X.LZH", "SUB\\", {"OTHER\\"}, 0},
    // An extension in a directory part does not count as the archive's.
    {{"e", "D.IR\\ARC"}, "D.IR\\ARC.LZH", "", {}, 0},
    // A path with slashes is no switch.
    {{"e", "/tmp/a.lzh", "/tmp/"}, "/tmp/a.lzh", "/tmp/", {}, 0},
    // Shift JIS: 95h 5Ch is one character, not a trailing separator.
    {{"e", "A.LZH", "\x95\x5c"}, "A.LZH", "", {"\x95\x5c"}, 0},
    // The size limit takes a number of MiB, up to what a header can declare.
    {{"e", "-l200", "A.LZH"}, "A.LZH", "", {}, 0, 200},
    {{"e", "/l4095", "A.LZH", "-l"}, "A.LZH", "", {}, 0, lha::DefaultSizeLimit},
    {{"e", "-l0", "A.LZH"}, "A.LZH", "", {}, 0, 0},
};

TEST(LhaCommandLine, ParsesTheArchiverSyntax) {
    for (const ParseCase& c : ParseCases) {
        SCOPED_TRACE(c.archive);
        lha::CommandLine command;
        std::string error;
        ASSERT_TRUE(lha::parseCommandLine(c.arguments, command, error)) << error;
        EXPECT_EQ(command.archive, c.archive);
        EXPECT_EQ(command.directory, c.directory);
        EXPECT_EQ(command.names, c.names);
        EXPECT_EQ(command.display, c.display);
        EXPECT_EQ(command.sizeLimit, c.sizeLimit);
    }
}

struct RejectCase {
    std::vector<std::string_view> arguments;
    std::string_view reason;
};

const RejectCase RejectCases[] = {
    {{}, "no command given"},
    {{"-n2"}, "no command given"},
    {{"x", "A.LZH"}, "unknown command x"},
    {{"e"}, "no archive named"},
    {{"e", "DIR\\"}, "no archive named"},
    {{"e", "-q", "A.LZH"}, "unknown switch -q"},
    {{"e", "-n22", "A.LZH"}, "bad value in switch -n22"},
    {{"e", "-l4096", "A.LZH"}, "bad value in switch -l4096"},
    {{"e", "-l64k", "A.LZH"}, "bad value in switch -l64k"},
    {{"e", "A.LZH", ""}, "empty member name"},
};

TEST(LhaCommandLine, RejectsWhatItCannotServe) {
    for (const RejectCase& c : RejectCases) {
        SCOPED_TRACE(c.reason);
        lha::CommandLine command;
        std::string error;
        EXPECT_FALSE(lha::parseCommandLine(c.arguments, command, error));
        EXPECT_EQ(error, c.reason);
    }
}

struct NameCase {
    std::string_view name;
    bool safe;
};

const NameCase NameCases[] = {
    {"SONG.MDT", true},
    {"\x83\x5c.MDT", true}, // a double-byte character whose second byte is 5Ch
    {"...", true},
    {"", false},
    {".", false},
    {"..", false},
    {"..\\SONG.MDT", false},
    {"SUB/SONG.MDT", false},
    {"C:SONG.MDT", false},
    {"A\nB", false},
    {"AB\x83", false}, // cut after a lead byte
};

TEST(LhaMemberNames, RefusesNamesThatLeaveTheDirectory) {
    for (const NameCase& c : NameCases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(lha::isSafeMemberName(c.name), c.safe);
    }
}

struct MatchCase {
    std::string_view pattern;
    std::string_view name;
    bool matches;
};

const MatchCase MatchCases[] = {
    {"SONG.MDT", "SONG.MDT", true},
    {"song.mdt", "SONG.MDT", true},
    {"SONG.MDT", "SONG.MDC", false},
    {"*.MDT", "A.MDT", true},
    {"*.MDT", "A.MDC", false},
    {"S?NG.*", "SONG.MDT", true},
    {"*.*", "NOEXT", true},
    {"*", "ANY.THING", true},
    {"A*B*C", "AxxBxxBxC", true},
    {"A*B*C", "AxxBxx", false},
    {"?.MDT", "\x95\x5c.MDT", true}, // one double-byte character is one '?'
    {"??.MDT", "\x95\x5c.MDT", false},
    {"\x82\x60.MDT", "\x82\x81.MDT", false}, // no case folding of double-byte text
};

TEST(LhaMemberNames, MatchesDosWildcards) {
    for (const MatchCase& c : MatchCases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.name));
        EXPECT_EQ(lha::matchesName(c.pattern, c.name), c.matches);
    }
}

struct StoredCase {
    std::string_view stored;
    std::string_view fileName;
};

const StoredCase StoredCases[] = {
    {"SONG.MDT", "SONG.MDT"},
    {"DIR\\SONG.MDT", "SONG.MDT"},
    {"A/B\\C.MDT", "C.MDT"},
    {"DIR\xffSONG.MDT", "SONG.MDT"},    // the level-2 directory separator
    {"\x95\x5c.MDT", "\x95\x5c.MDT"},   // 表: its 5Ch is no separator
    {"\x83\x5c\\\x95\x5c", "\x95\x5c"}, // ソ\表
    {"DIR\\", ""},
};

TEST(LhaMemberNames, TakesTheFileNameAfterTheLastSeparator) {
    for (const StoredCase& c : StoredCases) {
        SCOPED_TRACE(std::string(c.stored));
        EXPECT_EQ(lha::storedFileName(c.stored), c.fileName);
    }
}

TEST(LhaCrc, MatchesTheArchiveChecksum) {
    // The published check value of this CRC-16 over "123456789".
    const std::string_view text = "123456789";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_EQ(lha::updateCrc(0, bytes), 0xBB3D);
    // Continuing over two pieces gives the same as one.
    EXPECT_EQ(lha::updateCrc(lha::updateCrc(0, bytes.first(4)), bytes.subspan(4)), 0xBB3D);
}

TEST(LhaCrc, LongDataInAnyPiecesMatchesTheDefinition) {
    // Every byte value in every place, and pieces that end anywhere in a run of eight.
    std::vector<std::uint8_t> data(1000);
    unsigned x = 12345;
    for (std::uint8_t& byte : data) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    const std::span<const std::uint8_t> all(data);
    // The CRC a bit at a time, straight from its definition.
    const std::uint16_t expected = klc::test::lzh::crc16(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    EXPECT_EQ(lha::updateCrc(0, all), expected);
    for (std::size_t split = 0; split <= 17; ++split) {
        SCOPED_TRACE(split);
        EXPECT_EQ(lha::updateCrc(lha::updateCrc(0, all.first(split)), all.subspan(split)),
                  expected);
    }
}

} // namespace
