#include "src/catalogue/archive_cache.h"

#include "platform/dos/dos.h"
#include "platform/machine/far_heap.h"
#include "platform/text/shift_jis.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/lzh_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>
#include <optional>
#include <vector>

namespace klc {

namespace {

constexpr char SongPattern[] = "*.MD?";
constexpr char ArchivePattern[] = "*.LZH";
constexpr std::size_t BaseNameMax = 8;
constexpr std::size_t ExtensionMax = 3;
// A member line at its longest: tab, 80-byte name, two ':', two 10-digit numbers, LF.
constexpr std::size_t MemberLineMax = 1 + LzhNameMax + 2 + 2 * 10 + 1;

// Bytes a DOS file name may not hold, besides control bytes.
constexpr std::string_view RefusedInDosNames = " \"*+,/:;<=>?[\\]|";
// Whether each single byte (no double-byte character) may stand in a plain name: the
// cache's names are checked byte by byte, for every line of every build.
constexpr std::array<bool, 256> PlainNameBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x100; ++c) {
        table[c] = c != 0x7F && c != 0x80 && c != 0xA0 && c < 0xFD &&
                   RefusedInDosNames.find(static_cast<char>(c)) == std::string_view::npos;
    }
    return table;
}();

bool parseDecimal(std::string_view text, std::int32_t& value) {
    if (text.empty()) {
        return false;
    }
    std::int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
        if (result > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
    }
    value = static_cast<std::int32_t>(result);
    return true;
}

// A decimal number of at most nine digits from `at` up to the first byte that is no digit
// (the number cannot pass 32 bits); false for none or for more.
bool shortDecimal(const char*& at, const char* end, std::int32_t& value) {
    const auto digit = [](char c) { return static_cast<unsigned char>(c - '0') <= 9; };
    const char* const start = at;
    std::int32_t result = 0;
    while (at != end && digit(*at) && at - start < 9) {
        result = result * 10 + (*at++ - '0');
    }
    value = result;
    return at != start && (at == end || !digit(*at));
}

// The bytes that may stand in a plain name that is ASCII only, besides its '.'.
constexpr std::array<bool, 256> QuickNameBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x80; ++c) {
        table[c] = c != '.' && PlainNameBytes[c];
    }
    return table;
}();

// The member line the program writes ("\tNAME.EXT:POS:LENGTH", an ASCII name, numbers of
// at most nine digits) in one walk from its tab, up to `end` or the line feed that ends
// it there (`lineEnd`); false where the general path must decide. The name's parts come
// as their bytes in one number each, the first byte lowest, so that they are stored
// whole.
struct QuickMember {
    std::uint64_t base = 0;
    std::uint32_t extension = 0;
    std::int32_t headerPos = 0;
    std::int32_t wholeLength = 0;

    // The parts into zero-filled places of at least their sizes and a terminator.
    void storeName(char (&baseName)[BaseNameMax + 1],
                   char (&extensionName)[ExtensionMax + 1]) const {
        for (std::size_t i = 0; i < BaseNameMax; ++i) {
            baseName[i] = static_cast<char>(base >> (8 * i));
        }
        for (std::size_t i = 0; i < ExtensionMax; ++i) {
            extensionName[i] = static_cast<char>(extension >> (8 * i));
        }
    }
};

