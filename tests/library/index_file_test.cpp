/*
 * Checks how Index::loadIndex turns the text of an index file into records, three sorted credit
 * tables, and links from catalogue entries to their records. The tests build lines in column or
 * quoted form, feed them in through a memory source and then look at the tables, the records and a
 * small fake catalogue. The loader reads its source twice: the first pass collects the credit
 * names, the second fills in records that point into the finished tables. The last tests cover
 * what is left behind when memory runs out, when a second load is tried, and when the text changes
 * between the passes.
 */
#include "platform/machine/far_heap.h"
#include "src/catalogue/file_table.h"
#include "src/library/index_file.h"
#include "src/library/text_lines.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

// A catalogue stand-in: entries found by the part of the name before its first '.',
// byte for byte.
class FakeCatalogue final : public EntryFinder {
public:
    explicit FakeCatalogue(std::initializer_list<std::pair<const char*, const char*>> names) {
        for (const auto& [base, extension] : names) {
            FileEntry entry;
            // The short names used here end well inside the arrays, and strncpy fills the rest of
            // the copied length with zero bytes.
            std::strncpy(entry.baseName, base, sizeof entry.baseName - 1);
            std::strncpy(entry.extension, extension, sizeof entry.extension - 1);
            entries.push_back(entry);
        }
    }
    // Compares the part before the first dot, so "KAZE.MDC" finds the entry KAZE with extension
    // MDT. Without a dot, find gives npos and the whole name is compared. An empty name matches
    // none of the entries used here, and the result is then null. The pointer leads into entries,
    // so it holds as long as that vector does not grow.
    FileEntry* findByName(const char* name) override {
        const std::string_view text(name);
        const std::string_view base = text.substr(0, text.find('.'));
        for (FileEntry& entry : entries) {
            if (base == entry.baseName) {
                return &entry;
            }
        }
        return nullptr;
    }
    FileEntry& operator[](std::size_t i) { return entries[i]; }

    std::vector<FileEntry> entries;
};

// Copies the names in table order, so one comparison checks the content, the sorting and the
// absence of duplicates.
std::vector<std::string> namesOf(const AttributeTable& table) {
    std::vector<std::string> names;
    for (const AttributeName& name : table.names()) {
        names.emplace_back(name.text);
    }
    return names;
}

// A column-form line: title, singer, lyricist, data author, 8 unread, file name.
std::string columns(std::string_view title, std::string_view singer, std::string_view lyricist,
                    std::string_view author, std::string_view file) {
    // resize cuts as well as pads: a value longer than its column loses its end. The fields before
    // the file name take 24 + 14 + 14 + 12 + 8 = 72 bytes, so the name starts at byte 72.
    auto pad = [](std::string_view v, std::size_t width) {
        std::string s(v);
        s.resize(width, ' ');
        return s;
    };
    return pad(title, 24) + pad(singer, 14) + pad(lyricist, 14) + pad(author, 12) + pad("", 8) +
           pad(file, 12) + "\n";
}

// Builds a line in quoted form: four quoted fields, a bare 0 as the fifth and the file name as the
// sixth. Values are not escaped, so a quote inside one would end its field early.
std::string quoted(std::string_view title, std::string_view singer, std::string_view lyricist,
                   std::string_view author, std::string_view file) {
    return "\"" + std::string(title) + "\",\"" + std::string(singer) + "\",\"" +
           std::string(lyricist) + "\",\"" + std::string(author) + "\",0,\"" + std::string(file) +
           "\"\n";
}

class IndexFileTest : public ::testing::Test {
protected:
    // Disarms a far heap failure that a test may have left set, so that it cannot hit the next
    // test.
    void TearDown() override { pc98::farHeap().clearFailures(); }

    // The source ends with this call, so whatever a test reads afterwards must be held by index
    // itself. It can succeed once per test, because an Index refuses a second load.
    bool load(const std::string& text) {
        MemorySource source(text);
        return index.loadIndex(source, catalogue);
    }

    // Tests use these positions directly: catalogue[0] is SAKURA, catalogue[1] is SONG with
    // another extension, and catalogue[2] is KAZE.
    FakeCatalogue catalogue{{"SAKURA", "MDT"}, {"SONG", "MDC"}, {"KAZE", "MDT"}};
    Index index;
};

// The tables can be asked for before a load: they report a count of 0 and an empty list of names.
TEST_F(IndexFileTest, NothingLoadedHasThreeEmptyTables) {
    EXPECT_FALSE(index.loaded());
    EXPECT_EQ(index.singerTable().count, 0);
    EXPECT_EQ(index.lyricistTable().count, 0);
    EXPECT_EQ(index.dataAuthorTable().count, 0);
    EXPECT_TRUE(index.singerTable().names().empty());
}

