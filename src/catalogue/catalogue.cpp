#include "src/catalogue/catalogue.h"

#include "platform/dos/dos.h"
#include "platform/machine/far_heap.h"
#include "platform/text/shift_jis.h"
#include "src/base/settings.h"
#include "src/catalogue/archive_cache.h"
#include "src/catalogue/index_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace klc {

namespace {

// One byte of each field is kept for the terminator.
constexpr std::size_t BaseNameMax = sizeof(FileEntry::baseName) - 1;
constexpr std::size_t ExtensionMax = sizeof(FileEntry::extension) - 1;

bool isSeparator(char c) {
    return c == '\t' || c == ' ' || c == ';';
}

bool isOptionMark(char c) {
    return c == '-' || c == '/';
}

bool namesDrive(const char* dir) {
    return dir[0] != '\0' && dir[1] == ':';
}

// A path that does not start at a root: it means something else once the current
// directory has moved. The empty path and a bare drive are taken as roots.
bool isRelativePath(const char* dir) {
    // "A:SONGS" is relative to the current directory of drive A, while "A:\SONGS", "\SONGS" and
    // "A:" are not relative.
    const char* path = namesDrive(dir) ? dir + 2 : dir;
    return path[0] != '\0' && path[0] != '\\' && path[0] != '/';
}

// Drives count from 0 for A, in either case; -1 means that the byte is no drive letter.
int driveNumber(unsigned char letter) {
    if (letter >= 'a' && letter <= 'z') {
        return letter - 'a';
    }
    if (letter >= 'A' && letter <= 'Z') {
        return letter - 'A';
    }
    return -1;
}

// Base names compared as unsigned bytes, up to their terminators.
int compareBase(const char* a, const char* b) {
    for (std::size_t i = 0; i <= BaseNameMax; ++i) {
        // Shift JIS bytes from 0x80 up would be negative in a signed char and sort before ASCII,
        // hence the casts.
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
    return 0;
}

// Of entries with one base name the last after sorting stays: the order among them puts
// last the copy that is cheapest and least surprising to load: a plain file before an
// archive member, the earlier search directory or archive, then the higher extension
// (MDT) and the earlier member.
bool sortsBefore(const FileEntry& a, const FileEntry& b) {
    const int byName = compareBaseNames(a, b);
    if (byName != 0) {
        return byName < 0;
    }
    // A negative dirIndex marks an archive member. Such entries sort first, so a plain file of the
    // same name ends up last and is kept.
    const bool aPlain = a.dirIndex >= 0;
    const bool bPlain = b.dirIndex >= 0;
    if (aPlain != bPlain) {
        return !aPlain;
    }
    if (a.dirIndex != b.dirIndex) {
        // The comparison is reversed on purpose: directory 2 sorts before directory 0, which
        // leaves directory 0 last.
        return a.dirIndex > b.dirIndex;
    }
    if (a.archiveIndex != b.archiveIndex) {
        return a.archiveIndex > b.archiveIndex;
    }
    const int byExtension = std::strcmp(a.extension, b.extension);
    if (byExtension != 0) {
        // "MDC" sorts before "MDT", so the MDT file is the one that stays.
        return byExtension < 0;
    }
    return a.memberOffset > b.memberOffset;
}

bool matches(const FileEntry& entry, const AttributeName* singer, const AttributeName* lyricist,
             const AttributeName* dataAuthor) {
    if (singer == nullptr && lyricist == nullptr && dataAuthor == nullptr) {
        return true;
    }
    const IndexRecord* record = entry.indexRecord;
    // An entry without an index record can meet no condition, but it is still listed when none is
    // given.
    if (record == nullptr) {
        return false;
    }
    // Names are compared by address, so the caller must pass the same AttributeName objects that
    // the records point to.
    return (singer == nullptr || record->singer == singer) &&
           (lyricist == nullptr || record->lyricist == lyricist) &&
           (dataAuthor == nullptr || record->dataAuthor == dataAuthor);
}

// `name` split at its first '.' into the parts of a FileEntry; false when either part is
// too long for it.
struct NameParts {
    std::string_view base;
    std::string_view extension;
};

bool splitName(std::string_view name, NameParts& parts) {
    const std::size_t dot = name.find('.');
    parts.base = name.substr(0, dot);
    parts.extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    return parts.base.size() <= BaseNameMax && parts.extension.size() <= ExtensionMax;
}

// The bytes of a short part one by one into zero-filled places: a call to copy a few
// bytes would cost more than the bytes.
void copyPart(std::string_view part, char* to) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        to[i] = part[i];
    }
}

