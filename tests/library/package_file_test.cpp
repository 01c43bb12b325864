/*
 * Checks package files read from memory: which keys PackageList shows, which key line
 * PackageReader opens and which song names it then gives, and what applying an opened package asks
 * of its target. The text goes through a MemorySource, and helpers turn the results into vectors
 * of strings that tables of cases compare. Reading comes in a fixed order: open a key, take names
 * until null, close. The applying tests hand an opened reader to applyOpenedPackage, which closes
 * it, and compare the call record of a RecordingTarget.
 */
#include "platform/machine/far_heap.h"
#include "src/catalogue/file_table.h"
#include "src/library/package_file.h"
#include "tests/library/recording_target.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

using test::RecordingTarget;

// Loads a list from text and copies its keys out, because the list is gone when the function
// returns. A load error is reported here, so callers compare only the keys.
std::vector<std::string> listKeys(std::string_view text) {
    PackageList list;
    MemorySource source(text);
    EXPECT_EQ(list.loadPackageList(source), ErrNone);
    std::vector<std::string> keys;
    for (int i = 0; i < list.packageCount(); ++i) {
        keys.emplace_back(list.key(i));
    }
    return keys;
}

using Names = std::vector<std::string>;

// One package file and the keys its list must show, in order.
struct ListCase {
    const char* what;
    std::string_view text;
    Names keys;
};

