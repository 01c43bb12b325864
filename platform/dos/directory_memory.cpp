#include "platform/dos/directory_memory.h"

#include "platform/dos/codepage.h"
#include "platform/text/shift_jis.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/statfs.h>

namespace pc98 {

namespace {

// An 8.3 name is at most 12 Shift JIS bytes, and no Shift JIS byte takes more than three
// bytes of UTF-8; a dot name has one byte more. Longer host names are never visible.
constexpr std::size_t LongestVisibleName = 1 + 12 * 3;
// Directories remembered at once; the one used longest ago goes first.
constexpr std::size_t RememberedDirectories = 64;

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The name without the dot that makes it hidden.
std::string_view visiblePart(std::string_view hostName) {
    return !hostName.empty() && hostName.front() == '.' ? hostName.substr(1) : hostName;
}

// Host names that share a DOS form differ at most in the case of ASCII letters (see
// dosFormOf): they have one folded form, the visible part upper-cased in ASCII, which is
// also the host spelling of that DOS form.
std::uint32_t foldedHash(std::string_view visible) {
    std::uint32_t hash = 2166136261u;
    for (char c : visible) {
        hash = (hash ^ static_cast<unsigned char>(upperAscii(c))) * 16777619u;
    }
    return hash;
}

bool sameFolded(std::string_view visible, std::string_view folded) {
    return visible.size() == folded.size() &&
           std::equal(visible.begin(), visible.end(), folded.begin(),
                      [](char a, char b) { return upperAscii(a) == b; });
}

// Which of two host names sharing a DOS form DOS sees (as HostDirectory::list picks).
bool preferred(const HostName& a, const HostName& b) {
    if (a.hidden != b.hidden) {
        return !a.hidden;
    }
    return a.hostName.compare(b.hostName) < 0;
}

// Whether a host name can match `pattern` at all, asked before anything is made of it.
// A plain ASCII name's DOS form is its own bytes upper-cased, split at the dot: a name
// that fails here, byte for byte, fails the match of that form too (or has no form). Any
// other name may match.
bool mayMatch(const FcbName& pattern, std::string_view visible) {
    std::size_t field = 0; // 0 in the base, DosBaseLength in the extension
    std::size_t at = 0;
    for (const char c : visible) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
        if (c == '.' && field == 0) {
            for (; at < DosBaseLength; ++at) {
                if (pattern[at] != '?' && pattern[at] != ' ') {
                    return false;
                }
            }
            field = DosBaseLength;
            continue;
        }
        const std::size_t limit = field + (field == 0 ? DosBaseLength : DosExtensionLength);
        if (at == limit || (pattern[at] != '?' && pattern[at] != upperAscii(c))) {
            return false;
        }
        ++at;
    }
    // What the name leaves of its fields is padding.
    for (; at < pattern.size(); ++at) {
        if (pattern[at] != '?' && pattern[at] != ' ') {
            return false;
        }
    }
    return true;
}

// A DOS name held NUL-padded as one number, its bytes from the most significant down,
// and then the entry: in the order of numbers the names are in the order of their bytes
// compared unsigned.
class SortKey {
public:
    SortKey() = default;
    SortKey(std::string_view dosName, std::uint32_t entry) {
        std::array<char, DosNameLength> padded{};
        std::copy_n(dosName.begin(), std::min(dosName.size(), padded.size()), padded.begin());
        std::uint64_t head = 0;
        std::uint32_t tail = 0;
        std::memcpy(&head, padded.data(), sizeof head);
        std::memcpy(&tail, padded.data() + sizeof head, sizeof tail);
        high_ = __builtin_bswap64(head);
        low_ = std::uint64_t{__builtin_bswap32(tail)} << 32 | entry;
    }
    bool operator<(const SortKey& other) const {
        return high_ != other.high_ ? high_ < other.high_ : low_ < other.low_;
    }
    bool sameName(const SortKey& other) const {
        return high_ == other.high_ && (low_ >> 32) == (other.low_ >> 32);
    }
    std::uint32_t entry() const { return static_cast<std::uint32_t>(low_); }

private:
    std::uint64_t high_ = 0;
    std::uint64_t low_ = 0;
};

// A pattern's fields as words, with a mask of the bytes that are no '?': a name matches
// where it has those.
class FieldMatcher {
public:
    explicit FieldMatcher(const FcbName& pattern) : words_(FieldWords::of(pattern)) {
        FcbName mask{};
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            mask[i] = pattern[i] == '?' ? '\0' : static_cast<char>(0xFF);
        }
        mask_ = FieldWords::of(mask);
        words_.baseHead &= mask_.baseHead;
        words_.baseTail &= mask_.baseTail;
        words_.extension &= mask_.extension;
    }
    bool matches(const FieldWords& fields) const {
        return (fields.baseHead & mask_.baseHead) == words_.baseHead &&
               (fields.baseTail & mask_.baseTail) == words_.baseTail &&
               (fields.extension & mask_.extension) == words_.extension;
    }

private:
    FieldWords words_;
    FieldWords mask_;
};