// A table of the far heap whose places are written before they are read: a large one is
// not filled with zeros first.
template <class T> T* farTable(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (count > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    return static_cast<T*>(pc98::farHeap().allocate(count * sizeof(T)));
}

} // namespace

int compareBaseNames(const FileEntry& a, const FileEntry& b) {
    return compareBase(a.baseName, b.baseName);
}

namespace {

// "klc: 2,176 songs were left out by the limit of 1,024; KLC_LIMITS=songs=N raises it"
std::string leftOutLine(int count, const char* one, const char* many, const char* extra, int limit,
                        const char* word) {
    std::string line = "klc: " + groupedNumber(count) + " " + (count == 1 ? one : many);
    line += extra;
    line += count == 1 ? " was" : " were";
    line += " left out by the limit of " + groupedNumber(limit) + "; " + LimitsVariable + "=" +
            word + "=N raises it\n";
    return line;
}

} // namespace

std::string leftOutLines(const LeftOut& leftOut, const TableLimits& limits) {
    std::string lines;
    if (leftOut.dirs != 0) {
        lines += leftOutLine(leftOut.dirs, "directory", "directories", "", limits.dirs, "dirs");
    }
    if (leftOut.archives != 0) {
        const std::string songs = " with " + groupedNumber(leftOut.archiveSongs) +
                                  (leftOut.archiveSongs == 1 ? " song" : " songs");
        lines += leftOutLine(leftOut.archives, "archive", "archives", songs.c_str(),
                             limits.archives, "archives");
    }
    if (leftOut.songs != 0) {
        lines += leftOutLine(leftOut.songs, "song", "songs", "", limits.songs, "songs");
    }
    return lines;
}

Catalogue::~Catalogue() {
    releaseArchives();
    pc98::farDeleteArray(archives_);
    pc98::farDeleteArray(archiveDirs_);
    pc98::farDeleteArray(optionCopy_);
    pc98::farDeleteArray(entries_);
    pc98::farDeleteArray(fileList_);
    pc98::farDeleteArray(slots_);
}

void Catalogue::releaseArchives() {
    for (int i = 0; i < archiveCount_; ++i) {
        pc98::farDeleteArray(archives_[i]);
        archives_[i] = nullptr;
    }
    archiveCount_ = 0;
}

bool Catalogue::splitSearchDirs(const char* optionString) {
    const std::size_t length = optionString == nullptr ? 0 : std::strlen(optionString);
    char* copy = pc98::farNewArray<char>(length + 1);
    if (copy == nullptr) {
        return false;
    }
    if (length != 0) {
        std::memcpy(copy, optionString, length);
    }
    pc98::farDeleteArray(optionCopy_);
    optionCopy_ = copy;
    searchDirCount_ = 0;
    for (char* anchor : anchors_) {
        anchor[0] = '\0';
    }
    limits_.dirs = std::clamp(settings.limits.dirs, 1, TableLimits::MaxDirs);
    leftOut_.dirs = 0;

    // Behind the last directory's word the walk only counts the words that would have
    // been directories; the string stays as it is.
    bool atWordStart = true;
    bool skipping = false;
    bool full = false;
    for (char* p = copy; *p != '\0'; ++p) {
        if (isSeparator(*p)) {
            if (!full) {
                *p = '\0';
                full = searchDirCount_ == limits_.dirs; // the last directory's word has ended
            }
            atWordStart = true;
            skipping = false;
        } else if (isOptionMark(*p)) {
            skipping = true;
        } else if (atWordStart && !skipping) {
            if (full) {
                ++leftOut_.dirs;
            } else {
                searchDirs_[searchDirCount_++] = p;
            }
            atWordStart = false;
        }
    }
    searchDirs_[searchDirCount_] = nullptr;

    for (int i = 0; i < searchDirCount_; ++i) {
        char* dir = const_cast<char*>(searchDirs_[i]);
        const std::size_t dirLength = std::strlen(dir);
        // A backslash of its own: 5Ch is also the second byte of many characters (表).
        if (pc98::endsInSeparator({dir, dirLength}, pc98::Slash::Plain)) {
            dir[dirLength - 1] = '\0';
        }
    }
    return true;
}