// The bytes from `at` as one word, the first byte lowest; eight bytes must be there.
std::uint64_t wordAt(const char* at) {
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The lowest `bytes` bytes of a word (of at most eight).
std::uint64_t lowBytes(std::uint64_t word, std::size_t bytes) {
    return bytes >= 8 ? word : word & ((std::uint64_t{1} << (8 * bytes)) - 1);
}

// quickMember where the line cannot reach `end` within its longest length and the words
// it reads: the name's parts are measured and then taken whole, not shifted in a byte at a
// time.
bool quickMemberWithin(const char* line, QuickMember& out, const char*& lineEnd, const char* end) {
    const char* at = line + 1;
    std::size_t length = 0;
    while (length < BaseNameMax && QuickNameBytes[static_cast<unsigned char>(at[length])]) {
        ++length;
    }
    out.base = lowBytes(wordAt(at), length);
    at += length;
    out.extension = 0;
    if (*at == '.') {
        ++at;
        length = 0;
        while (length < ExtensionMax && QuickNameBytes[static_cast<unsigned char>(at[length])]) {
            ++length;
        }
        out.extension = static_cast<std::uint32_t>(lowBytes(wordAt(at), length));
        at += length;
    }
    if (out.base == 0 || *at++ != ':' || !shortDecimal(at, end, out.headerPos) || *at++ != ':' ||
        !shortDecimal(at, end, out.wholeLength) || *at != '\n' || out.wholeLength == 0) {
        return false;
    }
    lineEnd = at;
    return true;
}

bool quickMember(const char* line, const char* end, QuickMember& out, const char*& lineEnd) {
    // Tab, name, two numbers of nine digits and their marks, and the byte after them: all
    // that a line in the form may read, the name's words included.
    constexpr std::ptrdiff_t Within = 1 + BaseNameMax + 1 + ExtensionMax + 1 + 9 + 1 + 9;
    if (end - line > Within) {
        return quickMemberWithin(line, out, lineEnd, end);
    }
    const char* at = line + 1;
    const auto nameByte = [&](unsigned shift, unsigned limit) {
        return at != end && shift < limit && QuickNameBytes[static_cast<unsigned char>(*at)];
    };
    std::uint64_t base = 0;
    for (unsigned shift = 0; nameByte(shift, 8 * BaseNameMax); shift += 8) {
        base |= std::uint64_t{static_cast<unsigned char>(*at++)} << shift;
    }
    std::uint32_t extension = 0;
    if (at != end && *at == '.') {
        ++at;
        for (unsigned shift = 0; nameByte(shift, 8 * ExtensionMax); shift += 8) {
            extension |= std::uint32_t{static_cast<unsigned char>(*at++)} << shift;
        }
    }
    out.base = base;
    out.extension = extension;
    if (base == 0 || at == end || *at++ != ':' || !shortDecimal(at, end, out.headerPos) ||
        at == end || *at++ != ':' || !shortDecimal(at, end, out.wholeLength) ||
        (at != end && *at != '\n') || out.wholeLength == 0) {
        return false;
    }
    lineEnd = at;
    return true;
}

// Reads the cache's lines in text mode, each without its line feed. A line longer than
// the 79-byte buffer is damage (the program never writes one): it is passed over whole,
// never taken in pieces. The text comes in blocks, from the file or from a copy kept of
// it, and is cut into the pieces fgets would give, so that what is taken is exactly what
// a line-by-line reader of the file takes.
class CacheLines {
public:
    // The lines of an open cache file; `keep` receives the text when all of it fits.
    explicit CacheLines(pc98::DosFile& file, CacheText* keep = nullptr)
        : file_(&file), keep_(keep) {
        if (keep_ != nullptr) {
            keep_->text.clear();
            keep_->whole = false;
            keep_->tooLong = false;
        }
    }
    CacheLines(const CacheLines&) = delete;
    CacheLines& operator=(const CacheLines&) = delete;
    // The lines of a text kept before.
    explicit CacheLines(std::string_view text)
        : data_(reinterpret_cast<const std::uint8_t*>(text.data())), end_(text.size()),
          direct_(text.find('\0') == std::string_view::npos) {}

    bool next(std::string_view& line) {
        if (direct_) {
            return nextInText(line);
        }
        for (;;) {
            if (!readPiece()) {
                return false;
            }
            std::size_t length = std::strlen(buffer_);
            const bool complete = length != 0 && buffer_[length - 1] == '\n';
            if (!complete && length == CacheLineSize - 1) {
                skipRest();
                continue;
            }
            if (complete) {
                --length;
            }
            line = std::string_view(buffer_, length);
            return true;
        }
    }

    // In a kept text, the next line when it is a member line in the form the program
    // writes, taken (such a line is far shorter than the line buffer); false, with
    // nothing taken, for any other line.
    bool nextQuickMember(QuickMember& member) {
        if (!direct_ || start_ >= end_ || data_[start_] != '\t') {
            return false;
        }
        const auto* text = reinterpret_cast<const char*>(data_);
        const char* lineEnd = nullptr;
        if (!quickMember(text + start_, text + end_, member, lineEnd)) {
            return false;
        }
        start_ = static_cast<std::size_t>(lineEnd - text) + (lineEnd != text + end_ ? 1 : 0);
        return true;
    }

    // The next line that begins with no tab (an archive line, or damage), as next() would
    // come to it: the member lines between are passed over by their line feeds alone.
    bool nextUntabbed(std::string_view& line) {
        if (!direct_) {
            while (next(line)) {
                if (line.empty() || line[0] != '\t') {
                    return true;
                }
            }
            return false;
        }
        const auto* text = reinterpret_cast<const char*>(data_);
        while (start_ < end_) {
            if (text[start_] == '\t') {
                start_ = pastTabbedLines(text, start_, end_);
                continue;
            }
            if (nextInText(line)) {
                if (line.empty() || line[0] != '\t') {
                    return true;
                }
            }
        }
        return false;
    }

private:
    static constexpr std::size_t BlockSize = 512;

    // From the start of a line in `text` up to `end`, the start of the first line after it
    // that begins with no tab, or `end`. Eight bytes at a time, the line feeds and the tabs
    // after them are found together.
    static std::size_t pastTabbedLines(const char* text, std::size_t at, std::size_t end) {
        constexpr std::uint64_t Ones = 0x0101010101010101u;
        constexpr std::uint64_t Lows = Ones * 0x7F;
        // The high bit of each byte of `word` that is `byte`, and of no other.
        const auto bytesOf = [](std::uint64_t word, char byte) {
            const std::uint64_t x = word ^ (Ones * static_cast<unsigned char>(byte));
            return ~(((x & Lows) + Lows) | x | Lows);
        };
#ifdef __SSE2__
        // Sixteen bytes at a time where the processor compares them so.
        const __m128i feeds = _mm_set1_epi8('\n');
        const __m128i tabs = _mm_set1_epi8('\t');
        for (; end - at > 16; at += 16) {
            const auto* from = reinterpret_cast<const __m128i*>(text + at);
            const auto* after = reinterpret_cast<const __m128i*>(text + at + 1);
            const unsigned found =
                static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(from), feeds))) &
                ~static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(after), tabs)));
            if (found != 0) {
                return at + static_cast<std::size_t>(std::countr_zero(found)) + 1;
            }
        }