// What a byte of a name is to the plain ASCII form: a byte above ASCII makes the name no
// plain one; a refused byte (a dot aside) makes it invisible.
enum : std::uint8_t { WideByte = 1, RefusedByte = 2 };
constexpr std::array<std::uint8_t, 256> PlainKinds = [] {
    std::array<std::uint8_t, 256> table{};
    for (int byte = 0; byte < 0x100; ++byte) {
        table[byte] = byte >= 0x80                                                    ? WideByte
                      : byte == '.' || isDosNameByte(static_cast<std::uint8_t>(byte)) ? 0
                                                                                      : RefusedByte;
    }
    return table;
}();

// The bytes of directory entries read by one call.
constexpr std::size_t ListingChunk = 32 * 1024;
// The least a host directory entry takes in a chunk: its header and a name of one byte,
// aligned.
constexpr std::size_t SmallestRecord = 24;

} // namespace

// --- DirectoryNames -----------------------------------------------------------------

FieldWords FieldWords::of(const FcbName& name) {
    const auto word = [&](std::size_t from, std::size_t count) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < count; ++i) {
            word |= std::uint32_t{static_cast<unsigned char>(name[from + i])} << (8 * i);
        }
        return word;
    };
    return FieldWords{word(0, 4), word(4, 4), word(DosBaseLength, DosExtensionLength)};
}

bool DirectoryNames::read(const std::string& hostDirectory, int& hostErrno) {
    DirectoryHandle handle;
    return read(handle, hostDirectory, hostErrno);
}

bool DirectoryNames::read(DirectoryHandle& handle, const std::string& hostDirectory,
                          int& hostErrno) {
    names_.clear();
    entries_.clear();
    dosNames_.clear();
    index_.clear();
    indexed_ = false;
    hashedCount_ = 0;
    matched_.clear();
    const int fd = handle.fd(hostDirectory);
    if (fd < 0) {
        hostErrno = errno;
        return false;
    }
    // The entries straight from the host, a chunk at a time.
    alignas(dirent64) char chunk[ListingChunk];
    while (true) {
        const ssize_t got = ::getdents64(fd, chunk, sizeof chunk);
        if (got < 0) {
            hostErrno = errno;
            return false;
        }
        if (got == 0) {
            break;
        }
        // Room for the most the first chunk can hold is made at once; a big directory
        // that takes more chunks grows as it comes.
        const auto bytes = static_cast<std::size_t>(got);
        if (entries_.empty()) {
            entries_.reserve(bytes / SmallestRecord);
            names_.reserve(bytes);
        }
        for (std::size_t at = 0; at < bytes;) {
            const auto* entry = reinterpret_cast<const dirent64*>(chunk + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name.size() > LongestVisibleName || name == "." || name == "..") {
                continue;
            }
            append(name, entry->d_type);
        }
    }
    return true;
}

void DirectoryNames::append(std::string_view hostName, unsigned char type) {
    Entry& entry = entries_.emplace_back();
    entry.offset = static_cast<std::uint32_t>(names_.size());
    entry.length = static_cast<std::uint16_t>(hostName.size());
    entry.type = type;
    names_ += hostName;
    names_ += '\0';
}

