#include "platform/machine/far_heap.h"
#include "src/catalogue/archive_cache.h"
#include "src/catalogue/catalogue.h"
#include "tests/catalogue/catalogue_sandbox.h"
#include "tests/support/dos/forwarding_parts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace klc {
namespace {

using test::CatalogueSandbox;
using test::fixture;
using test::Jan2020;
using test::Jan2021;

TEST(ArchiveCacheNames, PlainDosNames) {
    struct Case {
        const char* name;
        bool plain;
    };
    const Case cases[] = {
        {"A.MDT", true},
        {"SONG1234.MDC", true},
        {"NOEXT", true},
        {"low.mdt", true},
        {"\x83\x5C.MDT", true}, // a double-byte character whose second byte is '\'
        {"\xB1\xB2.MDT", true}, // half-width katakana
        {"", false},
        {".MDT", false},
        {"SONG12345.MDT", false}, // base name of 9 bytes
        {"SONG.MDTX", false},     // extension of 4 bytes
        {"A.B.MDT", false},
        {"SUB\\A.MDT", false},
        {"SUB/A.MDT", false},
        {"A:B.MDT", false},
        {"sub\xFF"
         "A.MDT",
         false},
        {"..\\A.MDT", false},
        {"A B.MDT", false},
        {"A\tB.MDT", false},
        {"A\nB.MDT", false},
        {"A*.MDT", false},
        {"A?.MDT", false},
        {"\x83.MDT", false}, // a lead byte without its second byte
        {"AB\x83", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPlainDosName(c.name), c.plain) << c.name;
    }
}

TEST(ArchiveCacheNames, SongExtensions) {
    struct Case {
        const char* name;
        bool song;
    };
    const Case cases[] = {
        {"A.MDT", true}, {"A.MDC", true}, {"A.B.MDT", true},    {"A.mdt", false}, {"A.MDX", false},
        {"A.MD", false}, {"MDT", false},  {"A.MDT.TXT", false}, {".MDT", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasSongExtension(c.name), c.song) << c.name;
    }
}

TEST(ArchiveCacheLines, ParsesMemberLines) {
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        std::int32_t pos;
        std::int32_t length;
    };
    const Case cases[] = {
        {"A.MDT:0:950", true, "A.MDT", 0, 950},
        {"B.MDC:950:870", true, "B.MDC", 950, 870},
        {"BIG.MDT:12:40000", true, "BIG.MDT", 12, 40000},
        {"X.MDT:2147483647:1", true, "X.MDT", 2147483647, 1},
        {"A.MDT", false, "", 0, 0},
        {"A.MDT:5", false, "", 0, 0},
        {"A.MDT::5", false, "", 0, 0},
        {"A.MDT:5:", false, "", 0, 0},
        {"A.MDT:-1:5", false, "", 0, 0},
        {"A.MDT:1:-5", false, "", 0, 0},
        {"A.MDT:1:0", false, "", 0, 0},
        {"A.MDT:1:2:3", false, "", 0, 0},
        {"A.MDT:1x:2", false, "", 0, 0},
        {"A.MDT:1: 2", false, "", 0, 0},
        {"A.MDT:2147483648:1", false, "", 0, 0},
        {"A.MDT:1:99999999999", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        CacheMemberLine line;
        ASSERT_EQ(parseCacheMemberLine(c.text, line), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(line.name, c.name);
            EXPECT_EQ(line.headerPos, c.pos);
            EXPECT_EQ(line.wholeLength, c.length);
        }
    }
}

// A line's record says what the line forms and name checks say of it: the member lines
// the program writes and every near miss (long numbers, names too long, a second dot,
// no base name, bytes refused in DOS names, Shift JIS names with trail bytes 5Ch and 7Ch).
TEST(ArchiveCacheLines, RecordsSayWhatTheLinesSay) {
    const std::vector<std::string> lines{
        "SONGS.LZH",
        "songs.lzh",
        "",
        "SO NGS.LZH",
        "TOOLONGNAME.LZH",
        "\t",
        "\tA.MDT:0:950",
        "\tABCDEFGH.MDC:1:2",
        "\tabc.mdt:1:2",
        "\tA.:1:2",
        "\tA:1:2",
        "\t.MDT:1:2",
        "\tABCDEFGHI.MDT:1:2",
        "\tA.MDTX:1:2",
        "\tA.B.C:1:2",
        "\tA.MDT:000000001:7",
        "\tA.MDT:999999999:999999999",
        "\tA.MDT:1234567890:5",
        "\tA.MDT:2147483647:1",
        "\tA.MDT:2147483648:1",
        "\tA.MDT:1:0",
        "\tA.MDT:1:00",
        "\tA.MDT:1:",
        "\tA.MDT::1",
        "\tA.MDT:1:2:3",
        "\tA.MDT:1:2x",
        "\tA?.MDT:1:2",
        "\tA\\B.MDT:1:2",
        "\t\x83\x5C.MDT:1:2",
        "\t\x95\x7C\x83\x5C.MDT:3:4",
        "\t\x83.MDT:1:2",
        "\tA.MDT :1:2",
        "\t\tA.MDT:1:2",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const CacheRecord record = cacheRecordOf(line);
        if (line.empty() || line[0] != '\t') {
            EXPECT_EQ(record.kind, CacheRecord::Kind::Archive);
            EXPECT_EQ(record.plainName, isPlainDosName(line));
            EXPECT_STREQ(record.name, line.size() <= DosNameMax ? line.c_str() : "");
            continue;
        }
        CacheMemberLine member;
        const bool taken = parseCacheMemberLine(std::string_view(line).substr(1), member) &&
                           isPlainDosName(member.name);
        ASSERT_EQ(record.kind, taken ? CacheRecord::Kind::Member : CacheRecord::Kind::OtherMember);
        if (taken) {
            const std::string name(member.name);
            const std::size_t dot = name.find('.');
            EXPECT_EQ(std::string(record.name), name.substr(0, dot));
            EXPECT_EQ(std::string(record.extension),
                      dot == std::string::npos ? "" : name.substr(dot + 1));
            EXPECT_EQ(record.headerPos, member.headerPos);
            EXPECT_EQ(record.wholeLength, member.wholeLength);
        }
    }
}

TEST(ArchiveCacheLines, FormatsMemberLines) {
    char line[32];
    std::size_t n = formatCacheMemberLine(line, "A.MDT", 0, 950);
    EXPECT_EQ(std::string(line, n), "\tA.MDT:0:950\n");
    n = formatCacheMemberLine(line, "BIG.MDT", 2147483647, 33039);
    EXPECT_EQ(std::string(line, n), "\tBIG.MDT:2147483647:33039\n");
    EXPECT_EQ(formatCacheMemberLine(std::span(line).first(12), "A.MDT", 0, 950), 0u);
}

// One search directory, the root of drive A.
struct RootCatalogue {
    CatalogueSandbox sandbox;
    Catalogue catalogue;
    RootCatalogue() { EXPECT_TRUE(catalogue.splitSearchDirs("A:\\")); }
};

const char allArchivesCache[] = "BIG.LZH\r\n"
                                "\tBIG.MDT:0:33039\r\n"
                                "DIR0.LZH\r\n"
                                "\tC.MDT:0:333\r\n"
                                "\tA.MDT:333:61\r\n"
                                "DIR1.LZH\r\n"
                                "\tC.MDT:0:344\r\n"
                                "\tA.MDT:344:69\r\n"
                                "DIR2.LZH\r\n"
                                "\tC.MDT:0:346\r\n"
                                "\tA.MDT:346:71\r\n"
                                "EMPTY.LZH\r\n"
                                "LEVEL0.LZH\r\n"
                                "\tA.MDT:0:61\r\n"
                                "\tB.MDC:61:329\r\n"
                                "LEVEL1.LZH\r\n"
                                "\tA.MDT:0:69\r\n"
                                "\tB.MDC:69:337\r\n"
                                "LEVEL2.LZH\r\n"
                                "\tA.MDT:0:71\r\n"
                                "\tB.MDC:71:339\r\n"
                                "LEVEL3.LZH\r\n"
                                "\tB.MDC:0:349\r\n"
                                "\tC.MDT:349:358\r\n"
                                "OS9L2.LZH\r\n"
                                "\tB.MDC:0:339\r\n"
                                "\tC.MDT:339:339\r\n"
                                "SJIS0.LZH\r\n"
                                "\t\x95\x5C.MDT:0:333\r\n"
                                "\t\x94\x5C.MDT:333:330\r\n";

// The names in the catalogue's directory on the host, sorted.
std::vector<std::string> hostNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ArchiveCache, WritesTheCacheByteExact) {
    RootCatalogue t;
    for (const char* name : {"LEVEL0.LZH", "LEVEL1.LZH", "LEVEL2.LZH", "LEVEL3.LZH", "OS9L2.LZH",
                             "DIR0.LZH", "DIR1.LZH", "DIR2.LZH", "SJIS0.LZH", "BIG.LZH"}) {
        t.sandbox.write(name, fixture(name), Jan2020);
    }
    t.sandbox.write("EMPTY.LZH", std::vector<std::uint8_t>{0}, Jan2020);
    t.sandbox.write("SONG.MDT", std::string("plain"), Jan2020);
    EXPECT_TRUE(t.catalogue.cacheIsStale(0));
    t.catalogue.refreshArchiveCache(0);
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), allArchivesCache);
    // Nothing but the cache is left of its writing.
    const std::vector<std::string> names = hostNames(t.sandbox.root());
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(),
                      [](const std::string& name) { return name.find('.') == std::string::npos; }),
        0);
    EXPECT_FALSE(t.catalogue.cacheIsStale(0));

    ASSERT_TRUE(t.catalogue.buildCatalogue());
    // A, B, BIG, C and the two Shift JIS names from the archives, SONG as a plain file.
    ASSERT_EQ(t.catalogue.entryCount(), 7);
    EXPECT_EQ(t.catalogue.archiveCount(), 11);
    EXPECT_STREQ(t.catalogue.archivePath(0), "A:\\BIG.LZH");
    const FileEntry* big = t.catalogue.findByName("BIG.MDT");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->memberLength, 33039);
    EXPECT_EQ(big->archiveIndex, 0);
    EXPECT_EQ(big->dirIndex, -1);
    // The member stored in a folder comes from the first archive that has it.
    const FileEntry* c = t.catalogue.findByName("C.MDT");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(t.catalogue.archivePath(c->archiveIndex), "A:\\DIR0.LZH");
    EXPECT_EQ(c->memberOffset, 0);
    EXPECT_EQ(c->memberLength, 333);
}

