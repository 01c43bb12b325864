// The temporary directory, the member copy, the list of unpacked files and the
// mode-change program, on a private DOS drive.
#include "platform/console/console.h"
#include "platform/machine/far_heap.h"
#include "src/base/settings.h"
#include "src/catalogue/song_loader.h"
#include "src/modes/select_mode.h"
#include "tests/support/dos/captured_output.h"
#include "tests/support/dos/dos_sandbox.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace klc {
namespace {

// Drives the song loader's path, copy and clean-up helpers and the mode-change program against a
// sandboxed DOS drive, checking both the return value and what is left on the drive. The path and
// copy helpers are table-driven: a test loops over its rows under SCOPED_TRACE, so a failure names
// the row it came from. The list of unpacked files is also measured through the far heap's block
// count, since a remembered path occupies a block there. The heap's failure setting and the
// program's settings are shared beyond one test, so the tests that change them put them back.
struct TemporaryCase {
    const char* what;
    std::optional<std::string> tmp; // host value (UTF-8); nullopt: not set
    const char* directory;          // DOS form (Shift JIS); nullptr: does not fit
};

const TemporaryCase TemporaryCases[] = {
    {"not set: the current directory", std::nullopt, "."},
    {"empty counts as not set", "", "."},
    {"a trailing backslash is removed", "X:\\TMP\\", "X:\\TMP"},
    {"without one it stands", "X:\\TMP", "X:\\TMP"},
    {"only one is removed", "X:\\TMP\\\\", "X:\\TMP\\"},
    {"a drive root", "C:\\", "C:"},
    {"a trailing slash is removed", "X:/TMP/", "X:/TMP"},
    {"slashes stand", "X:/TMP", "X:/TMP"},
    // 表 is 95h 5Ch in Shift JIS: its second byte is no backslash.
    {"a double-byte character ending in 5Ch", "C:\\\xe8\xa1\xa8", "C:\\\x95\x5c"},
    {"79 bytes fit", std::string(79, 'T'), nullptr /* filled below */},
    {"80 bytes do not", std::string(80, 'T'), nullptr},
};

TEST(TemporaryDirectory, FollowsTmp) {
    pc98::test::DosSandbox sandbox;
    for (const TemporaryCase& c : TemporaryCases) {
        SCOPED_TRACE(c.what);
        // One sandbox serves every row, so TMP is written anew each time; a row holding nullopt
        // takes away the value the row before it set.
        sandbox.dos().setEnv("TMP", c.tmp);
        std::array<char, PathBufferSize> out{};
        const bool fits = temporaryDirectory(out);
        // The two length rows hold no directory, so their expectation comes from the length: 79
        // bytes leave room for the terminator in 80 and are expected back unchanged, while 80
        // bytes give the empty text.
        const std::string expected =
            c.directory != nullptr ? c.directory : (c.tmp && c.tmp->size() < 80 ? *c.tmp : "");
        // An empty expected text means "must be refused". No successful row needs it, because an
        // unset or empty TMP yields "." instead.
        EXPECT_EQ(fits, !expected.empty());
        if (fits) {
            EXPECT_EQ(std::string(out.data()), expected);
        }
    }
}

struct FullPathCase {
    const char* path;
    const char* current; // the current directory of drive C:
    const char* full;
};

// The last two rows name a drive other than the current one. A path from that drive's root only
// has its slashes turned, but D:A.MDT, relative to a directory on D:, is expected back as it was
// given.
const FullPathCase FullPathCases[] = {
    {"C:\\TMP\\A.MDT", "C:\\WORK", "C:\\TMP\\A.MDT"},
    {"C:/TMP/A.MDT", "C:\\WORK", "C:\\TMP\\A.MDT"},
    {"c:/tmp\\A.MDT", "C:\\WORK", "c:\\tmp\\A.MDT"},
    {"\\TMP\\A.MDT", "C:\\WORK", "C:\\TMP\\A.MDT"},
    {"/TMP/A.MDT", "C:\\WORK", "C:\\TMP\\A.MDT"},
    {"C:/TMP\\A.MDT", "C:\\", "C:\\TMP\\A.MDT"},
    {"C:TMP/A.MDT", "C:\\WORK", "C:\\WORK\\TMP\\A.MDT"},
    {".\\A.MDT", "C:\\WORK", "C:\\WORK\\A.MDT"},
    {"./A.MDT", "C:\\WORK", "C:\\WORK\\A.MDT"},
    {"A.MDT", "C:\\", "C:\\A.MDT"},
    {"./A.MDT", "C:\\", "C:\\A.MDT"},
    // 表 (95h 5Ch) ends the directory's name; its second byte is no separator.
    {".\\A.MDT", "C:\\\x95\x5c", "C:\\\x95\x5c\\A.MDT"},
    {"D:/TMP/A.MDT", "C:\\WORK", "D:\\TMP\\A.MDT"},
    {"D:A.MDT", "C:\\WORK", "D:A.MDT"},
};

TEST(FullDosPath, FromTheDrivesRootWithBackslashesWhateverTheSpelling) {
    pc98::test::DosSandbox sandbox;
    ASSERT_TRUE(sandbox.makeDirectory("WORK"));
    // The sandbox takes host names in UTF-8, while the row that enters this directory spells it in
    // Shift JIS as 95h 5Ch; both must mean the same directory or changeDirectory fails.
    ASSERT_TRUE(sandbox.makeDirectory("\xe8\xa1\xa8"));
    for (const FullPathCase& c : FullPathCases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.current);
        ASSERT_TRUE(sandbox.dos().changeDirectory(c.current));
        // Twice the usual size leaves room for a current directory with the path joined to it.
        std::array<char, 2 * PathBufferSize> out{};
        ASSERT_TRUE(fullDosPath(c.path, out));
        EXPECT_STREQ(out.data(), c.full);
    }
    // The full name has 19 characters and needs 20 bytes with its terminator, so ten must be
    // refused rather than filled with a cut-off path.
    std::array<char, 10> small{};
    EXPECT_FALSE(fullDosPath("C:/TMP/LONGNAME.MDT", small));
}

