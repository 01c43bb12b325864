/*
 * Checks the rules for DOS names, paths and text against tables of inputs and expected results.
 * Names and paths are Shift JIS, in which the second byte of a character can equal a backslash or
 * a letter, so the code under test has to step over whole characters. A path goes through
 * splitDosPath, which takes it apart, then applyDosPath, which checks the names and resolves them
 * against the current directory, and joinDosDirectory, which turns the result back into text. The
 * last tests cover conversion to and from UTF-8 and the mapping of errno values.
 */
#include "platform/dos/codepage.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_name.h"
#include "platform/dos/dos_path.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pc98 {
namespace {

// Shift JIS of ソ: its second byte is a backslash.
constexpr const char* SjisSo = "\x83\x5C";

struct NameCase {
    const char* name;
    // Whether * and ? are accepted, as in a search pattern; a plain file name has to refuse them.
    bool wildcards;
    bool valid;
};

// Lengths count bytes, not characters: seven letters and one double-byte character are eight
// characters but nine bytes, one too many for the base.
constexpr NameCase NameCases[] = {
    {"SONG.MDT", false, true},
    {"song.mdt", false, true},
    {"A", false, true},
    {"ABCDEFGH.XYZ", false, true},
    {"ABCDEFGHI.XYZ", false, false}, // nine bytes of base
    {"A.WXYZ", false, false},        // four bytes of extension
    {".PROFILE", false, false},
    {"NAME.", false, false},
    {"A.B.C", false, false},
    {"A B", false, false},
    {"A+B", false, false},
    {"A:B", false, false},
    {"", false, false},
    {"!#$%&'()", false, true},
    {"\x83\x5C.MDT", false, true},                 // ソ.MDT
    {"\x93\xFA\x96\x7B\x8C\xEA.TXT", false, true}, // 日本語.TXT
    {"ABCDEFG\x83", false, false},                 // double-byte character cut by the end
    {"ABCDEFG\x83\x5C", false, false},             // nine bytes
    {"\xB1\xB2.MDT", false, true},                 // half-width katakana
    {"*.MD?", false, false},
    {"*.MD?", true, true},
    {"S*.*", true, true},
};

TEST(DosName, ValidatesEightThreeNames) {
    for (const NameCase& c : NameCases) {
        EXPECT_EQ(isValidDosName(c.name, c.wildcards), c.valid)
            << c.name << " wildcards=" << c.wildcards;
    }
}

TEST(DosName, UpperCasesAsciiOnly) {
    EXPECT_EQ(upperCaseDos("song.mdt"), "SONG.MDT");
    // The trail byte 0x61 ('a') of a double-byte character stays.
    EXPECT_EQ(upperCaseDos("\x83\x61x"), "\x83\x61X");
}

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

constexpr MatchCase MatchCases[] = {
    {"*.MD?", "SONG.MD", true},
    {"*.MD?", "SONG.MDT", true},
    {"*.MD?", "SONG.MDX", true},
    {"*.MD?", "SONG.M", false},
    {"*.MD?", "SONG", false},
    {"*.mdt", "SONG.MDT", true},
    {"*", "SONG", true},
    {"*", "SONG.MDT", false},
    {"*.*", "SONG", true},
    {"*.*", "SONG.MDT", true},
    {"*.*", ".", true},
    {"*.*", "..", true},
    {"*.MDT", ".", false},
    {"S?NG.*", "SING.X", true},
    {"S?NG.*", "SANGO.X", false},
    {"A*Z.MDT", "ABC.MDT", true}, // '*' ends the field, what follows it is ignored
    {"SONG.MDT", "SONG.MDT", true},
    {"SONG.MDT", "SONG.MDC", false},
    {"????????.???", "ABCDEFGH.XYZ", true},
    {"?.MDT", "AB.MDT", false},
};

TEST(DosName, MatchesWildcardsOnTheFields) {
    for (const MatchCase& c : MatchCases) {
        auto pattern = fcbName(c.pattern, true);
        auto name = fcbName(c.name, false);
        ASSERT_TRUE(pattern.has_value()) << c.pattern;
        ASSERT_TRUE(name.has_value()) << c.name;
        EXPECT_EQ(fcbMatches(*pattern, *name), c.matches) << c.pattern << " ~ " << c.name;
    }
}

TEST(DosName, FcbFormPadsAndUpperCases) {
    auto form = fcbName("song.md", false);
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(std::string(form->begin(), form->end()), "SONG    MD ");
    // The star fills the rest of the base with seven question marks; the single ? of the extension
    // is followed by two blanks.
    auto pattern = fcbName("S*.?", true);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(std::string(pattern->begin(), pattern->end()), "S????????  ");
    EXPECT_FALSE(fcbName("TOOLONGNAME", false).has_value());
}

struct PathCase {
    const char* path;
    // Current directory as names from the root down; empty means the root.
    std::vector<std::string> current;
    const char* resolved; // "\A\B", or nullptr when it fails
    DosError error;
};

// A .. removes the last name and fails at the root: A\..\..\B adds A, removes it and has nothing
// left for the second one. A bad name gives DosPathNotFound in the middle of a path but
// DosFileNotFound at its end. The length limit counts the resolved directory: six current names
// and two from the path again make 8 * 9 = 72 bytes.
const PathCase PathCases[] = {
    {"C:\\SONGS\\A.MDT", {"X"}, "\\SONGS\\A.MDT", DosOk},
    {"songs/a.mdt", {"X"}, "\\X\\SONGS\\A.MDT", DosOk},
    {"..\\B", {"X", "Y"}, "\\X\\B", DosOk},
    {".\\.\\A", {}, "\\A", DosOk},
    {"\\\\A//B\\", {"Q"}, "\\A\\B", DosOk},
    {"C:", {"X"}, "\\X", DosOk},
    {"C:\\", {"X"}, "\\", DosOk},
    {"\x83\x5C\\A", {}, "\\\x83\x5C\\A", DosOk}, // ソ\A: the 0x5C is no separator
    {"..", {}, nullptr, DosPathNotFound},
    {"A\\..\\..\\B", {}, nullptr, DosPathNotFound},
    {"LONGNAME123\\B", {}, nullptr, DosPathNotFound},
    {"A\\LONGNAME123", {}, nullptr, DosFileNotFound},
    {"A\\B:C", {}, nullptr, DosFileNotFound},
    // 8 names of 8 bytes: 72 bytes of directory.
    {"AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\X",
     {},
     nullptr,
     DosPathNotFound},
    // Within the limit on its own, over it below the current directory.
    {"EEEEEEEE\\FFFFFFFF\\X",
     {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "GGGGGGGG", "HHHHHHHH"},
     nullptr,
     DosPathNotFound},
};

TEST(DosPath, SplitsAndApplies) {
    for (const PathCase& c : PathCases) {
        auto parts = splitDosPath(c.path);
        ASSERT_TRUE(parts.has_value()) << c.path;
        std::vector<std::string> names;
        DosError error = DosOk;
        bool ok = applyDosPath(*parts, c.current, false, names, error);
        if (c.resolved == nullptr) {
            EXPECT_FALSE(ok) << c.path;
            EXPECT_EQ(error, c.error) << c.path;
        } else {
            ASSERT_TRUE(ok) << c.path << " error " << error;
            EXPECT_EQ(joinDosDirectory(names), c.resolved) << c.path;
        }
    }
}

TEST(DosPath, ReadsTheDrive) {
    auto parts = splitDosPath("d:songs");
    ASSERT_TRUE(parts.has_value());
    // Drives count from A as 0, so d is 3; the -1 below means that the path names no drive.
    EXPECT_EQ(parts->drive, 3);
    EXPECT_FALSE(parts->absolute);
    // Still in lower case: upper-casing happens in applyDosPath, not here.
    EXPECT_EQ(parts->names, std::vector<std::string>{"songs"});
    auto plain = splitDosPath("\\X");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->drive, -1);
    EXPECT_TRUE(plain->absolute);
}