int Catalogue::searchDirCount() const {
    return searchDirCount_;
}

const char* Catalogue::searchDir(int dirIndex) const {
    if (dirIndex < 0 || dirIndex >= searchDirCount_) {
        return nullptr;
    }
    return searchDirs_[dirIndex];
}

// Records for each directory the current directory it depends on. One with a drive and a root
// needs none and keeps an empty anchor; "\SONGS" gets one for the sake of its drive.
void Catalogue::anchorSearchDirs() {
    pc98::Dos& dos = pc98::dos();
    const int buildDrive = dos.currentDrive();
    for (int i = 0; i < searchDirCount_; ++i) {
        const char* dir = searchDirs_[i];
        char* anchor = anchors_[i];
        anchor[0] = '\0';
        if (namesDrive(dir)) {
            const int drive = driveNumber(static_cast<unsigned char>(dir[0]));
            // For "B:SONGS" the drive is switched to B, its current directory is read, and the
            // build drive is restored below.
            if (!isRelativePath(dir) || drive < 0 || !dos.setCurrentDrive(drive) ||
                dos.currentDrive() != drive) {
                continue;
            }
        }
        if (!dos.currentDirectory({anchor, PathBufferSize})) {
            anchor[0] = '\0';
        }
        dos.setCurrentDrive(buildDrive);
    }
}

bool Catalogue::enterSearchDir(int dirIndex) {
    const char* dir = searchDir(dirIndex);
    if (dir == nullptr) {
        return false;
    }
    // The directory was scanned against the drive and directory current at the build;
    // an earlier load may have moved both since.
    const char* anchor = anchors_[dirIndex];
    if (anchor[0] != '\0') {
        const int drive = driveNumber(static_cast<unsigned char>(anchor[0]));
        if (drive >= 0) {
            pc98::dos().setCurrentDrive(drive);
        }
        // A path from the root needs just the anchor's drive; a relative one must also start from
        // the anchor's directory.
        if (isRelativePath(dir) && !pc98::dos().changeDirectory(anchor)) {
            return false;
        }
    }
    const std::size_t length = std::strlen(dir);
    const bool hasDrive = length >= 2 && dir[1] == ':';
    if (hasDrive) {
        const auto letter = static_cast<unsigned char>(dir[0]);
        if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) {
            // Changing directory on DOS does not change the current drive, so the drive is
            // selected separately. Clearing bit 0x20 folds case: 'b' becomes 'B' and gives 1.
            pc98::dos().setCurrentDrive((letter & ~0x20) - 'A');
        }
    }
    // An empty directory or a bare drive is the root that the scan listed through
    // joinPath ("\*.MD?", "A:\*.MD?"), so that is the directory to enter.
    if (length == 0 || (hasDrive && length == 2)) {
        // Four bytes hold the longest case, "A:\" and its terminator.
        char root[4] = {};
        std::memcpy(root, dir, length);
        root[length] = '\\';
        return pc98::dos().changeDirectory(root);
    }
    return pc98::dos().changeDirectory(dir);
}

const char* Catalogue::joinPath(const char* dir, const char* name) {
    const std::size_t dirLength = std::strlen(dir);
    const std::size_t nameLength = std::strlen(name);
    // Counts the backslash and the terminator. The result lies in the shared pathBuffer_ and is
    // overwritten by the next call.
    if (dirLength + 1 + nameLength + 1 > PathBufferSize) {
        return nullptr;
    }
    std::memmove(pathBuffer_, dir, dirLength);
    pathBuffer_[dirLength] = '\\';
    std::memmove(pathBuffer_ + dirLength + 1, name, nameLength);
    pathBuffer_[dirLength + 1 + nameLength] = '\0';
    return pathBuffer_;
}