// Makes bytes that betray a copy from the wrong place. With i * 7 alone the sequence would repeat
// every 256 bytes, and so at every 8192-byte piece; i / 251 breaks that. Byte 0 is 0, byte 8192 is
// (57344 + 32) & FFh = 32.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// What is left at the destination's name afterwards.
enum class Left { Copy, Nothing, OldFile };

// One call of copyMember. Offset and length are signed so that rows can pass negative values;
// "copied" is the expected result and "left" describes C:\OUT.LZH, even in the row whose
// destination lies elsewhere.
struct CopyCase {
    const char* what;
    const char* archive;
    const char* destination;
    std::int32_t offset;
    std::int32_t length;
    bool copied;
    Left left;
};

// The archive holds 20000 bytes; pieces are 8192 bytes.
const CopyCase CopyCases[] = {
    {"several pieces from an offset", "C:\\A.LZH", "C:\\OUT.LZH", 100, 17000, true, Left::Copy},
    {"exactly one piece", "C:\\A.LZH", "C:\\OUT.LZH", 0, 8192, true, Left::Copy},
    {"up to the last byte", "C:\\A.LZH", "C:\\OUT.LZH", 19000, 1000, true, Left::Copy},
    {"nothing to copy", "C:\\A.LZH", "C:\\OUT.LZH", 5, 0, true, Left::Copy},
    // A half-made copy is not left behind.
    {"past the end of the archive", "C:\\A.LZH", "C:\\OUT.LZH", 19000, 1001, false, Left::Nothing},
    {"an offset past the end", "C:\\A.LZH", "C:\\OUT.LZH", 30000, 10, false, Left::Nothing},
    // Refused before anything is opened: the old file stays.
    {"a negative offset", "C:\\A.LZH", "C:\\OUT.LZH", -1, 10, false, Left::OldFile},
    {"a negative length", "C:\\A.LZH", "C:\\OUT.LZH", 0, -10, false, Left::OldFile},
    {"no such archive", "C:\\NONE.LZH", "C:\\OUT.LZH", 0, 10, false, Left::OldFile},
    {"no such destination directory", "C:\\A.LZH", "C:\\NODIR\\OUT.LZH", 0, 10, false,
     Left::OldFile},
};

TEST(CopyMember, CopiesExactlyTheBytesAsked) {
    pc98::test::DosSandbox sandbox;
    const std::string archive = pattern(20000);
    // Longer than the largest copy, 17000 bytes, so a destination that was not cut to its new
    // length would keep a tail of x and fail the comparison.
    const std::string oldFile(30000, 'x');
    ASSERT_TRUE(sandbox.writeFile("A.LZH", archive));
    for (const CopyCase& c : CopyCases) {
        SCOPED_TRACE(c.what);
        // A longer file of the destination's name is replaced, not overwritten in part.
        ASSERT_TRUE(sandbox.writeFile("OUT.LZH", oldFile));
        EXPECT_EQ(copyMember(c.destination, c.archive, c.offset, c.length), c.copied);
        const std::optional<std::string> out = sandbox.readFile("OUT.LZH");
        switch (c.left) {
        case Left::Copy:
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(*out, archive.substr(static_cast<std::size_t>(c.offset),
                                           static_cast<std::size_t>(c.length)));
            break;
        case Left::Nothing:
            EXPECT_FALSE(out.has_value());
            break;
        case Left::OldFile:
            EXPECT_EQ(out, oldFile);
            break;
        }
        EXPECT_EQ(sandbox.readFile("A.LZH"), archive); // the source is untouched
        // Nothing in the test makes this directory, so finding it would mean that copyMember had
        // created the missing part of a destination path.
        EXPECT_FALSE(sandbox.existsOnHost("NODIR"));
    }
}