void DirectoryNames::hashed() const {
    for (; hashedCount_ < entries_.size(); ++hashedCount_) {
        const Entry& entry = entries_[hashedCount_];
        entry.hash = foldedHash(visiblePart(nameOf(entry)));
    }
}

void DirectoryNames::insert(std::uint32_t entry) const {
    hashed();
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = entries_[entry].hash & mask;
    while (index_[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    index_[slot] = entry + 1;
}

void DirectoryNames::indexed() const {
    hashed();
    if (indexed_ && entries_.size() * 2 <= index_.size()) {
        return;
    }
    std::size_t size = 16;
    while (size < entries_.size() * 2) {
        size *= 2;
    }
    index_.assign(size, 0);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        insert(i);
    }
    indexed_ = true;
}

std::optional<HostName> DirectoryNames::find(std::string_view dosName) const {
    const std::optional<std::string> folded = toHost(dosName);
    if (!folded) {
        return std::nullopt;
    }
    indexed();
    const std::uint32_t hash = foldedHash(*folded);
    const std::size_t mask = index_.size() - 1;
    std::optional<HostName> best;
    for (std::size_t slot = hash & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
        const Entry& entry = entries_[index_[slot] - 1];
        const std::string_view name = nameOf(entry);
        if (entry.removed || entry.hash != hash || !sameFolded(visiblePart(name), *folded)) {
            continue;
        }
        std::optional<HostName> form = dosFormOf(name);
        if (form && form->dosName == dosName && (!best || preferred(*form, *best))) {
            form->type = entry.type;
            best = std::move(form);
        }
    }
    return best;
}

bool DirectoryNames::formOf(const Entry& entry) const {
    if (entry.form < 0) {
        const std::string_view name = nameOf(entry);
        if (plainFormOf(entry, visiblePart(name))) {
            return entry.form == 1;
        }
        entry.form = 0;
        std::optional<HostName> form = dosFormOf(name);
        std::optional<FcbName> fields = form ? fcbName(form->dosName, false) : std::nullopt;
        if (fields && form->dosName.size() <= DosNameLength) {
            entry.form = 1;
            entry.hidden = form->hidden;
            entry.fields = FieldWords::of(*fields);
            entry.dosOffset = static_cast<std::uint32_t>(dosNames_.size());
            entry.dosLength = static_cast<std::uint8_t>(form->dosName.size());
            dosNames_ += form->dosName;
        }
    }
    return entry.form == 1;
}

bool DirectoryNames::plainFormOf(const Entry& entry, std::string_view visible) const {
    std::uint8_t kinds = 0;
    std::size_t dot = std::string_view::npos;
    std::size_t dots = 0;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const char c = visible[i];
        kinds |= PlainKinds[static_cast<unsigned char>(c)];
        if (c == '.') {
            dot = dots++ == 0 ? i : dot;
        }
    }
    if ((kinds & WideByte) != 0) {
        return false;
    }
    // As dosFormOf checks a name: one to eight name bytes, then at most one dot and one
    // to three more. Upper-casing ASCII keeps a valid name valid, so the fields are the
    // upper-cased parts as they stand.
    entry.form = 0;
    const std::size_t baseLength = std::min(dot, visible.size());
    const std::size_t extensionLength =
        dot == std::string_view::npos ? 0 : visible.size() - dot - 1;
    const bool valid = kinds == 0 && dots <= 1 && baseLength >= 1 && baseLength <= DosBaseLength &&
                       (dot == std::string_view::npos ||
                        (extensionLength >= 1 && extensionLength <= DosExtensionLength));
    if (!valid) {
        return true;
    }
    // The fields are made as words: a byte written alone would hold up the match's read
    // of the whole word just after.
    std::uint64_t base = 0x2020202020202020u;
    std::uint32_t extension = 0x202020u;
    for (std::size_t i = 0; i < baseLength; ++i) {
        const auto upper = static_cast<unsigned char>(upperAscii(visible[i]));
        base ^= std::uint64_t{static_cast<unsigned char>(upper ^ ' ')} << (8 * i);
    }
    for (std::size_t i = 0; i < extensionLength; ++i) {
        const auto upper = static_cast<unsigned char>(upperAscii(visible[dot + 1 + i]));
        extension ^= std::uint32_t{static_cast<unsigned char>(upper ^ ' ')} << (8 * i);
    }
    entry.form = 1;
    entry.hidden = visible.size() != entry.length;
    entry.fields = FieldWords{static_cast<std::uint32_t>(base),
                              static_cast<std::uint32_t>(base >> 32), extension};
    entry.dosLength = 0; // written at its first match (see writeDosName)
    return true;
}

