// What a catalogue entry knows of its song from the index file: the IndexRecord with the
// song's title and the credit names it refers to. The index (src/library) fills them and
// links the entries; the catalogue reads them to narrow its list by credits.
#pragma once

namespace klc {

inline constexpr int AttributeNameSize = 15; // 14 bytes and the terminator
inline constexpr int AttributeNameLimit = AttributeNameSize - 1;
inline constexpr int IndexFileNameSize = 13; // 12 bytes and the terminator
inline constexpr int IndexTitleSize = 25;    // 24 bytes and the terminator

// One distinct credit name, zero-terminated; an empty name is a valid entry.
struct AttributeName {
    char text[AttributeNameSize];
};

// One song as the index describes it. The credit references point into the Index's
// tables and never change after loading, so they compare by identity.
struct IndexRecord {
    char fileName[IndexFileNameSize];
    char title[IndexTitleSize];
    const AttributeName* singer;
    const AttributeName* lyricist;
    const AttributeName* dataAuthor;
};

} // namespace klc
