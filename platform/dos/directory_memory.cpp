#include "platform/dos/directory_memory.h"

#include "platform/dos/codepage.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>

namespace pc98 {

namespace {

// An 8.3 name is at most 12 Shift JIS bytes, and no Shift JIS byte takes more than three
// bytes of UTF-8; a dot name has one byte more. Longer host names are never visible.
constexpr std::size_t LongestVisibleName = 1 + 12 * 3;
// Directories remembered at once; the one used longest ago goes first.
constexpr std::size_t RememberedDirectories = 64;
// How long before a listing the directory's last change must be for the listing to be
// trusted: a clock tick where the file system keeps finer times than seconds, else two
// seconds (some keep even seconds only).
constexpr long FineMargin = 100'000'000; // nanoseconds
constexpr long CoarseMargin = 2;         // seconds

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

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Which of two host names sharing a DOS form DOS sees (as HostDirectory::list picks).
bool preferred(const HostName& a, const HostName& b) {
    if (a.hidden != b.hidden) {
        return !a.hidden;
    }
    return a.hostName.compare(b.hostName) < 0;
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
    forms_.clear();
    formsMade_ = false;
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

FcbName DirectoryNames::formOf(std::string_view hostName) {
    FcbName form{};
    const std::string_view visible = visiblePart(hostName);
    // Plain ASCII is its own Shift JIS form: only other names need converting.
    std::optional<FcbName> made;
    if (isAscii(visible)) {
        made = visible.empty() ? std::nullopt : fcbName(visible, false);
    } else if (std::optional<HostName> dos = dosFormOf(hostName)) {
        made = fcbName(dos->dosName, false);
    }
    return made ? *made : form;
}

void DirectoryNames::makeForms() const {
    forms_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        forms_[i] = formOf(nameOf(entries_[i]));
    }
    formsMade_ = true;
}

void DirectoryNames::matching(const FcbName& pattern, std::vector<HostName>& out) const {
    out.clear();
    if (!formsMade_) {
        makeForms();
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (entry.removed || forms_[i][0] == '\0' || !fcbMatches(pattern, forms_[i])) {
            continue;
        }
        if (std::optional<HostName> name = dosFormOf(nameOf(entry))) {
            name->type = entry.type;
            out.push_back(std::move(*name));
        }
    }
    std::sort(out.begin(), out.end(), [](const HostName& a, const HostName& b) {
        const int order = a.dosName.compare(b.dosName); // as unsigned bytes
        return order != 0 ? order < 0 : preferred(a, b);
    });
    out.erase(
        std::unique(out.begin(), out.end(),
                    [](const HostName& a, const HostName& b) { return a.dosName == b.dosName; }),
        out.end());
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
    if (formsMade_) {
        forms_.push_back(formOf(hostName));
    }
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

bool DirectoryMemory::trustworthy(const Stamp& stamp, const timespec& listedAt) {
    const timespec& last = stamp.changed.tv_sec > stamp.modified.tv_sec ||
                                   (stamp.changed.tv_sec == stamp.modified.tv_sec &&
                                    stamp.changed.tv_nsec > stamp.modified.tv_nsec)
                               ? stamp.changed
                               : stamp.modified;
    const bool coarse = stamp.changed.tv_nsec == 0 && stamp.modified.tv_nsec == 0;
    if (coarse) {
        return last.tv_sec + CoarseMargin <= listedAt.tv_sec;
    }
    const long long lastNs = static_cast<long long>(last.tv_sec) * 1'000'000'000 + last.tv_nsec;
    const long long listedNs =
        static_cast<long long>(listedAt.tv_sec) * 1'000'000'000 + listedAt.tv_nsec;
    return lastNs + FineMargin <= listedNs;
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
        directories_.erase(found);
        return nullptr;
    }
    if (!found->second.trusted) {
        return nullptr;
    }
    found->second.lastUse = ++uses_;
    return &found->second;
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
    if (!entry.trusted || ::stat(hostDirectory.c_str(), &st) != 0) {
        directories_.erase(found);
        return;
    }
    if (added) {
        entry.names.add(hostName, DT_UNKNOWN);
    } else {
        entry.names.remove(hostName);
    }
    entry.stamp = stampOf(st);
}

void DirectoryMemory::added(const std::string& hostPath) {
    changedByUs(hostPath, true);
}

void DirectoryMemory::removed(const std::string& hostPath) {
    changedByUs(hostPath, false);
}

} // namespace pc98