// A listed key holds at most 29 bytes: the 26 letters and "012" fit, and what follows is cut.
// Where the 29th byte would be the first half of a double-byte character, the cut falls at 28, so
// the list does not end in half a character.
const ListCase ListCases[] = {
    {"keys in file order, duplicates kept", ":ONE:\nA.MDT\n:TWO:\n:ONE:\n", {"ONE", "TWO", "ONE"}},
    {"a key line with two words lists the first", ":A:B:\n", {"A"}},
    {"a key line without a second colon is not listed", ":LOST\n:KEPT: a comment\n", {"KEPT"}},
    {"comments, entries and empty lines are passed over", "# :NOT:\n\nX :NOT:\n:YES:\n", {"YES"}},
    {"the empty key", "::\n", {""}},
    {"a last line without a line feed", ":END:", {"END"}},
    {"a key cut at 29 bytes",
     ":ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:\n",
     {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012"}},
    {"a key cut at 28 before a double-byte character",
     ":ABCDEFGHIJKLMNOPQRSTUVWXYZ01\x82\xA0Z:\n",
     {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01"}},
    {"a key of 29 bytes fits",
     ":ABCDEFGHIJKLMNOPQRSTUVWXYZ012:\n",
     {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012"}},
    {"letter case is kept", ":Mixed:\n", {"Mixed"}},
    {"no file content", "", {}},
};

TEST(PackageList, ListsTheKeysOfKeyLines) {
    for (const ListCase& c : ListCases) {
        EXPECT_EQ(listKeys(c.text), c.keys) << c.what;
    }
}

TEST(PackageList, KeyLinesLongerThan79BytesComeInPieces) {
    // The second colon stands in the second piece: the first piece has none, and the
    // second does not begin with one.
    const std::string text = ":" + std::string(80, 'K') + ":\n:NEXT:\n";
    // The long line has 83 bytes with its line feed. The first piece takes 79 of them, the colon
    // and 78 K, and leaves "KK:" for the second. Neither piece is a key line, and reading goes on
    // normally with the next line.
    EXPECT_EQ(listKeys(text), (Names{"NEXT"}));
    // 79 bytes with the line feed still make one line.
    const std::string fits = ":" + std::string(76, 'K') + ":\n";
    // One colon, 76 K, one colon and the line feed make exactly 79 bytes, so both colons stand in
    // one piece. The key is then cut to 29 bytes for the list.
    EXPECT_EQ(listKeys(fits), (Names{std::string(29, 'K')}));
}

// The 44 keys beyond the limit are dropped without an error, as listKeys expects ErrNone. The last
// one kept is K255, so it is the first keys that stay.
TEST(PackageList, HoldsTheFirst256Keys) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += ":K" + std::to_string(i) + ":\nSONG.MDT\n";
    }
    const Names keys = listKeys(text);
    ASSERT_EQ(keys.size(), 256u);
    EXPECT_EQ(keys.front(), "K0");
    EXPECT_EQ(keys.back(), "K255");
}

// Index 1 equals the count and is the first one out of range; a negative index must be caught as
// well.
TEST(PackageList, KeyOutsideTheListIsNull) {
    PackageList list;
    MemorySource source(std::string_view(":A:\n"));
    ASSERT_EQ(list.loadPackageList(source), ErrNone);
    EXPECT_STREQ(list.key(0), "A");
    EXPECT_EQ(list.key(1), nullptr);
    EXPECT_EQ(list.key(-1), nullptr);
}

// Follows one list through a failed allocation, a first successful load and a reload. The heap is
// shared by the whole program, so each injected failure is cleared again within the test.
TEST(PackageList, KeysAreAllocatedOnceAndReused) {
    pc98::FarHeap& heap = pc98::farHeap();
    PackageList list;
    heap.failRequest(1);
    MemorySource source(std::string_view(":A:\n:B:\n"));
    EXPECT_EQ(list.loadPackageList(source), ErrNoMemory);
    EXPECT_EQ(list.packageCount(), 0);
    heap.clearFailures();

    const std::size_t before = heap.bytesInUse();
    // The failed load must leave both the list and this source usable: the same source still
    // yields both keys.
    ASSERT_EQ(list.loadPackageList(source), ErrNone);
    // Room for the full number of keys is taken in one go, although only two are listed here.
    EXPECT_EQ(heap.bytesInUse() - before, PackageKeyCount * sizeof(PackageKey));
    EXPECT_EQ(list.packageCount(), 2);

    // A later load replaces the list wholesale and allocates nothing.
    const std::size_t requests = heap.requestCount();
    // Armed so that an allocation during the reload would fail the load and not merely raise the
    // request count.
    heap.failRequest(1);
    MemorySource shorter(std::string_view(":C:\n"));
    EXPECT_EQ(list.loadPackageList(shorter), ErrNone);
    // No request has used up the failure, so without this line it would hit a later allocation
    // outside this check.
    heap.clearFailures();
    EXPECT_EQ(heap.requestCount(), requests);
    EXPECT_EQ(list.packageCount(), 1);
    EXPECT_STREQ(list.key(0), "C");
}

// Opens `key` in `text` and collects the names nextPackageEntry gives.
struct Opened {
    ErrorCode result;
    // Empty both for a package without entries and for a key that was not found; only `result`
    // tells the two apart.
    Names names;
};

// Opens a package, reads it to the end and closes it, checking on the way that the reader is open
// exactly when opening succeeded. The default is the strict match; cases about cut keys pass
// KeyMatch::Listed.
Opened openAndRead(std::string_view text, const char* key, KeyMatch match = KeyMatch::Whole) {
    PackageReader reader;
    MemorySource source(text);
    Opened opened{reader.openPackage(source, key, match), {}};
    if (opened.result == ErrNone) {
        EXPECT_TRUE(reader.isOpen());
        std::array<char, PackageEntryNameSize> buffer;
        while (const char* name = reader.nextPackageEntry(buffer)) {
            // The returned pointer is the caller's own buffer, so a name lasts only until the next
            // call and is copied below.
            EXPECT_EQ(name, buffer.data());
            opened.names.emplace_back(name);
        }
        EXPECT_TRUE(reader.isOpen()) << "the end of a package leaves the file open";
    } else {
        EXPECT_FALSE(reader.isOpen());
    }
    // Runs after a failed open too, so closing a reader with nothing open must also return 0.
    EXPECT_EQ(reader.closePackage(), 0);
    EXPECT_FALSE(reader.isOpen());
    return opened;
}

constexpr std::string_view Packages = "LOOSE.MDT belongs to no package\n"
                                      ":A:B:\n"
                                      "song.mdt A title\n"
                                      "# a comment\n"
                                      "\n"
                                      "kaze.mdc\n"
                                      ":ABC:\n"
                                      "ABC.MDT\n"
                                      ":Empty:\n"
                                      ":ABC:\n"
                                      "SECOND.MDT\n"
                                      ":LAST:\n"
                                      "Final.Mdt";

// An empty name list with ErrNone is a package without songs; with ErrKeyNotFound there is no such
// package.
struct OpenCase {
    const char* key;
    ErrorCode result;
    Names names;
};

// A and B stand on one key line, so either opens the same package. AB is only the beginning of
// ABC, and abc differs in letter case, so neither matches. LOOSE.MDT is an entry line and not a
// key, and the empty key finds nothing as this text has no "::" line.
const OpenCase OpenCases[] = {
    {"A", ErrNone, {"SONG.MDT", "KAZE.MDC"}},
    {"B", ErrNone, {"SONG.MDT", "KAZE.MDC"}},
    {"ABC", ErrNone, {"ABC.MDT"}}, // the first of two equal key lines
    {"AB", ErrKeyNotFound, {}},
    {"abc", ErrKeyNotFound, {}},
    {"Empty", ErrNone, {}},
    {"LAST", ErrNone, {"FINAL.MDT"}},
    {"LOOSE.MDT", ErrKeyNotFound, {}},
    {"", ErrKeyNotFound, {}},
};

TEST(PackageReader, FindsKeyLinesAndWalksTheirEntries) {
    for (const OpenCase& c : OpenCases) {
        const Opened opened = openAndRead(Packages, c.key);
        EXPECT_EQ(opened.result, c.result) << c.key;
        EXPECT_EQ(opened.names, c.names) << c.key;
    }
}

// `entries` holds only the lines inside the package; the test puts the key lines around them.
struct EntryCase {
    const char* what;
    std::string entries;
    Names names;
};

// LONGLONGNAME.MDT has 16 bytes and is passed over like the 16 letters before it. In the last case
// the line has 86 bytes: the first piece takes "A.MDT " and 73 x, and the remaining 7 x come back
// as a name. In the double-byte case 0x61 and q are second bytes and stay, while the single z
// becomes Z.
const EntryCase EntryCases[] = {
    {"a name runs to the first space", "song.mdt  title with spaces\n", {"SONG.MDT"}},
    {"only a to z are upper-cased, never a second byte",
     "\x82\x61z\xE0q\x83\x61.md{\n",
     {"\x82\x61Z\xE0q\x83\x61.MD{"}}, // ヂ (83 61) would become ア (83 41)
    {"a tab is part of the name", "A.MDT\tx\n", {"A.MDT\tX"}},
    {"15 bytes fit", "ABCDEFGHIJKLMNO\n", {"ABCDEFGHIJKLMNO"}},
    {"16 bytes and more are passed over",
     "ABCDEFGHIJKLMNOP\nOK.MDT\nLONGLONGNAME.MDT x\n",
     {"OK.MDT"}},
    {"a line beginning with a space names the empty song", " indented.mdt\n", {""}},
    {"the rest of a line over 79 bytes is an entry line of its own",
     "A.MDT " + std::string(80, 'x') + "\n",
     {"A.MDT", "XXXXXXX"}},
};

TEST(PackageReader, EntryNames) {
    for (const EntryCase& c : EntryCases) {
        // The package that follows shows that the walk ends at the next key line: NOT.MDT must not
        // turn up in any case.
        const std::string text = ":K:\n" + c.entries + ":NEXT:\nNOT.MDT\n";
        const Opened opened = openAndRead(text, "K");
        EXPECT_EQ(opened.result, ErrNone) << c.what;
        EXPECT_EQ(opened.names, c.names) << c.what;
    }
}

TEST(PackageReader, AListedCutKeyOpensItsPackage) {
    const std::string longKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string text =
        ":" + longKey + ":\nLONG.MDT\n:ABCDEFGHIJKLMNOPQRSTUVWXYZ012:\nSHORT.MDT\n";
    // The 36-byte key is cut to the same 29 bytes as the short key, so the list shows two equal
    // places.
    EXPECT_EQ(listKeys(text), (Names{longKey.substr(0, 29), longKey.substr(0, 29)}));
    // The first list place opens the long key line, as its cut is what the list shows.
    EXPECT_EQ(openAndRead(text, longKey.substr(0, 29).c_str(), KeyMatch::Listed).names,
              (Names{"LONG.MDT"}));
    // The strict match compares against the whole key in the file, so the full 36 bytes also open
    // it.
    EXPECT_EQ(openAndRead(text, longKey.c_str()).names, (Names{"LONG.MDT"}));
    // A shorter prefix is no cut of it.
    EXPECT_EQ(openAndRead(text, longKey.substr(0, 20).c_str(), KeyMatch::Listed).result,
              ErrKeyNotFound);
}

// With the strict match a key that equals only the cut form of a longer one must not open that
// package, although the list would show the two alike.
TEST(PackageReader, AKeyGivenByTheUserNamesOnlyAWholeKey) {
    // -a K2345678901234567890123456789 (29 bytes) is not the 33-byte key it begins.
    const std::string key = "K2345678901234567890123456789";
    struct Case {
        std::string text;
        Names names; // of the package `key` opens; none: not found
    };
    // The second case has to pass over the longer key and go on to the whole one. The third finds
    // the key as the second word of its line. The last has the right length of 29 bytes but
    // differs in its final byte.
    const Case cases[] = {
        {":" + key + "0123:\nLONG.MDT\n", {}},
        {":" + key + "0123:\nLONG.MDT\n:" + key + ":\nWHOLE.MDT\n", {"WHOLE.MDT"}},
        {":X:" + key + ":\nSECOND.MDT\n", {"SECOND.MDT"}},
        {":" + key.substr(0, 28) + "\xFC:\nSJIS.MDT\n", {}},
    };
    for (const Case& c : cases) {
        const Opened opened = openAndRead(c.text, key.c_str());
        // The expected result is derived from the names, so a case here cannot describe a package
        // that is found but empty.
        EXPECT_EQ(opened.result, c.names.empty() ? ErrKeyNotFound : ErrNone) << c.text;
        EXPECT_EQ(opened.names, c.names) << c.text;
    }
}

TEST(PackageReader, A29ByteKeyEndingInAFirstByteOpensByItsCut) {
    // Found by fuzzing: the list shows 28 bytes of this 29-byte key.
    const std::string text = ":" + std::string(28, 'P') + "\xFC:\nSONG.MDT\n";
    // 0xFC is the first byte of a double-byte character whose second byte is absent. The list
    // drops it and shows 28 bytes, and the Listed match has to make the same cut to find the line
    // again.
    EXPECT_EQ(listKeys(text), (Names{std::string(28, 'P')}));
    const Opened opened = openAndRead(text, std::string(28, 'P').c_str(), KeyMatch::Listed);
    EXPECT_EQ(opened.result, ErrNone);
    EXPECT_EQ(opened.names, (Names{"SONG.MDT"}));
}

// The first piece of this line holds the colon and 78 K, the second 12 K and the closing colon. No
// piece is a complete key line, so even the exact key finds nothing.
TEST(PackageReader, AKeyTooLongForAnyLineIsNotFound) {
    const std::string key(90, 'K');
    EXPECT_EQ(openAndRead(":" + key + ":\n", key.c_str()).result, ErrKeyNotFound);
}

// A reader that was never opened gives null and closes with 0, so callers need no check of their
// own beforehand.
TEST(PackageReader, NothingOpenGivesNoEntry) {
    PackageReader reader;
    std::array<char, PackageEntryNameSize> buffer;
    EXPECT_EQ(reader.nextPackageEntry(buffer), nullptr);
    EXPECT_EQ(reader.closePackage(), 0);
}

TEST(PackageReader, OpeningAnotherPackageClosesTheFirst) {
    PackageReader reader;
    MemorySource first(std::string_view(":A:\nONE.MDT\nTWO.MDT\n"));
    MemorySource second(std::string_view(":B:\nTHREE.MDT\n"));
    std::array<char, PackageEntryNameSize> buffer;
    ASSERT_EQ(reader.openPackage(first, "A"), ErrNone);
    ASSERT_STREQ(reader.nextPackageEntry(buffer), "ONE.MDT");
    // TWO.MDT is still unread here. The next name must come from the second source, with nothing
    // left over from the first.
    ASSERT_EQ(reader.openPackage(second, "B"), ErrNone);
    EXPECT_STREQ(reader.nextPackageEntry(buffer), "THREE.MDT");
    EXPECT_EQ(reader.nextPackageEntry(buffer), nullptr);
    // A failed open also gives up the package that was open before, so the reader ends closed and
    // does not fall back to the second source.
    EXPECT_EQ(reader.openPackage(first, "B"), ErrKeyNotFound);
    EXPECT_FALSE(reader.isOpen());
}

// --- applying a package ------------------------------------------------------------------

constexpr std::string_view Playlist = ":MIX:\n"
                                      "song.mdt First\n"
                                      "missing.mdt Not in the catalogue\n"
                                      "HELD.MDC Already in the buffer\n"
                                      "FAILS.MDT The loader fails it\n"
                                      "kaze\n"
                                      "song.mdc Twice\n"
                                      ":OTHER:\n"
                                      "KAZE.MDT\n";

// The window opens before the first lookup and closes after the last song. A missing song shows an
// error and a failed load is passed over; neither ends the run. HELD is found with its InBuffer
// flag set and is not loaded. SONG loads twice because this target's loadSong leaves the flag
// alone.
TEST(ApplyPackage, InteractiveLoadsWhatTheBufferLacksInsideTheReadingWindow) {
    RecordingTarget target;
    PackageReader reader;
    MemorySource source(Playlist);
    ASSERT_EQ(reader.openPackage(source, "MIX"), ErrNone);
    EXPECT_EQ(applyOpenedPackage(reader, ApplyMode::Interactive, target), ErrNone);
    EXPECT_FALSE(reader.isOpen());
    // The number in "error 3" is the numeric value of the ErrorCode, so renumbering the enum
    // changes this text.
    EXPECT_EQ(target.calls, (Names{
                                "open window",
                                "find SONG.MDT",
                                "load SONG in window",
                                "find MISSING.MDT",
                                "error 3",
                                "find HELD.MDC",
                                "find FAILS.MDT",
                                "load FAILS in window",
                                "find KAZE",
                                "load KAZE in window",
                                "find SONG.MDC",
                                "load SONG in window",
                                "close window",
                            }));
    EXPECT_EQ(target.entries[0].flags, 0) << "applying sets no status bit";
}

// Without the window nothing is looked up or loaded, and no close is asked for a window that did
// not open. The reader must still be closed on this early way out.
TEST(ApplyPackage, InteractiveWithoutAReadingWindowIsNoMemory) {
    RecordingTarget target;
    target.windowOpens = false;
    PackageReader reader;
    MemorySource source(Playlist);
    ASSERT_EQ(reader.openPackage(source, "MIX"), ErrNone);
    EXPECT_EQ(applyOpenedPackage(reader, ApplyMode::Interactive, target), ErrNoMemory);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(target.calls, (Names{"open window"}));
}

// The key exists but only a comment follows it, so the window opens and closes with nothing
// between. SONG.MDT belongs to the next key and must not be looked up.
TEST(ApplyPackage, AnEmptyPackageAppliesNothing) {
    RecordingTarget target;
    PackageReader reader;
    MemorySource source(std::string_view(":NONE:\n# nothing\n:MIX:\nSONG.MDT\n"));
    ASSERT_EQ(reader.openPackage(source, "NONE"), ErrNone);
    EXPECT_EQ(applyOpenedPackage(reader, ApplyMode::Interactive, target), ErrNone);
    EXPECT_EQ(target.calls, (Names{"open window", "close window"}));
}

// The target would record a stray close as "close other window", so the list also shows that
// closeReading is not called. A song in the buffer is still looked up, since its flag is read from
// the entry found.
TEST(ApplyPackage, CommandLineOpensNoWindow) {
    RecordingTarget target;
    PackageReader reader;
    MemorySource source(std::string_view(":OTHER:\nHELD.MDT\nkaze.mdt\n"));
    ASSERT_EQ(reader.openPackage(source, "OTHER"), ErrNone);
    EXPECT_EQ(applyOpenedPackage(reader, ApplyMode::CommandLine, target), ErrNone);
    EXPECT_EQ(target.calls, (Names{"find HELD.MDT", "find KAZE.MDT", "load KAZE no window"}));
}

} // namespace
} // namespace klc