bool Catalogue::appendEntry(const char* name) {
    if (entryCount_ >= limits_.songs) {
        return false;
    }
    NameParts parts;
    if (!splitName(name, parts)) {
        return false;
    }
    FileEntry& entry = entries_[entryCount_++];
    entry = FileEntry{};
    copyPart(parts.base, entry.baseName);
    copyPart(parts.extension, entry.extension);
    return true;
}

void Catalogue::scanDirectory(int dirIndex) {
    scanDirectory(dirIndex, listSearchDir(dirIndex));
}

void Catalogue::scanDirectory(int dirIndex, const DirListing& listing) {
    if (searchDir(dirIndex) == nullptr || entries_ == nullptr || !listing.songs.searched) {
        return; // also a directory whose paths do not fit: it is passed over
    }
    for (const pc98::DirEntry& file : listing.songs.found) {
        if (!hasSongExtension(file.name)) {
            continue;
        }
        if (entryCount_ >= limits_.songs) {
            ++leftOut_.songs;
            continue;
        }
        if (appendEntry(file.name)) {
            entries_[entryCount_ - 1].dirIndex = static_cast<std::int16_t>(dirIndex);
        }
    }
}

bool Catalogue::buildCatalogue() {
    if (entries_ == nullptr) {
        limits_.songs = std::clamp(settings.limits.songs, 1, TableLimits::MaxSongs);
        limits_.archives = std::clamp(settings.limits.archives, 1, TableLimits::MaxArchives);
        const auto songs = static_cast<std::size_t>(limits_.songs);
        const auto archives = static_cast<std::size_t>(limits_.archives);
        fileList_ = farTable<FileEntry*>(songs);
        entries_ = farTable<FileEntry>(songs);
        archives_ = pc98::farNewArray<char*>(archives);
        archiveDirs_ = pc98::farNewArray<std::int8_t>(archives);
        if (fileList_ == nullptr || entries_ == nullptr || archives_ == nullptr ||
            archiveDirs_ == nullptr) {
            pc98::farDeleteArray(fileList_);
            pc98::farDeleteArray(entries_);
            pc98::farDeleteArray(archives_);
            pc98::farDeleteArray(archiveDirs_);
            fileList_ = nullptr;
            entries_ = nullptr;
            archives_ = nullptr;
            archiveDirs_ = nullptr;
            return false;
        }
    }
    // A second build starts afresh (references into the old one are then stale).
    ++namesVersion_;
    leftOut_ = LeftOut{0, 0, 0, leftOut_.dirs};
    entryCount_ = 0;
    fileListCount_ = 0;
    extraCount_ = 0;
    extraHigh_ = 0;
    releaseArchives();
    anchorSearchDirs();

    for (int dir = 0; dir < searchDirCount_; ++dir) {
        DirListing listing = listSearchDir(dir);
        scanDirectory(dir, listing);
        refreshArchiveCache(dir, listing, false);
        readArchiveCache(dir, listing);
    }
    sortAndMerge();
    applyCondition(nullptr, nullptr, nullptr);
    return fileListCount_ != 0;
}

