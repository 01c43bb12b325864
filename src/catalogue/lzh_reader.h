// The LZH header walk: lists the members of an archive (name, where each header begins
// and how many bytes the member takes) without reading its compressed data. Headers of
// level 0, 1 and 2 are understood; any other level, a header that does not fit its own
// length or a member that reaches past the end of the file ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace klc {

// One read of this many bytes covers the fixed part of every header level and a name of
// up to 80 bytes; longer extended-header chains are read on demand.
inline constexpr std::size_t LzhHeaderRead = 103;
inline constexpr std::size_t LzhNameMax = 80;

struct LzhMember {
    std::int32_t headerPos = 0;    // where the member's header begins
    std::int32_t headerLength = 0; // bytes of the header, extended headers included
    std::int32_t dataLength = 0;   // bytes of compressed data behind the header
    std::int32_t unpackedSize = 0;
    std::int32_t timeStamp = 0; // seconds since 1970 (levels 0 and 1: the local DOS time)
    // The name as stored; a directory recorded in an extended header stands in front of
    // it with its own separators (0xFF). Cut at LzhNameMax bytes, with nameCut set.
    char name[LzhNameMax + 1] = {};
    bool nameCut = false;
    std::uint8_t level = 0;

    std::int32_t wholeLength() const { return headerLength + dataLength; }
};

class LzhReader;

// nullptr when the reader cannot be allocated or the file cannot be opened; nothing is
// left open then.
LzhReader* openArchive(const char* path);
// The same walk over bytes in memory (which must outlive the reader).
LzhReader* openArchiveBytes(std::span<const std::uint8_t> bytes);
// The next member, valid until the next call, or nullptr at the end of the archive.
const LzhMember* nextMember(LzhReader* reader);
void closeArchive(LzhReader* reader);

// MS-DOS time and date words as seconds since 1970, taken as they stand (no zone).
std::int32_t dosTimeToSeconds(std::uint16_t time, std::uint16_t date);

} // namespace klc