TEST(UnpackedFiles, DeletesWhatWasListedAndNothingElse) {
    pc98::test::DosSandbox sandbox;
    for (const char* name : {"TMP/ONE.MDT", "TMP/TWO.MDC", "TMP/KEEP.MDT"}) {
        ASSERT_TRUE(sandbox.writeFile(name, "data"));
    }
    // The heap may already hold blocks that are not this list's, so the later counts are compared
    // with this one and not with zero.
    const std::size_t blocksBefore = pc98::farHeap().blocksInUse();
    UnpackedFiles list;
    EXPECT_TRUE(list.add("C:\\TMP\\ONE.MDT"));
    EXPECT_TRUE(list.add("C:\\TMP\\GONE.MDT")); // never produced: its deletion fails quietly
    EXPECT_TRUE(list.add("C:\\TMP\\TWO.MDC"));
    ASSERT_EQ(list.count(), 3);
    EXPECT_STREQ(list.path(0), "C:\\TMP\\ONE.MDT");
    EXPECT_STREQ(list.path(1), "C:\\TMP\\GONE.MDT");
    EXPECT_STREQ(list.path(2), "C:\\TMP\\TWO.MDC");
    // An index one past the last path gives null, not a stale or foreign pointer.
    EXPECT_EQ(list.path(3), nullptr);
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocksBefore + 3); // one allocation a path

    // The missing GONE.MDT stands between two real files: its failed deletion must not keep
    // TWO.MDC after it from being deleted, nor its own block from being freed.
    list.deleteAll();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.path(0), nullptr);
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocksBefore);
    EXPECT_FALSE(sandbox.existsOnHost("TMP/ONE.MDT"));
    EXPECT_FALSE(sandbox.existsOnHost("TMP/TWO.MDC"));
    EXPECT_TRUE(sandbox.existsOnHost("TMP/KEEP.MDT"));

    // Emptied, the list deletes nothing more.
    ASSERT_TRUE(sandbox.writeFile("TMP/ONE.MDT", "again"));
    list.deleteAll();
    EXPECT_TRUE(sandbox.existsOnHost("TMP/ONE.MDT"));
}

TEST(UnpackedFiles, WithoutMemoryThePathIsNotRemembered) {
    pc98::test::DosSandbox sandbox;
    UnpackedFiles list;
    ASSERT_TRUE(list.add("C:\\A.MDT"));
    // The next allocation fails, which is the one add needs for its path. The refused path must
    // leave no hole: C.MDT, added afterwards, gets index 1 right behind A.MDT.
    pc98::farHeap().failRequest(1);
    EXPECT_FALSE(list.add("C:\\B.MDT"));
    pc98::farHeap().clearFailures();
    EXPECT_TRUE(list.add("C:\\C.MDT"));
    ASSERT_EQ(list.count(), 2);
    EXPECT_STREQ(list.path(0), "C:\\A.MDT");
    EXPECT_STREQ(list.path(1), "C:\\C.MDT");
}

TEST(RunModeProgram, RunsTheProgramAndGivesTheCursorBack) {
    pc98::test::DosSandbox sandbox;
    // The program is a host shell script that leaves a file in its working directory. The setting
    // names it without an extension, so the run also shows that .EXE is found.
    ASSERT_TRUE(sandbox.writeScript("BIN/MODE.EXE", "echo ran > \"$PWD/RAN.TXT\"\n"));
    const char* const saved = settings.modeProgram;
    settings.modeProgram = "C:\\BIN\\MODE";
    // Starts from a shape other than the one expected at the end, so that Hidden can only come
    // from the run.
    pc98::console().setCursorShape(pc98::CursorShape::Solid);
    // The result is 1 for a missing program too, so it does not tell whether anything ran; RAN.TXT
    // does.
    EXPECT_EQ(runModeProgram(), 1);
    settings.modeProgram = saved;
    // The child runs in the current DOS directory, the drive's root.
    EXPECT_EQ(sandbox.readFile("RAN.TXT"), "ran\n");
    EXPECT_EQ(pc98::console().cursorShape(), pc98::CursorShape::Hidden);
}

TEST(RunModeProgram, AMissingProgramIsPassedOverSilently) {
    pc98::test::DosSandbox sandbox;
    const char* const saved = settings.modeProgram;
    settings.modeProgram = "NOSUCHPR";
    int result = 0;
    test::CapturedOutput output;
    result = runModeProgram();
    // Ends the capture before the first check, so that a failure message of the test itself
    // reaches the real output and not the captured text.
    output.restore();
    settings.modeProgram = saved;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(output.standardOutput(), "");
    EXPECT_EQ(output.standardError(), "");
    EXPECT_EQ(pc98::console().cursorShape(), pc98::CursorShape::Hidden);
}

} // namespace
} // namespace klc