TEST(DosPath, RefusesEmptyOverlongAndZeroBytes) {
    EXPECT_FALSE(splitDosPath("").has_value());
    EXPECT_FALSE(splitDosPath(std::string(80, 'A')).has_value());
    EXPECT_TRUE(splitDosPath(std::string(79, 'A')).has_value());
    // The length is given because the literal alone would end at its zero byte.
    EXPECT_FALSE(splitDosPath(std::string("A\0B", 3)).has_value());
}

TEST(DosPath, WildcardsOnlyInTheLastName) {
    auto parts = splitDosPath("S*\\*.MDT");
    ASSERT_TRUE(parts.has_value());
    std::vector<std::string> names;
    DosError error = DosOk;
    // The flag that allows wildcards is set, yet S* is refused because it names a directory.
    EXPECT_FALSE(applyDosPath(*parts, {}, true, names, error));
    auto last = splitDosPath("SONGS\\*.mdt");
    ASSERT_TRUE(last.has_value());
    // The vector of the failed call is used again, and the result may hold only this path's names.
    ASSERT_TRUE(applyDosPath(*last, {}, true, names, error));
    EXPECT_EQ(joinDosDirectory(names), "\\SONGS\\*.MDT");
}

TEST(Codepage, ConvertsBothWays) {
    // Each full-width kana is three bytes in UTF-8 and two in Shift JIS, so nine bytes become six.
    EXPECT_EQ(toDos("\xE3\x82\xBD\xE3\x83\xB3\xE3\x82\xB0"), // ソング
              std::optional<std::string>("\x83\x5C\x83\x93\x83\x4F"));
    EXPECT_EQ(toHost("\x83\x5C\x83\x93\x83\x4F"),
              std::optional<std::string>("\xE3\x82\xBD\xE3\x83\xB3\xE3\x82\xB0"));
    EXPECT_EQ(toHost(SjisSo), std::optional<std::string>("\xE3\x82\xBD"));
    EXPECT_EQ(toDos("plain"), std::optional<std::string>("plain"));
    EXPECT_EQ(toHost("\xB1"), std::optional<std::string>("\xEF\xBD\xB1")); // half-width ｱ
}

