// The index file and the package file read through the DOS layer: text mode (carriage
// returns dropped, Ctrl-Z ends the file), files that do not open, and what applying a
// package writes to standard error without a screen.
#include "platform/machine/far_heap.h"
#include "src/base/messages.h"
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "src/library/package_file.h"
#include "tests/library/recording_target.h"
#include "tests/support/dos/dos_sandbox.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace klc {
namespace {

using test::RecordingTarget;

// Builds one fixed-width record: 24 bytes of title, 14 of singer, then blank fields of 14, 12 and
// 8, so the file name begins at offset 72. resize cuts a longer value as well as padding a shorter
// one, so a long title cannot shift the fields after it.
std::string columns(std::string_view title, std::string_view singer, std::string_view file) {
    auto pad = [](std::string_view v, std::size_t width) {
        std::string s(v);
        s.resize(width, ' ');
        return s;
    };
    return pad(title, 24) + pad(singer, 14) + pad("", 14) + pad("", 12) + pad("", 8) +
           std::string(file);
}

// Both cases carry the same records in the two layouts, so one set of expectations serves them.
// `what` only names the case in a failure message.
struct DosIndexCase {
    const char* what;
    std::string text;
};

// Each file names SONG.MDT (the catalogue's SONG is an MDC file), then song.mdt, then
// KAZE.MDT, with CR LF line ends and a line after Ctrl-Z that must not be read.
const DosIndexCase DosIndexCases[] = {
    {"column form", columns("Upper", "Singer", "SONG.MDT") + "\r\n" +
                        columns("Lower", "Singer", "song.mdt") + "\r\n" +
                        columns("Wind", "Other", "KAZE.MDT") + "\r\n\x1A" +
                        columns("Late", "Late", "SAKURA.MDT") + "\r\n"},
    {"quoted form", "\"Upper\",\"Singer\",\"\",\"\",0,\"SONG.MDT\"\r\n"
                    "\"Lower\",\"Singer\",\"\",\"\",0,\"song.mdt\"\r\n"
                    "\"Wind\",\"Other\",\"\",\"\",0,\"KAZE.MDT\"\r\n\x1A"
                    "\"Late\",\"Late\",\"\",\"\",0,\"SAKURA.MDT\"\r\n"},
};

// Gives each test a fresh drive with three songs in C:\S and a catalogue already built from them.
// SONG is an MDC file while the other two are MDT, which lets a test tell a match on the base name
// from a match on the full name.
class LibraryDosTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The song files must be on the drive before the catalogue is built. Their content is a
        // dummy, as the tests here look only at names.
        for (const char* name : {"S/SONG.MDC", "S/KAZE.MDT", "S/SAKURA.MDT"}) {
            ASSERT_TRUE(sandbox.writeFile(name, "song"));
        }
        ASSERT_TRUE(catalogue.splitSearchDirs("C:\\S"));
        ASSERT_TRUE(catalogue.buildCatalogue());
    }

    // Declared before the catalogue, so the sandbox is constructed first and destroyed last.
    pc98::test::DosSandbox sandbox;
    Catalogue catalogue;
};

// Loads the same records in column and in quoted form and follows the links both ways: from
// records to the singer table, and from catalogue entries to their records.
TEST_F(LibraryDosTest, IndexFileLinksTheCatalogueByBaseName) {
    for (const DosIndexCase& c : DosIndexCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sandbox.writeFile("MDT.IDX", c.text));
        // Loading an index writes indexRecord and the Indexed flag into the catalogue's entries. A
        // catalogue shared between the cases would carry the first case's links into the second
        // and hide a failure to link.
        Catalogue fresh;
        ASSERT_TRUE(fresh.splitSearchDirs("C:\\S"));
        ASSERT_TRUE(fresh.buildCatalogue());
        Index index;
        ASSERT_TRUE(index.loadIndex("C:\\MDT.IDX", fresh));
        // A fourth record would be the SAKURA.MDT line behind Ctrl-Z. The check is an ASSERT
        // because the lines below index up to records()[2].
        ASSERT_EQ(index.records().size(), 3u) << "Ctrl-Z ends the file";
        EXPECT_STREQ(index.records()[0].fileName, "SONG.MDT");
        EXPECT_STREQ(index.records()[2].fileName, "KAZE.MDT");
        EXPECT_STREQ(index.records()[2].title, "Wind");
        // Three records name two different singers, so the repeated one is stored once. The table
        // is sorted: "Other" comes first although it stands last in the file.
        ASSERT_EQ(index.singerTable().count, 2);
        EXPECT_STREQ(index.singerTable().entries[0].text, "Other");

        FileEntry* song = fresh.findByName("SONG");
        ASSERT_NE(song, nullptr);
        // Compares addresses: the entry must point at the index's own first record. The second
        // record differs from it only in letter case of the file name and must not take over the
        // link.
        EXPECT_EQ(song->indexRecord, &index.records()[0]) << "song.mdt names no entry";
        EXPECT_NE(song->flags & Indexed, 0);
        EXPECT_EQ(fresh.findByName("KAZE")->indexRecord, &index.records()[2]);
        // SAKURA is in the catalogue, but its index line stands behind Ctrl-Z, so it must stay
        // without a link and without the flag.
        FileEntry* sakura = fresh.findByName("SAKURA");
        EXPECT_EQ(sakura->indexRecord, nullptr);
        EXPECT_EQ(sakura->flags & Indexed, 0);
    }
}

