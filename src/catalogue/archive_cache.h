// The archive list cache "_KLCLZH.LST" of a search directory: one line per archive
// (its name), and under it one tab-led line per song member (name, header position and
// whole length). The Catalogue members cacheIsStale, refreshArchiveCache and
// readArchiveCache work on the files; the line forms and the name checks are here, free
// of I/O, so that tests and the fuzzer drive them with bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace klc {

inline constexpr char CacheFileName[] = "_KLCLZH.LST";
// The line buffer of the reader: 79 bytes and the terminator.
inline constexpr std::size_t CacheLineSize = 80;
// The longest DOS file name: 8 + '.' + 3.
inline constexpr std::size_t DosNameMax = 12;

// A plain 8.3 DOS file name: no drive, no directory (no '\', '/', ':', no 0xFF
// separator), no control byte, space, wildcard or other byte DOS refuses, at most one
// '.', base name 1 to 8 bytes, extension 0 to 3 bytes, Shift JIS pairs whole.
bool isPlainDosName(std::string_view name);

// The text from the name's last '.' is ".MDC" or ".MDT" (exactly, case included).
bool hasSongExtension(std::string_view name);

// The text of a cache file as read (text mode), kept between the check of a directory's
// cache and the read of its members so that the file is read once.
struct CacheText {
    // More than any cache the program writes for a full catalogue: a longer one is read
    // from the file each time instead.
    static constexpr std::size_t Max = 64 * 1024;
    std::string text;
    bool whole = false;   // the text is the whole file
    bool tooLong = false; // the file holds more than Max bytes
};

struct CacheMemberLine {
    std::string_view name;
    std::int32_t headerPos = 0;
    std::int32_t wholeLength = 0;
};

// A member line without its leading tab and line end: "NAME:POS:LENGTH" with decimal
// numbers. False for anything else (a missing ':', a number that is empty, not decimal,
// negative, zero as a length, or beyond 32 bits); `out.name` then means nothing.
bool parseCacheMemberLine(std::string_view text, CacheMemberLine& out);

// One line of a cache as a build uses it, made once from the line: the read takes them,
// and a rewrite keeps those of the list it wrote for the read that follows.
struct CacheRecord {
    enum class Kind : std::uint8_t {
        Archive,     // any line not led by a tab
        Member,      // a member line that parses, of a plain DOS name
        OtherMember, // any other tab-led line
    };
    Kind kind = Kind::Archive;
    bool plainName = false; // Archive: the line is a plain DOS name
    // Archive: the line when it is at most DosNameMax bytes long (else empty); Member: the
    // base name. Zero-filled behind the text.
    char name[DosNameMax + 1] = {};
    char extension[4] = {}; // Member
    std::int32_t headerPos = 0;
    std::int32_t wholeLength = 0;
};

// A line of the cache, without its line feed, as a record.
CacheRecord cacheRecordOf(std::string_view line);

// "\tNAME:POS:LENGTH\n" into `out`; the length of the line, or 0 when it does not fit.
std::size_t formatCacheMemberLine(std::span<char> out, std::string_view name,
                                  std::int32_t headerPos, std::int32_t wholeLength);

} // namespace klc
