// The index file: titles and credits of the songs. Loading it fills the IndexRecord
// array, the three sorted credit tables (singers, lyricists, data authors) and links
// every catalogue entry that the index names to its record.
//
// Everything is allocated from the far heap at its full size when the index loads and
// stays unchanged until the Index is destroyed, so the credit references held by records
// stay valid and can be compared by identity. The Index must outlive the catalogue
// entries that refer to its records (or the catalogue must no longer be used).
#pragma once

#include "src/catalogue/index_record.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace klc {

class ByteSource;
class Catalogue;
struct FileEntry;

inline constexpr int IndexRecordCount = 1024;   // records, and counted lines read
inline constexpr int AttributeTableSize = 1024; // names per credit table

// The distinct names of one credit, sorted ascending by unsigned bytes, no duplicates.
struct AttributeTable {
    AttributeName* entries = nullptr; // AttributeTableSize places
    std::uint16_t count = 0;

    std::span<const AttributeName> names() const {
        return {entries, static_cast<std::size_t>(entries == nullptr ? 0 : count)};
    }
};

// The catalogue lookup that the index links through: the FileEntry whose base name
// equals the part of `name` before its first '.', or nullptr.
class EntryFinder {
public:
    virtual FileEntry* findByName(const char* name) = 0;

protected:
    ~EntryFinder() = default;
};

class Index {
public:
    Index() = default;
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Reads the index file `name` (a DOS path) and links the catalogue's entries to
    // their records. True when loaded; false when memory for the tables is lacking or
    // the file does not open, in which case nothing stays allocated and every count is
    // zero. The index is loaded once: a second call fails and changes nothing, as
    // catalogue entries refer to the records.
    [[nodiscard]] bool loadIndex(const char* name, Catalogue& catalogue);
    [[nodiscard]] bool loadIndex(const char* name, EntryFinder& finder);
    // The same over text already opened (the bytes a text-mode read gives).
    [[nodiscard]] bool loadIndex(ByteSource& source, EntryFinder& finder);

    // Empty tables (count 0) until an index is loaded: the selection condition takes
    // that as "no index".
    const AttributeTable& singerTable() const { return singerTable_; }
    const AttributeTable& lyricistTable() const { return lyricistTable_; }
    const AttributeTable& dataAuthorTable() const { return dataAuthorTable_; }
    bool loaded() const { return records_ != nullptr; }

    // The records in the order of the counted lines; for tests and diagnostics, as no
    // other part needs the count.
    std::span<const IndexRecord> records() const {
        return {records_, static_cast<std::size_t>(recordCount_)};
    }

private:
    bool allocate();
    void release();
    const AttributeName* findName(const AttributeTable& table, std::string_view name) const;

    // Stands for a credit that the second reading finds in no table (the file changed
    // between the two readings), so that a record never holds a null reference.
    AttributeName unlisted_{};

    AttributeTable singerTable_;
    AttributeTable lyricistTable_;
    AttributeTable dataAuthorTable_;
    IndexRecord* records_ = nullptr; // IndexRecordCount places
    int recordCount_ = 0;
};

} // namespace klc