#endif
        for (; end - at > 8; at += 8) {
            // Byte i of the second word is the byte after byte i of the first.
            const std::uint64_t found =
                bytesOf(wordAt(text + at), '\n') & ~bytesOf(wordAt(text + at + 1), '\t');
            if (found != 0) {
                return at + static_cast<std::size_t>(std::countr_zero(found)) / 8 + 1;
            }
        }
        for (; at < end; ++at) {
            if (text[at] == '\n' && (at + 1 == end || text[at + 1] != '\t')) {
                return at + 1;
            }
        }
        return end;
    }

    // What the pieces give, taken from a kept text without a zero byte: each line up to
    // its line feed, a line of 79 bytes or more passed over.
    bool nextInText(std::string_view& line) {
        const auto* text = reinterpret_cast<const char*>(data_);
        while (start_ < end_) {
            const char* from = text + start_;
            const void* feed = std::memchr(from, '\n', end_ - start_);
            const std::size_t length =
                feed == nullptr ? end_ - start_
                                : static_cast<std::size_t>(static_cast<const char*>(feed) - from);
            start_ += feed == nullptr ? length : length + 1;
            if (length < CacheLineSize - 1) {
                line = std::string_view(from, length);
                return true;
            }
        }
        return false;
    }

    // The next block of the text; false at its end.
    bool refill() {
        if (file_ == nullptr) {
            return false; // a kept text is one block
        }
        start_ = 0;
        end_ = file_->read(block_);
        data_ = block_;
        if (keep_ != nullptr) {
            if (end_ == 0) {
                // The end of the text, not a failed read: only then is the copy whole.
                keep_->whole = !keep_->tooLong && pc98::dos().lastError() == pc98::DosOk;
            } else if (keep_->text.size() + end_ <= CacheText::Max) {
                keep_->text.append(reinterpret_cast<const char*>(block_), end_);
            } else {
                keep_->text.clear();
                keep_->tooLong = true;
            }
        }
        return end_ != 0;
    }

    // fgets into buffer_: up to CacheLineSize - 1 bytes, through a line feed, terminated;
    // false at the end of the text when nothing was read.
    bool readPiece() {
        std::size_t used = 0;
        while (used + 1 < CacheLineSize) {
            if (start_ == end_ && !refill()) {
                break;
            }
            const std::size_t room = std::min(CacheLineSize - 1 - used, end_ - start_);
            const auto* from = data_ + start_;
            const void* feed = std::memchr(from, '\n', room);
            const std::size_t take =
                feed == nullptr
                    ? room
                    : static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - from) + 1;
            std::memcpy(buffer_ + used, from, take);
            used += take;
            start_ += take;
            if (feed != nullptr) {
                break;
            }
        }
        buffer_[used] = '\0';
        return used > 0;
    }

    void skipRest() {
        for (;;) {
            if (!readPiece()) {
                return;
            }
            const std::size_t length = std::strlen(buffer_);
            if (length != 0 && buffer_[length - 1] == '\n') {
                return;
            }
        }
    }

    pc98::DosFile* file_ = nullptr;
    CacheText* keep_ = nullptr;
    char buffer_[CacheLineSize] = {};
    std::uint8_t block_[BlockSize]; // only [start_, end_) is ever read
    const std::uint8_t* data_ = block_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool direct_ = false; // a kept text that nextInText reads as the pieces would
};