// Conversion fails as a whole rather than dropping a character or putting a substitute in its
// place.
TEST(Codepage, RefusesWhatHasNoForm) {
    EXPECT_FALSE(toHost("\x83").has_value());            // lead byte alone
    EXPECT_FALSE(toDos("\xF0\x9F\x98\x80").has_value()); // an emoji
    EXPECT_FALSE(toDos("\xE3\x82").has_value());         // cut UTF-8
    EXPECT_FALSE(toDos("\xC3\xA9").has_value());         // é has no Shift JIS form
}

struct ErrnoCase {
    int hostErrno;
    // Whether the host call was a write; a full disk (ENOSPC) is critical only then.
    bool writing;
    DosError error;
    bool critical;
};

constexpr ErrnoCase ErrnoCases[] = {
    {ENOENT, false, DosFileNotFound, false},
    {ENOTDIR, false, DosPathNotFound, false},
    {EACCES, true, DosAccessDenied, false},
    {EISDIR, false, DosAccessDenied, false},
    {EMFILE, false, DosTooManyOpenFiles, false},
    {EROFS, true, DosWriteProtected, true},
    {EIO, false, DosGeneralFailure, true},
    {ENOMEDIUM, false, DosNotReady, true},
    {ENOSPC, true, DosGeneralFailure, true},
    {ENOSPC, false, DosGeneralFailure, false},
    {EXDEV, true, DosNotSameDevice, false},
    {EPROTO, false, DosGeneralFailure, false}, // nothing of DOS's own: general failure
};

TEST(DosError, MapsHostErrorsOnce) {
    for (const ErrnoCase& c : ErrnoCases) {
        HostFailure failure = dosErrorFromErrno(c.hostErrno, c.writing);
        EXPECT_EQ(failure.error, c.error) << c.hostErrno;
        // Checked apart from the code, since DosGeneralFailure appears both with and without the
        // critical flag.
        EXPECT_EQ(failure.critical, c.critical) << c.hostErrno;
    }
}

} // namespace
} // namespace pc98