TEST(ArchiveCache, DirectoryWithoutArchivesHasNoCache) {
    RootCatalogue t;
    t.sandbox.write("SONG.MDT", std::string("plain"));
    EXPECT_FALSE(t.catalogue.cacheIsStale(0));
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    EXPECT_FALSE(t.sandbox.exists("_KLCLZH.LST"));
    EXPECT_EQ(t.catalogue.archiveCount(), 0);
}

TEST(ArchiveCache, NewArchiveWithAnOldTimeStampIsNoticed) {
    RootCatalogue t;
    t.sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"), Jan2021);
    t.catalogue.refreshArchiveCache(0);
    ASSERT_EQ(t.sandbox.read("_KLCLZH.LST"), "LEVEL1.LZH\r\n\tA.MDT:0:69\r\n\tB.MDC:69:337\r\n");

    t.sandbox.write("DIR1.LZH", fixture("DIR1.LZH"), Jan2020); // older than the cache
    EXPECT_TRUE(t.catalogue.cacheIsStale(0));
    t.catalogue.refreshArchiveCache(0);
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), "DIR1.LZH\r\n\tC.MDT:0:344\r\n\tA.MDT:344:69\r\n"
                                             "LEVEL1.LZH\r\n\tA.MDT:0:69\r\n\tB.MDC:69:337\r\n");
}

