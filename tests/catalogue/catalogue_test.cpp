/*
 * Builds small directory trees in a sandboxed DOS and checks how a catalogue turns the player's
 * option string into search directories, fills its tables with plain songs and archive members,
 * keeps one entry per name, and then searches, filters and re-enters what it found. A build test
 * writes its files first, then calls splitSearchDirs, then buildCatalogue, and only then looks at
 * the entries or the FileList. The sorting tests add readArchiveCache after the build, since the
 * build makes the tables that call fills. Two global objects are shared: settings, whose limits
 * are set before a catalogue is made, and the far heap, whose block counts, capacity and planned
 * failures show how memory is handled.
 */
#include "platform/machine/far_heap.h"
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "tests/catalogue/catalogue_sandbox.h"
#include "tests/catalogue/scripted_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace klc {
namespace {

using test::CatalogueSandbox;
using test::fixture;
using test::Jan2020;
using test::Jan2021;
using test::ScriptedBuffer;

// Copies the texts into strings, so the result stays usable after the catalogue splits another
// option string. It also asks for the place just behind the last directory, which must give null,
// so each test that uses this helper checks the end of the list as well.
std::vector<std::string> dirsOf(const Catalogue& catalogue) {
    std::vector<std::string> dirs;
    for (int i = 0; i < catalogue.searchDirCount(); ++i) {
        dirs.emplace_back(catalogue.searchDir(i));
    }
    EXPECT_EQ(catalogue.searchDir(catalogue.searchDirCount()), nullptr);
    return dirs;
}

// Joins the words with single spaces and puts none in front: words(1, 3) gives "D1 D2 D3". A range
// with from above to gives an empty string.
std::string words(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += (text.empty() ? "" : " ") + std::string("D") + std::to_string(i);
    }
    return text;
}

// The list expected from splitting words(from, to), as long as the limit does not cut it.
std::vector<std::string> dirNames(int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) {
        names.push_back("D" + std::to_string(i));
    }
    return names;
}

TEST(SearchDirs, SplitsThePlayerOptionString) {
    struct Case {
        std::string options;
        std::vector<std::string> dirs;
    };
    // Space, tab and semicolon separate words, and a word that begins with '-' or '/' is skipped
    // whole. The value behind an option is a word of its own, so "-m 3" leaves "3" as a directory.
    // One closing backslash goes, unless it is the second byte of a Shift JIS character. In the
    // last case D19 is the nineteenth word: it still loses its backslash, while D20 and D21 no
    // longer fit.
    const Case cases[] = {
        {"-x A:\\MDT\\ B:\\SONGS", {"A:\\MDT", "B:\\SONGS"}},
        {"-m 3 A:\\MDT", {"3", "A:\\MDT"}},
        {"A:\\MDT;B:\\MDT", {"A:\\MDT", "B:\\MDT"}},
        {"A:\\", {"A:"}},
        {"\\", {""}},
        {"A:\\\\", {"A:\\"}},               // only one backslash is removed
        {"A:\\\x95\x5C", {"A:\\\x95\x5C"}}, // 5Ch that ends 表 stays
        {"A:\\\x95\x5C\\", {"A:\\\x95\x5C"}},
        {"", {}},
        {"-a /b -c", {}},
        {"\tA\t\tB ; C;", {"A", "B", "C"}},
        {"A-B C/D", {"A-B", "C/D"}},
        {"-/x Y", {"Y"}},
        {words(1, 19), dirNames(1, 19)},
        {words(1, 20), dirNames(1, 19)},
        {words(1, 18) + " D19\\;D20 D21", dirNames(1, 19)},
    };
    for (const Case& c : cases) {
        Catalogue catalogue;
        // The result tells only whether the memory was there: an empty string, or one with nothing
        // but options, also succeeds and gives no directories.
        ASSERT_TRUE(catalogue.splitSearchDirs(c.options.c_str())) << c.options;
        EXPECT_EQ(dirsOf(catalogue), c.dirs) << c.options;
    }
}

TEST(SearchDirs, SplittingAgainReplacesTheCopy) {
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A B"));
    // Counted while the first copy is held. An equal count after the second split shows that the
    // old copy was given back or used again.
    const std::size_t blocks = pc98::farHeap().blocksInUse();
    ASSERT_TRUE(catalogue.splitSearchDirs("C"));
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
    EXPECT_EQ(dirsOf(catalogue), std::vector<std::string>{"C"});
}

TEST(SearchDirs, FailsWithoutMemoryAndKeepsTheOldList) {
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A B"));
    // Armed only after the first split, so that the failing request is the one made for "C".
    pc98::farHeap().failRequest(1);
    EXPECT_FALSE(catalogue.splitSearchDirs("C"));
    pc98::farHeap().clearFailures();
    // The old list can only survive if the new copy is obtained before the old one is given up;
    // that order has to stay.
    EXPECT_EQ(dirsOf(catalogue), (std::vector<std::string>{"A", "B"}));
}

TEST(SearchDirs, JoinPathUsesOne80ByteBuffer) {
    Catalogue catalogue;
    // Keeps the pointer, not the text: it is compared with a later result below, and by then the
    // text behind it has changed.
    const char* first = catalogue.joinPath("A:\\MDT", "X.MDT");
    EXPECT_STREQ(first, "A:\\MDT\\X.MDT");
    // The backslash is put in even after an empty directory. Splitting "\" leaves just that empty
    // word, so the joined path leads to the root of the current drive.
    EXPECT_STREQ(catalogue.joinPath("", "X.MDT"), "\\X.MDT");
    // 73 bytes, the backslash and the 5 bytes of X.MDT make 79, and the closing null fills the
    // 80th. With one more byte in the directory the path no longer fits, and the result is null
    // instead of a shortened path.
    const std::string dir73(73, 'D');
    const char* fits = catalogue.joinPath(dir73.c_str(), "X.MDT"); // 79 bytes
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(std::strlen(fits), 79u);
    EXPECT_EQ(fits, first); // the same buffer, overwritten
    EXPECT_EQ(catalogue.joinPath((dir73 + "D").c_str(), "X.MDT"), nullptr);
}