// The whole cache file into `keep`, when it is no longer than CacheText::Max; the file is
// then at its end. Otherwise `keep` says tooLong and the file is back at its start. A file
// of the size it had at its open comes in one read of a byte more than that size (text
// mode gives no more bytes than the file holds), and the next read finds its end.
void readWholeCache(pc98::DosFile& file, CacheText& keep) {
    keep.text.clear();
    keep.whole = false;
    keep.tooLong = false;
    constexpr std::size_t Block = 4096;
    const std::optional<std::int64_t> size = file.sizeAtOpen();
    std::size_t want = size && *size >= 0 && static_cast<std::uint64_t>(*size) < CacheText::Max
                           ? static_cast<std::size_t>(*size) + 1
                           : Block;
    for (;;) {
        const std::size_t had = keep.text.size();
        keep.text.resize(had + want);
        const std::size_t got =
            file.read({reinterpret_cast<std::uint8_t*>(keep.text.data()) + had, want});
        keep.text.resize(had + got);
        if (got == 0) {
            keep.whole = pc98::dos().lastError() == pc98::DosOk;
            return;
        }
        if (keep.text.size() > CacheText::Max) {
            keep.text.clear();
            keep.tooLong = true;
            static_cast<void>(file.seek(0));
            return;
        }
        want = Block;
    }
}

// An owned copy of a path from the shared buffer, which the next joinPath overwrites.
struct PathCopy {
    char text[PathBufferSize] = {};
    bool valid = false;

    explicit PathCopy(const char* path) {
        if (path != nullptr) {
            std::strcpy(text, path);
            valid = true;
        }
    }
};

bool writeAll(pc98::DosFile& file, std::string_view text) {
    return file.write(text) == text.size();
}

// A DOS name, zero-terminated, zero-filled behind it.
using DosNameText = std::array<char, DosNameMax + 1>;

// The names a directory listing found, sorted for lookups.
std::vector<const char*> sortedNames(const std::vector<pc98::DirEntry>& found) {
    std::vector<const char*> names;
    names.reserve(found.size());
    for (const pc98::DirEntry& entry : found) {
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return names;
}

bool holdsName(const std::vector<const char*>& sorted, const char* name) {
    const auto at =
        std::lower_bound(sorted.begin(), sorted.end(), name,
                         [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return at != sorted.end() && std::strcmp(*at, name) == 0;
}

} // namespace

bool isPlainDosName(std::string_view name) {
    // A name of ASCII bytes only is one character a byte: it needs no walk by character.
    const std::size_t dot = name.find('.');
    const std::size_t baseLength = std::min(dot, name.size());
    if (baseLength >= 1 && baseLength <= BaseNameMax &&
        name.size() - baseLength <= ExtensionMax + 1 &&
        std::all_of(name.begin(), name.end(),
                    [](char c) {
                        const auto b = static_cast<unsigned char>(c);
                        return b == '.' || (b < 0x80 && PlainNameBytes[b]);
                    }) &&
        name.find('.', baseLength + 1) == std::string_view::npos) {
        return true;
    }
    std::size_t base = 0;
    std::size_t extension = 0;
    bool dotSeen = false;
    for (const std::string_view character : pc98::Characters(name)) {
        const auto c = static_cast<unsigned char>(character[0]);
        if (character.size() == 1) {
            if (pc98::isLeadByte(c)) {
                return false; // cut in two
            }
            if (c == '.') {
                if (dotSeen) {
                    return false;
                }
                dotSeen = true;
                continue;
            }
            if (!PlainNameBytes[c]) {
                return false;
            }
        }
        (dotSeen ? extension : base) += character.size();
    }
    return base >= 1 && base <= BaseNameMax && extension <= ExtensionMax;
}

bool hasSongExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view extension = name.substr(dot);
    return extension == ".MDC" || extension == ".MDT";
}

bool parseCacheMemberLine(std::string_view text, CacheMemberLine& out) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    out.name = text.substr(0, first);
    return parseDecimal(text.substr(first + 1, second - first - 1), out.headerPos) &&
           parseDecimal(text.substr(second + 1), out.wholeLength) && out.wholeLength > 0;
}