TEST(ArchiveCache, ArchiveNewerThanTheCacheIsNoticed) {
    RootCatalogue t;
    t.sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"), Jan2020);
    t.sandbox.write("_KLCLZH.LST", std::string("LEVEL1.LZH\r\n\tA.MDT:0:1\r\n"), Jan2021);
    EXPECT_FALSE(t.catalogue.cacheIsStale(0));
    t.sandbox.setTime("LEVEL1.LZH", Jan2021 + 1);
    EXPECT_TRUE(t.catalogue.cacheIsStale(0));
    t.catalogue.refreshArchiveCache(0);
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), "LEVEL1.LZH\r\n\tA.MDT:0:69\r\n\tB.MDC:69:337\r\n");
}

// A cache stays up to date whatever the order of its archive lines, and a name it lists
// that the directory lacks changes nothing; an archive it does not list makes it stale.
// Each member it keeps comes under its own archive.
TEST(ArchiveCache, ArchiveLinesInAnyOrderKeepTheCache) {
    const struct {
        std::vector<std::string> listed;
        bool stale;
    } cases[] = {
        {{"A.LZH", "B.LZH", "C.LZH"}, false}, {{"C.LZH", "B.LZH", "A.LZH"}, false},
        {{"B.LZH", "C.LZH", "A.LZH"}, false}, {{"C.LZH", "X.LZH", "A.LZH", "B.LZH"}, false},
        {{"A.LZH", "C.LZH"}, true},           {{"C.LZH", "A.LZH", "X.LZH"}, true},
    };
    for (const auto& c : cases) {
        std::string cache;
        for (const std::string& archive : c.listed) {
            cache += archive + "\r\n\tM" + archive.substr(0, 1) + ".MDT:0:9\r\n";
        }
        SCOPED_TRACE(cache);
        RootCatalogue t;
        for (const char* archive : {"A.LZH", "B.LZH", "C.LZH"}) {
            t.sandbox.write(archive, fixture("LEVEL1.LZH"), Jan2020);
        }
        t.sandbox.write("_KLCLZH.LST", cache, Jan2021);
        EXPECT_EQ(t.catalogue.cacheIsStale(0), c.stale);
        if (c.stale) {
            continue;
        }
        ASSERT_TRUE(t.catalogue.buildCatalogue());
        EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), cache);
        for (const char* archive : {"A", "B", "C"}) {
            const FileEntry* member = t.catalogue.findByName((std::string("M") + archive).c_str());
            ASSERT_NE(member, nullptr) << archive;
            EXPECT_EQ(t.catalogue.archivePath(member->archiveIndex),
                      std::string("A:\\") + archive + ".LZH");
        }
        EXPECT_EQ(t.catalogue.findByName("MX"), nullptr);
    }
}

TEST(ArchiveCache, SameNameReplacementWithAnOlderStampWaitsForForce) {
    RootCatalogue t;
    t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2021);
    t.catalogue.refreshArchiveCache(0);
    const std::string level1Cache = "SONGS.LZH\r\n\tA.MDT:0:69\r\n\tB.MDC:69:337\r\n";
    ASSERT_EQ(t.sandbox.read("_KLCLZH.LST"), level1Cache);

    t.sandbox.write("SONGS.LZH", fixture("LEVEL2.LZH"), Jan2020);
    EXPECT_FALSE(t.catalogue.cacheIsStale(0));
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), level1Cache);
    EXPECT_EQ(t.catalogue.findByName("B.MDC")->memberOffset, 69);

    settings.forceScan = 1;
    EXPECT_TRUE(t.catalogue.cacheIsStale(0));
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), "SONGS.LZH\r\n\tA.MDT:0:71\r\n\tB.MDC:71:339\r\n");
    EXPECT_EQ(t.catalogue.findByName("B.MDC")->memberOffset, 71);
}