TEST_F(LibraryDosTest, AnIndexFileThatDoesNotOpenLeavesNothing) {
    // Counted before the index exists, so a block kept after a failed load shows up as a
    // difference, whichever step allocated it.
    const std::size_t blocks = pc98::farHeap().blocksInUse();
    Index index;
    EXPECT_FALSE(index.loadIndex("C:\\NONE.IDX", catalogue));
    EXPECT_FALSE(index.loaded());
    EXPECT_EQ(index.singerTable().count, 0);
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
    // A directory of that name does not open as a file either.
    ASSERT_TRUE(sandbox.makeDirectory("DIR.IDX"));
    // The same index object is used again, so a failed load must also leave it fit for another
    // try.
    EXPECT_FALSE(index.loadIndex("C:\\DIR.IDX", catalogue));
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
}

// The key behind the Ctrl-Z byte must not be listed, which leaves two keys of the three in the
// text.
TEST_F(LibraryDosTest, PackageListThroughTextMode) {
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":ONE:\r\nSONG.MDT\r\n:TWO:\r\n\x1A:THREE:\r\n"));
    PackageList list;
    ASSERT_EQ(list.loadPackageList("C:\\MDT.KLP"), ErrNone);
    ASSERT_EQ(list.packageCount(), 2);
    EXPECT_STREQ(list.key(0), "ONE");
    EXPECT_STREQ(list.key(1), "TWO");
    // A missing package file is an empty list, not an error.
    EXPECT_EQ(list.loadPackageList("C:\\NONE.KLP"), ErrNone);
    // The count falls from 2 to 0: a load that finds no file still drops the keys of the load
    // before it.
    EXPECT_EQ(list.packageCount(), 0);
}

// Opening must tell a missing file from a missing key, and applyPackage must pass both results on
// unchanged.
TEST_F(LibraryDosTest, OpeningAndApplyingReportTheFileAndTheKey) {
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":MIX:\r\nsong.mdt title\r\n\x1A:HIDDEN:\r\n"));
    PackageReader reader;
    EXPECT_EQ(reader.openPackage("C:\\NONE.KLP", "MIX"), ErrPackageOpen);
    EXPECT_FALSE(reader.isOpen());
    // The key's bytes are in the file, but behind Ctrl-Z. The file therefore opens and the search
    // fails, which gives the key error and not the open error, and the reader closes the file
    // again.
    EXPECT_EQ(reader.openPackage("C:\\MDT.KLP", "HIDDEN"), ErrKeyNotFound);
    EXPECT_FALSE(reader.isOpen());
    ASSERT_EQ(reader.openPackage("C:\\MDT.KLP", "MIX"), ErrNone);
    std::array<char, PackageEntryNameSize> buffer;
    // The name ends at the space before the title and comes back in upper case.
    EXPECT_STREQ(reader.nextPackageEntry(buffer), "SONG.MDT");
    EXPECT_EQ(reader.nextPackageEntry(buffer), nullptr);
    reader.closePackage();

    // Both modes must fail before they touch the target. For Interactive this means that the
    // package is opened before the reading window. Each mode gets its own target, so the call list
    // covers that mode alone.
    for (ApplyMode mode : {ApplyMode::Interactive, ApplyMode::CommandLine}) {
        RecordingTarget target;
        EXPECT_EQ(applyPackage(reader, "C:\\NONE.KLP", "MIX", mode, target), ErrPackageOpen);
        EXPECT_EQ(applyPackage(reader, "C:\\MDT.KLP", "NONE", mode, target), ErrKeyNotFound);
        EXPECT_TRUE(target.calls.empty()) << "nothing is loaded, no window opened";
        EXPECT_FALSE(reader.isOpen());
    }
}

// Applies a package with songs that load, songs the catalogue lacks and one already in the buffer,
// and checks the exact bytes sent to standard error.
TEST_F(LibraryDosTest, CommandLineReportsMissingSongsOnStandardError) {
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":MIX:\r\n"
                                             "song.mdt First\r\n"
                                             "missing.mdt Not in the catalogue\r\n"
                                             "held.mdt In the buffer\r\n"
                                             "nodot\r\n"
                                             "two.dots.mdt\r\n"
                                             "kaze.mdt\r\n"));
    RecordingTarget target;
    PackageReader reader;
    ::testing::internal::CaptureStderr();
    // The result is ErrNone although three songs are missing: a missing song is reported on its
    // own and does not stop the ones after it.
    const ErrorCode result =
        applyPackage(reader, "C:\\MDT.KLP", "MIX", ApplyMode::CommandLine, target);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, ErrNone);
    // Standard error is a text-mode handle: each line feed goes out as CR LF.
    const std::string line = std::string("klc: ") + messageText(ErrFileNotFound) + ".\r\n";
    // The name reported is the part before the first dot, so TWO.DOTS.MDT appears as TWO. HELD is
    // found and already in the buffer, so it causes neither a message nor a load.
    EXPECT_EQ(errors, "MISSING\r\n" + line + "NODOT\r\n" + line + "TWO\r\n" + line);
    // The target is asked for the whole name, extension included, even where the message shows
    // only the part before the dot.
    EXPECT_EQ(target.calls, (std::vector<std::string>{
                                "find SONG.MDT",
                                "load SONG no window",
                                "find MISSING.MDT",
                                "find HELD.MDT",
                                "find NODOT",
                                "find TWO.DOTS.MDT",
                                "find KAZE.MDT",
                                "load KAZE no window",
                            }));
}

