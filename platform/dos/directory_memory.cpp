#include "platform/dos/directory_memory.h"

#include "platform/dos/codepage.h"
#include "platform/text/shift_jis.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <span>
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

// A name of ASCII bytes alone: its DOS form is its own bytes, upper-cased.
bool isPlainAscii(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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

class DirectoryStream {
public:
    explicit DirectoryStream(const std::string& path) : dir_(opendir(path.c_str())) {}
    ~DirectoryStream() {
        if (dir_ != nullptr) {
            closedir(dir_);
        }
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

} // namespace

// --- DirectoryNames -----------------------------------------------------------------

bool DirectoryNames::read(const std::string& hostDirectory, int& hostErrno) {
    names_.clear();
    entries_.clear();
    dosNames_.clear();
    matched_.clear();
    DirectoryStream stream(hostDirectory);
    if (stream.get() == nullptr) {
        hostErrno = errno;
        return false;
    }
    while (true) {
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) {
                hostErrno = errno;
                return false;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name.size() > LongestVisibleName || name == "." || name == "..") {
            continue;
        }
        append(name, entry->d_type);
    }
    rebuildIndex();
    return true;
}

void DirectoryNames::append(std::string_view hostName, unsigned char type) {
    Entry entry;
    entry.offset = static_cast<std::uint32_t>(names_.size());
    entry.length = static_cast<std::uint16_t>(hostName.size());
    entry.hash = foldedHash(visiblePart(hostName));
    entry.type = type;
    names_ += hostName;
    entries_.push_back(entry);
}

void DirectoryNames::insert(std::uint32_t entry) {
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = entries_[entry].hash & mask;
    while (index_[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    index_[slot] = entry + 1;
}

void DirectoryNames::rebuildIndex() {
    std::size_t size = 16;
    while (size < entries_.size() * 2) {
        size *= 2;
    }
    index_.assign(size, 0);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        insert(i);
    }
}

std::optional<HostName> DirectoryNames::find(std::string_view dosName) const {
    const std::optional<std::string> folded = toHost(dosName);
    if (!folded || index_.empty()) {
        return std::nullopt;
    }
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
        entry.form = 0;
        const std::string_view name = nameOf(entry);
        if (const std::string_view visible = visiblePart(name); isPlainAscii(visible)) {
            plainFormOf(entry, visible);
            return entry.form == 1;
        }
        std::optional<HostName> form = dosFormOf(name);
        std::optional<FcbName> fields = form ? fcbName(form->dosName, false) : std::nullopt;
        if (fields && form->dosName.size() <= UINT8_MAX) {
            entry.form = 1;
            entry.hidden = form->hidden;
            entry.fields = *fields;
            entry.dosOffset = static_cast<std::uint32_t>(dosNames_.size());
            entry.dosLength = static_cast<std::uint8_t>(form->dosName.size());
            dosNames_ += form->dosName;
        }
    }
    return entry.form == 1;
}

void DirectoryNames::plainFormOf(const Entry& entry, std::string_view visible) const {
    // Checked once, as dosFormOf checks it; upper-casing ASCII keeps a valid name valid,
    // so the fields are the upper-cased parts as they stand.
    if (!isValidDosName(visible)) {
        return;
    }
    std::array<char, DosNameLength> dos{};
    if (visible.size() > dos.size()) {
        return; // never so for a valid name
    }
    std::copy(visible.begin(), visible.end(), dos.begin());
    upperCaseDosInPlace(std::span(dos.data(), visible.size()));
    const std::string_view dosName(dos.data(), visible.size());
    const std::size_t dot = findFirstOf(dosName, ".");
    const std::string_view base = dosName.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : dosName.substr(dot + 1);
    entry.fields.fill(' ');
    std::copy_n(base.begin(), std::min(base.size(), DosBaseLength), entry.fields.begin());
    std::copy_n(extension.begin(), std::min(extension.size(), DosExtensionLength),
                entry.fields.begin() + DosBaseLength);
    entry.form = 1;
    entry.hidden = visible.size() != nameOf(entry).size();
    entry.dosOffset = static_cast<std::uint32_t>(dosNames_.size());
    entry.dosLength = static_cast<std::uint8_t>(dosName.size());
    dosNames_ += dosName;
}

void DirectoryNames::matching(const FcbName& pattern, std::vector<HostName>& out) const {
    out.clear();
    const std::vector<std::uint32_t>& found = matchedEntries(pattern);
    out.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Entry& entry = entries_[found[i]];
        HostName& form = out[i];
        form.dosName.assign(dosNames_, entry.dosOffset, entry.dosLength);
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
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (!entry.removed && mayMatch(pattern, visiblePart(nameOf(entry))) && formOf(entry) &&
            fcbMatches(pattern, entry.fields)) {
            found.push_back(i);
        }
    }
    const auto dosNameOf = [this](std::uint32_t i) {
        const Entry& entry = entries_[i];
        return std::string_view(dosNames_).substr(entry.dosOffset, entry.dosLength);
    };
    // By DOS name (as unsigned bytes), and of names sharing one the pick first.
    std::sort(found.begin(), found.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int order = dosNameOf(a).compare(dosNameOf(b));
        if (order != 0) {
            return order < 0;
        }
        if (entries_[a].hidden != entries_[b].hidden) {
            return !entries_[a].hidden;
        }
        return nameOf(entries_[a]).compare(nameOf(entries_[b])) < 0;
    });
    found.erase(
        std::unique(found.begin(), found.end(),
                    [&](std::uint32_t a, std::uint32_t b) { return dosNameOf(a) == dosNameOf(b); }),
        found.end());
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
        rebuildIndex();
    } else {
        insert(static_cast<std::uint32_t>(entries_.size() - 1));
    }
    // A search the new name would answer is made again; the others stand (a cache or a
    // temporary file written beside the songs leaves their searches as they were).
    const Entry& added = entries_.back();
    std::erase_if(matched_, [&](const Matched& kept) {
        return mayMatch(kept.pattern, visiblePart(hostName)) && formOf(added) &&
               fcbMatches(kept.pattern, added.fields);
    });
}

void DirectoryNames::remove(std::string_view hostName) {
    if (index_.empty()) {
        return;
    }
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
                                             const struct stat& st, int& hostErrno) {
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
    if (!entry.names.read(hostDirectory, hostErrno)) {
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