TEST(ArchiveCache, ForceWithoutArchivesReadsTheOldCacheAsItIs) {
    RootCatalogue t;
    // KEPT.DAT still exists (an archive under another extension, so the search for
    // *.LZH finds nothing); GONE.LZH was removed.
    t.sandbox.write("KEPT.DAT", fixture("LEVEL1.LZH"), Jan2020);
    const std::string old = "GONE.LZH\r\n\tGHOST.MDT:0:69\r\nKEPT.DAT\r\n\tKEPT.MDT:0:69\r\n";
    t.sandbox.write("_KLCLZH.LST", old, Jan2021);
    settings.forceScan = 1;
    EXPECT_TRUE(t.catalogue.cacheIsStale(0));
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), old);
    ASSERT_EQ(t.catalogue.entryCount(), 1);
    EXPECT_STREQ(t.catalogue.entry(0).baseName, "KEPT");
    EXPECT_EQ(t.catalogue.entry(0).archiveIndex, 1);
    // The removed archive keeps its place in the ArchiveTable.
    ASSERT_EQ(t.catalogue.archiveCount(), 2);
    EXPECT_STREQ(t.catalogue.archivePath(0), "A:\\GONE.LZH");
    EXPECT_STREQ(t.catalogue.archivePath(1), "A:\\KEPT.DAT");
}

// The sandbox's DOS where putting one file in place of another fails.
class NoReplacing final : public pc98::test::ForwardingFiles {
public:
    using ForwardingFiles::ForwardingFiles;
    bool replace(std::string_view, std::string_view) override { return false; }
};

TEST(ArchiveCache, CacheThatCannotBeReplacedStaysWhole) {
    RootCatalogue t;
    t.sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"), Jan2020);
    const std::string old = "LEVEL1.LZH\r\n\tA.MDT:0:69\r\n";
    t.sandbox.write("_KLCLZH.LST", old, Jan2021);
    NoReplacing noReplacing(t.sandbox.dos().files());
    pc98::Dos failing = t.sandbox.dos().with(noReplacing);
    pc98::ScopedService<pc98::Dos> use(failing);
    settings.forceScan = 1;
    t.catalogue.refreshArchiveCache(0);
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), old);
    // The list written for it is gone again.
    EXPECT_EQ(hostNames(t.sandbox.root()), (std::vector<std::string>{"LEVEL1.LZH", "_KLCLZH.LST"}));
}

// The sandbox's DOS on a disk that is full once `room` more bytes have been written.
class FillingDisk final : public pc98::test::ForwardingHandles {
public:
    FillingDisk(pc98::DosHandles& inner, std::size_t room)
        : ForwardingHandles(inner), room_(room) {}

    std::size_t write(int handle, std::span<const std::uint8_t> in) override {
        const std::size_t fits = std::min(in.size(), room_);
        room_ -= fits;
        return fits == 0 ? 0 : ForwardingHandles::write(handle, in.first(fits));
    }

private:
    std::size_t room_;
};

TEST(ArchiveCache, DiskFullWhileWritingKeepsTheOldCacheAndTheNewSongsForTheRun) {
    const std::string old = "LEVEL1.LZH\r\n\tA.MDT:0:69\r\n";
    const std::string fresh = "LEVEL1.LZH\r\n\tA.MDT:0:69\r\n\tB.MDC:69:337\r\n";
    struct Case {
        std::size_t room; // bytes the disk takes before it is full
        bool replaced;
    };
    // The new list is 11 + 12 + 14 bytes before the line ends are widened.
    const Case cases[] = {{0, false},  {4, false}, {11, false}, {20, false},
                          {36, false}, {37, true}, {1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        RootCatalogue t;
        t.sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"), Jan2021);
        t.sandbox.write("_KLCLZH.LST", old, Jan2020); // older than its archive: stale
        FillingDisk disk(t.sandbox.dos().handles(), c.room);
        pc98::Dos filling = t.sandbox.dos().with(disk);
        pc98::ScopedService<pc98::Dos> full(filling);
        ASSERT_TRUE(t.catalogue.buildCatalogue());
        EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), c.replaced ? fresh : old);
        EXPECT_EQ(hostNames(t.sandbox.root()),
                  (std::vector<std::string>{"LEVEL1.LZH", "_KLCLZH.LST"}));
        // The new list serves this run whether or not it could be written.
        EXPECT_NE(t.catalogue.findByName("B"), nullptr);
        EXPECT_NE(t.catalogue.findByName("A"), nullptr);
        EXPECT_EQ(t.catalogue.cacheIsStale(0), !c.replaced);
    }
}

// The sandbox's DOS in a directory where no file can be made (a collection the user may
// only read).
class NoNewFiles final : public pc98::test::ForwardingFiles {
public:
    using ForwardingFiles::ForwardingFiles;
    int createUnique(std::string_view, std::string&, pc98::Translation) override { return -1; }
};

TEST(ArchiveCache, ADirectoryWhereNoCacheCanBeWrittenStillListsItsArchivesSongs) {
    RootCatalogue t;
    t.sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"), Jan2020);
    NoNewFiles noNewFiles(t.sandbox.dos().files());
    pc98::Dos readOnly = t.sandbox.dos().with(noNewFiles);
    pc98::ScopedService<pc98::Dos> use(readOnly);
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    EXPECT_NE(t.catalogue.findByName("A"), nullptr);
    EXPECT_NE(t.catalogue.findByName("B"), nullptr);
    EXPECT_EQ(hostNames(t.sandbox.root()), std::vector<std::string>{"LEVEL1.LZH"});
    // Walked again at the next start.
    EXPECT_TRUE(t.catalogue.cacheIsStale(0));
}