TEST(Catalogue, OneEntryPerBaseName) {
    // SONG exists three times: as a plain MDT in ONE, a plain MDC in TWO and an archive member in
    // THREE. The option string names the directories in the order THREE, TWO, ONE, so their
    // indices are 0, 1 and 2.
    CatalogueSandbox sandbox;
    sandbox.write("ONE/SONG.MDT", std::string("one"));
    sandbox.write("TWO/SONG.MDC", std::string("two"));
    sandbox.write("TWO/OTHER.MDC", std::string("other"));
    sandbox.write("THREE/SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
    // The archive holds A.MDT and B.MDC; a SONG.MDT member comes from a cache entry.
    sandbox.write("THREE/_KLCLZH.LST",
                  std::string("SONGS.LZH\r\n\tSONG.MDT:0:69\r\n\tA.MDT:0:69\r\n"), Jan2021);
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\THREE A:\\TWO A:\\ONE"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    ASSERT_EQ(catalogue.entryCount(), 3);
    EXPECT_STREQ(catalogue.entry(0).baseName, "A");
    EXPECT_STREQ(catalogue.entry(1).baseName, "OTHER");
    // Two rules decide here. A plain file wins over an archive member even when the archive's
    // directory comes first, which rules out index 0. Between plain files the earlier directory
    // wins before the extension is looked at, so the MDC of index 1 beats the MDT of index 2.
    const FileEntry& song = catalogue.entry(2);
    EXPECT_STREQ(song.baseName, "SONG");
    // The plain file of the earliest directory stays.
    EXPECT_EQ(song.dirIndex, 1);
    EXPECT_STREQ(song.extension, "MDC");
    EXPECT_EQ(song.archiveIndex, -1);
    EXPECT_EQ(catalogue.fileListCount(), 3);
    for (int i = 0; i < 3; ++i) {
        // The FileList points at the table's own entries and holds no copies; with no condition
        // set it has the same order as the table.
        EXPECT_EQ(catalogue.fileListEntry(i), &catalogue.entry(i));
    }
}

TEST(Catalogue, TakesOnlyMdtAndMdcFiles) {
    CatalogueSandbox sandbox;
    // D.MD and E.MDTX are one letter short of and one letter beyond a song's extension, so a
    // comparison of only the first letters would show up here.
    for (const char* name : {"A.MDT", "B.MDC", "C.MDX", "D.MD", "E.MDTX", "F.TXT", "g.mdt"}) {
        sandbox.write(std::string("S/") + name, std::string("x"));
    }
    sandbox.dir("S/H.MDT"); // a directory is no song
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    std::vector<std::string> names;
    for (const FileEntry& e : catalogue.entries()) {
        names.push_back(std::string(e.baseName) + "." + e.extension);
    }
    // DOS reports the host's g.mdt as G.MDT.
    EXPECT_EQ(names, (std::vector<std::string>{"A.MDT", "B.MDC", "G.MDT"}));
}

TEST(Catalogue, HoldsAtMost1024Songs) {
    CatalogueSandbox sandbox;
    for (int i = 0; i < 1025; ++i) {
        char name[32];
        // Spreads the songs over D0 to D3: 300 in each of the first three and 125 in D3. S1024 is
        // the last one written to the last directory.
        std::snprintf(name, sizeof name, "D%d/S%04d.MDT", i / 300, i);
        sandbox.write(name, std::string("s"));
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\D0 A:\\D1 A:\\D2 A:\\D3"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    EXPECT_EQ(catalogue.entryCount(), 1024);
    EXPECT_EQ(catalogue.fileListCount(), 1024);
    // The songs found first keep their places. S1024 meets a full table and is dropped, and no
    // earlier entry makes room for it.
    EXPECT_NE(catalogue.findByName("S1023.MDT"), nullptr);
    EXPECT_EQ(catalogue.findByName("S1024.MDT"), nullptr);
}

TEST(Catalogue, TwentyDirectoryWordsGiveNineteenDirectories) {
    CatalogueSandbox sandbox;
    std::string options;
    for (int i = 1; i <= 20; ++i) {
        sandbox.write("D" + std::to_string(i) + "/S" + std::to_string(i) + ".MDT",
                      std::string("s"));
        // The string ends in a space, which must not count as one more empty directory.
        options += "A:\\D" + std::to_string(i) + " ";
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs(options.c_str()));
    ASSERT_TRUE(catalogue.buildCatalogue());
    // Each directory holds one song, so the number of entries is the number of directories
    // scanned. S20 is missing because the twentieth word was cut off before the build began.
    EXPECT_EQ(catalogue.entryCount(), 19);
    EXPECT_NE(catalogue.findByName("S19.MDT"), nullptr);
    EXPECT_EQ(catalogue.findByName("S20.MDT"), nullptr);
}

TEST(SearchDirs, TheDirectoryLimitAndTheWordsItLeavesOut) {
    struct Case {
        int limit;
        std::string options;
        int taken;
        int leftOut;
    };
    // With a limit of 19, the words D1 to D22 leave out three. In the third case D20 and "D-z" are
    // left out, which makes two: "-x" and "/y" are options, while a hyphen inside a word does not
    // make it one.
    const Case cases[] = {
        {19, words(1, 19), 19, 0},
        {19, words(1, 22), 19, 3},
        // Words that are no directories are not counted.
        {19, words(1, 20) + " -x /y D-z", 19, 2},
        {21, words(1, 22), 21, 1},
        {64, words(1, 64), 64, 0},
        {64, words(1, 70), 64, 6},
    };
    for (const Case& c : cases) {
        // The last twelve characters are enough to tell the cases apart in a failure message; each
        // option string here is longer than that.
        SCOPED_TRACE(c.options.substr(c.options.size() - 12) + " limit " + std::to_string(c.limit));
        // Set before the catalogue is made and put back right after the split. The check of
        // limits() further down therefore shows that the catalogue holds its own copy and does not
        // look at settings again.
        settings.limits.dirs = c.limit;
        Catalogue catalogue;
        ASSERT_TRUE(catalogue.splitSearchDirs(c.options.c_str()));
        settings = Settings{};
        const std::vector<std::string> dirs = dirsOf(catalogue);
        EXPECT_EQ(dirs, dirNames(1, c.taken));
        EXPECT_EQ(catalogue.leftOut().dirs, c.leftOut);
        EXPECT_EQ(catalogue.limits().dirs, c.limit);
    }
}

// A stored (-lh0-) member with a level-0 header and `size` data bytes.
std::vector<std::uint8_t> storedMember(const std::string& name, std::uint32_t size) {
    std::vector<std::uint8_t> h(22, 0);
    // The first byte counts the header without its first two bytes: 20 fixed bytes, the name and
    // two CRC bytes. For the ten letters of M00000.MDT that gives 32, so the header is 34 bytes
    // long and a member with 9 data bytes takes 43.
    h[0] = static_cast<std::uint8_t>(22 + name.size());
    const char method[] = "-lh0-";
    std::copy(method, method + 5, h.begin() + 2);
    // Writes the size twice, lowest byte first: the packed length at 7 and the original length at
    // 11. A stored member is not compressed, so both are equal; a size of 9 becomes 09 00 00 00 in
    // each place.
    for (int i = 0; i < 4; ++i) {
        h[7 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        h[11 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    h[17] = 0x21; // 1980-01-01
    h[19] = 0x20;
    // The byte before this one, h[20], keeps the 0 it was filled with, which is the header level.
    h[21] = static_cast<std::uint8_t>(name.size());
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(0); // CRC
    h.push_back(0);
    // The header's checksum: its bytes after the first two, modulo 256.
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) {
        sum += h[i];
    }
    h[1] = static_cast<std::uint8_t>(sum);
    // The data must come after the checksum is taken: the loop above runs to the end of h and
    // would otherwise add the data bytes to the header's sum.
    h.insert(h.end(), size, 's');
    return h;
}

// One set of limits and what a build under them must give. TableLimits is written in the order
// songs, archives, directories, and LeftOut in the order songs, archives, songs of those archives,
// directories.
struct LimitsCase {
    TableLimits limits;
    int entries;
    int archivesTaken;
    LeftOut leftOut;
};

// 120 archives of 10 songs each in one directory with 5 plain songs, 3 plain songs in a
// second one.
TEST(Catalogue, TablesTakeTheirLimitsAndCountWhatTheyLeaveOut) {
    // Together 5 + 120 * 10 + 3 = 1208 songs, the number that the last case sets as its limit.
    constexpr int Archives = 120;
    constexpr int Members = 10;
    constexpr int Plain = 5;
    constexpr int Later = 3;
    // In the third case the 5 plain songs are taken before the archives: 101 archives bring the
    // table to 1015, and the 102nd adds 9 of its 10 songs to reach 1024. The other 184 count as
    // songs, not as archives, because the ArchiveTable still had room. The last case is an exact
    // fit, and a table that is just full leaves nothing out.
    const LimitsCase cases[] = {
        // 64 archives of the 120, their 640 members and every plain song.
        {TableLimits{}, Plain + 640 + Later, 64, LeftOut{0, 56, 560, 0}},
        {TableLimits{2000, 64, 19}, Plain + 640 + Later, 64, LeftOut{0, 56, 560, 0}},
        // The FileTable fills in the 102nd archive; the second directory's songs count too.
        {TableLimits{1024, 200, 19}, 1024, 102, LeftOut{Plain + 1200 + Later - 1024, 0, 0, 0}},
        {TableLimits{2000, 200, 19}, Plain + 1200 + Later, 120, LeftOut{}},
        {TableLimits{1208, 120, 19}, 1208, 120, LeftOut{}},
    };
    CatalogueSandbox sandbox;
    for (int a = 0; a < Archives; ++a) {
        std::vector<std::uint8_t> archive;
        for (int m = 0; m < Members; ++m) {
            char member[16];
            std::snprintf(member, sizeof member, "M%03d%02d.MDT", a, m);
            const std::vector<std::uint8_t> bytes = storedMember(member, 9);
            archive.insert(archive.end(), bytes.begin(), bytes.end());
        }
        archive.push_back(0); // the end mark
        char name[16];
        std::snprintf(name, sizeof name, "S/ARC%03d.LZH", a);
        sandbox.write(name, archive, Jan2020);
    }
    for (int p = 0; p < Plain; ++p) {
        sandbox.write("S/P" + std::to_string(p) + ".MDC", std::string("s"));
    }
    for (int p = 0; p < Later; ++p) {
        sandbox.write("T/Q" + std::to_string(p) + ".MDT", std::string("s"));
    }
    // The cache text after the first case. The directory stays the same through all the cases, so
    // each later catalogue finds the cache file already there.
    std::string firstCache;
    for (const LimitsCase& c : cases) {
        SCOPED_TRACE("songs " + std::to_string(c.limits.songs) + " archives " +
                     std::to_string(c.limits.archives));
        // The limits are global and must be in place before the catalogue is made.
        settings.limits = c.limits;
        Catalogue catalogue;
        ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S A:\\T"));
        ASSERT_TRUE(catalogue.buildCatalogue());
        // Put back before the second build below, which must still count by the limits of this
        // case. Under the defaults the fourth case would leave out 56 archives, so equal counts
        // there show that the catalogue kept its own limits.
        settings.limits = TableLimits{};
        EXPECT_EQ(catalogue.entryCount(), c.entries);
        EXPECT_EQ(catalogue.fileListCount(), c.entries);
        EXPECT_EQ(catalogue.archiveCount(), c.archivesTaken);
        EXPECT_EQ(catalogue.leftOut().songs, c.leftOut.songs);
        EXPECT_EQ(catalogue.leftOut().archives, c.leftOut.archives);
        EXPECT_EQ(catalogue.leftOut().archiveSongs, c.leftOut.archiveSongs);
        EXPECT_EQ(catalogue.leftOut().dirs, 0);
        // The last archive taken is a real place of its table, and its members point at it.
        const int last = c.archivesTaken - 1;
        char lastArchive[32];
        std::snprintf(lastArchive, sizeof lastArchive, "A:\\S\\ARC%03d.LZH", last);
        EXPECT_STREQ(catalogue.archivePath(last), lastArchive);
        char member[16];
        // Takes member 00 because it is in the table even when that archive was cut short: in the
        // third case the last archive is number 101, and its first nine members, M10100 to M10108,
        // got in.
        std::snprintf(member, sizeof member, "M%03d00", last);
        const FileEntry* entry = catalogue.findByName(member);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->archiveIndex, last);
        // A second build counts afresh.
        ASSERT_TRUE(catalogue.buildCatalogue());
        EXPECT_EQ(catalogue.leftOut().songs, c.leftOut.songs);
        EXPECT_EQ(catalogue.leftOut().archives, c.leftOut.archives);
        // The cache lists every archive whatever the limits: a run with other limits
        // reads it as far as its own go.
        const std::string cache = sandbox.read("S/_KLCLZH.LST");
        // Each member line starts with a tab and the lines of the archives have none, so the tabs
        // count the members: 1200, even when only 64 archives were taken.
        EXPECT_EQ(std::count(cache.begin(), cache.end(), '\t'), Archives * Members);
        if (firstCache.empty()) {
            firstCache = cache;
        }
        EXPECT_EQ(cache, firstCache);
    }
}

// Many members in no order, most names in both of two archives: each name once, in
// order, and each kept entry still the whole record of the copy that stays (the earlier
// archive's; the offsets tell the copies apart).
TEST(Catalogue, SortAndMergeKeepsWholeRecordsInOrder) {
    CatalogueSandbox sandbox;
    // The two archives hold no member headers, so the build finds no songs in them. Their members
    // come only from the text handed to readArchiveCache below.
    sandbox.write("S/ONE.LZH", std::string("lzh"), Jan2020);
    sandbox.write("S/TWO.LZH", std::string("lzh"), Jan2020);
    sandbox.write("S/Z.MDT", std::string("plain"));
    constexpr int Names = 1500;
    std::string one = "ONE.LZH\n";
    std::string two = "TWO.LZH\n";
    for (int i = 0; i < Names; ++i) {
        // 7919 shares no factor with 1500, so the remainders run through all names without a
        // repeat: 0, 419, 838, 1257, 176 and so on.
        const int n = (i * 7919) % Names; // every name once, scattered
        char line[48];
        std::snprintf(line, sizeof line, "\tN%05d.MDT:%d:%d\n", n, n, 100 + n);
        one += line;
        // Two names in three get a copy in the second archive, 1000 in all. Each number of a
        // record differs between the copies: N00001 is 1:101 in ONE.LZH and 50001:201 in TWO.LZH,
        // so an entry put together from both would be noticed.
        if (n % 3 != 0) {
            std::snprintf(line, sizeof line, "\tN%05d.MDC:%d:%d\n", n, 50000 + n, 200 + n);
            two += line;
        }
    }
    // 2501 entries stand in the table before the merge, more than the default limit of 1024 would
    // let in.
    settings.limits.songs = 4000;
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue()); // Z and the tables; the members come below
    catalogue.readArchiveCache(0, one + two);
    // Reading a cache only appends: Z, 1500 members of the first archive and 1000 of the second.
    // The copies stay side by side until sortAndMerge is called.
    ASSERT_EQ(catalogue.entryCount(), 1 + Names + 2 * Names / 3);
    catalogue.sortAndMerge();
    ASSERT_EQ(catalogue.entryCount(), Names + 1);
    // Z sorts behind all the names that begin with N, so it moves from the first place to the
    // last.
    EXPECT_STREQ(catalogue.entry(Names).baseName, "Z");
    for (int n = 0; n < Names; ++n) {
        const FileEntry& entry = catalogue.entry(n);
        char name[16];
        std::snprintf(name, sizeof name, "N%05d", n);
        ASSERT_STREQ(entry.baseName, name);
        // Counted from the end of the table: the two archives of the text are its last two places,
        // with TWO.LZH at the very end.
        EXPECT_EQ(entry.archiveIndex, catalogue.archiveCount() - 2) << name; // ONE.LZH
        EXPECT_STREQ(entry.extension, "MDT") << name;
        EXPECT_EQ(entry.memberOffset, n) << name;
        EXPECT_EQ(entry.memberLength, 100 + n) << name;
    }
}

// Member lines inside a long cache, where the numbers are read a word at a time: numbers
// of one to ten digits, with leading zeros, ended by a colon, a line feed or a byte that
// is no digit ('/' and ':' stand next to the digits; 0B0h and 39h+80h share their low
// bits). The members taken are those the general parser takes, with its numbers.
TEST(Catalogue, ReadsTheNumbersOfMemberLinesAsTheParserDoes) {
    CatalogueSandbox sandbox;
    sandbox.write("S/ONE.LZH", std::string("lzh"), Jan2020);
    const std::vector<std::string> numbers{
        "0",         "7",          "42",       "905",        "1234",      "00077",
        "654321",    "1000000",    "12345678", "99999999",   "123456789", "000000001",
        "999999999", "1234567890", "",         "12/4",       "3:4",       "5\xB0",
        "6\xB9",     "2147483647", "7A",       "0000000000", "87654321x", "1 2"};
    std::string cache = "ONE.LZH\n";
    std::vector<std::string> lines;
    // Pairs each of the 24 numbers with every fifth one ("0", "00077", "123456789", "12/4" and
    // "7A"), once as offset and once as length. That gives 24 * 5 * 2 = 240 lines, with good and
    // bad numbers in both places.
    for (std::size_t a = 0; a < numbers.size(); ++a) {
        for (std::size_t b = 0; b < numbers.size(); b += 5) {
            char name[16];
            std::snprintf(name, sizeof name, "M%02d%02d.MDT", static_cast<int>(a % 100),
                          static_cast<int>(b % 100));
            lines.push_back(std::string(name) + ":" + numbers[a] + ":" + numbers[b]);
            lines.push_back(std::string(name) + ":" + numbers[b] + ":" + numbers[a]);
        }
    }
    std::vector<CacheMemberLine> expected;
    // parseCacheMemberLine sets the standard here. Each line goes into the cache, but only those
    // the parser accepts are expected, so the test does not say itself which odd numbers are
    // valid.
    for (const std::string& line : lines) {
        cache += "\t" + line + "\n";
        CacheMemberLine member;
        if (parseCacheMemberLine(line, member)) {
            expected.push_back(member);
        }
    }
    cache += "\tZZ.MDT:1:1\n"; // the last line before it is no line of the text's end
    settings.limits.songs = 4000;
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    EXPECT_FALSE(catalogue.buildCatalogue()); // the tables, and no song yet
    // The build returned false because it found no song, yet its tables remain, and
    // readArchiveCache can fill them from place 0 on.
    catalogue.readArchiveCache(0, cache);
    ASSERT_EQ(catalogue.entryCount(), static_cast<int>(expected.size()) + 1);
    // Nothing has sorted the table, so entry i is the i-th accepted line. The names repeat, and
    // sortAndMerge would fold them together, which is why it is not called here.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FileEntry& entry = catalogue.entry(static_cast<int>(i));
        const std::string_view name = expected[i].name;
        EXPECT_EQ(entry.baseName, name.substr(0, name.find('.')));
        EXPECT_EQ(entry.memberOffset, expected[i].headerPos) << name;
        EXPECT_EQ(entry.memberLength, expected[i].wholeLength) << name;
    }
}

// Names with many byte values at every place: their codes and places do not fit in one
// number, so names that differ only in their last bytes are ordered by the merge itself.
// Names shorter than eight bytes, and copies of one name (the earliest member stays), too.
TEST(Catalogue, SortAndMergeOrdersNamesOfManyValuesAtEveryPlace) {
    CatalogueSandbox sandbox;
    sandbox.write("S/ONE.LZH", std::string("lzh"), Jan2020);
    sandbox.write("S/Z.MDT", std::string("plain"));
    constexpr int Members = 900;
    std::string cache = "ONE.LZH\n";
    for (int i = 0; i < Members; ++i) {
        char line[48];
        // The offsets fall from 1000 to 101, so of two members with one name the one that stands
        // later in the table has the smaller offset and must be the one kept.
        std::snprintf(line, sizeof line, "\tN%05d.MDT:%d:9\n", i, 1000 - i);
        cache += line;
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue()); // Z and the tables
    catalogue.readArchiveCache(0, cache);
    // Z has place 0 and member i has place 1 + i; the renaming below relies on that.
    ASSERT_EQ(catalogue.entryCount(), 1 + Members);
    // 150 stems of seven bytes (150 byte values from 01h up at each place, steps prime to
    // 255), each with six last bytes, one of them given to two members; every 50th name
    // cut short.
    std::map<std::string, std::int32_t> earliest{{"Z", 0}};
    constexpr int Steps[7] = {1, 2, 4, 7, 8, 11, 13};
    // For i = 0 the stem is 0 and the first seven bytes are 1, 41, 81, 121, 161, 201 and 241; for
    // i = 6 the stem is 1 and they begin with 2, 43 and 85. The remainder plus one lies between 1
    // and 255, so no null byte can end a name too early.
    for (int i = 0; i < Members; ++i) {
        const int stem = i / 6;
        char name[9] = {};
        for (int place = 0; place < 7; ++place) {
            name[place] = static_cast<char>(1 + (stem * Steps[place] + place * 40) % 255);
        }
        // The last byte is 144, 169, 194, 219 or 244 for the first five members of a stem and 240
        // for the sixth. The sixth therefore sorts before the fifth, and all of them are above
        // 7Fh, so they only sort properly as unsigned bytes.
        name[7] = static_cast<char>(i % 6 == 5 ? 0xF0 : 0x90 + (i % 6) * 25);
        // Cuts names to four or six bytes: i = 7 ends at place 6 and i = 57 at place 4. The rest
        // is cleared as well, because the whole array is copied into the entry and old bytes would
        // otherwise follow the null.
        if (i % 50 == 7) {
            name[3 + i % 4] = '\0';
            std::fill(std::begin(name) + 3 + i % 4, std::end(name), '\0');
        }
        FileEntry& entry = catalogue.entry(1 + i);
        std::memcpy(entry.baseName, name, sizeof name);
        // entry(i) is member i - 1, whose own name is overwritten. For i = 4 the members 3 and 4
        // then share a name, with offsets 997 and 996, and 996 must stay.
        if (i % 6 == 4) {
            std::memcpy(catalogue.entry(i).baseName, name, sizeof name); // the copy before
        }
    }
    // Works out the expected result from the table itself, after all the renaming: each name once,
    // with the smallest offset found under it.
    for (const FileEntry& entry : catalogue.entries()) {
        const auto [at, added] = earliest.emplace(entry.baseName, entry.memberOffset);
        if (!added) {
            at->second = std::min(at->second, entry.memberOffset);
        }
    }
    catalogue.sortAndMerge();
    ASSERT_EQ(catalogue.entryCount(), static_cast<int>(earliest.size()));
    int place = 0;
    // std::string compares its characters as unsigned bytes, so walking the map gives the very
    // order that the sorted table must have.
    for (const auto& [name, offset] : earliest) {
        const FileEntry& entry = catalogue.entry(place++);
        ASSERT_EQ(std::string(entry.baseName), name) << place;
        EXPECT_EQ(entry.memberOffset, offset) << place;
    }
}

// Members already in the order of their names, with copies of names: the copies still
// give way to the one that stays (the higher extension, then the earlier member).
TEST(Catalogue, SortAndMergeKeepsOneOfEachNameOfATableInOrder) {
    CatalogueSandbox sandbox;
    sandbox.write("ONE.LZH", std::string("lzh"), Jan2020);
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\"));
    EXPECT_FALSE(catalogue.buildCatalogue()); // the tables, and no song yet
    // The extension is compared before the offset: A.MDT at 5 stays although A.MDC lies at 1.
    // Among the three B.MDT the smallest offset, 2, stays, and it is neither the first nor the
    // last of them in the text. A table that needs no sorting must still go through the merge.
    catalogue.readArchiveCache(0, "ONE.LZH\n\tA.MDT:5:9\n\tA.MDC:1:9\n\tB.MDT:3:9\n"
                                  "\tB.MDT:2:9\n\tB.MDT:4:9\n\tC.MDC:1:9\n");
    ASSERT_EQ(catalogue.entryCount(), 6);
    catalogue.sortAndMerge();
    ASSERT_EQ(catalogue.entryCount(), 3);
    const struct {
        const char* base;
        const char* extension;
        std::int32_t offset;
    } kept[] = {{"A", "MDT", 5}, {"B", "MDT", 2}, {"C", "MDC", 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(catalogue.entry(i).baseName, kept[i].base);
        EXPECT_STREQ(catalogue.entry(i).extension, kept[i].extension) << kept[i].base;
        EXPECT_EQ(catalogue.entry(i).memberOffset, kept[i].offset) << kept[i].base;
    }
}

// The search over the FileList's names and titles, through the list's changes: an index
// linked after a search, a narrower condition, an extra entry of the player's buffer.
TEST(Catalogue, SearchFileListFollowsTheListAsItChanges) {
    CatalogueSandbox sandbox;
    for (const char* name : {"ALPHA.MDT", "BETA.MDC", "GAMMA.MDT", "RAIN.MDC"}) {
        sandbox.write(std::string("S/") + name, std::string("s"));
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    struct Case {
        const char* text;
        int start;
        int found;
    };
    // The songs stand at ALPHA 0, BETA 1, GAMMA 2 and RAIN 3. A search begins behind the start,
    // wraps round at the end and looks at the start last: "A" from 0 finds BETA at 1, while "AL"
    // from 0 goes all the way round to 0. A start outside the list, such as -1 or 9, begins at
    // place 0.
    const auto expectAll = [&](const char* when, std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(catalogue.searchFileList(c.text, c.start), c.found)
                << when << ": " << c.text << " from " << c.start;
        }
    };
    expectAll("names", {{"RAIN", 0, 3},
                        {"A", 3, 0}, // from the last position on at 0
                        {"A", 0, 1},
                        {"AL", 0, 0}, // the start itself comes last
                        {"G", 0, 2},
                        {"MDC", 0, -1}, // extensions are not searched
                        {"rain", 0, -1},
                        {"", 0, -1},
                        {"ALPHAX", 0, -1},
                        {"HAB", 0, -1}, // no match across two names
                        {"A", -1, 0},
                        {"A", 9, 0}});
    sandbox.write("INDEX.TXT", std::string("\"Summer Rain\",\"S1\",\"L1\",\"D1\",0,\"GAMMA.MDT\"\n"
                                           "\"Spring\",\"S2\",\"L2\",\"D2\",0,\"BETA.MDC\"\n"));
    Index index;
    ASSERT_TRUE(index.loadIndex("A:\\INDEX.TXT", catalogue));
    // Case tells titles and names apart: "Rain" is found in GAMMA's title at 2, not in the song
    // named RAIN. "Spr" from 2 passes 3 and 0 before it reaches BETA at 1.
    expectAll("titles", {{"Rain", 0, 2}, {"Spr", 2, 1}, {"mmer R", 3, 2}, {"RainB", 0, -1}});
    // The singer is taken from the song's own record because applyCondition compares references; a
    // new AttributeName with the same text would match nothing.
    const AttributeName* singer = catalogue.findByName("GAMMA")->indexRecord->singer;
    ASSERT_EQ(catalogue.applyCondition(singer, nullptr, nullptr), 1);
    expectAll("one song", {{"Rain", 0, 0}, {"RAIN", 0, -1}, {"A", 0, 0}});
    ScriptedBuffer buffer;
    // The buffer gives names in directory form: eight places filled with spaces, then the
    // extension without a dot. Both songs go behind the one the condition left, so GAMMA is 0,
    // XTRA 1 and RAIN 2, although RAIN was outside the condition.
    buffer.songs = {"XTRA    MDT", "RAIN    MDC"};
    ASSERT_TRUE(catalogue.syncWithBuffer(buffer));
    ASSERT_EQ(catalogue.fileListCount(), 3);
    expectAll("the buffer's songs", {{"XTRA", 0, 1}, {"RAIN", 1, 2}, {"A", 2, 0}});
}

// The search against a plain walk of the FileList, over many songs with and without titles,
// under a condition that takes every third one, before and after the player's buffer adds
// songs behind them.
TEST(Catalogue, SearchFileListFindsWhatAWalkOfTheListFinds) {
    CatalogueSandbox sandbox;
    constexpr int Songs = 300;
    std::string indexText;
    for (int i = 0; i < Songs; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%04d.MDT", i);
        sandbox.write(std::string("S/") + name, std::string("s"));
        // Only the songs with even numbers get a title, and the singer changes with i % 3: song 8
        // becomes "Title 8 of 01" by S2. The search thus meets entries with and without a record
        // in turn.
        if (i % 2 == 0) {
            char line[96];
            std::snprintf(line, sizeof line, "\"Title %d of %02d\",\"S%d\",\"L\",\"D\",0,\"%s\"\n",
                          i, i % 7, i % 3, name);
            indexText += line;
        }
    }
    sandbox.write("INDEX.TXT", indexText);
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    Index index;
    ASSERT_TRUE(index.loadIndex("A:\\INDEX.TXT", catalogue));
    // The plain form of the search: it steps forward from the start, goes to 0 past the end, and
    // looks at each place once with the start last. Each name and each title is searched by
    // itself, so no match can run from one into the next.
    const auto walk = [&](const std::string& text, int start) {
        const int count = catalogue.fileListCount();
        int p = start;
        for (int i = 0; i < count; ++i) {
            // Moves on before it looks: start -1 goes to 0, and with 300 songs start 299 goes to 0
            // as well.
            p = p + 1 >= count || p + 1 < 0 ? 0 : p + 1;
            const FileEntry& entry = *catalogue.fileListEntry(p);
            if (std::string(entry.baseName).find(text) != std::string::npos ||
                (entry.indexRecord != nullptr &&
                 std::string(entry.indexRecord->title).find(text) != std::string::npos)) {
                return p;
            }
        }
        return -1;
    };
    // A mix of texts found in many songs, in few or in none. "0N" occurs in no name or title, but
    // would appear if N0000 and N0001 were searched as one run of text.
    const std::vector<std::string> texts = {"N0",    "N01", "1",     "99",    "Title 1", "itle",
                                            "of 06", "XYZ", "0N",    "N0299", "f 0",     "e",
                                            "0 of",  "N",   "N0000", "4 of 0"};
    const auto compare = [&](const char* when) {
        const int count = catalogue.fileListCount();
        for (const std::string& text : texts) {
            for (const int start : {-1, 0, 1, count / 2, count - 2, count - 1}) {
                EXPECT_EQ(catalogue.searchFileList(text, start), walk(text, start))
                    << when << ": \"" << text << "\" from " << start;
            }
        }
    };
    compare("every song");
    const AttributeTable& singers = index.singerTable();
    ASSERT_EQ(singers.count, 3);
    // 150 songs have a title and the three singers share them evenly, so each singer gives 50.
    ASSERT_EQ(catalogue.applyCondition(&singers.entries[1], nullptr, nullptr), 50);
    compare("a singer's songs");
    ScriptedBuffer buffer;
    // Three of these are songs of the directory and EXTRA01 is in none. All four are added behind
    // the 50 in the list, which gives 54.
    buffer.songs = {"N0003   MDT", "EXTRA01 MDT", "N0002   MDT", "N0001   MDT"};
    ASSERT_TRUE(catalogue.syncWithBuffer(buffer));
    ASSERT_EQ(catalogue.fileListCount(), 54);
    compare("with the buffer's songs behind");
}

TEST(Catalogue, LeftOutLinesNameTheCountTheLimitAndTheWord) {
    struct Case {
        LeftOut leftOut;
        TableLimits limits;
        std::string lines;
    };
    // A count of zero gives no line, but an archive line also names its songs when they are 0. The
    // lines come in the order directories, archives, songs, which is not the order of the struct.
    // "was" or "were" follows the number of directories, archives or songs that begins the line,
    // and thousands are set off with a comma.
    const Case cases[] = {
        {LeftOut{}, TableLimits{}, ""},
        {LeftOut{2176, 0, 0, 0}, TableLimits{},
         "klc: 2,176 songs were left out by the limit of 1,024; KLC_LIMITS=songs=N raises it\n"},
        {LeftOut{1, 0, 0, 0}, TableLimits{65535, 64, 19},
         "klc: 1 song was left out by the limit of 65,535; KLC_LIMITS=songs=N raises it\n"},
        {LeftOut{0, 56, 560, 0}, TableLimits{},
         "klc: 56 archives with 560 songs were left out by the limit of 64; "
         "KLC_LIMITS=archives=N raises it\n"},
        {LeftOut{0, 1, 1, 0}, TableLimits{},
         "klc: 1 archive with 1 song was left out by the limit of 64; "
         "KLC_LIMITS=archives=N raises it\n"},
        {LeftOut{3, 1, 0, 2}, TableLimits{1024, 64, 21},
         "klc: 2 directories were left out by the limit of 21; KLC_LIMITS=dirs=N raises it\n"
         "klc: 1 archive with 0 songs was left out by the limit of 64; "
         "KLC_LIMITS=archives=N raises it\n"
         "klc: 3 songs were left out by the limit of 1,024; KLC_LIMITS=songs=N raises it\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leftOutLines(c.leftOut, c.limits), c.lines);
    }
}

TEST(Catalogue, FindByNameIsCaseSensitiveAndIgnoresTheExtension) {
    CatalogueSandbox sandbox;
    // Host names are UTF-8: ソ is 83h 5Ch in Shift JIS.
    for (const char* name : {"SONG.MDT", "ALPHA.MDT", "ZULU.MDC", "\u30BD.MDT"}) {
        sandbox.write(std::string("S/") + name, std::string("x"));
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    struct Case {
        const char* name;
        const char* found; // base name, or null
    };
    // Base names must match as a whole: neither SON nor SONGS finds SONG. What follows the dot
    // does not matter, so ZULU.X finds ZULU.MDC. The second byte of the Shift JIS name has the
    // code of a backslash and must be taken as part of the name, not as the end of a directory.
    const Case cases[] = {
        {"SONG.MDT", "SONG"},
        {"SONG.MDC", "SONG"},
        {"SONG", "SONG"},
        {"song.mdt", nullptr},
        {"Song.MDT", nullptr},
        {"SON.MDT", nullptr},
        {"SONGS.MDT", nullptr},
        {"ALPHA", "ALPHA"},
        {"ZULU.X", "ZULU"},
        {"\x83\x5C.MDC", "\x83\x5C"},
        {"VERYLONGNAME.MDT", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const FileEntry* e = catalogue.findByName(c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(e, nullptr) << c.name;
        } else {
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_STREQ(e->baseName, c.found);
        }
    }
}

TEST(Catalogue, SortsByUnsignedBytes) {
    CatalogueSandbox sandbox;
    // ｱ is B1h, 亜 88h 9Fh in Shift JIS.
    for (const char* name : {"\uFF71.MDT", "B.MDT", "\u4E9C.MDT", "A.MDT", "AB.MDT"}) {
        sandbox.write(std::string("S/") + name, std::string("x"));
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    std::vector<std::string> names;
    for (const FileEntry& e : catalogue.entries()) {
        names.emplace_back(e.baseName);
    }
    // As signed characters 88h and B1h would be negative and come before A. The order expected
    // here holds only for unsigned bytes, with a shorter name before a longer one that begins with
    // it.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "AB", "B", "\x88\x9F", "\xB1"}));
}

TEST(Catalogue, ApplyConditionComparesCreditReferences) {
    CatalogueSandbox sandbox;
    for (const char* name : {"A.MDT", "B.MDT", "C.MDT", "D.MDT"}) {
        sandbox.write(std::string("S/") + name, std::string("x"));
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    const AttributeName alice{"ALICE"};
    const AttributeName bob{"BOB"};
    const AttributeName aliceAgain{"ALICE"}; // equal text, another entry
    // The last three fields are singer, lyricist and data author. The records are hung on the
    // entries by hand, so that two credits can have the same text at different addresses.
    IndexRecord a{"A.MDT", "a", &alice, &bob, &bob};
    IndexRecord b{"B.MDT", "b", &bob, &alice, &bob};
    IndexRecord c{"C.MDT", "c", &aliceAgain, &bob, &alice};
    catalogue.findByName("A")->indexRecord = &a;
    catalogue.findByName("B")->indexRecord = &b;
    catalogue.findByName("C")->indexRecord = &c;
    // D gets no record, so only the empty condition can list it. Its flag is set to show that
    // applyCondition clears it: the loop below finds D in the first case with the flag gone.
    catalogue.findByName("D")->flags = BufferOnly;

    struct Case {
        const AttributeName* singer;
        const AttributeName* lyricist;
        const AttributeName* dataAuthor;
        std::string names;
    };
    // A null credit asks for nothing, and the others must all match. ALICE as both singer and
    // lyricist finds nothing: A has her only as singer, B only as lyricist. The second ALICE finds
    // just C, since the addresses differ.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "ABCD"}, {&alice, nullptr, nullptr, "A"},
        {&bob, nullptr, nullptr, "B"},       {nullptr, &bob, nullptr, "AC"},
        {nullptr, nullptr, &bob, "AB"},      {&alice, &bob, &bob, "A"},
        {&alice, &alice, nullptr, ""},       {&aliceAgain, nullptr, nullptr, "C"},
    };
    for (const Case& cs : cases) {
        const int count = catalogue.applyCondition(cs.singer, cs.lyricist, cs.dataAuthor);
        std::string names;
        for (int i = 0; i < catalogue.fileListCount(); ++i) {
            names += catalogue.fileListEntry(i)->baseName;
            EXPECT_EQ(catalogue.fileListEntry(i)->flags & BufferOnly, 0);
        }
        EXPECT_EQ(count, static_cast<int>(cs.names.size()));
        EXPECT_EQ(names, cs.names);
    }
}

TEST(Catalogue, EmptyDirectoriesGiveNoCatalogue) {
    // No word at all, only options, a directory without songs, a directory that does not exist and
    // a drive that does not exist. The split succeeds for each, and only the build reports that
    // there is nothing to play.
    const char* cases[] = {"", "-a /b", "A:\\EMPTY", "A:\\MISSING", "Q:\\NODRIVE"};
    for (const char* options : cases) {
        CatalogueSandbox sandbox;
        sandbox.dir("EMPTY");
        sandbox.write("EMPTY/README.TXT", std::string("x"));
        Catalogue catalogue;
        ASSERT_TRUE(catalogue.splitSearchDirs(options));
        EXPECT_FALSE(catalogue.buildCatalogue()) << options;
        EXPECT_EQ(catalogue.fileListCount(), 0);
    }
}

TEST(Catalogue, BuildFailsWithoutMemory) {
    // The FileList, the FileTable, the ArchiveTable's paths and their directories.
    for (unsigned nth : {1u, 2u, 3u, 4u}) {
        CatalogueSandbox sandbox;
        sandbox.write("S/A.MDT", std::string("x"));
        Catalogue catalogue;
        ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
        // Counted after the split, whose copy of the option string is still held. The failed build
        // must return to this number, and the same catalogue must then build without a new split.
        const std::size_t blocks = pc98::farHeap().blocksInUse();
        pc98::farHeap().failRequest(nth);
        EXPECT_FALSE(catalogue.buildCatalogue()) << nth;
        pc98::farHeap().clearFailures();
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
        EXPECT_TRUE(catalogue.buildCatalogue());
    }
}

// Raised limits ask the far heap for larger tables: on a heap too small for them the
// build fails as any build without memory does, and leaves nothing behind.
TEST(Catalogue, RaisedTablesThatDoNotFitFailTheBuild) {
    CatalogueSandbox sandbox;
    sandbox.write("S/A.MDT", std::string("x"));
    struct Case {
        TableLimits limits;
        bool built;
    };
    const Case cases[] = {
        {TableLimits{}, true},
        {TableLimits{65535, 64, 19}, false},
        {TableLimits{1024, 4096, 19}, true},
        {TableLimits{8000, 64, 19}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits.songs);
        settings.limits = c.limits;
        Catalogue catalogue;
        ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
        const std::size_t blocks = pc98::farHeap().blocksInUse();
        // Leaves 640 KiB beyond what is already in use. For 65,535 songs that is less than ten
        // bytes each, not enough for the name and offset of a FileEntry; 8,000 songs leave about
        // 80 bytes each and fit.
        pc98::farHeap().setCapacity(pc98::farHeap().bytesInUse() + 640 * 1024);
        EXPECT_EQ(catalogue.buildCatalogue(), c.built);
        // The capacity is opened again before the checks and before the next case makes its own
        // requests.
        pc98::farHeap().setCapacity(SIZE_MAX);
        if (!c.built) {
            EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
        }
    }
}

TEST(Catalogue, ArchivePathWithoutMemoryStopsTheCacheRead) {
    CatalogueSandbox sandbox;
    sandbox.write("S/SONGS.LZH", fixture("LEVEL1.LZH"), Jan2020);
    sandbox.write("S/_KLCLZH.LST", std::string("SONGS.LZH\r\n\tA.MDT:0:69\r\n"), Jan2021);
    // A plain song beside the archive, so that the build still has something to find when the
    // archive is lost.
    sandbox.write("S/P.MDT", std::string("x"));
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    // The tables come first (four requests), then the archive path's copy.
    pc98::farHeap().failRequest(5);
    ASSERT_TRUE(catalogue.buildCatalogue());
    // The archive is dropped together with its member, so no entry can point at an archive without
    // a path. P alone is enough for the build to succeed.
    EXPECT_EQ(catalogue.archiveCount(), 0);
    EXPECT_EQ(catalogue.entryCount(), 1);
}

TEST(Catalogue, EnterSearchDirMakesTheDirectoryCurrent) {
    CatalogueSandbox sandbox;
    sandbox.dir("MDT/SUB");
    Catalogue catalogue;
    // After the split the words are "A:\MDT\SUB", "A:", "a:\MDT", an empty word and "A:\NONE", at
    // places 0 to 4. Place 5 lies behind the end.
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\MDT\\SUB\\ A:\\ a:\\MDT \\ A:\\NONE"));
    struct Case {
        int dir;
        bool ok;
        const char* current;
    };
    // The order matters. "A:" is entered while A: stands in MDT\SUB and must still lead to the
    // root. The empty word at place 3 names no drive; nothing has been built here, so it goes to
    // the root of the drive that is current by then, A:.
    const Case cases[] = {{0, true, "A:\\MDT\\SUB"}, {1, true, "A:\\"},  {2, true, "A:\\MDT"},
                          {3, true, "A:\\"},         {4, false, "A:\\"}, {5, false, "A:\\"}};
    ASSERT_EQ(sandbox.dos().currentDrive(), 1); // the sandbox starts on B:
    for (const Case& c : cases) {
        EXPECT_EQ(catalogue.enterSearchDir(c.dir), c.ok) << c.dir;
        // A failed call is held only to its result; where it leaves the drive is not checked.
        if (c.ok) {
            EXPECT_EQ(sandbox.dos().currentDrive(), 0);
            char current[80] = {};
            ASSERT_TRUE(sandbox.dos().currentDirectory(current));
            EXPECT_STREQ(current, c.current) << c.dir;
        }
    }
}

TEST(Catalogue, EnterSearchDirFindsWhatTheBuildScanned) {
    // The program starts on B:\; the songs of the directories without a drive, or with
    // a relative path, were found against the build's current directories, and loading
    // enters those same directories however often and in whatever order it comes back.
    CatalogueSandbox sandbox;
    sandbox.write("MDT/A.MDT", std::string("a"));
    sandbox.write("REL/R.MDT", std::string("r"));
    // The folder b beside the sandbox's root stands for drive B:, so songs can be placed there
    // from the host.
    const std::filesystem::path b = sandbox.root().parent_path() / "b";
    std::filesystem::create_directories(b / "SUB");
    std::filesystem::create_directories(b / "TOP");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the build looks for it.
    std::ofstream(b / "SUB" / "S.MDT") << "s";
    std::ofstream(b / "TOP" / "T.MDT") << "t";
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\MDT SUB \\TOP A:REL"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    // One song from each directory, so all four were found, whether named with a drive, relative
    // to a drive or relative to the current directory.
    ASSERT_EQ(catalogue.entryCount(), 4);
    for (const char* name : {"A", "R", "S", "T"}) {
        EXPECT_NE(catalogue.findByName(name), nullptr) << name;
    }
    ASSERT_EQ(sandbox.dos().currentDrive(), 1); // the build left the drive as it was

    struct Case {
        int dir;
        const char* current;
    };
    // The order is chosen so that taking the words afresh would go wrong. SUB entered twice would
    // become B:\SUB\SUB, A:REL after A:\MDT would become A:\MDT\REL, and \TOP after A:\REL would
    // be looked for on A:. Each must lead back to the place the build scanned.
    const Case cases[] = {{0, "A:\\MDT"}, {1, "B:\\SUB"}, {1, "B:\\SUB"}, {2, "B:\\TOP"},
                          {0, "A:\\MDT"}, {3, "A:\\REL"}, {3, "A:\\REL"}, {2, "B:\\TOP"},
                          {1, "B:\\SUB"}, {3, "A:\\REL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        ASSERT_TRUE(catalogue.enterSearchDir(c.dir));
        char current[80] = {};
        ASSERT_TRUE(sandbox.dos().currentDirectory(current));
        EXPECT_STREQ(current, c.current);
    }
}

} // namespace
} // namespace klc