CacheRecord cacheRecordOf(std::string_view line) {
    CacheRecord record;
    QuickMember quick;
    const char* const end = line.data() + line.size();
    const char* lineEnd = nullptr;
    if (!line.empty() && line[0] == '\t' && quickMember(line.data(), end, quick, lineEnd) &&
        lineEnd == end) {
        record.kind = CacheRecord::Kind::Member;
        char base[BaseNameMax + 1] = {};
        quick.storeName(base, record.extension);
        std::memcpy(record.name, base, sizeof base);
        record.headerPos = quick.headerPos;
        record.wholeLength = quick.wholeLength;
        return record;
    }
    if (line.empty() || line[0] != '\t') {
        record.plainName = isPlainDosName(line);
        if (line.size() <= DosNameMax) {
            std::memcpy(record.name, line.data(), line.size());
        }
        return record;
    }
    record.kind = CacheRecord::Kind::OtherMember;
    CacheMemberLine member;
    if (!parseCacheMemberLine(line.substr(1), member) || !isPlainDosName(member.name)) {
        return record;
    }
    // A plain name splits at its one '.' into parts that fit.
    const std::string_view name = member.name;
    const std::size_t dot = std::min(name.find('.'), name.size());
    const std::string_view extension = name.substr(std::min(dot + 1, name.size()));
    if (dot > BaseNameMax || extension.size() > ExtensionMax) {
        return record;
    }
    name.copy(record.name, dot);
    extension.copy(record.extension, extension.size());
    record.kind = CacheRecord::Kind::Member;
    record.headerPos = member.headerPos;
    record.wholeLength = member.wholeLength;
    return record;
}