void DirectoryNames::writeDosName(const Entry& entry) const {
    if (entry.dosLength != 0) {
        return;
    }
    // A plain ASCII name's DOS name is its visible part upper-cased.
    const std::string_view visible = visiblePart(nameOf(entry));
    if (dosNames_.capacity() == 0) {
        dosNames_.reserve(entries_.size() * DosNameLength);
    }
    const std::size_t at = dosNames_.size();
    dosNames_.resize(at + visible.size());
    std::transform(visible.begin(), visible.end(),
                   dosNames_.begin() + static_cast<std::ptrdiff_t>(at), upperAscii);
    entry.dosOffset = static_cast<std::uint32_t>(at);
    entry.dosLength = static_cast<std::uint8_t>(visible.size());
}

void DirectoryNames::matching(const FcbName& pattern, std::vector<ListedName>& out) const {
    const std::vector<std::uint32_t>& found = matchedEntries(pattern);
    out.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Entry& entry = entries_[found[i]];
        out[i] = ListedName{dosNameOf(entry), nameOf(entry), entry.hidden, entry.type};
    }
}

void DirectoryNames::matching(const FcbName& pattern, std::vector<HostName>& out) const {
    const std::vector<std::uint32_t>& found = matchedEntries(pattern);
    out.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Entry& entry = entries_[found[i]];
        HostName& form = out[i];
        form.dosName = dosNameOf(entry);
        form.hostName = nameOf(entry);
        form.hidden = entry.hidden;
        form.type = entry.type;
    }
}

const std::vector<std::uint32_t>& DirectoryNames::matchedEntries(const FcbName& pattern) const {
    for (const Matched& kept : matched_) {
        if (kept.pattern == pattern) {
            return kept.entries;
        }
    }
    const FieldMatcher matcher(pattern);
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (entry.removed) {
            continue;
        }
        if (entry.form < 0) {
            // A plain ASCII name's fields cost no more than its test; any other name's form
            // is made only where the name may match.
            const std::string_view visible = visiblePart(nameOf(entry));
            if (!plainFormOf(entry, visible) && !mayMatch(pattern, visible)) {
                continue;
            }
        }
        if (formOf(entry) && matcher.matches(entry.fields)) {
            writeDosName(entry);
            found.push_back(i);
        }
    }
    // By DOS name (as unsigned bytes), and of names sharing one the pick alone.
    std::vector<SortKey> keys(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        keys[i] = SortKey(dosNameOf(entries_[found[i]]), found[i]);
    }
    std::sort(keys.begin(), keys.end());
    found.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint32_t entry = keys[i].entry();
        if (i != 0 && keys[i].sameName(keys[i - 1])) {
            const Entry& candidate = entries_[entry];
            const Entry& chosen = entries_[found.back()];
            if (candidate.hidden != chosen.hidden ? !candidate.hidden
                                                  : nameOf(candidate).compare(nameOf(chosen)) < 0) {
                found.back() = entry;
            }
            continue;
        }
        found.push_back(entry);
    }
    // The searches of a build ask each directory the same few patterns again and again.
    if (matched_.size() == KeptPatterns) {
        matched_.erase(matched_.begin());
    }
    matched_.push_back(Matched{pattern, std::move(found)});
    return matched_.back().entries;
}

