#include "platform/dos/host_files.h"

#include "platform/dos/dos_name.h"
#include "platform/dos/host_directory.h"
#include "platform/text/shift_jis.h"
#include "platform/unique_fd.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>

namespace pc98 {

namespace {

constexpr int NotAsSpelt = -2; // openAsSpelt: not there as spelt; resolve it
constexpr std::uint8_t CtrlZ = 0x1A;

// Names of files made by createUnique: eight decimal digits, tried afresh while one is
// taken. A name without letters has no other spelling on the host to look for.
constexpr std::size_t UniqueNameLength = 8;
constexpr std::uint32_t UniqueNames = 100'000'000;
constexpr int UniqueNameAttempts = 100;

bool isSymbolicLink(const std::string& hostPath) {
    struct stat st {};
    return ::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::uint32_t uniqueNumber() {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // No entropy yet (early boot): a taken name is only tried again.
    static std::atomic<std::uint32_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint32_t>(now.tv_nsec) ^
           (static_cast<std::uint32_t>(::getpid()) << 12) ^ counter.fetch_add(0x9E3779B9u);
}

// Whether the path ends in a separator or a drive colon of its own (never the second
// byte of a double-byte character).
bool endsInSeparator(std::string_view path) {
    return !path.empty() && findLastOf(path, "\\/:") == path.size() - 1;
}

} // namespace

HostFiles::HostFiles(DosErrorState& errors, HostDrives& drives, HostHandles& handles)
    : errors_(errors), drives_(drives), handles_(handles) {}

int HostFiles::openAsSpelt(std::string_view path, Translation translation) {
    int drive = 0;
    std::string host;
    if (!drives_.asciiSpelling(path, drive, host)) {
        ResolvedPath r;
        bool directoryOnly = false;
        if (!drives_.resolveNames(path, false, r, directoryOnly) || directoryOnly ||
            r.names.empty()) {
            return NotAsSpelt;
        }
        std::optional<std::string> spelt = drives_.speltHostPath(r, r.names.size());
        if (!spelt) {
            return NotAsSpelt;
        }
        drive = r.drive;
        host = *std::move(spelt);
    }
    // In a directory the host spells otherwise, that a search has just listed, the
    // directory is the one the search found.
    if (drives_.knownNotAsSpelt(host) && !drives_.listedSpelling(path, drive, host)) {
        return NotAsSpelt;
    }
    return openForReading(drive, std::move(host), translation);
}

int HostFiles::openForReading(int drive, std::string host, Translation translation) {
    // With no handle free the general path says so, or why the path does not resolve.
    const int slot = handles_.freeHandle();
    if (slot < 0) {
        return NotAsSpelt;
    }
    // Opened before it is looked at, so that one host call finds the file and its kind:
    // a pipe opens at once without a writer, a terminal does not become the process's
    // controlling one, and what is no ordinary file is closed again at once for the
    // general path to refuse. O_NONBLOCK does nothing to an ordinary file.
    // The access time is left alone by the open itself where the host lets the reader;
    // where it once refuses, the opens that follow ask no more.
    constexpr int Flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const bool askedNoAtime = openWithoutAccessTime_;
    UniqueFd fd(::open(host.c_str(), Flags | (askedNoAtime ? O_NOATIME : 0)));
    if (!fd.valid() && askedNoAtime && errno == EPERM) {
        openWithoutAccessTime_ = false;
        static_cast<void>(fd.reset(::open(host.c_str(), Flags)));
    }
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return NotAsSpelt; // the general path finds out why, and says so
    }
    if (!askedNoAtime || !openWithoutAccessTime_) {
        leaveAccessTime(fd.get(), st);
    }
    return handles_.install(slot, fd.release(), drive, translation, std::move(host), &st);
}

void HostFiles::leaveAccessTime(int fd, const struct stat& st) const {
    if (st.st_uid == effectiveUser_) {
        // Only a saving: where the host refuses, the file reads as well as before.
        static_cast<void>(::fcntl(fd, F_SETFL, O_NOATIME));
    }
}

int HostFiles::open(std::string_view path, OpenMode mode, Translation translation) {
    // Most files read are where their DOS names spell them; the general path below finds
    // the others too, at the price of a lookup for each name of the path.
    if (mode == OpenMode::Read) {
        const int handle = openAsSpelt(path, translation);
        if (handle != NotAsSpelt) {
            return handle;
        }
    }
    ResolvedPath r;
    if (!resolve(path, false, r)) {
        return -1;
    }
    if (r.names.empty()) {
        fail(DosAccessDenied);
        return -1;
    }
    if (mode == OpenMode::Read && r.found) {
        // A name spelt otherwise on the host (a lower-case collection): the file found
        // opens as one spelt as DOS names it would.
        const int handle = openForReading(r.drive, r.hostPath, translation);
        if (handle != NotAsSpelt) {
            return handle;
        }
    }
    const int slot = handles_.freeHandle();
    if (slot < 0) {
        return -1;
    }
    struct stat st = r.entryStat;
    bool present = r.found && (r.entryStatted || ::stat(r.hostPath.c_str(), &st) == 0);
    // Only ordinary files open: a directory, a pipe or a device is not a DOS file (and
    // a pipe would block the program).
    if (present && !S_ISREG(st.st_mode)) {
        fail(DosAccessDenied);
        return -1;
    }
    // Truncating or creating through a link would write wherever it points.
    const bool creates = mode == OpenMode::Write || (mode == OpenMode::Append && !present);
    if (creates && r.found && !r.entryStatted && isSymbolicLink(r.hostPath)) {
        fail(DosAccessDenied);
        return -1;
    }
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read:
        flags |= O_RDONLY;
        break;
    case OpenMode::Write:
        // DOS refuses to create over a hidden file.
        if (present && r.hidden) {
            fail(DosAccessDenied);
            return -1;
        }
        flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
        break;
    case OpenMode::Append:
        flags |= O_RDWR | O_APPEND | (present ? 0 : O_CREAT | O_NOFOLLOW);
        break;
    case OpenMode::ReadWrite:
        flags |= O_RDWR;
        break;
    }
    if (!present && (mode == OpenMode::Read || mode == OpenMode::ReadWrite)) {
        fail(DosFileNotFound);
        return -1;
    }
    int fd = ::open(r.hostPath.c_str(), flags, 0666);
    if (fd < 0) {
        // A link put in place since the check above.
        if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
            fail(DosAccessDenied);
            return -1;
        }
        failHost(errno, r.drive, mode != OpenMode::Read);
        return -1;
    }
    UniqueFd owned(fd);
    if (!present && (flags & O_CREAT) != 0) {
        drives_.directoryMemory().added(r.hostPath);
    }
    if (mode == OpenMode::Read) {
        leaveAccessTime(fd, st);
    }
    if (mode == OpenMode::Append && translation == Translation::Text) {
        // A text file that ends in Ctrl-Z would hide what is appended after it.
        struct stat now {};
        std::uint8_t lastByte = 0;
        if (::fstat(fd, &now) == 0 && now.st_size > 0 &&
            ::pread(fd, &lastByte, 1, now.st_size - 1) == 1 && lastByte == CtrlZ) {
            if (::ftruncate(fd, now.st_size - 1) != 0) {
                failHost(errno, r.drive, true);
                return -1;
            }
        }
    }
    return handles_.install(slot, owned.release(), r.drive, translation, r.hostPath);
}