namespace {

// A base name as one number that orders as the names do: its bytes, most significant
// first, zero from the terminator on (which sorts before every byte). The name is taken
// as one word, and what follows its terminator is masked off.
std::uint64_t nameKey(const char* baseName) {
    static_assert(BaseNameMax == 8 && std::endian::native == std::endian::little);
    constexpr std::uint64_t Ones = 0x0101010101010101u;
    constexpr std::uint64_t Highs = 0x8080808080808080u;
    std::uint64_t word = 0;
    std::memcpy(&word, baseName, sizeof word);
    // The lowest high bit set marks the first zero byte (those above it may be false).
    const std::uint64_t zeros = (word - Ones) & ~word & Highs;
    const std::uint64_t kept = zeros == 0 ? ~std::uint64_t{0} : ((zeros & -zeros) >> 7) - 1;
    return __builtin_bswap64(word & kept); // std::byteswap is C++23
}

// Puts the places of the names in `order` sorted by name, equal names kept in the order
// they stand; `names` holds each place's nameKey and is left holding its code. Each byte
// of the names is first made a code of as few bits as the values found at its place need
// (the values in order, so that the codes order as the bytes do), and the codes of a name
// one number; a place that every name shares takes no bits. The places are sorted by
// those numbers a digit at a time from the last, each pass a stable counting
// sort: names of a few letters and digits cost two or three passes, not eight. Only the
// places move (the numbers stay where they are), so the scratch is small.
void sortByName(std::vector<std::uint64_t>& names, std::vector<std::uint32_t>& order,
                std::vector<std::uint32_t>& other) {
    constexpr unsigned Places = 8;
    std::array<std::array<std::uint8_t, 256>, Places> seen{};
    // A table is mostly runs of sorted names, where a name shares all but its last two
    // bytes with the one before: those bytes are then seen already, and their codes known.
    std::uint64_t last = ~names[0];
    for (const std::uint64_t name : names) {
        if (((name ^ last) >> 16) != 0) {
            for (unsigned place = 2; place < Places; ++place) {
                seen[place][(name >> (8 * place)) & 0xFF] = 1;
            }
        }
        seen[0][name & 0xFF] = 1;
        seen[1][(name >> 8) & 0xFF] = 1;
        last = name;
    }
    // The code of each value at each place, already standing where it goes in the number.
    std::array<std::array<std::uint64_t, 256>, Places> codes;
    unsigned totalBits = 0;
    unsigned lastTwoBits = 0; // of the codes of the last two bytes, the lowest in the number
    for (unsigned place = 0; place < Places; ++place) {
        lastTwoBits = place == 2 ? totalBits : lastTwoBits;
        std::uint64_t code = 0;
        for (unsigned value = 0; value < 256; ++value) {
            codes[place][value] = code << totalBits;
            code += seen[place][value];
        }
        totalBits += code <= 1 ? 0 : static_cast<unsigned>(std::bit_width(code - 1));
    }

    // Digits of at most 11 bits, as even as the bits allow: fewer counters to go through.
    constexpr unsigned MostDigitBits = 11;
    const unsigned digits = (totalBits + MostDigitBits - 1) / MostDigitBits;
    const unsigned digitBits = digits == 0 ? 1 : (totalBits + digits - 1) / digits;
    const std::uint64_t digitMask = (std::uint64_t{1} << digitBits) - 1;
    std::vector<std::uint32_t> starts(std::size_t{digits} << digitBits);
    const std::uint64_t lastTwo = (std::uint64_t{1} << lastTwoBits) - 1;
    last = ~names[0];
    std::uint64_t code = 0;
    for (std::uint64_t& name : names) {
        const std::uint64_t key = name;
        if (((key ^ last) >> 16) != 0) {
            code = 0;
            for (unsigned place = 2; place < Places; ++place) {
                code |= codes[place][(key >> (8 * place)) & 0xFF];
            }
        }
        code = (code & ~lastTwo) | codes[0][key & 0xFF] | codes[1][(key >> 8) & 0xFF];
        last = key;
        name = code;
        for (unsigned digit = 0; digit < digits; ++digit) {
            ++starts[(digit << digitBits) + ((code >> (digitBits * digit)) & digitMask)];
        }
    }
    order.resize(names.size());
    other.resize(names.size());
    for (unsigned digit = 0; digit < digits; ++digit) {
        std::uint32_t* const first = starts.data() + (std::size_t{digit} << digitBits);
        std::uint32_t start = 0;
        for (std::uint32_t* at = first; at != first + (1u << digitBits); ++at) {
            start += std::exchange(*at, start);
        }
        const unsigned shift = digitBits * digit;
        if (digit == 0) {
            // The places start in their own order: the first pass takes them in turn.
            for (std::uint32_t place = 0; place < names.size(); ++place) {
                other[first[(names[place] >> shift) & digitMask]++] = place;
            }
        } else {
            for (const std::uint32_t place : order) {
                other[first[(names[place] >> shift) & digitMask]++] = place;
            }
        }
        order.swap(other);
    }
    if (digits == 0) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<std::uint32_t>(i);
        }
    }
}

} // namespace