TEST_F(IndexFileTest, EmptyFileLoadsWithThreeEmptyTables) {
    ASSERT_TRUE(load(""));
    // An empty file is a successful load, so loaded() tells it apart from an Index that was not
    // filled, although the tables look the same.
    EXPECT_TRUE(index.loaded());
    EXPECT_EQ(index.singerTable().count, 0);
    EXPECT_EQ(index.lyricistTable().count, 0);
    EXPECT_EQ(index.dataAuthorTable().count, 0);
    EXPECT_TRUE(index.records().empty());
}

TEST_F(IndexFileTest, ColumnFormLinksRecordsAndSortsTables) {
    ASSERT_TRUE(load(columns("Sakura", "Yamada", "Sato", "Kato", "SAKURA.MDT") +
                     columns("Kaze", "Abe", "Ito", "Kato", "KAZE.MDT")));
    ASSERT_EQ(index.records().size(), 2u);
    EXPECT_EQ(namesOf(index.singerTable()), (std::vector<std::string>{"Abe", "Yamada"}));
    EXPECT_EQ(namesOf(index.lyricistTable()), (std::vector<std::string>{"Ito", "Sato"}));
    // Kato stands on both lines but makes one entry, and both records point to it.
    EXPECT_EQ(namesOf(index.dataAuthorTable()), (std::vector<std::string>{"Kato"}));

    const IndexRecord& sakura = index.records()[0];
    EXPECT_STREQ(sakura.fileName, "SAKURA.MDT");
    EXPECT_STREQ(sakura.title, "Sakura");
    // Yamada was read first but sorts after Abe, so its entry is number 1. Records hold pointers
    // into the tables, so the tables must have their final order before records are linked.
    EXPECT_EQ(sakura.singer, &index.singerTable().entries[1]);
    EXPECT_EQ(sakura.lyricist, &index.lyricistTable().entries[1]);
    EXPECT_EQ(sakura.dataAuthor, &index.dataAuthorTable().entries[0]);
    EXPECT_EQ(index.records()[1].dataAuthor, sakura.dataAuthor);

    EXPECT_EQ(catalogue[0].indexRecord, &sakura);
    EXPECT_EQ(catalogue[0].flags, Indexed);
    EXPECT_EQ(catalogue[2].indexRecord, &index.records()[1]);
    // No line names SONG, so its entry keeps a null record and no Indexed flag.
    EXPECT_EQ(catalogue[1].indexRecord, nullptr);
    EXPECT_EQ(catalogue[1].flags, 0);
}

TEST_F(IndexFileTest, FirstByteNotAQuoteReadsEveryLineInColumns) {
    // This line has 46 bytes before its line feed, fewer than the 72 that come before the file
    // name column. Read in columns it therefore has no file name, and SAKURA gets no link.
    const std::string quotedLine = quoted("Sakura", "Yamada", "Sato", "Kato", "SAKURA.MDT");
    ASSERT_TRUE(load(columns("Kaze", "Abe", "Ito", "Kato", "KAZE.MDT") + quotedLine));
    ASSERT_EQ(index.records().size(), 2u);
    // The quoted line is cut into columns: its first 24 bytes are the title.
    EXPECT_EQ(std::string(index.records()[1].title), quotedLine.substr(0, 24));
    EXPECT_EQ(catalogue[0].indexRecord, nullptr);
}

// The form is chosen by the first byte of the file, here a line feed, and not by the first line
// that counts. The empty line is still skipped, so one record remains. Its title is the first 24
// bytes of the quoted line: 8 + 1 + 8 + 1 + 6.
TEST_F(IndexFileTest, QuotedFileBeginningWithAnEmptyLineIsInColumns) {
    ASSERT_TRUE(load("\n" + quoted("Sakura", "Yamada", "Sato", "Kato", "SAKURA.MDT")));
    ASSERT_EQ(index.records().size(), 1u);
    EXPECT_STREQ(index.records()[0].title, "\"Sakura\",\"Yamada\",\"Sato\"");
    EXPECT_EQ(catalogue[0].indexRecord, nullptr);
}

