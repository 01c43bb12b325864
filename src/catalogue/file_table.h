// The song catalogue's records: one FileEntry per song file (plain file or archive
// member), the BufferSlots that tie entries to the player's buffer, and the fixed sizes
// of the tables.
#pragma once

#include "platform/machine/far_ptr.h"
#include "src/base/settings.h"

#include <cstdint>

namespace klc {

struct IndexRecord; // index_record.h

// The tables' sizes without KLC_LIMITS; settings.limits holds those of the run.
inline constexpr int FileTableSize = TableLimits::DefaultSongs;
inline constexpr int MaxSearchDirs = TableLimits::DefaultDirs;
inline constexpr int ArchiveTableSize = TableLimits::DefaultArchives;
inline constexpr int BufferSlotCount = 1024; // play numbers 1 to 1023
inline constexpr int PathBufferSize = 80;

// Status bits of FileEntry::flags.
enum FileFlags : std::uint16_t {
    InBuffer = 0x01,
    Playing = 0x02,
    BufferOnly = 0x04,
    Marked = 0x08,
    Indexed = 0x10,
};

struct BufferSlot {
    std::int16_t playNumber = 0;
    pc98::FarPtr position;
};

struct FileEntry {
    std::int16_t dirIndex = -1;     // SearchDirs position of a plain file, else -1
    std::int16_t archiveIndex = -1; // ArchiveTable position of a member, else -1
    std::int32_t memberOffset = 0;  // members: where the member's header begins
    std::int32_t memberLength = 0;  // members: header and compressed data together
    std::uint16_t flags = 0;
    BufferSlot* slot = nullptr; // meaningful while InBuffer is set
    char baseName[9] = {};
    char extension[4] = {};
    IndexRecord* indexRecord = nullptr;
};

// The one order of the catalogue: base names compared byte by byte as unsigned bytes;
// the extension plays no part.
int compareBaseNames(const FileEntry& a, const FileEntry& b);

} // namespace klc