std::size_t formatCacheMemberLine(std::span<char> out, std::string_view name,
                                  std::int32_t headerPos, std::int32_t wholeLength) {
    char numbers[2][12];
    std::int32_t values[2] = {headerPos, wholeLength};
    std::size_t lengths[2] = {};
    for (int n = 0; n < 2; ++n) {
        // Decimal, most significant digit first; negative values never reach here.
        char digits[12];
        std::size_t count = 0;
        auto v = static_cast<std::uint32_t>(std::max<std::int32_t>(values[n], 0));
        do {
            digits[count++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        for (std::size_t i = 0; i < count; ++i) {
            numbers[n][i] = digits[count - 1 - i];
        }
        lengths[n] = count;
    }
    const std::size_t total = 1 + name.size() + 1 + lengths[0] + 1 + lengths[1] + 1;
    if (total > out.size()) {
        return 0;
    }
    char* p = out.data();
    *p++ = '\t';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = ':';
    std::memcpy(p, numbers[0], lengths[0]);
    p += lengths[0];
    *p++ = ':';
    std::memcpy(p, numbers[1], lengths[1]);
    p += lengths[1];
    *p++ = '\n';
    return total;
}

Catalogue::DirListing Catalogue::listSearchDir(int dirIndex) {
    DirListing listing;
    const char* dir = searchDir(dirIndex);
    if (dir == nullptr) {
        return listing;
    }
    const PathCopy songs(joinPath(dir, SongPattern));
    const PathCopy archives(joinPath(dir, ArchivePattern));
    // A song is a name that is no directory; an archive's time tells whether the cache
    // still lists it.
    pc98::FileSearch searches[2];
    std::size_t count = 0;
    if (songs.valid) {
        searches[count].pattern = songs.text;
        searches[count++].details = 0;
    }
    if (archives.valid) {
        searches[count].pattern = archives.text;
        searches[count++].details = pc98::FindSizeAndTime;
    }
    pc98::dos().findFilesTogether({searches, count}, 0);
    std::size_t next = 0;
    if (songs.valid) {
        listing.songs = std::move(searches[next++]);
    }
    if (archives.valid) {
        listing.archives = std::move(searches[next]);
    }
    listing.songs.pattern = {};
    listing.archives.pattern = {}; // the copies go with this call
    return listing;
}

bool Catalogue::cacheIsStale(int dirIndex) {
    DirListing listing = listSearchDir(dirIndex);
    return cacheIsStale(dirIndex, listing);
}

bool Catalogue::cacheIsStale(int dirIndex, DirListing& listing) {
    listing.records.clear();
    listing.parsed = false;
    if (settings.forceScan != 0) {
        return true;
    }
    const char* dir = searchDir(dirIndex);
    if (dir == nullptr) {
        return false;
    }
    const PathCopy cachePath(joinPath(dir, CacheFileName));
    if (!cachePath.valid || !listing.archives.searched) {
        return false; // the directory is passed over
    }
    const std::vector<pc98::DirEntry>& archives = listing.archives.found;
    if (archives.empty()) {
        return false;
    }

    // An archive newer than the cache decides it before the cache is read. Archives
    // whose paths do not fit are never listed, so they must not make the cache stale
    // for ever.
    const auto newerThan = [&](std::int64_t cacheTime) {
        return std::any_of(archives.begin(), archives.end(), [&](const pc98::DirEntry& archive) {
            return archive.modified > cacheTime && joinPath(dir, archive.name) != nullptr;
        });
    };
    pc98::DosFile file =
        pc98::openFile(cachePath.text, pc98::OpenMode::Read, pc98::Translation::Text);
    std::optional<std::int64_t> cacheTime;
    if (file) {
        cacheTime = file.modificationTimeAtOpen(); // of the text read below
    }
    if (!cacheTime) {
        cacheTime = pc98::dos().modificationTime(cachePath.text);
    }
    if (newerThan(cacheTime.value_or(0))) {
        return true;
    }
    if (!file) {
        // No names: every archive is missing from it.
        return std::any_of(archives.begin(), archives.end(), [&](const pc98::DirEntry& archive) {
            return joinPath(dir, archive.name) != nullptr;
        });
    }

    // The archive lines of the cache, as many as the ArchiveTable takes; a name longer
    // than a DOS name cannot match one. A cache of a size the program writes is kept as
    // its text, for the read of its members when it stays (a read that failed leaves the
    // text read before it, and the read takes the file again).
    std::vector<DosNameText> listed;
    const auto listedMax = static_cast<std::size_t>(limits_.archives);
    readWholeCache(file, listing.cache);
    const auto look = [&](std::string_view line) {
        if ((line.empty() || line[0] != '\t') && listed.size() < listedMax) {
            DosNameText& name = listed.emplace_back();
            if (line.size() <= DosNameMax) {
                std::memcpy(name.data(), line.data(), line.size());
            }
        }
    };
    std::string_view line;
    if (listing.cache.tooLong) {
        CacheLines lines(file);
        while (lines.next(line)) {
            look(line);
        }
    } else {
        CacheLines lines(listing.cache.text);
        while (lines.nextUntabbed(line)) {
            look(line);
        }
    }
    if (!listing.cache.whole) {
        listing.cache = CacheText{}; // the read takes the file itself
    }

    // The cache lists the archives in the listing's order: only when the two differ are
    // the cache's names sorted and each archive looked up, so that a directory of many
    // archives costs no comparison of each with each.
    std::size_t inOrder = 0;
    bool sorted = false;
    for (const pc98::DirEntry& archive : archives) {
        if (joinPath(dir, archive.name) == nullptr) {
            continue;
        }
        DosNameText name{};
        std::strncpy(name.data(), archive.name, DosNameMax);
        if (!sorted && inOrder < listed.size() && listed[inOrder] == name) {
            ++inOrder;
            continue;
        }
        if (!sorted) {
            std::sort(listed.begin(), listed.end());
            sorted = true;
        }
        if (!std::binary_search(listed.begin(), listed.end(), name)) {
            return true;
        }
    }
    return false;
}

void Catalogue::refreshArchiveCache(int dirIndex) {
    DirListing listing = listSearchDir(dirIndex);
    refreshArchiveCache(dirIndex, listing, false);
}

void Catalogue::refreshArchiveCache(int dirIndex, DirListing& listing, bool force) {
    if (!force && !cacheIsStale(dirIndex, listing)) {
        return;
    }
    listing.cache = CacheText{};
    const char* dir = searchDir(dirIndex);
    if (dir == nullptr) {
        return;
    }
    const PathCopy cachePath(joinPath(dir, CacheFileName));
    if (!cachePath.valid || !listing.archives.searched) {
        return;
    }
    const std::vector<pc98::DirEntry>& archives = listing.archives.found;
    if (archives.empty()) {
        return;
    }

    // The new list as a text-mode read of the cache file gives it, and the records of
    // its lines (no line of it is too long to be read, none holds a zero byte).
    std::string text;
    std::vector<CacheRecord>& records = listing.records;
    records.clear();
    for (const pc98::DirEntry& archive : archives) {
        const char* archivePath = joinPath(dir, archive.name);
        if (archivePath == nullptr) {
            continue;
        }
        LzhArchive reader = openArchive(archivePath);
        if (!reader) {
            continue;
        }
        text += archive.name;
        text += '\n';
        records.push_back(cacheRecordOf(archive.name));
        // Damage ends the walk, yet the members before it are whole and are listed, as
        // the archiver still unpacks them.
        LzhMember member;
        while (reader.nextMember(member) == LzhNext::Member) {
            const std::string_view name(member.name);
            // A member whose name holds a path or is no DOS name would be unpacked
            // outside the temporary directory, or not at all: it is not listed.
            if (member.nameCut || !hasSongExtension(name) || !isPlainDosName(name)) {
                continue;
            }
            char line[MemberLineMax];
            const std::size_t length =
                formatCacheMemberLine(line, name, member.headerPos, member.wholeLength());
            if (length != 0) {
                text.append(line, length);
                records.push_back(cacheRecordOf({line, length - 1}));
            }
        }
    }
    // This run's songs come from the list itself, also when it cannot be written (a
    // collection the user may not write to, a full disk): then the archives are walked
    // again at the next start.
    listing.parsed = true;

    // The list goes to a file of this program's own that replaces the cache in one step
    // only when every line is written: a half-written cache would look up to date and
    // hide songs, and another program writing the same cache at the same time must
    // neither write into this one's file nor find no cache at all.
    std::string tempPath;
    pc98::DosFile out = pc98::createUniqueFile(dir, tempPath, pc98::Translation::Text);
    if (!out) {
        return;
    }
    const bool written = writeAll(out, text);
    if (!out.close() || !written || !pc98::dos().replace(tempPath, cachePath.text)) {
        pc98::dos().remove(tempPath);
    }
}

void Catalogue::memberMoved(const FileEntry& entry, std::int32_t headerPos,
                            std::int32_t wholeLength) {
    if (entries_ == nullptr || &entry < entries_ || &entry >= entries_ + entryCount_ ||
        entry.archiveIndex < 0 || entry.archiveIndex >= archiveCount_) {
        return;
    }
    FileEntry& moved = entries_[&entry - entries_];
    moved.memberOffset = headerPos;
    moved.memberLength = wholeLength;
    const int dirIndex = archiveDirs_[entry.archiveIndex];
    DirListing listing = listSearchDir(dirIndex);
    refreshArchiveCache(dirIndex, listing, true);
}

void Catalogue::readArchiveCache(int dirIndex) {
    readArchiveCache(dirIndex, DirListing{});
}

void Catalogue::readArchiveCache(int dirIndex, std::string_view cacheText) {
    DirListing listing;
    listing.cache.text = cacheText;
    listing.cache.whole = true;
    readArchiveCache(dirIndex, listing);
}

void Catalogue::readArchiveCache(int dirIndex, const DirListing& listing) {
    const char* dir = searchDir(dirIndex);
    if (dir == nullptr || entries_ == nullptr) {
        return;
    }
    const char* cachePath = joinPath(dir, CacheFileName);
    if (cachePath == nullptr) {
        return;
    }
    pc98::DosFile file;
    if (!listing.parsed && !listing.cache.whole) {
        file = pc98::openFile(cachePath, pc98::OpenMode::Read, pc98::Translation::Text);
        if (!file) {
            return;
        }
    }
    // An archive the listing found is there; any other name is looked up (the cache may
    // name a file of another extension, or in another spelling). The cache lists the
    // archives in the listing's order, so each is first looked for where the last one
    // found was followed; the names are sorted for lookups only when that fails.
    const std::vector<pc98::DirEntry>& listed = listing.archives.found;
    std::size_t nextListed = 0;
    std::vector<const char*> found;
    const auto isThere = [&](const char* name, const char* path) {
        if (nextListed < listed.size() && std::strcmp(listed[nextListed].name, name) == 0) {
            ++nextListed;
            return true;
        }
        if (found.empty()) {
            found = sortedNames(listed);
        }
        return holdsName(found, name) || pc98::dos().exists(path);
    };
    // The archive of the member lines that follow, or -1 while they are to be passed
    // over (before the first archive line, or under an archive that is gone).
    int archiveIndex = -1;
    // Once a full table has ended the read, the rest of the cache is only counted: what
    // the archives left out hold, or the songs the FileTable had no place for.
    enum class Reading { Taking, CountingArchives, CountingSongs };
    Reading reading = Reading::Taking;
    bool counting = false; // the member lines that follow would have been taken
    // Each record in the cache's order; false when the read ends.
    const auto take = [&](const CacheRecord& record) {
        if (record.kind == CacheRecord::Kind::Archive) {
            archiveIndex = -1;
            counting = false;
            if (archiveCount_ >= limits_.archives) {
                reading = Reading::CountingArchives;
            }
            // Only a plain name in this directory: the cache is outside input and must
            // not point song loading elsewhere.
            if (!record.plainName) {
                return true;
            }
            const char* path = joinPath(dir, record.name);
            if (path == nullptr) {
                return true;
            }
            if (reading != Reading::Taking) {
                if (reading == Reading::CountingArchives) {
                    ++leftOut_.archives;
                }
                counting = isThere(record.name, path);
                return true;
            }
            const std::size_t length = std::strlen(path);
            char* copy = pc98::farNewArray<char>(length + 1);
            if (copy == nullptr) {
                return false;
            }
            std::memcpy(copy, path, length + 1);
            archives_[archiveCount_] = copy;
            archiveDirs_[archiveCount_] = static_cast<std::int8_t>(dirIndex);
            if (isThere(record.name, copy)) {
                archiveIndex = archiveCount_;
            }
            ++archiveCount_;
            return true;
        }
        if (reading == Reading::Taking && archiveIndex >= 0 && entryCount_ >= limits_.songs) {
            reading = Reading::CountingSongs;
            counting = true;
        }
        if (record.kind != CacheRecord::Kind::Member) {
            return true;
        }
        if (reading != Reading::Taking) {
            if (counting) {
                ++(reading == Reading::CountingArchives ? leftOut_.archiveSongs : leftOut_.songs);
            }
            return true;
        }
        if (archiveIndex >= 0) {
            appendMember(record, archiveIndex);
        }
        return true;
    };
    if (listing.parsed) {
        for (const CacheRecord& record : listing.records) {
            if (!take(record)) {
                return;
            }
        }
        return;
    }
    CacheLines lines = listing.cache.whole ? CacheLines(listing.cache.text) : CacheLines(file);
    std::string_view line;
    for (;;) {
        // A member line in the form the program writes goes straight to its place.
        QuickMember quick;
        if (reading == Reading::Taking && archiveIndex >= 0 && entryCount_ < limits_.songs &&
            lines.nextQuickMember(quick)) {
            FileEntry& entry = entries_[entryCount_++];
            entry = FileEntry{};
            quick.storeName(entry.baseName, entry.extension);
            entry.archiveIndex = static_cast<std::int16_t>(archiveIndex);
            entry.memberOffset = quick.headerPos;
            entry.memberLength = quick.wholeLength;
            continue;
        }
        if (!lines.next(line)) {
            return;
        }
        if (!take(cacheRecordOf(line))) {
            return;
        }
    }
}

void Catalogue::appendMember(const CacheRecord& member, int archiveIndex) {
    if (entryCount_ >= limits_.songs) {
        return;
    }
    FileEntry& entry = entries_[entryCount_++];
    entry = FileEntry{};
    std::memcpy(entry.baseName, member.name, sizeof entry.baseName - 1);
    std::memcpy(entry.extension, member.extension, sizeof entry.extension);
    entry.archiveIndex = static_cast<std::int16_t>(archiveIndex);
    entry.memberOffset = member.headerPos;
    entry.memberLength = member.wholeLength;
}

} // namespace klc