TEST_F(IndexFileTest, QuotedForm) {
    ASSERT_TRUE(load(quoted("Sakura", "Yamada", "Sato", "Kato", "SAKURA.MDT") +
                     columns("Kaze", "Abe", "Ito", "Kato", "KAZE.MDT")));
    ASSERT_EQ(index.records().size(), 2u);
    EXPECT_STREQ(index.records()[0].title, "Sakura");
    EXPECT_STREQ(index.records()[0].singer->text, "Yamada");
    EXPECT_EQ(catalogue[0].indexRecord, &index.records()[0]);
    // A column line in a quoted file: one unquoted value running to the end.
    EXPECT_EQ(std::string(index.records()[1].title), "Kaze" + std::string(20, ' '));
    EXPECT_EQ(catalogue[2].indexRecord, nullptr);
}

// A blank credit is a name like any other: it gets one entry with empty text, which sorts first.
// Records with a blank credit point to that entry, so a reader of the records need not test for
// null.
TEST_F(IndexFileTest, BlankCreditsMakeTheEmptyNameTheFirstEntry) {
    ASSERT_TRUE(load(columns("Sakura", "Yamada", "", "Kato", "SAKURA.MDT") +
                     columns("Kaze", "", "", "", "KAZE.MDT")));
    EXPECT_EQ(namesOf(index.singerTable()), (std::vector<std::string>{"", "Yamada"}));
    EXPECT_EQ(namesOf(index.lyricistTable()), (std::vector<std::string>{""}));
    EXPECT_EQ(namesOf(index.dataAuthorTable()), (std::vector<std::string>{"", "Kato"}));
    EXPECT_EQ(index.records()[1].singer, &index.singerTable().entries[0]);
    EXPECT_EQ(index.records()[0].lyricist, index.records()[1].lyricist);
}

// The two lines with Same are not neighbours, so duplicates must be found across the whole table
// and not just against the line before.
TEST_F(IndexFileTest, OneSingerOnTwoLinesIsOneEntry) {
    ASSERT_TRUE(load(quoted("A", "Same", "X", "Y", "SAKURA.MDT") +
                     quoted("B", "Other", "X", "Y", "SONG.MDT") +
                     quoted("C", "Same", "Z", "Y", "KAZE.MDT")));
    EXPECT_EQ(namesOf(index.singerTable()), (std::vector<std::string>{"Other", "Same"}));
    EXPECT_EQ(index.records()[0].singer, index.records()[2].singer);
    EXPECT_EQ(index.records()[0].singer, &index.singerTable().entries[1]);
    EXPECT_NE(index.records()[0].singer, index.records()[1].singer);
}

// The comparison has to be unsigned. Where char is signed, 0x82 is a negative value and would sort
// ahead of "A". The file names are empty, so no catalogue entry is linked.
TEST_F(IndexFileTest, TablesSortByUnsignedBytes) {
    // 0x82 sorts after every single-byte letter; a prefix sorts before its extensions.
    ASSERT_TRUE(load(quoted("1", "\x82\xA0", "", "", "") + quoted("2", "Zed", "", "", "") +
                     quoted("3", "Ab", "", "", "") + quoted("4", "A", "", "", "") +
                     quoted("5", "Zed", "", "", "") + quoted("6", "\x82\xA0", "", "", "")));
    EXPECT_EQ(namesOf(index.singerTable()),
              (std::vector<std::string>{"A", "Ab", "Zed", "\x82\xA0"}));
    EXPECT_EQ(index.records()[0].singer, index.records()[5].singer);
    EXPECT_STREQ(index.records()[0].singer->text, "\x82\xA0");
}

// The half character is dropped before the name is looked up, so both lines give the same 13 bytes
// and share one entry. Comparing the uncut names would give two.
TEST_F(IndexFileTest, SingerEndingInAFirstByteIsStoredAs13Bytes) {
    // Column form: the singer's 14 columns end with the first byte of a character.
    ASSERT_TRUE(load(columns("T", "ABCDEFGHIJKLM\x82", "", "", "SAKURA.MDT") +
                     columns("U", "ABCDEFGHIJKLM", "", "", "KAZE.MDT")));
    EXPECT_EQ(namesOf(index.singerTable()), (std::vector<std::string>{"ABCDEFGHIJKLM"}));
    EXPECT_EQ(index.records()[0].singer, &index.singerTable().entries[0]);
    EXPECT_EQ(index.records()[1].singer, &index.singerTable().entries[0]);
}