TEST(ArchiveCache, ArchiveThatCannotBeOpenedIsLeftOutAndTriedAgain) {
    RootCatalogue t;
    t.sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"), Jan2020);
    t.sandbox.write("LEVEL2.LZH", fixture("LEVEL2.LZH"), Jan2020);
    // The reader does not fit: neither archive can be opened.
    pc98::farHeap().failAbove(1024);
    t.catalogue.refreshArchiveCache(0);
    pc98::farHeap().clearFailures();
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), "");
    // Not listed, so the next start walks them again.
    EXPECT_TRUE(t.catalogue.cacheIsStale(0));
    t.catalogue.refreshArchiveCache(0);
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), "LEVEL1.LZH\r\n\tA.MDT:0:69\r\n\tB.MDC:69:337\r\n"
                                             "LEVEL2.LZH\r\n\tA.MDT:0:71\r\n\tB.MDC:71:339\r\n");
}

TEST(ArchiveCache, DamagedArchiveListsTheMembersBeforeTheDamage) {
    RootCatalogue t;
    t.sandbox.write("BADSUM0.LZH", fixture("BADSUM0.LZH"), Jan2020);
    t.sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"), Jan2020);
    t.catalogue.refreshArchiveCache(0);
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), "BADSUM0.LZH\r\n\tA.MDT:0:61\r\n"
                                             "LEVEL1.LZH\r\n\tA.MDT:0:69\r\n\tB.MDC:69:337\r\n");
}

TEST(ArchiveCache, ReadsTheMemberLineOfAnExistingArchive) {
    RootCatalogue t;
    t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
    t.sandbox.write("_KLCLZH.LST", std::string("SONGS.LZH\r\n\tA.MDT:0:950\r\n"), Jan2021);
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    ASSERT_EQ(t.catalogue.entryCount(), 1);
    const FileEntry& a = t.catalogue.entry(0);
    EXPECT_STREQ(a.baseName, "A");
    EXPECT_STREQ(a.extension, "MDT");
    EXPECT_EQ(a.memberOffset, 0);
    EXPECT_EQ(a.memberLength, 950);
    EXPECT_EQ(a.archiveIndex, 0);
    EXPECT_EQ(a.dirIndex, -1);
    EXPECT_EQ(a.flags, 0);
    EXPECT_EQ(a.indexRecord, nullptr);
}

// A damaged or hand-made cache: each line says what it shows.
const char damagedCache[] =
    "\tEARLY.MDT:0:10\r\n"         // before any archive line: passed over
    "SONGS.LZH\r\n"                // exists
    "\tA.MDT:0:950\r\n"            // taken
    "\tNOCOLON.MDT\r\n"            // no separators: passed over
    "\tONE.MDT:5\r\n"              // one separator: passed over
    "\tNEG.MDT:-1:5\r\n"           // negative position: passed over
    "\tHUGE.MDT:0:99999999999\r\n" // beyond 32 bits: passed over
    "\t..\\UP.MDT:0:10\r\n"        // a path: passed over
    "\tSUB\\X.MDT:0:10\r\n"        // a path: passed over
    "\tTOOLONGNAME.MDT:0:10\r\n"   // no 8.3 name: passed over
    "\tWIDE.MDT:0:40000\r\n"       // a whole length beyond 16 bits: taken
    "\tLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"
    "LLLLLLLL.MDT:0:1\r\n" // longer than 79 bytes: passed over whole
    "\tAFTER.MDT:1:2\r\n"  // still under SONGS.LZH: taken
    "\tNOEXT:3:4\r\n"      // no extension: taken, with an empty one
    "..\\OTHER.LZH\r\n"    // an archive outside the directory: refused
    "\tEVIL.MDT:0:10\r\n"  // under the refused line: passed over
    "GONE.LZH\r\n"         // removed: keeps its place
    "\tGHOST.MDT:0:10\r\n" // its member: passed over
    "SONGS.LZH\r\n"
    "\tLAST.MDT:7:8"; // the last line without its line end

TEST(ArchiveCache, PassesOverDamagedLines) {
    RootCatalogue t;
    t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
    t.sandbox.write("_KLCLZH.LST", std::string(damagedCache), Jan2021);
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    struct Want {
        const char* base;
        const char* extension;
        std::int32_t offset;
        std::int32_t length;
        int archive;
    };
    const Want want[] = {{"A", "MDT", 0, 950, 0},
                         {"AFTER", "MDT", 1, 2, 0},
                         {"LAST", "MDT", 7, 8, 2},
                         {"NOEXT", "", 3, 4, 0},
                         {"WIDE", "MDT", 0, 40000, 0}};
    ASSERT_EQ(t.catalogue.entryCount(), 5);
    for (int i = 0; i < 5; ++i) {
        const FileEntry& e = t.catalogue.entry(i);
        EXPECT_STREQ(e.baseName, want[i].base);
        EXPECT_STREQ(e.extension, want[i].extension) << want[i].base;
        EXPECT_EQ(e.memberOffset, want[i].offset) << want[i].base;
        EXPECT_EQ(e.memberLength, want[i].length) << want[i].base;
        EXPECT_EQ(e.archiveIndex, want[i].archive) << want[i].base;
    }
    ASSERT_EQ(t.catalogue.archiveCount(), 3);
    EXPECT_STREQ(t.catalogue.archivePath(0), "A:\\SONGS.LZH");
    EXPECT_STREQ(t.catalogue.archivePath(1), "A:\\GONE.LZH");
    EXPECT_STREQ(t.catalogue.archivePath(2), "A:\\SONGS.LZH");
}