void DirectoryNames::add(std::string_view hostName, unsigned char type) {
    if (hostName.size() > LongestVisibleName) {
        return;
    }
    remove(hostName);
    append(hostName, type);
    if (entries_.size() * 2 > index_.size()) {
        indexed();
    } else {
        insert(static_cast<std::uint32_t>(entries_.size() - 1));
    }
    // A search the new name would answer is made again; the others stand (a cache or a
    // temporary file written beside the songs leaves their searches as they were).
    const Entry& added = entries_.back();
    std::erase_if(matched_, [&](const Matched& kept) {
        return formOf(added) && FieldMatcher(kept.pattern).matches(added.fields);
    });
}

void DirectoryNames::remove(std::string_view hostName) {
    indexed();
    const std::uint32_t hash = foldedHash(visiblePart(hostName));
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = hash & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
        Entry& entry = entries_[index_[slot] - 1];
        if (!entry.removed && entry.hash == hash && nameOf(entry) == hostName) {
            entry.removed = true;
            const std::uint32_t removed = index_[slot] - 1;
            std::erase_if(matched_, [removed](const Matched& kept) {
                return std::find(kept.entries.begin(), kept.entries.end(), removed) !=
                       kept.entries.end();
            });
        }
    }
}

// --- DirectoryMemory ----------------------------------------------------------------

bool DirectoryMemory::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