// Reads in binary so that line ends and control bytes reach the sandbox unchanged. A file that
// cannot be opened gives an empty string, so callers must check for that.
std::string demoFile(const char* name) {
    std::ifstream in(std::filesystem::path(KLC_SOURCE_DIR) / "demo/drive" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the texts in table order, so a comparison covers content and sorting together and not
// pointers.
std::vector<std::string> namesOf(const AttributeTable& table) {
    std::vector<std::string> names;
    for (const AttributeName& name : table.names()) {
        names.emplace_back(name.text);
    }
    return names;
}

// The demo drive's index and package files, as a user would write them.
TEST_F(LibraryDosTest, TheDemoFilesLoad) {
    const std::string indexText = demoFile("MDT.IDX");
    const std::string packageText = demoFile("MDT.KLP");
    ASSERT_FALSE(indexText.empty());
    ASSERT_FALSE(packageText.empty());
    ASSERT_TRUE(sandbox.writeFile("MDT.IDX", indexText));
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", packageText));

    Index index;
    ASSERT_TRUE(index.loadIndex("C:\\MDT.IDX", catalogue));
    EXPECT_EQ(index.records().size(), 12u);
    // Sorted by unsigned bytes: 0x90 0xC2, 0x91 0x81, 0x94 0x92.
    EXPECT_EQ(namesOf(index.singerTable()),
              (std::vector<std::string>{"\x90\xC2\x96\xD8 \x97y", "\x91\x81\x90\xEC \x92\xBC",
                                        "\x94\x92\x90\xCE \x97\x96"}));
    // Two names share the first byte 0x90, so the second decides: 0x58 before 0xEC. As signed
    // bytes 0xEC would be negative and their order would turn round. The literal is split before
    // "c" because a hex escape would take that letter as another digit.
    EXPECT_EQ(namesOf(index.lyricistTable()), (std::vector<std::string>{"\x8F\xAC\x96\xEC \x90\xC3",
                                                                        "\x90X\x93"
                                                                        "c \x8C\xF5",
                                                                        "\x90\xEC\x91\xBA \x90M"}));
    EXPECT_EQ(namesOf(index.dataAuthorTable()), (std::vector<std::string>{"KEN", "MIKA", "TARO"}));
    // The index names KAZE.MDC; the catalogue's KAZE is an MDT file.
    const IndexRecord* kaze = catalogue.findByName("KAZE")->indexRecord;
    ASSERT_NE(kaze, nullptr);
    EXPECT_STREQ(kaze->title, "\x95\x97\x82\xCC\x82\xE4\x82\xAD\x82\xA6");
    EXPECT_STREQ(kaze->fileName, "KAZE.MDC");
    // The record's singer is the text that stands third in the sorted singer table above.
    EXPECT_STREQ(kaze->singer->text, "\x94\x92\x90\xCE \x97\x96");
    EXPECT_NE(catalogue.findByName("SAKURA")->indexRecord, nullptr);
    // SONG is in the catalogue but stays without a record, so loading does not link entries the
    // index does not name.
    EXPECT_EQ(catalogue.findByName("SONG")->indexRecord, nullptr);

    PackageList list;
    ASSERT_EQ(list.loadPackageList("C:\\MDT.KLP"), ErrNone);
    ASSERT_EQ(list.packageCount(), 3);
    EXPECT_STREQ(list.key(0), "\x92\xA9\x82\xCC\x8B\xC8");
    EXPECT_STREQ(list.key(1), "\x96\xE9\x82\xCC\x8B\xC8");
    EXPECT_STREQ(list.key(2), "\x89J\x82\xCC\x93\xFA");
    PackageReader reader;
    // Opens the package with the key exactly as the list gives it, which ties the list and the
    // reader together on double-byte keys.
    ASSERT_EQ(reader.openPackage("C:\\MDT.KLP", list.key(1)), ErrNone);
    std::array<char, PackageEntryNameSize> buffer;
    std::vector<std::string> songs;
    // The name lies in the shared buffer and the next call overwrites it, so it is copied at once.
    while (const char* song = reader.nextPackageEntry(buffer)) {
        songs.emplace_back(song);
    }
    EXPECT_EQ(songs, (std::vector<std::string>{"HOSHI.MDT", "TSUKI.MDT", "YUKI.MDC"}));
}

} // namespace
} // namespace klc
