#include "platform/dos/host_drives.h"

#include "platform/dos/codepage.h"
#include "platform/dos/dos_name.h"
#include "platform/dos/host_directory.h"
#include "platform/text/shift_jis.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace pc98 {

namespace {

constexpr int ProgramsFallbackDrive = 'Y' - 'A';

bool isAsciiByte(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether a byte of a name may stand for another on the host: an ASCII letter (in
// either case), or any byte of a double-byte character, which this does not walk.
bool hasCase(char c) {
    return !isAsciiByte(c) || isAsciiLetter(c);
}

bool isDosSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

HostDrives::HostDrives(DosErrorState& errors,
                       const std::array<std::string, DosDriveCount>& driveRoots,
                       const std::string& workingDirectory, ProgramsDirectory& programsDirectory)
    : errors_(errors), workingDirectory_(workingDirectory), programsDirectory_(programsDirectory) {
    for (int drive = 0; drive < DosDriveCount; ++drive) {
        if (!driveRoots[drive].empty()) {
            roots_[drive] = canonicalHostPath(driveRoots[drive]);
        }
    }
}

void HostDrives::settleStart() {
    if (startSettled_) {
        return;
    }
    startSettled_ = true;
    // The programs' own drive is none the working directory starts on.
    const int skipped = programsDriveAdded_ ? ProgramsFallbackDrive : -1;
    // The start-up drive: the most specific mapping that holds the working directory
    // and can name it; the root of the most specific one when none can.
    std::string cwd = canonicalHostPath(workingDirectory_);
    std::optional<std::string> start = dosPathWithout(cwd, skipped);
    if (start) {
        int drive = (*start)[0] - 'A';
        currentDrive_ = drive;
        DosPathParts parts = *splitDosPath(*start);
        currentDirectories_[drive] = parts.names;
        return;
    }
    std::size_t best = 0;
    for (int drive = 0; drive < DosDriveCount; ++drive) {
        const std::string& root = roots_[drive];
        if (root.empty() || drive == skipped) {
            continue;
        }
        bool holds = root == "/" || cwd == root ||
                     (cwd.size() > root.size() && cwd.compare(0, root.size(), root) == 0 &&
                      cwd[root.size()] == '/');
        if (holds && root.size() + 1 > best) {
            best = root.size() + 1;
            currentDrive_ = drive;
        }
    }
    // Outside every drive: start on the first drive there is.
    startedOnADrive_ = best != 0;
    for (int drive = 0; best == 0 && drive < DosDriveCount; ++drive) {
        if (!roots_[drive].empty() && drive != skipped) {
            best = 1;
            currentDrive_ = drive;
        }
    }
}

void HostDrives::settleProgramsDrive() {
    if (programsSettled_) {
        return;
    }
    programsSettled_ = true;
    // The platform's programs must be reachable by a DOS path for the PATH search.
    const std::string& programs = programsDirectory_.canonical();
    if (!programs.empty() && roots_[ProgramsFallbackDrive].empty()) {
        struct stat st {};
        if (::stat(programs.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !dosPathWithout(programs, -1)) {
            roots_[ProgramsFallbackDrive] = programs;
            programsDriveAdded_ = true;
        }
    }
}

const std::string& HostDrives::rootOf(int drive) {
    if (drive == ProgramsFallbackDrive) {
        settleProgramsDrive();
    }
    return roots_[drive];
}

const std::string& HostDrives::driveRoot(int drive) {
    static const std::string none;
    return drive >= 0 && drive < DosDriveCount ? rootOf(drive) : none;
}

int HostDrives::currentDrive() {
    settleStart();
    return currentDrive_;
}

bool HostDrives::setCurrentDrive(int drive) {
    settleStart();
    if (drive < 0 || drive >= DosDriveCount || rootOf(drive).empty()) {
        return fail(DosInvalidDrive);
    }
    currentDrive_ = drive;
    errors_.succeed();
    return true;
}

bool HostDrives::currentDirectory(std::span<char> out) {
    settleStart();
    std::string text = std::string(1, static_cast<char>('A' + currentDrive_)) + ":" +
                       joinDosDirectory(currentDirectories_[currentDrive_]);
    if (text.size() + 1 > out.size()) {
        return fail(DosGeneralFailure);
    }
    std::copy(text.begin(), text.end(), out.begin());
    out[text.size()] = '\0';
    return true;
}

bool HostDrives::resolveNames(std::string_view path, bool wildcardLast, ResolvedPath& out,
                              bool& trailingSeparator) {
    std::optional<DosPathParts> parts = splitDosPath(path);
    if (!parts) {
        return fail(path.empty() ? DosFileNotFound : DosPathNotFound);
    }
    if (parts->drive < 0 || !parts->absolute) {
        settleStart();
    }
    out.drive = parts->drive >= 0 ? parts->drive : currentDrive_;
    if (rootOf(out.drive).empty()) {
        return fail(DosInvalidDrive);
    }
    DosError error = DosOk;
    if (!applyDosPath(*parts, currentDirectories_[out.drive], wildcardLast, out.names, error)) {
        return fail(error);
    }
    trailingSeparator = parts->trailingSeparator;
    return true;
}

bool HostDrives::walkDirectories(const ResolvedPath& out, struct stat& st, std::string& host,
                                 DirectoryHandle* directory) {
    const std::string& root = roots_[out.drive];
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // The drive's directory is gone: DOS's "drive not ready".
        return failHost(ENODEV, out.drive);
    }
    host = root;
    for (std::size_t i = 0; i + 1 < out.names.size(); ++i) {
        int hostErrno = 0;
        bool statted = false;
        std::optional<HostName> entry = lookUp(host, st, out.names[i], hostErrno, &statted);
        if (!entry) {
            return hostErrno == ENOENT ? fail(DosPathNotFound) : failHost(hostErrno, out.drive);
        }
        host = joinHostPath(host, entry->hostName);
        // The last directory opened for the caller serves for its stat too; one that does
        // not open is looked at as any other.
        if (!statted && directory != nullptr && i + 2 == out.names.size()) {
            const int fd = directory->fd(host);
            statted = fd >= 0 && ::fstat(fd, &st) == 0;
        }
        if ((!statted && ::stat(host.c_str(), &st) != 0) || !S_ISDIR(st.st_mode)) {
            return fail(DosPathNotFound);
        }
    }
    return true;
}

bool HostDrives::resolve(std::string_view path, bool wildcardLast, ResolvedPath& out,
                         DirectoryHandle* directory) {
    // A trailing separator names a directory, never a file (nor one to be made).
    bool directoryOnly = false;
    if (!resolveNames(path, wildcardLast, out, directoryOnly)) {
        return false;
    }
    struct stat st {};
    std::string host;
    out.directoryStatted = false;
    out.entryStatted = false;
    // A directory the host has as DOS spells it is the one the walk below would find
    // (see speltHostPath): one stat finds it, with no look-up of each name on the way.
    const std::size_t directoryNames = out.names.empty() ? 0 : out.names.size() - 1;
    std::optional<std::string> spelt =
        directoryNames > 0 ? speltHostPath(out, directoryNames) : std::nullopt;
    if (spelt && !knownNotAsSpelt(*spelt) && ::stat(spelt->c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        host = *std::move(spelt);
    } else if (!walkDirectories(out, st, host, directory)) {
        return false;
    }
    out.hidden = false;
    out.directoryStat = st;
    out.directoryStatted = true;
    if (out.names.empty()) {
        out.hostDirectory = host;
        out.hostPath = host;
        out.found = true;
        return true;
    }
    out.hostDirectory = host;
    const std::string& last = out.names.back();
    if (wildcardLast && hasWildcards(last)) {
        if (directoryOnly) {
            return fail(DosPathNotFound);
        }
        out.found = false;
        out.hostPath.clear();
        return true;
    }
    int hostErrno = 0;
    // What the look-up learns of the entry (when it is no link) saves the callers a stat.
    out.entryStat = st;
    std::optional<HostName> entry = lookUp(host, out.entryStat, last, hostErrno, &out.entryStatted);
    if (entry) {
        out.found = true;
        out.hidden = entry->hidden;
        out.hostPath = joinHostPath(host, entry->hostName);
        if (directoryOnly && (::stat(out.hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            return fail(DosPathNotFound);
        }
        return true;
    }
    if (hostErrno != ENOENT) {
        return failHost(hostErrno, out.drive);
    }
    if (directoryOnly) {
        return fail(DosPathNotFound);
    }
    std::optional<std::string> hostName = toHost(last);
    if (!hostName) {
        return fail(DosFileNotFound);
    }
    out.found = false;
    out.hostPath = joinHostPath(host, *hostName);
    return true;
}

bool HostDrives::changeDirectory(std::string_view path) {
    // The start's directories first, so that this change is not written over.
    settleStart();
    ResolvedPath r;
    if (!resolve(path, false, r)) {
        if (errors_.lastError() == DosFileNotFound) {
            errors_.fail(DosPathNotFound);
        }
        return false;
    }
    struct stat st {};
    if (!r.found || ::stat(r.hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(DosPathNotFound);
    }
    if (joinDosDirectory(r.names).size() > DosDirectoryLimit) {
        return fail(DosPathNotFound);
    }
    currentDirectories_[r.drive] = r.names;
    errors_.succeed();
    return true;
}

std::optional<std::string> HostDrives::hostPath(std::string_view path) {
    ResolvedPath r;
    if (!resolve(path, false, r)) {
        return std::nullopt;
    }
    errors_.succeed();
    return r.hostPath;
}

std::optional<std::string> HostDrives::dosPathOf(std::string_view hostPath) {
    settleProgramsDrive();
    return dosPathWithout(canonicalHostPath(std::string(hostPath)), -1);
}

std::optional<std::string> HostDrives::dosPathWithout(const std::string& path, int skipped) {
    // Drives from the most specific root to the least; the first that can name it.
    std::array<int, DosDriveCount> order{};
    for (int i = 0; i < DosDriveCount; ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return roots_[a].size() > roots_[b].size(); });
    for (int drive : order) {
        const std::string& root = roots_[drive];
        if (root.empty() || drive == skipped) {
            continue;
        }
        std::string_view rest;
        if (path == root) {
            rest = {};
        } else if (root == "/" && !path.empty() && path.front() == '/') {
            rest = std::string_view(path).substr(1);
        } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                   path[root.size()] == '/') {
            rest = std::string_view(path).substr(root.size() + 1);
        } else {
            continue;
        }
        std::vector<std::string> names;
        std::string host = root;
        struct stat st {};
        bool named = rest.empty() || (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        while (named && !rest.empty()) {
            std::size_t slash = rest.find('/');
            std::string_view component = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
            if (component.empty()) {
                continue;
            }
            std::optional<HostName> form = dosFormOf(component);
            int hostErrno = 0;
            std::optional<HostName> chosen =
                form ? lookUp(host, st, form->dosName, hostErrno) : std::nullopt;
            if (!chosen || chosen->hostName != component) {
                named = false;
                break;
            }
            names.push_back(form->dosName);
            host = joinHostPath(host, component);
            // Only a directory has names below it; the last may be a file.
            if (!rest.empty() && (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
                named = false;
            }
        }
        if (!named) {
            continue;
        }
        std::string dosPath =
            std::string(1, static_cast<char>('A' + drive)) + ":" + joinDosDirectory(names);
        std::span<const std::string> directory(names);
        if (!directory.empty()) {
            directory = directory.first(directory.size() - 1);
        }
        if (joinDosDirectory(directory).size() > DosDirectoryLimit ||
            dosPath.size() > DosPathLimit) {
            continue;
        }
        return dosPath;
    }
    return std::nullopt;
}

std::optional<HostName> HostDrives::lookUp(const std::string& hostDirectory, struct stat& st,
                                           std::string_view dosName, int& hostErrno,
                                           bool* statted) {
    std::optional<HostName> found;
    if (const DirectoryNames* known = memory_.remembered(hostDirectory, st)) {
        found = known->find(dosName);
    } else {
        // The host name spelt as the DOS name is the one the rule picks whenever it is
        // there (names sharing a form differ only in the case of ASCII letters, and upper
        // case sorts first), so a directory not known yet is read only when that fails.
        std::optional<std::string> exact = toHost(dosName);
        std::optional<HostName> form = exact ? dosFormOf(*exact) : std::nullopt;
        const bool spelt = form && !form->hidden && form->dosName == dosName;
        int spellingErrno = 0;
        if (spelt) {
            struct stat entry {};
            const std::string path = joinHostPath(hostDirectory, *exact);
            if (::lstat(path.c_str(), &entry) == 0) {
                // What the host said of an entry that is no link is its stat already.
                if (statted != nullptr && !S_ISLNK(entry.st_mode)) {
                    st = entry;
                    *statted = true;
                }
                return form;
            }
            spellingErrno = errno;
        }
        // A plain ASCII name without letters has one other host spelling only, the
        // hidden one: where neither is there, no listing could find the name either.
        if (spellingErrno == ENOENT && std::none_of(dosName.begin(), dosName.end(), hasCase)) {
            struct stat entry {};
            const std::string hidden = joinHostPath(hostDirectory, "." + *exact);
            if (::lstat(hidden.c_str(), &entry) != 0 && errno == ENOENT) {
                hostErrno = ENOENT;
                return std::nullopt;
            }
        }
        const DirectoryNames* names = memory_.names(hostDirectory, st, hostErrno);
        if (names == nullptr) {
            return std::nullopt;
        }
        found = names->find(dosName);
    }
    if (!found) {
        hostErrno = ENOENT;
    }
    return found;
}

const DirectoryNames* HostDrives::directoryNames(const std::string& hostDirectory,
                                                 DirectoryHandle& handle, int& hostErrno) {
    // The directory opened first and its stat taken from it: one walk of the path serves
    // the stamp, the listing and the entries' stats.
    const int fd = handle.fd(hostDirectory);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        hostErrno = errno;
        return nullptr;
    }
    return memory_.names(hostDirectory, st, hostErrno, &handle);
}

const DirectoryNames* HostDrives::directoryNames(const std::string& hostDirectory,
                                                 const struct stat& st, DirectoryHandle& handle,
                                                 int& hostErrno) {
    return memory_.names(hostDirectory, st, hostErrno, &handle);
}

void HostDrives::notAsSpelt(const std::string& hostDirectory) {
    constexpr std::size_t Kept = 64;
    if (knownNotAsSpelt(hostDirectory)) {
        return;
    }
    if (notAsSpelt_.size() == Kept) {
        notAsSpelt_.erase(notAsSpelt_.begin());
    }
    notAsSpelt_.push_back(hostDirectory);
}

bool HostDrives::knownNotAsSpelt(std::string_view hostPath) const {
    for (const std::string& directory : notAsSpelt_) {
        if (hostPath.starts_with(directory) &&
            (hostPath.size() == directory.size() || hostPath[directory.size()] == '/')) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> HostDrives::speltHostPath(const ResolvedPath& r,
                                                     std::size_t count) const {
    // Each name spelt as DOS names it is the host name resolve would pick where it is
    // there (see findHostName), so a host path spelt so that the host finds is the one
    // resolve would find, with no lookup of each name.
    std::string host = roots_[r.drive];
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = r.names[i];
        std::optional<std::string> spelt = toHost(name);
        std::optional<HostName> form = spelt ? dosFormOf(*spelt) : std::nullopt;
        if (!form || form->hidden || form->dosName != name) {
            return std::nullopt;
        }
        host = joinHostPath(host, *spelt);
    }
    return host;
}

bool HostDrives::asciiSpelling(std::string_view path, int& drive, std::string& host) {
    if (path.empty() || path.size() > DosPathLimit) {
        return false;
    }
    const bool named = path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0]);
    if (!named || path.size() == 2 || !isDosSeparator(path[2])) {
        settleStart();
    }
    drive = currentDrive_;
    if (named) {
        drive = (path[0] | 0x20) - 'a';
        path.remove_prefix(2);
    }
    // A trailing separator names a directory; no name at all names the current one.
    const std::string& root = rootOf(drive);
    if (path.empty() || isDosSeparator(path.back()) || root.empty()) {
        return false;
    }
    // The host path is built as applyDosPath builds the list of names; `starts` holds
    // where each name begins in it, for ".." to take the last one off again. A name and
    // its separator take two bytes, so the current directory and the path hold at most
    // DosDirectoryLimit / 2 and (DosPathLimit + 1) / 2 names.
    std::array<std::size_t, DosPathLimit + 1> starts;
    std::size_t count = 0;
    const auto append = [&](std::string_view name) {
        if (host.back() != '/') {
            host += '/';
        }
        starts[count++] = host.size();
        host += name;
    };
    host.reserve(root.size() + 1 + DosPathLimit);
    host = root;
    if (!isDosSeparator(path.front())) {
        for (const std::string& name : currentDirectories_[drive]) {
            if (!std::all_of(name.begin(), name.end(), isAsciiByte) || count == starts.size()) {
                return false;
            }
            append(name);
        }
    }
    std::size_t start = 0;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !isDosSeparator(path[at])) {
            if (!isAsciiByte(path[at]) || path[at] == '\0') {
                return false;
            }
            continue;
        }
        const std::string_view name = path.substr(start, at - start);
        start = at + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (count == 0) {
                return false;
            }
            --count;
            host.resize(count == 0 ? root.size() : starts[count] - 1);
            continue;
        }
        if (!isValidDosName(name, false) || count == starts.size()) {
            return false;
        }
        append(name);
        upperCaseDosInPlace(std::span<char>(host).last(name.size()));
    }
    if (count == 0) {
        return false;
    }
    // DOS's limits, counted as joinDosDirectory spells the names ("\DIR\NAME"): each name
    // with the separator before it.
    const std::size_t full = host.size() - starts[0] + 1;
    const std::size_t directory = full - (host.size() - starts[count - 1] + 1);
    return std::max<std::size_t>(directory, 1) <= DosDirectoryLimit && full + 2 <= DosPathLimit;
}

namespace {

// How long after its listing a directory found by a search serves opens in it: the
// moment between a search and the reads of what it found, no longer.
constexpr long ListedForNanoseconds = 20'000'000;

} // namespace

void HostDrives::listedBySearch(int drive, std::span<const std::string> directory,
                                const std::string& hostDirectory) {
    // Assigned whole: clang does not yet take the nested type as default-constructible
    // for emplace() here.
    listed_ = ListedDirectory{};
    ListedDirectory& listed = *listed_;
    listed.drive = drive;
    listed.names.assign(directory.begin(), directory.end());
    listed.host = hostDirectory;
    listed.changes = memory_.changeCount();
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &listed.at);
}

bool HostDrives::listedSpelling(std::string_view path, int& drive, std::string& host) {
    if (!listed_ || listed_->changes != memory_.changeCount()) {
        return false;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const long long elapsed =
        (static_cast<long long>(now.tv_sec) - listed_->at.tv_sec) * 1'000'000'000 +
        (now.tv_nsec - listed_->at.tv_nsec);
    if (elapsed > ListedForNanoseconds) {
        listed_.reset();
        return false;
    }
    ResolvedPath r;
    bool directoryOnly = false;
    // A path refused here is refused by the general way too, which says why.
    if (!resolveNames(path, false, r, directoryOnly) || directoryOnly ||
        r.drive != listed_->drive || r.names.size() != listed_->names.size() + 1 ||
        !std::equal(listed_->names.begin(), listed_->names.end(), r.names.begin())) {
        return false;
    }
    // The last name spelt as DOS names it is the one resolve picks where the host has it
    // (see speltHostPath); where the host has it otherwise, the open fails and the general
    // way finds it.
    const std::string& name = r.names.back();
    std::optional<std::string> spelt = toHost(name);
    std::optional<HostName> form = spelt ? dosFormOf(*spelt) : std::nullopt;
    if (!form || form->hidden || form->dosName != name) {
        return false;
    }
    drive = r.drive;
    host = joinHostPath(listed_->host, *spelt);
    return true;
}

} // namespace pc98