TEST(ArchiveCache, ReadsTheSameFromMemoryAsFromTheFile) {
    // The text as text mode gives it: without CRs, up to a Ctrl-Z.
    auto textOf = [](std::string_view file) {
        std::string text;
        for (const char c : file.substr(0, file.find('\x1A'))) {
            if (c != '\r') {
                text += c;
            }
        }
        return text;
    };
    for (const std::string_view cache :
         {std::string_view(damagedCache),
          std::string_view("SONGS.LZH\n\tA.MDT:0:9\n\x1A\tB.MDT:1:2\n")}) {
        SCOPED_TRACE(std::string(cache));
        RootCatalogue fromFile;
        fromFile.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
        fromFile.sandbox.write("_KLCLZH.LST", std::string(cache), Jan2021);
        ASSERT_TRUE(fromFile.catalogue.buildCatalogue());
        // A second catalogue whose cache file lists the archive and nothing else.
        fromFile.sandbox.write("_KLCLZH.LST", std::string("SONGS.LZH\r\n"), Jan2021);
        Catalogue fromMemory;
        ASSERT_TRUE(fromMemory.splitSearchDirs("A:\\"));
        EXPECT_FALSE(fromMemory.buildCatalogue());
        fromMemory.readArchiveCache(0, textOf(cache));
        fromMemory.sortAndMerge();
        ASSERT_EQ(fromMemory.entryCount(), fromFile.catalogue.entryCount());
        for (int i = 0; i < fromFile.catalogue.entryCount(); ++i) {
            const FileEntry& a = fromFile.catalogue.entry(i);
            const FileEntry& b = fromMemory.entry(i);
            EXPECT_STREQ(a.baseName, b.baseName);
            EXPECT_STREQ(a.extension, b.extension);
            EXPECT_EQ(a.memberOffset, b.memberOffset);
            EXPECT_EQ(a.memberLength, b.memberLength);
            EXPECT_STREQ(fromFile.catalogue.archivePath(a.archiveIndex),
                         fromMemory.archivePath(b.archiveIndex));
        }
    }
}

// The cache is read in blocks: lines of every length up to the longest taken, and lines
// too long to be taken, fall across the block boundaries at every offset.
TEST(ArchiveCache, LinesAcrossReadBlocksAreTakenAsWhole) {
    RootCatalogue t;
    t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
    std::string cache = "SONGS.LZH\r\n";
    std::vector<std::string> taken;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "S%03d.MDT", i);
        // The position pads the line to 20 + i % 58 bytes (the longest, 78, is taken).
        const std::string position = std::string(static_cast<std::size_t>(i % 58), '0') + "1";
        const std::string line = "\t" + std::string(name) + ":" + position + ":7";
        cache += line + "\r\n";
        taken.emplace_back(name, 4);
        // A line of 79 bytes or more is passed over whole, the next line still read.
        if (i % 7 == 3) {
            cache +=
                "\tLONG.MDT:" + std::string(static_cast<std::size_t>(69 + i % 13), '1') + ":7\r\n";
        }
    }
    t.sandbox.write("_KLCLZH.LST", cache, Jan2021);
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    std::vector<std::string> names;
    for (const FileEntry& e : t.catalogue.entries()) {
        names.emplace_back(e.baseName);
        EXPECT_EQ(e.memberOffset, 1) << e.baseName;
        EXPECT_EQ(e.memberLength, 7) << e.baseName;
    }
    EXPECT_EQ(names, taken);
}

// A cache longer than the copy kept of it is read again from the file: members far past
// that length still come in.
TEST(ArchiveCache, LongCacheIsReadWhole) {
    RootCatalogue t;
    t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
    std::string cache = "SONGS.LZH\r\n";
    const std::string filler = "\t" + std::string(70, '-') + "\r\n"; // no member line
    int members = 0;
    while (cache.size() < CacheText::Max + 8 * 1024) {
        char line[32];
        std::snprintf(line, sizeof line, "\tM%04d.MDT:0:9\r\n", members++);
        cache += line + filler;
    }
    ASSERT_LT(members, FileTableSize);
    t.sandbox.write("_KLCLZH.LST", cache, Jan2021);
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    EXPECT_EQ(t.catalogue.entryCount(), members);
    char last[16];
    std::snprintf(last, sizeof last, "M%04d", members - 1);
    EXPECT_NE(t.catalogue.findByName(last), nullptr);
    // The cache stays as it was: it was up to date.
    EXPECT_EQ(t.sandbox.read("_KLCLZH.LST"), cache);
}

// An archive line in another spelling than the directory's listing gives is still found.
TEST(ArchiveCache, ArchiveNamedInAnotherSpellingIsThere) {
    RootCatalogue t;
    t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
    t.sandbox.write("_KLCLZH.LST", std::string("SONGS.LZH\r\nsongs.lzh\r\n\tLOW.MDT:0:9\r\n"),
                    Jan2021);
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    const FileEntry* low = t.catalogue.findByName("LOW.MDT");
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->archiveIndex, 1);
    EXPECT_STREQ(t.catalogue.archivePath(1), "A:\\songs.lzh");
}