int HostFiles::createExclusive(const ResolvedPath& r, Translation translation) {
    const int slot = handles_.freeHandle();
    if (slot < 0) {
        return -1;
    }
    // O_EXCL fails on any entry at the name, a dangling link included.
    int fd = ::open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        failHost(errno, r.drive, true);
        return -1;
    }
    drives_.directoryMemory().added(r.hostPath);
    return handles_.install(slot, fd, r.drive, translation, r.hostPath);
}

int HostFiles::createNew(std::string_view path, Translation translation) {
    ResolvedPath r;
    if (!resolve(path, false, r)) {
        return -1;
    }
    if (r.names.empty()) {
        fail(DosAccessDenied);
        return -1;
    }
    if (r.found) {
        // Also under another spelling of the name on the host (song.mdt for SONG.MDT).
        fail(DosFileExists);
        return -1;
    }
    return createExclusive(r, translation);
}

int HostFiles::createUnique(std::string_view directory, std::string& path,
                            Translation translation) {
    std::string prefix(directory);
    if (!prefix.empty() && !endsInSeparator(prefix)) {
        prefix += '\\';
    }
    for (int attempt = 0; attempt < UniqueNameAttempts; ++attempt) {
        std::array<char, UniqueNameLength + 1> name{};
        std::snprintf(name.data(), name.size(), "%08u",
                      static_cast<unsigned>(uniqueNumber() % UniqueNames));
        const std::string candidate = prefix + name.data();
        ResolvedPath r;
        if (!resolve(candidate, false, r)) {
            return -1; // the directory is not there
        }
        if (r.found) {
            continue;
        }
        const int handle = createExclusive(r, translation);
        if (handle >= 0) {
            path = candidate;
            return handle;
        }
        if (errors_.lastError() != DosFileExists) {
            return -1;
        }
    }
    fail(DosAccessDenied);
    return -1;
}