// At 14 bytes, the first singer would be cut inside a character, so it becomes 13 bytes and equals
// the third. The second has 20 single-byte letters and keeps 14. The records must be matched by
// the cut names, or they would find no entry in the table.
TEST_F(IndexFileTest, CutCreditsAreTheEntriesRecordsReferTo) {
    ASSERT_TRUE(load(quoted("T", "ABCDEFGHIJKLM\x82\xA0", "", "", "SAKURA.MDT") +
                     quoted("U", "ABCDEFGHIJKLMNOPQRST", "", "", "KAZE.MDT") +
                     quoted("V", "ABCDEFGHIJKLM", "", "", "SONG.MDT")));
    EXPECT_EQ(namesOf(index.singerTable()),
              (std::vector<std::string>{"ABCDEFGHIJKLM", "ABCDEFGHIJKLMN"}));
    EXPECT_EQ(index.records()[0].singer, &index.singerTable().entries[0]);
    EXPECT_EQ(index.records()[2].singer, &index.singerTable().entries[0]);
    EXPECT_EQ(index.records()[1].singer, &index.singerTable().entries[1]);
}

TEST_F(IndexFileTest, FileNamesMatchByBaseNameOnly) {
    ASSERT_TRUE(
        load(quoted("Upper", "", "", "", "SONG.MDT") + quoted("Lower", "", "", "", "song.mdt")));
    // The catalogue's SONG is an MDC file: the extension plays no part, letter case does.
    EXPECT_EQ(catalogue[1].indexRecord, &index.records()[0]);
    EXPECT_EQ(catalogue[1].flags, Indexed);
    // The record for the lower-case name is kept even though it links to no catalogue entry.
    EXPECT_STREQ(index.records()[1].fileName, "song.mdt");
}

// Both names have the base KAZE, so the second line replaces the link made by the first. The first
// record stays in the list with nothing in the catalogue pointing to it.
TEST_F(IndexFileTest, TheLaterOfTwoLinesForOneFileWins) {
    ASSERT_TRUE(
        load(quoted("First", "", "", "", "KAZE.MDT") + quoted("Second", "", "", "", "KAZE.MDC")));
    ASSERT_EQ(index.records().size(), 2u);
    EXPECT_EQ(catalogue[2].indexRecord, &index.records()[1]);
}

// Lines that start with a line feed, a tab, 0x01 or 0x1F make neither a record nor a table entry.
// "\x01" stands apart from "control" because c is a hex digit and would be taken into the escape.
TEST_F(IndexFileTest, SkippedLinesAreNotCounted) {
    ASSERT_TRUE(load("\n" + std::string("\tTabbed line\n") + "\x01" + "control\n" +
                     columns("Sakura", "S", "", "", "SAKURA.MDT") + "\n" + std::string("\x1F") +
                     "unit separator\n"));
    ASSERT_EQ(index.records().size(), 1u);
    EXPECT_STREQ(index.records()[0].title, "Sakura");
    EXPECT_EQ(namesOf(index.singerTable()), (std::vector<std::string>{"S"}));
}

TEST_F(IndexFileTest, The1025thCountedLineIsIgnored) {
    std::string text;
    for (int i = 0; i < IndexRecordCount; ++i) {
        // The remainder by 7 gives the singers S0 to S6, so the table should end with 7 names
        // however many lines are read.
        text += quoted("T" + std::to_string(i), "S" + std::to_string(i % 7), "", "", "NONE.MDT");
        if (i % 100 == 0) {
            text += "\n"; // skipped lines do not count towards the limit
        }
    }
    text += quoted("Late", "Late singer", "", "", "SAKURA.MDT");
    text += quoted("Later", "", "", "", "KAZE.MDT");
    ASSERT_TRUE(load(text));
    ASSERT_EQ(index.records().size(), static_cast<std::size_t>(IndexRecordCount));
    EXPECT_STREQ(index.records().back().title, "T1023");
    // An eighth name would mean that the first pass read beyond the limit. The limit has to hold
    // in both passes, or the table would gain singers that no record uses.
    EXPECT_EQ(index.singerTable().count, 7);
    EXPECT_EQ(catalogue[0].indexRecord, nullptr);
    EXPECT_EQ(catalogue[2].indexRecord, nullptr);
}

TEST_F(IndexFileTest, ALongLineIsReadInPiecesOf1023Bytes) {
    // The first piece is a quoted line with a long fifth field; the rest of the line
    // (1030 - 1023 bytes) is a line of its own.
    std::string line = "\"Long\",\"S\",\"L\",\"D\",";
    // The four fields before it take 19 bytes, so 1004 x's fill the piece up to exactly 1023.
    line += std::string(1023 - line.size(), 'x');
    line += "\"KAZE.MDT\"\n";
    ASSERT_TRUE(load(line));
    ASSERT_EQ(index.records().size(), 2u);
    EXPECT_STREQ(index.records()[0].title, "Long");
    EXPECT_STREQ(index.records()[0].fileName, "");
    // The file name lands at the start of the second piece and is read as a title. Neither record
    // has a file name, so KAZE is not linked.
    EXPECT_STREQ(index.records()[1].title, "KAZE.MDT");
    EXPECT_EQ(catalogue[2].indexRecord, nullptr);
}

