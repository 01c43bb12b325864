#include "src/catalogue/archive_cache.h"

#include "platform/dos/dos.h"
#include "platform/machine/far_heap.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/lzh_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace klc {

namespace {

constexpr char ArchivePattern[] = "*.LZH";
constexpr std::size_t BaseNameMax = 8;
constexpr std::size_t ExtensionMax = 3;
// A member line at its longest: tab, 80-byte name, two ':', two 10-digit numbers, LF.
constexpr std::size_t MemberLineMax = 1 + LzhNameMax + 2 + 2 * 10 + 1;

// Bytes a DOS file name may not hold, besides control bytes.
constexpr std::string_view RefusedInDosNames = " \"*+,/:;<=>?[\\]|";

bool isLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool isTrailByte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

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

// fgets over the cache's text already in memory, as DosFile::readLine reads the file.
class TextInMemory {
public:
    explicit TextInMemory(std::string_view text) : rest_(text) {}

    bool readLine(std::span<char> out) {
        if (out.empty()) {
            return false;
        }
        if (rest_.empty() || out.size() == 1) {
            out[0] = '\0';
            return false;
        }
        std::size_t length = std::min(out.size() - 1, rest_.size());
        const std::size_t feed = rest_.substr(0, length).find('\n');
        if (feed != std::string_view::npos) {
            length = feed + 1;
        }
        std::memcpy(out.data(), rest_.data(), length);
        out[length] = '\0';
        rest_.remove_prefix(length);
        return true;
    }

private:
    std::string_view rest_;
};

// Reads the cache's lines (from a DosFile in text mode, or from memory), each without its
// line feed. A line longer than the 79-byte buffer is damage (the program never writes
// one): it is passed over whole, never taken in pieces.
template <class Source> class CacheLines {
public:
    explicit CacheLines(Source& file) : file_(file) {}

    bool next(std::string_view& line) {
        for (;;) {
            if (!file_.readLine(buffer_)) {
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

private:
    void skipRest() {
        for (;;) {
            if (!file_.readLine(buffer_)) {
                return;
            }
            const std::size_t length = std::strlen(buffer_);
            if (length != 0 && buffer_[length - 1] == '\n') {
                return;
            }
        }
    }

    Source& file_;
    char buffer_[CacheLineSize] = {};
};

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

} // namespace

bool isPlainDosName(std::string_view name) {
    std::size_t base = 0;
    std::size_t extension = 0;
    bool dotSeen = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::size_t width = 1;
        if (isLeadByte(c)) {
            if (i + 1 >= name.size() || !isTrailByte(static_cast<unsigned char>(name[i + 1]))) {
                return false;
            }
            width = 2;
            ++i;
        } else if (c == '.') {
            if (dotSeen) {
                return false;
            }
            dotSeen = true;
            continue;
        } else if (c < 0x20 || c == 0x7F || c == 0x80 || c == 0xA0 || c >= 0xFD ||
                   RefusedInDosNames.find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
        (dotSeen ? extension : base) += width;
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

bool Catalogue::cacheIsStale(int dirIndex) {
    if (settings.forceScan != 0) {
        return true;
    }
    const char* dir = searchDir(dirIndex);
    if (dir == nullptr) {
        return false;
    }
    const PathCopy cachePath(joinPath(dir, CacheFileName));
    const char* pattern = joinPath(dir, ArchivePattern);
    if (!cachePath.valid || pattern == nullptr) {
        return false; // the directory is passed over
    }
    std::vector<pc98::DirEntry> archives;
    if (!pc98::dos().findFiles(pattern, 0, archives) || archives.empty()) {
        return false;
    }

    // The archive lines of the cache; a name longer than a DOS name cannot match one.
    char listed[ArchiveTableSize][DosNameMax + 1] = {};
    int listedCount = 0;
    if (pc98::DosFile file =
            pc98::openFile(cachePath.text, pc98::OpenMode::Read, pc98::Translation::Text)) {
        CacheLines lines(file);
        std::string_view line;
        while (lines.next(line)) {
            if (!line.empty() && line[0] == '\t') {
                continue;
            }
            if (listedCount < ArchiveTableSize && line.size() <= DosNameMax) {
                std::memcpy(listed[listedCount], line.data(), line.size());
                listed[listedCount][line.size()] = '\0';
                ++listedCount;
            } else if (listedCount < ArchiveTableSize) {
                listed[listedCount++][0] = '\0';
            }
        }
    }
    const std::int64_t cacheTime = pc98::dos().modificationTime(cachePath.text).value_or(0);

    for (const pc98::DirEntry& archive : archives) {
        if (joinPath(dir, archive.name) == nullptr) {
            continue; // never listed, so it must not make the cache stale for ever
        }
        if (archive.modified > cacheTime) {
            return true;
        }
        const bool isListed = std::any_of(listed, listed + listedCount, [&](const char* name) {
            return std::strcmp(name, archive.name) == 0;
        });
        if (!isListed) {
            return true;
        }
    }
    return false;
}

void Catalogue::refreshArchiveCache(int dirIndex) {
    if (!cacheIsStale(dirIndex)) {
        return;
    }
    const char* dir = searchDir(dirIndex);
    if (dir == nullptr) {
        return;
    }
    const PathCopy cachePath(joinPath(dir, CacheFileName));
    const char* pattern = joinPath(dir, ArchivePattern);
    if (!cachePath.valid || pattern == nullptr) {
        return;
    }
    std::vector<pc98::DirEntry> archives;
    if (!pc98::dos().findFiles(pattern, 0, archives) || archives.empty()) {
        return;
    }

    // The new list goes to a file of this program's own that replaces the cache in one
    // step only when every line is written: a half-written cache would look up to date
    // and hide songs, and another program writing the same cache at the same time must
    // neither write into this one's file nor find no cache at all.
    std::string tempPath;
    pc98::DosFile out = pc98::createUniqueFile(dir, tempPath, pc98::Translation::Text);
    if (!out) {
        return;
    }
    bool written = true;
    for (const pc98::DirEntry& archive : archives) {
        const char* archivePath = joinPath(dir, archive.name);
        if (archivePath == nullptr) {
            continue;
        }
        LzhArchive reader = openArchive(archivePath);
        if (!reader) {
            continue;
        }
        written = written && writeAll(out, archive.name) && writeAll(out, "\n");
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
            written = written && length != 0 && writeAll(out, {line, length});
        }
    }
    written = out.close() && written;
    if (!written || !pc98::dos().replace(tempPath, cachePath.text)) {
        pc98::dos().remove(tempPath);
    }
}

void Catalogue::readArchiveCache(int dirIndex) {
    const char* dir = searchDir(dirIndex);
    if (dir == nullptr || entries_ == nullptr) {
        return;
    }
    const char* cachePath = joinPath(dir, CacheFileName);
    if (cachePath == nullptr) {
        return;
    }
    pc98::DosFile file = pc98::openFile(cachePath, pc98::OpenMode::Read, pc98::Translation::Text);
    if (!file) {
        return;
    }
    CacheLines lines(file);
    readCacheLines(dirIndex, [&](std::string_view& line) { return lines.next(line); });
}

void Catalogue::readArchiveCache(int dirIndex, std::string_view cacheText) {
    if (searchDir(dirIndex) == nullptr || entries_ == nullptr) {
        return;
    }
    TextInMemory text(cacheText);
    CacheLines lines(text);
    readCacheLines(dirIndex, [&](std::string_view& line) { return lines.next(line); });
}

void Catalogue::readCacheLines(int dirIndex,
                               const std::function<bool(std::string_view&)>& nextLine) {
    const char* dir = searchDir(dirIndex);
    std::string_view line;
    // The archive of the member lines that follow, or -1 while they are to be passed
    // over (before the first archive line, or under an archive that is gone).
    int archiveIndex = -1;
    while (nextLine(line)) {
        if (line.empty() || line[0] != '\t') {
            if (archiveCount_ >= ArchiveTableSize) {
                return;
            }
            archiveIndex = -1;
            // Only a plain name in this directory: the cache is outside input and must
            // not point song loading elsewhere.
            if (!isPlainDosName(line)) {
                continue;
            }
            char name[DosNameMax + 1] = {};
            std::memcpy(name, line.data(), line.size());
            const char* path = joinPath(dir, name);
            if (path == nullptr) {
                continue;
            }
            const std::size_t length = std::strlen(path);
            char* copy = pc98::farNewArray<char>(length + 1);
            if (copy == nullptr) {
                return;
            }
            std::memcpy(copy, path, length + 1);
            archives_[archiveCount_] = copy;
            if (pc98::dos().exists(copy)) {
                archiveIndex = archiveCount_;
            }
            ++archiveCount_;
            continue;
        }
        if (archiveIndex < 0) {
            continue;
        }
        if (entryCount_ >= FileTableSize) {
            return;
        }
        appendMember(line.substr(1), archiveIndex);
    }
}

void Catalogue::appendMember(std::string_view text, int archiveIndex) {
    CacheMemberLine member;
    if (!parseCacheMemberLine(text, member) || !isPlainDosName(member.name)) {
        return;
    }
    char name[DosNameMax + 1] = {};
    std::memcpy(name, member.name.data(), member.name.size());
    if (!appendEntry(name)) {
        return;
    }
    FileEntry& entry = entries_[entryCount_ - 1];
    entry.archiveIndex = static_cast<std::int16_t>(archiveIndex);
    entry.memberOffset = member.headerPos;
    entry.memberLength = member.wholeLength;
}

} // namespace klc
