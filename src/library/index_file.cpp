/*
 * Builds the index in two readings of the same text. The first gathers the credits of the counted
 * lines into the three tables, which are then sorted and freed of duplicates. The second fills one
 * record per counted line, points its credits into those tables and links the entry that the
 * finder returns for its file name. Both readings go through forEachCountedLine and so count lines
 * by the same rule. A failed allocation or rewind gives everything back.
 */
#include "src/library/index_file.h"

#include "platform/dos/dos.h"
#include "platform/machine/far_heap.h"
#include "platform/text/shift_jis.h"
#include "src/catalogue/file_table.h"
#include "src/library/index_line.h"
#include "src/library/text_lines.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace klc {
namespace {

constexpr std::size_t StreamBufferSize = 8192;
constexpr std::size_t LineBufferSize = 1024; // a line of 1023 bytes with its line feed

std::string_view nameOf(const AttributeName& name) {
    return {name.text, std::strlen(name.text)};
}

// Unsigned byte order: char_traits<char> compares as unsigned char.
bool nameLess(const AttributeName& a, const AttributeName& b) {
    return nameOf(a) < nameOf(b);
}

// One name arrives per counted line, empty credits included, so the bound cannot cut anything
// while AttributeTableSize is at least IndexRecordCount.
void appendName(AttributeTable& table, std::string_view name) {
    if (table.count < AttributeTableSize) {
        pc98::copyCut(name, table.entries[table.count++].text);
    }
}

// std::unique removes only neighbours that are equal, hence the sort first. Both move names
// between places, so this must be finished before findName hands out pointers into the table.
void sortAndCloseUp(AttributeTable& table) {
    AttributeName* begin = table.entries;
    AttributeName* end = begin + table.count;
    std::sort(begin, end, nameLess);
    end = std::unique(begin, end, [](const AttributeName& a, const AttributeName& b) {
        return nameOf(a) == nameOf(b);
    });
    table.count = static_cast<std::uint16_t>(end - begin);
}

// Walks the counted lines: lines whose first byte is below 0x20 are skipped, and reading
// stops after IndexRecordCount counted lines.
template <class Visit> void forEachCountedLine(TextLineReader& reader, bool quoted, Visit visit) {
    std::array<char, LineBufferSize> line;
    std::string_view text;
    int counted = 0;
    while (counted < IndexRecordCount && reader.readLine(line, text)) {
        // A blank line holds just its line feed, 0x0A, and is skipped here without being counted.
        // The cast matters: where char is signed, a Shift JIS lead byte such as 0x83 would be
        // negative and its line would be lost.
        if (text.empty() || static_cast<unsigned char>(text[0]) < 0x20) {
            continue;
        }
        ++counted;
        visit(quoted ? parseQuotedLine(text) : parseColumnLine(text));
    }
}

} // namespace

Index::~Index() {
    release();
}

// On failure some arrays may be allocated already, and loaded() is true if records_ is among them,
// so the caller must call release().
bool Index::allocate() {
    singerTable_.entries = pc98::farNewArray<AttributeName>(AttributeTableSize);
    lyricistTable_.entries = pc98::farNewArray<AttributeName>(AttributeTableSize);
    dataAuthorTable_.entries = pc98::farNewArray<AttributeName>(AttributeTableSize);
    records_ = pc98::farNewArray<IndexRecord>(IndexRecordCount);
    return singerTable_.entries != nullptr && lyricistTable_.entries != nullptr &&
           dataAuthorTable_.entries != nullptr && records_ != nullptr;
}

void Index::release() {
    for (AttributeTable* table : {&singerTable_, &lyricistTable_, &dataAuthorTable_}) {
        pc98::farDeleteArray(table->entries);
        table->entries = nullptr;
        table->count = 0;
    }
    pc98::farDeleteArray(records_);
    records_ = nullptr;
    recordCount_ = 0;
}

// Needs a table that sortAndCloseUp has ordered. lower_bound gives the first name not less than
// the one sought, which may be a different name, hence the equality test.
const AttributeName* Index::findName(const AttributeTable& table, std::string_view name) const {
    const AttributeName* begin = table.entries;
    const AttributeName* end = begin + table.count;
    const AttributeName* found = std::lower_bound(
        begin, end, name, [](const AttributeName& a, std::string_view b) { return nameOf(a) < b; });
    if (found == end || nameOf(*found) != name) {
        return &unlisted_;
    }
    return found;
}

bool Index::loadIndex(const char* name, EntryFinder& finder) {
    if (loaded()) {
        return false;
    }
    pc98::DosFile file = pc98::openFile(name, pc98::OpenMode::Read, pc98::Translation::Text);
    if (!file) {
        return false;
    }
    DosFileSource source(file);
    return loadIndex(source, finder);
}

bool Index::loadIndex(ByteSource& source, EntryFinder& finder) {
    if (loaded()) {
        return false;
    }
    if (!allocate()) {
        release();
        return false;
    }
    std::array<std::uint8_t, StreamBufferSize> streamBuffer;
    TextLineReader reader(source, streamBuffer);

    // The first byte of the file decides the form of every line.
    std::array<char, LineBufferSize> first;
    std::string_view firstText;
    // The first line decides even if it is one that forEachCountedLine skips. An empty file counts
    // as column form and loads with no records.
    const bool quoted = reader.readLine(first, firstText) && firstText.starts_with('"');
    if (!reader.rewind()) {
        release();
        return false;
    }

    forEachCountedLine(reader, quoted, [&](const IndexFields& fields) {
        appendName(singerTable_, fields.singer);
        appendName(lyricistTable_, fields.lyricist);
        appendName(dataAuthorTable_, fields.dataAuthor);
    });
    for (AttributeTable* table : {&singerTable_, &lyricistTable_, &dataAuthorTable_}) {
        sortAndCloseUp(*table);
    }

    // No entry has been linked yet, so giving the records back here leaves no entry pointing at
    // them.
    if (!reader.rewind()) {
        release();
        return false;
    }
    forEachCountedLine(reader, quoted, [&](const IndexFields& fields) {
        IndexRecord& record = records_[recordCount_];
        pc98::copyCut(fields.fileName, record.fileName);
        pc98::copyCut(fields.title, record.title);
        record.singer = findName(singerTable_, fields.singer);
        record.lyricist = findName(lyricistTable_, fields.lyricist);
        record.dataAuthor = findName(dataAuthorTable_, fields.dataAuthor);
        // When two lines name the same entry, the later record replaces the earlier one in it. A
        // record without an entry stays in the array.
        if (FileEntry* entry = finder.findByName(record.fileName)) {
            entry->flags |= Indexed;
            entry->indexRecord = &record;
        }
        ++recordCount_;
    });
    return true;
}

} // namespace klc