TEST(ArchiveCache, ReadsTheCacheAsMsDosText) {
    // Line ends with or without their carriage return; a Ctrl-Z ends the file.
    RootCatalogue t;
    t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
    t.sandbox.write("_KLCLZH.LST",
                    std::string("SONGS.LZH\r\n\tA.MDT:0:9\n\tB.MDC:9:8\r\n\x1A\tC.MDT:17:5\r\n"),
                    Jan2021);
    ASSERT_TRUE(t.catalogue.buildCatalogue());
    ASSERT_EQ(t.catalogue.entryCount(), 2);
    EXPECT_STREQ(t.catalogue.entry(0).baseName, "A");
    EXPECT_EQ(t.catalogue.entry(0).memberLength, 9);
    EXPECT_STREQ(t.catalogue.entry(1).baseName, "B");
    EXPECT_STREQ(t.catalogue.entry(1).extension, "MDC");
    EXPECT_EQ(t.catalogue.entry(1).memberLength, 8);
    // Its archive line is read the same way when the cache is checked.
    EXPECT_FALSE(t.catalogue.cacheIsStale(0));
}

// The cache read from its file a piece at a time and from the text kept of it take the
// same lines: around the 79-byte line limit, with a zero byte, without a last line feed.
// A member line amid a kept text, with lines after it (where the read takes its fields a
// word at a time), gives the entry its record says, or none: names of every length, and
// numbers of one to ten digits, with leading zeros, at and past their limits.
TEST(ArchiveCache, MemberLinesAmidATextGiveWhatTheirRecordsSay) {
    const std::vector<std::string> lines{
        "\tA.MDT:0:950",
        "\tABCDEFGH.MDC:1:2",
        "\tABCDEFG.MD:12345678:1234567",
        "\tABCDEFGH.MDT:123456789:987654321",
        "\tABCDEFGH.MDT:1234567890:5",
        "\tA.MDT:5:1234567890",
        "\tA.MDT:000000001:00000007",
        "\tA.MDT:00000000:1",
        "\tNOEXT:3:4",
        "\tABCDEFGHI.MDT:1:2",
        "\tA.MDTX:1:2",
        "\tA.B.C:1:2",
        "\tA.MDT:1:0",
        "\tA.MDT::1",
        "\tA.MDT:1:",
        "\tA.MDT:1:2x",
        "\tA.MDT:1x:2",
        "\tA.MDT:1:2:3",
        "\tA.MDT :1:2",
        "\tA?.MDT:1:2",
        "\t\x83\x5C.MDT:1:2",
        "\t\x95\x7C\x83\x5C.MDT:3:4",
        "\tA.MDT:/:2",
        "\tA.MDT:9\xB9:2",
    };
    const std::string after = "\tPAD.MDT:123456789:123456789\n\tEND.MDT:1:2\n";
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        RootCatalogue t;
        t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
        ASSERT_TRUE(t.catalogue.buildCatalogue());
        const std::size_t built = t.catalogue.entries().size();
        t.catalogue.readArchiveCache(0, "SONGS.LZH\n" + line + "\n" + after);
        const std::span<FileEntry> read = t.catalogue.entries().subspan(built);
        const CacheRecord record = cacheRecordOf(line);
        const bool member = record.kind == CacheRecord::Kind::Member;
        ASSERT_EQ(read.size(), member ? 3u : 2u);
        if (member) {
            EXPECT_STREQ(read[0].baseName, record.name);
            EXPECT_STREQ(read[0].extension, record.extension);
            EXPECT_EQ(read[0].memberOffset, record.headerPos);
            EXPECT_EQ(read[0].memberLength, record.wholeLength);
        }
        EXPECT_STREQ(read[read.size() - 2].baseName, "PAD");
        EXPECT_EQ(read[read.size() - 2].memberOffset, 123456789);
        EXPECT_STREQ(read.back().baseName, "END");
    }
}