// A load makes four far heap requests, and each round lets another one fail. The blocks granted
// before the failure must be given back by loadIndex itself: the count is checked while attempt
// still exists, so its destructor cannot hide a block left over.
TEST_F(IndexFileTest, NoMemoryForAnyTableLeavesNothing) {
    const std::size_t blocksBefore = pc98::farHeap().blocksInUse();
    for (unsigned nth = 1; nth <= 4; ++nth) {
        Index attempt;
        pc98::farHeap().failRequest(nth);
        MemorySource source(std::string_view("\"T\",\"S\",\"L\",\"D\",0,\"SAKURA.MDT\"\n"));
        EXPECT_FALSE(attempt.loadIndex(source, catalogue)) << "request " << nth;
        EXPECT_FALSE(attempt.loaded());
        EXPECT_EQ(attempt.singerTable().count, 0);
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocksBefore) << "request " << nth;
        EXPECT_EQ(catalogue[0].indexRecord, nullptr);
        pc98::farHeap().clearFailures();
    }
}

// Blocks are sized by the limits and not by the text, so even an empty file takes three full
// credit tables and the full array of records.
TEST_F(IndexFileTest, TablesComeFromTheFarHeapAtFullSize) {
    const std::size_t before = pc98::farHeap().bytesInUse();
    ASSERT_TRUE(load(""));
    EXPECT_EQ(pc98::farHeap().bytesInUse() - before,
              3 * AttributeTableSize * sizeof(AttributeName) +
                  IndexRecordCount * sizeof(IndexRecord));
}

// An Index can be filled once. The second load returns false and leaves the records, and the
// catalogue's link to them, as they were, so reading another file needs a new Index.
TEST_F(IndexFileTest, ASecondLoadFailsAndChangesNothing) {
    ASSERT_TRUE(load(quoted("First", "A", "", "", "SAKURA.MDT")));
    const IndexRecord* first = &index.records()[0];
    EXPECT_FALSE(load(quoted("Second", "B", "", "", "SAKURA.MDT")));
    ASSERT_EQ(index.records().size(), 1u);
    EXPECT_STREQ(index.records()[0].title, "First");
    EXPECT_EQ(catalogue[0].indexRecord, first);
}

// A source whose text changes between the two readings, as a file rewritten meanwhile.
class ChangingSource final : public ByteSource {
public:
    ChangingSource(std::string first, std::string second)
        : texts_{std::move(first), std::move(second)} {}
    std::size_t read(std::span<std::uint8_t> out) override {
        // Halving the count of rewinds gives text 0 after none or one and text 1 after two or
        // three; min holds it at 1 from then on. The text changes only inside rewind, which also
        // sets position_ to 0, so the subtraction below cannot wrap when the second text is
        // shorter.
        const std::string& text = texts_[std::min(rewinds_ / 2, 1)];
        const std::size_t n = std::min(out.size(), text.size() - position_);
        std::memcpy(out.data(), text.data() + position_, n);
        position_ += n;
        return n;
    }
    bool rewind() override {
        ++rewinds_;
        position_ = 0;
        return true;
    }

private:
    std::string texts_[2];
    int rewinds_ = 0;
    std::size_t position_ = 0;
};

// The singer table is built from the first text and holds "Before", while the second pass looks
// for "After". The record then gets an empty name that lies outside the table, so code that shows
// a singer can follow the pointer without a test.
TEST_F(IndexFileTest, ACreditMissingFromTheTablesIsNeverNull) {
    // Rewound once to read the first pass, once more for the second.
    ChangingSource source(quoted("T", "Before", "L", "D", "SAKURA.MDT"),
                          quoted("T", "After", "L", "D", "SAKURA.MDT"));
    ASSERT_TRUE(index.loadIndex(source, catalogue));
    ASSERT_EQ(index.records().size(), 1u);
    const AttributeName* singer = index.records()[0].singer;
    ASSERT_NE(singer, nullptr);
    EXPECT_STREQ(singer->text, "");
    for (const AttributeName& name : index.singerTable().names()) {
        EXPECT_NE(&name, singer);
    }
    // L stands in both texts, so the lyricist is linked to its table entry as usual.
    EXPECT_EQ(index.records()[0].lyricist, &index.lyricistTable().entries[0]);
}

} // namespace
} // namespace klc
