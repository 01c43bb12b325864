// The LZH header walk: lists the members of an archive (name, where each header begins
// and how many bytes the member takes) without reading its compressed data. Headers of
// level 0 to 3 are understood, also the level-2 headers of OS-9/68k, whose length field
// is two bytes short. Any other level, a header whose checksum or CRC is wrong, a header
// that does not fit its own length or a member that reaches past the end of the file
// ends the walk as damage: the archiver cannot read such a member either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace pc98 {
class DosFile;
} // namespace pc98

namespace klc {

// One read of this many bytes covers the fixed part of every header level and a name of
// up to 80 bytes; longer extended-header chains are read on demand.
inline constexpr std::size_t LzhHeaderRead = 103;
inline constexpr std::size_t LzhNameMax = 80;

struct LzhMember {
    std::int32_t headerPos = 0;     // where the member's header begins
    std::int32_t headerLength = 0;  // bytes of the header, extended headers included
    std::int32_t dataLength = 0;    // bytes of compressed data behind the header
    std::uint32_t unpackedSize = 0; // as declared: up to 4 GiB - 1
    std::int32_t timeStamp = 0;     // seconds since 1970 (levels 0 and 1: the local DOS time)
    // The member's file name: the stored name without its directory part (what precedes
    // its last '\', '/' or 0xFF), never the directory of a directory header. Cut at
    // LzhNameMax bytes, with nameCut set.
    char name[LzhNameMax + 1] = {};
    bool nameCut = false;
    std::uint8_t level = 0;

    std::int32_t wholeLength() const { return headerLength + dataLength; }
};

// What one step of the walk found.
enum class LzhNext : std::uint8_t {
    Member,  // the next member
    End,     // the archive ended cleanly: its end mark, or the end of the file
    Damaged, // a wrong header, one that cannot be measured, or a read that failed
             // (LzhArchive::damage says which): nothing after it can be trusted, so the
             // walk ends here
};

// Why a walk ended as damage.
enum class LzhDamage : std::uint8_t {
    None,                   // no damage met (yet)
    ReadFailed,             // the file could not be read
    OutOfReach,             // a header further in than a member's 32-bit position holds
    HeaderCutShort,         // the file ends inside a header
    UnknownLevel,           // a header level above 3, or level 3 with a word size other than 4
    BadChecksum,            // levels 0 and 1: the base header does not add up to its checksum
    BadHeaderCrc,           // levels 1 to 3: the header does not match the CRC it carries
    HeaderTooShort,         // levels 2 and 3: a header length below the header's fixed part
    HeaderTooLong,          // level 3: a header length above what the archiver reads
    NameBeyondHeader,       // levels 0 and 1: the name and the fields behind it overrun the header
    ExtendedHeaderTooShort, // an extended header smaller than its own type and size fields
    ExtendedHeaderTooLong,  // an extended header running past its header or member
    MemberPastEnd,          // the member, by its packed size, runs past the end of the file
};

class LzhReader; // the walk's state, on the far heap

// One walk over an archive. It owns the open file and the walk's state and gives both
// back when it goes; move-only. An empty archive (false) is what a failed open gives.
class LzhArchive {
public:
    LzhArchive() = default;
    ~LzhArchive();
    LzhArchive(LzhArchive&& other) noexcept : reader_(std::exchange(other.reader_, nullptr)) {}
    LzhArchive& operator=(LzhArchive&& other) noexcept;
    LzhArchive(const LzhArchive&) = delete;
    LzhArchive& operator=(const LzhArchive&) = delete;

    explicit operator bool() const { return reader_ != nullptr; }

    // Fills `member` and answers Member, or tells why the walk has ended (End for an
    // empty archive); once ended, every further call gives the same answer.
    [[nodiscard]] LzhNext nextMember(LzhMember& member);
    // Why the walk ended as Damaged; None while it goes on or once it has ended cleanly.
    LzhDamage damage() const;
    // The archive's open file, to read a member the walk found without opening it again;
    // nullptr for a walk over bytes in memory (or none).
    pc98::DosFile* file();

private:
    friend LzhArchive openArchive(const char* path);
    friend LzhArchive openArchiveBytes(std::span<const std::uint8_t> bytes);
    explicit LzhArchive(LzhReader* reader) : reader_(reader) {}

    LzhReader* reader_ = nullptr;
};

// Empty when the walk's state cannot be allocated or the file cannot be opened.
[[nodiscard]] LzhArchive openArchive(const char* path);
// The same walk over bytes in memory (which must outlive the archive).
[[nodiscard]] LzhArchive openArchiveBytes(std::span<const std::uint8_t> bytes);

// MS-DOS time and date words as seconds since 1970, taken as they stand (no zone).
std::int32_t dosTimeToSeconds(std::uint16_t time, std::uint16_t date);

} // namespace klc