TEST(ArchiveCache, FileAndKeptTextGiveTheSameLines) {
    // A member line `length` bytes long: its offset 1 spelt with leading zeros.
    const auto member = [](const std::string& name, std::size_t length) {
        return "\t" + name + ":" + std::string(length - 10 - name.size() + 5, '0') + "1:7";
    };
    const std::vector<std::string> caches = {
        "SONGS.LZH\n" + member("A.MDT", 77) + "\n" + member("B.MDT", 78) + "\n" +
            member("C.MDT", 79) + "\n" + member("D.MDT", 80) + "\n\tE.MDT:1:7\n",
        "SONGS.LZH\n" + member("A.MDT", 78) + "\n" + member("B.MDT", 12),
        "SONGS.LZH\n\tA.MDT:1:7\n" + member("B.MDT", 78),
        "SONGS.LZH\n\tA.MDT:1:7\n" + member("B.MDT", 79),
        "SONGS.LZH\n\tA.MDT:1:7\n\tB.M" + std::string(1, '\0') + "DT:1:7\n\tC.MDT:2:7\n",
        "SONGS.LZH\n\tA.MDT:1:7\n" + std::string(75, 'x') + std::string(1, '\0') +
            "xxxxxxxxx\tB.MDT:1:7\n\tC.MDT:2:7\n",
        "\n\nSONGS.LZH\n\n\tA.MDT:3:7",
    };
    for (const std::string& cache : caches) {
        SCOPED_TRACE(cache);
        std::vector<std::string> taken[2];
        for (int kept = 0; kept < 2; ++kept) {
            RootCatalogue t;
            t.sandbox.write("SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
            t.sandbox.write("Z.MDT", std::string("plain"));
            ASSERT_TRUE(t.catalogue.buildCatalogue()); // Z: the tables
            if (kept == 1) {
                t.catalogue.readArchiveCache(0, cache);
            } else {
                t.sandbox.write("_KLCLZH.LST", cache, Jan2021);
                t.catalogue.readArchiveCache(0);
            }
            for (const FileEntry& entry : t.catalogue.entries()) {
                taken[kept].emplace_back(entry.baseName);
            }
        }
        EXPECT_EQ(taken[1], taken[0]);
        EXPECT_GT(taken[0].size(), 1u);
        if (&cache == &caches[0]) {
            // After the build's A, B and Z: lines of 77 and 78 bytes are taken, of 79 and
            // 80 passed over.
            EXPECT_EQ(taken[0], (std::vector<std::string>{"A", "B", "Z", "A", "B", "E"}));
        }
    }
}

TEST(ArchiveCache, ArchiveTableHolds64Paths) {
    CatalogueSandbox sandbox;
    const auto archive = fixture("LEVEL1.LZH");
    // 40 archives in the first directory and 25 in the second: the 65th is left out.
    int number = 0;
    for (const auto& [dir, count] : {std::pair<std::string, int>{"D1", 40}, {"D2", 25}}) {
        std::string cache;
        for (int i = 0; i < count; ++i, ++number) {
            char name[24]; // room for any int, so that the format cannot be cut
            std::snprintf(name, sizeof name, "ARC%02d.LZH", number);
            sandbox.write(dir + "/" + name, archive, Jan2020);
            char line[64];
            std::snprintf(line, sizeof line, "%s\r\n\tM%02d.MDT:0:69\r\n", name, number);
            cache += line;
        }
        sandbox.write(dir + "/_KLCLZH.LST", cache, Jan2021);
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\D1 A:\\D2"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    EXPECT_EQ(catalogue.archiveCount(), 64);
    EXPECT_EQ(catalogue.entryCount(), 64);
    EXPECT_STREQ(catalogue.archivePath(63), "A:\\D2\\ARC63.LZH");
    ASSERT_NE(catalogue.findByName("M63.MDT"), nullptr);
    EXPECT_EQ(catalogue.findByName("M63.MDT")->archiveIndex, 63);
    EXPECT_EQ(catalogue.findByName("M64.MDT"), nullptr);
}

TEST(ArchiveCache, FullFileTableStopsTheMembers) {
    CatalogueSandbox sandbox;
    for (int i = 0; i < 1020; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "D1/P%04d.MDT", i);
        sandbox.write(name, std::string("s"));
    }
    const auto archive = fixture("LEVEL1.LZH");
    sandbox.write("D1/ONE.LZH", archive, Jan2020);
    sandbox.write("D1/_KLCLZH.LST",
                  std::string("ONE.LZH\r\n\tM1.MDT:0:9\r\n\tM2.MDT:0:9\r\n\tM3.MDT:0:9\r\n"
                              "\tM4.MDT:0:9\r\n\tM5.MDT:0:9\r\n\tM6.MDT:0:9\r\n"),
                  Jan2021);
    sandbox.write("D2/Q.MDT", std::string("s"));
    sandbox.write("D2/TWO.LZH", archive, Jan2020);
    sandbox.write("D2/_KLCLZH.LST", std::string("TWO.LZH\r\n\tN1.MDT:0:9\r\n"), Jan2021);
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\D1 A:\\D2"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    EXPECT_EQ(catalogue.entryCount(), 1024);
    for (const char* name : {"M1", "M2", "M3", "M4"}) {
        EXPECT_NE(catalogue.findByName(name), nullptr) << name;
    }
    // Neither the fifth member nor anything of the later directory comes in; that
    // directory's archive line still took its place.
    for (const char* name : {"M5", "M6", "Q", "N1"}) {
        EXPECT_EQ(catalogue.findByName(name), nullptr) << name;
    }
    EXPECT_EQ(catalogue.archiveCount(), 2);
}

// "A:\.\.\...\S": a directory string of `length` bytes (even, at least 4) naming A:\S,
// so that the string, not the directory, outgrows the path buffer.
std::string directoryOfLength(std::size_t length) {
    std::string dos = "A:";
    while (dos.size() + 2 < length) {
        dos += "\\.";
    }
    return dos + "\\S";
}

TEST(ArchiveCache, OverlongPathsArePassedOver) {
    struct Case {
        std::size_t length;
        int songs; // plain songs found
        bool cacheWritten;
    };
    // "*.MD?" fits up to 73 bytes of directory, "_KLCLZH.LST" up to 67.
    const Case cases[] = {{66, 3, true}, {70, 1, false}, {74, 0, false}};
    for (const Case& c : cases) {
        CatalogueSandbox sandbox;
        const std::string dosDir = directoryOfLength(c.length);
        const std::string hostDir = "S";
        ASSERT_EQ(dosDir.size(), c.length);
        sandbox.write(hostDir + "/LEVEL1.LZH", fixture("LEVEL1.LZH"), Jan2020);
        sandbox.write(hostDir + "/S.MDT", std::string("song"), Jan2020);
        Catalogue catalogue;
        ASSERT_TRUE(catalogue.splitSearchDirs(dosDir.c_str()));
        EXPECT_EQ(catalogue.buildCatalogue(), c.songs != 0) << c.length;
        EXPECT_EQ(catalogue.entryCount(), c.songs) << c.length;
        EXPECT_EQ(sandbox.exists(hostDir + "/_KLCLZH.LST"), c.cacheWritten) << c.length;
    }
}

} // namespace
} // namespace klc