void Catalogue::sortAndMerge() {
    if (entryCount_ == 0) {
        return;
    }
    // The names are sorted as numbers with the places they stand at, and the entries
    // are then moved once each: a large catalogue is not sorted by moving whole records.
    const auto count = static_cast<std::size_t>(entryCount_);
    std::vector<std::uint64_t> names(count);
    bool ordered = true;
    for (std::size_t i = 0; i < count; ++i) {
        names[i] = nameKey(entries_[i].baseName);
        ordered = ordered && (i == 0 || names[i - 1] <= names[i]);
    }
    const FileEntry* entries = entries_;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> kept; // the sort's scratch first
    if (ordered) {
        // A table already in order (one sorted listing) needs no sort.
        order.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = static_cast<std::uint32_t>(i);
        }
    } else {
        sortByName(names, order, kept);
    }
    // Entries of one name are few: each run is put in order by what else they hold, and
    // then replaced by its last member: the places kept, in order.
    kept.clear();
    for (std::size_t run = 0; run < count;) {
        std::size_t end = run + 1;
        while (end < count && names[order[end]] == names[order[run]]) {
            ++end;
        }
        if (end - run > 1) {
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(run),
                      order.begin() + static_cast<std::ptrdiff_t>(end),
                      [entries](std::uint32_t a, std::uint32_t b) {
                          return sortsBefore(entries[a], entries[b]);
                      });
        }
        kept.push_back(order[end - 1]);
        run = end;
    }
    // Place i takes the entry at kept[i], in place (a copy of a large table would be as
    // large again): each place in turn swaps with wherever its entry stands now, and
    // the entry it gives up is noted there. The swaps do not wait for each other, where
    // moving entries along cycles of places would wait for each step's next place.
    const std::size_t keptCount = kept.size();
    std::vector<std::uint32_t>& at = order;  // where each entry of the table stands now
    std::vector<std::uint32_t> holds(count); // which entry each place holds now
    for (std::size_t place = 0; place < count; ++place) {
        at[place] = static_cast<std::uint32_t>(place);
        holds[place] = static_cast<std::uint32_t>(place);
    }
    for (std::size_t place = 0; place < keptCount; ++place) {
        const std::uint32_t from = at[kept[place]];
        if (from == place) {
            continue;
        }
        std::swap(entries_[place], entries_[from]);
        const std::uint32_t given = holds[place];
        at[given] = from;
        holds[from] = given;
    }
    entryCount_ = static_cast<int>(keptCount);
}

int Catalogue::applyCondition(const AttributeName* singer, const AttributeName* lyricist,
                              const AttributeName* dataAuthor) {
    fileListCount_ = 0;
    conditionCount_ = 0;
    if (fileList_ == nullptr) {
        return 0;
    }
    for (int i = 0; i < entryCount_; ++i) {
        FileEntry& entry = entries_[i];
        if (matches(entry, singer, lyricist, dataAuthor)) {
            // Written only where set: a large table is then only read.
            if ((entry.flags & BufferOnly) != 0) {
                entry.flags = static_cast<std::uint16_t>(entry.flags & ~BufferOnly);
            }
            fileList_[fileListCount_++] = &entry;
        }
    }
    conditionCount_ = fileListCount_;
    return fileListCount_;
}

FileEntry* Catalogue::findByName(const char* name) {
    if (name == nullptr || entries_ == nullptr) {
        return nullptr;
    }
    ++namesVersion_; // the entry may be given an index record and a title
    const std::string_view text(name);
    const std::string_view base = text.substr(0, text.find('.'));
    if (base.size() > BaseNameMax) {
        return nullptr;
    }
    FileEntry key;
    std::memcpy(key.baseName, base.data(), base.size());
    FileEntry* end = entries_ + entryCount_;
    FileEntry* found =
        std::lower_bound(entries_, end, key, [](const FileEntry& a, const FileEntry& b) {
            return compareBaseNames(a, b) < 0;
        });
    if (found == end || compareBaseNames(*found, key) != 0) {
        return nullptr;
    }
    return found;
}

} // namespace klc