DirectoryMemory::Stamp DirectoryMemory::stampOf(const struct stat& st) {
    Stamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

namespace {

bool isCoarse(const timespec& modified, const timespec& changed) {
    return modified.tv_nsec == 0 && changed.tv_nsec == 0;
}

long long nanosecondsOf(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

long long DirectoryMemory::lastChange(const Stamp& stamp) {
    return std::max(nanosecondsOf(stamp.modified), nanosecondsOf(stamp.changed));
}

// Local file systems of these kinds take a change's stamp from the clock tick, unless
// the kernel gives finer stamps to a directory whose stamp was looked at, so that a
// change after the look always moves it. Two stamps closer together than half a tick,
// seen within half a tick of each other (so that no step of the clock lies between
// them), show a kernel that does; file systems of other kinds (a server's clock) never
// count.
bool DirectoryMemory::closerThanHalfATick(const Stamp& before, const timespec& beforeSeen,
                                          const Stamp& after) {
    if (before.device != after.device || before.inode != after.inode ||
        isCoarse(before.modified, before.changed) || isCoarse(after.modified, after.changed)) {
        return false;
    }
    const long long gap = std::abs(lastChange(after) - lastChange(before));
    timespec tick{};
    timespec now{};
    return gap != 0 && ::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0 &&
           ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 && 2 * gap < nanosecondsOf(tick) &&
           2 * (nanosecondsOf(now) - nanosecondsOf(beforeSeen)) < nanosecondsOf(tick);
}

void DirectoryMemory::noteStamps(const std::string& hostDirectory, const Stamp& before,
                                 const timespec& beforeSeen, const Stamp& after) {
    const auto known = [&](const std::vector<dev_t>& devices) {
        return std::find(devices.begin(), devices.end(), after.device) != devices.end();
    };
    if (known(movingStamps_) || known(otherKinds_) ||
        !closerThanHalfATick(before, beforeSeen, after)) {
        return;
    }
    constexpr std::array<unsigned long, 4> TickStamped{0xEF53,      // ext2/3/4
                                                       0x58465342,  // xfs
                                                       0x9123683E,  // btrfs
                                                       0x01021994}; // tmpfs
    struct statfs fs {};
    if (::statfs(hostDirectory.c_str(), &fs) != 0) {
        return;
    }
    const bool tickStamped = std::find(TickStamped.begin(), TickStamped.end(),
                                       static_cast<unsigned long>(fs.f_type)) != TickStamped.end();
    (tickStamped ? movingStamps_ : otherKinds_).push_back(after.device);
}

bool DirectoryMemory::trustworthy(const Stamp& stamp, const timespec& listedAt) const {
    if (isCoarse(stamp.modified, stamp.changed)) {
        const std::time_t last = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
        return last + margins_.coarseSeconds <= listedAt.tv_sec;
    }
    // The stamp was looked at before the listing was read: where every change after a
    // look moves the stamp, no change after the listing can leave it as it was.
    const bool moving =
        std::find(movingStamps_.begin(), movingStamps_.end(), stamp.device) != movingStamps_.end();
    return lastChange(stamp) + (moving ? 0 : margins_.fineNanoseconds) <= nanosecondsOf(listedAt);
}

DirectoryMemory::Known* DirectoryMemory::known(const std::string& hostDirectory,
                                               const struct stat& st) {
    auto found = directories_.find(hostDirectory);
    if (found == directories_.end()) {
        return nullptr;
    }
    // What no longer holds goes at once: a change the layer makes next must not be
    // written into names that missed an earlier one.
    if (!(found->second.stamp == stampOf(st))) {
        noteStamps(hostDirectory, found->second.stamp, found->second.seenAt, stampOf(st));
        directories_.erase(found);
        return nullptr;
    }
    Known& entry = found->second;
    ::clock_gettime(CLOCK_MONOTONIC, &entry.seenAt); // the same stamp, seen again
    // A listing not trusted when it was read may be now: the stamps seen since then may
    // show a file system on which every change moves the stamp.
    entry.trusted = entry.trusted || trustworthy(entry.stamp, entry.listedAt);
    if (!entry.trusted) {
        return nullptr;
    }
    entry.lastUse = ++uses_;
    return &entry;
}

const DirectoryNames* DirectoryMemory::remembered(const std::string& hostDirectory,
                                                  const struct stat& st) {
    Known* entry = known(hostDirectory, st);
    return entry != nullptr ? &entry->names : nullptr;
}

const DirectoryNames* DirectoryMemory::names(const std::string& hostDirectory,
                                             const struct stat& st, int& hostErrno,
                                             DirectoryHandle* handle) {
    if (Known* entry = known(hostDirectory, st)) {
        return &entry->names;
    }
    if (directories_.size() >= RememberedDirectories &&
        directories_.find(hostDirectory) == directories_.end()) {
        auto oldest = std::min_element(
            directories_.begin(), directories_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        directories_.erase(oldest);
    }
    // The clock is read before the listing: whatever the listing shows is at least as
    // new as that.
    timespec listedAt{};
    ::clock_gettime(CLOCK_REALTIME, &listedAt);
    Known& entry = directories_[hostDirectory];
    ++reads_;
    const bool read = handle != nullptr ? entry.names.read(*handle, hostDirectory, hostErrno)
                                        : entry.names.read(hostDirectory, hostErrno);
    if (!read) {
        directories_.erase(hostDirectory);
        return nullptr;
    }
    entry.stamp = stampOf(st);
    ::clock_gettime(CLOCK_MONOTONIC, &entry.seenAt);
    entry.listedAt = listedAt;
    entry.trusted = trustworthy(entry.stamp, listedAt);
    entry.lastUse = ++uses_;
    return &entry.names;
}

void DirectoryMemory::changedByUs(const std::string& hostPath, bool added) {
    ++changes_;
    const std::size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) {
        return;
    }
    const std::string hostDirectory = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    const std::string_view hostName = std::string_view(hostPath).substr(slash + 1);
    auto found = directories_.find(hostDirectory);
    if (found == directories_.end()) {
        return;
    }
    Known& entry = found->second;
    struct stat st {};
    if (::stat(hostDirectory.c_str(), &st) != 0) {
        directories_.erase(found);
        return;
    }
    noteStamps(hostDirectory, entry.stamp, entry.seenAt, stampOf(st));
    entry.trusted = entry.trusted || trustworthy(entry.stamp, entry.listedAt);
    if (!entry.trusted) {
        directories_.erase(found);
        return;
    }
    if (added) {
        entry.names.add(hostName, DT_UNKNOWN);
    } else {
        entry.names.remove(hostName);
    }
    entry.stamp = stampOf(st);
    ::clock_gettime(CLOCK_MONOTONIC, &entry.seenAt);
}

void DirectoryMemory::added(const std::string& hostPath) {
    changedByUs(hostPath, true);
}

void DirectoryMemory::removed(const std::string& hostPath) {
    changedByUs(hostPath, false);
}

} // namespace pc98