bool HostFiles::resolveOrdinaryFile(std::string_view path, ResolvedPath& r) {
    if (!resolve(path, false, r)) {
        return false;
    }
    struct stat st = r.entryStat;
    if (!r.found || r.names.empty() || (!r.entryStatted && ::lstat(r.hostPath.c_str(), &st) != 0)) {
        return fail(DosFileNotFound);
    }
    // A link is no DOS file (nor is a directory or a device).
    if (!S_ISREG(st.st_mode)) {
        return fail(DosAccessDenied);
    }
    return true;
}

bool HostFiles::replace(std::string_view from, std::string_view to) {
    ResolvedPath source;
    ResolvedPath target;
    if (!resolveOrdinaryFile(from, source)) {
        return false;
    }
    struct stat st {};
    if (!resolve(to, false, target)) {
        return false;
    }
    if (target.drive != source.drive) {
        return fail(DosNotSameDevice);
    }
    if (target.names.empty()) {
        return fail(DosAccessDenied);
    }
    st = target.entryStat;
    if (target.found && ((!target.entryStatted && ::lstat(target.hostPath.c_str(), &st) != 0) ||
                         !S_ISREG(st.st_mode) || target.hidden)) {
        return fail(DosAccessDenied);
    }
    // rename() swaps the directory entry in one step and never follows a link there.
    if (::rename(source.hostPath.c_str(), target.hostPath.c_str()) != 0) {
        return failHost(errno, source.drive, true);
    }
    drives_.directoryMemory().removed(source.hostPath);
    drives_.directoryMemory().added(target.hostPath);
    errors_.succeed();
    return true;
}

bool HostFiles::remove(std::string_view path) {
    ResolvedPath r;
    if (!resolveOrdinaryFile(path, r)) {
        return false;
    }
    if (::unlink(r.hostPath.c_str()) != 0) {
        return failHost(errno, r.drive, true);
    }
    drives_.directoryMemory().removed(r.hostPath);
    errors_.succeed();
    return true;
}

bool HostFiles::rename(std::string_view from, std::string_view to) {
    ResolvedPath source;
    ResolvedPath target;
    if (!resolve(from, false, source)) {
        return false;
    }
    if (!source.found || source.names.empty()) {
        return fail(DosFileNotFound);
    }
    if (!source.entryStatted && isSymbolicLink(source.hostPath)) {
        return fail(DosAccessDenied);
    }
    if (!resolve(to, false, target)) {
        return false;
    }
    if (target.drive != source.drive) {
        return fail(DosNotSameDevice);
    }
    // An existing name, dangling links included.
    if (target.names.empty() || target.found) {
        // DOS does not rename over an existing name.
        return fail(DosAccessDenied);
    }
    if (::renameat2(AT_FDCWD, source.hostPath.c_str(), AT_FDCWD, target.hostPath.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return failHost(errno, source.drive, true);
    }
    drives_.directoryMemory().removed(source.hostPath);
    drives_.directoryMemory().added(target.hostPath);
    errors_.succeed();
    return true;
}

bool HostFiles::exists(std::string_view path) {
    ResolvedPath r;
    if (!resolve(path, false, r)) {
        return false;
    }
    // The look-up's stat is a stat of the entry: it took none of a link.
    struct stat st = r.entryStat;
    if (!r.found || r.names.empty() || (!r.entryStatted && ::stat(r.hostPath.c_str(), &st) != 0) ||
        !S_ISREG(st.st_mode)) {
        return fail(DosFileNotFound);
    }
    errors_.succeed();
    return true;
}

std::optional<std::int64_t> HostFiles::modificationTime(std::string_view path) {
    ResolvedPath r;
    if (!resolve(path, false, r)) {
        return std::nullopt;
    }
    struct stat st {};
    if (!r.found || ::stat(r.hostPath.c_str(), &st) != 0) {
        fail(DosFileNotFound);
        return std::nullopt;
    }
    errors_.succeed();
    return localSeconds(st.st_mtime);
}

} // namespace pc98
