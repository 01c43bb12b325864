#include "platform/dos/host_handles.h"

#include "platform/dos/host_directory.h"
#include "platform/dos/terminal_text.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <unistd.h>

namespace pc98 {

namespace {

constexpr std::size_t ReadBufferSize = 4096;
constexpr std::size_t WriteChunkSize = 16 * 1024; // of text, before its CRs are put in
constexpr int FirstFileHandle = 5;                // 3 and 4 are DOS's auxiliary and printer handles
constexpr std::uint8_t CtrlZ = 0x1A;

// [from, last) to `to` without its CRs, eight bytes at a time: a word without a CR goes
// whole, one with a single CR (a line's end) goes as its bytes below the CR and those
// above it moved down one, both in one store; only words of more CRs go byte by byte.
// A store may write a byte past what it keeps, so `to` needs room for as many bytes as
// are read; `to` may be `from` itself, each word being read before it is stored.
std::uint8_t* copyWithoutCr(const std::uint8_t* from, const std::uint8_t* last, std::uint8_t* to) {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t Ones = 0x0101010101010101u;
    constexpr std::uint64_t Lows = Ones * 0x7F;
    constexpr std::uint64_t Crs = Ones * '\r';
    for (; last - from >= 8; from += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from, 8);
        const std::uint64_t x = word ^ Crs; // a zero byte where a CR is
        // The high bit of each byte that is zero, and of no other.
        const std::uint64_t crs = ~(((x & Lows) + Lows) | x | Lows);
        if (crs == 0) {
            std::memcpy(to, &word, 8);
            to += 8;
            continue;
        }
        if ((crs & (crs - 1)) == 0) {
            const std::uint64_t below = (crs >> 7) - 1; // the bytes before the CR
            const std::uint64_t kept = (word & below) | ((word >> 8) & ~below);
            std::memcpy(to, &kept, 8);
            to += 7;
            continue;
        }
        for (int i = 0; i < 8; ++i) {
            *to = from[i];
            to += from[i] != '\r' ? 1 : 0;
        }
    }
    for (; from < last; ++from) {
        *to = *from;
        to += *from != '\r' ? 1 : 0;
    }
    return to;
}

} // namespace

struct HostHandles::OpenFile {
    UniqueFd owned;
    int fd = -1;
    int drive = -1;
    Translation translation = Translation::Binary;
    bool terminal = false;             // the host descriptor is a terminal (standard handles only)
    dev_t terminalDevice = 0;          // which one
    std::optional<TerminalText> shown; // what is written to the terminal, made readable there
    bool endOfText = false;            // a Ctrl-Z was read in text mode
    std::vector<std::uint8_t> buffer;  // read ahead; [start, end) not handed out yet
    std::size_t start = 0;
    std::size_t end = 0;
    std::string hostPath; // what the handle was opened by (a lock checks it still names it)
    // The size and the host's modification time the open found; -1 and nothing where
    // the open did not learn them.
    std::int64_t sizeAtOpen = -1;
    std::optional<time_t> timeAtOpen;
};

HostHandles::HostHandles(DosErrorState& errors, const std::array<int, 3>& standardDescriptors,
                         std::span<const std::string> environment)
    : errors_(errors) {
    // Looked up only where a handle is a terminal: a locale is files to read.
    std::optional<std::string> terminalCharset;
    for (int handle = 0; handle < 3; ++handle) {
        auto standard = std::make_unique<OpenFile>();
        standard->fd = standardDescriptors[handle];
        standard->translation = handle == 0 ? Translation::Binary : Translation::Text;
        standard->terminal = ::isatty(standard->fd) == 1;
        struct stat st {};
        if (standard->terminal && ::fstat(standard->fd, &st) == 0) {
            standard->terminalDevice = st.st_rdev;
        }
        if (standard->terminal) {
            if (!terminalCharset) {
                terminalCharset = TerminalText::localeCharset(environment);
            }
            standard->shown.emplace(*terminalCharset);
        }
        files_[handle] = std::move(standard);
    }
}

HostHandles::~HostHandles() = default;

void HostHandles::setConsoleSink(ConsoleSink* sink) {
    sink_ = sink;
}

HostHandles::OpenFile* HostHandles::file(int handle) {
    if (handle < 0 || handle >= DosHandleCount || !files_[handle]) {
        errors_.fail(DosInvalidHandle);
        return nullptr;
    }
    return files_[handle].get();
}

int HostHandles::freeHandle() {
    for (int handle = FirstFileHandle; handle < DosHandleCount; ++handle) {
        if (!files_[handle]) {
            return handle;
        }
    }
    fail(DosTooManyOpenFiles);
    return -1;
}

int HostHandles::install(int handle, int fd, int drive, Translation translation,
                         std::string hostPath, const struct stat* found) {
    auto opened = std::make_unique<OpenFile>();
    opened->hostPath = std::move(hostPath);
    if (found != nullptr) {
        opened->sizeAtOpen = found->st_size;
        opened->timeAtOpen = found->st_mtime;
    }
    opened->owned.reset(fd);
    opened->fd = fd;
    opened->drive = drive;
    opened->translation = translation;
    files_[handle] = std::move(opened);
    errors_.succeed();
    return handle;
}

bool HostHandles::lockOperation(int handle, int operation) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    // As DOS does, a lock that another handle holds is refused at once: the caller
    // decides how long to go on trying.
    while (::flock(f->fd, operation | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return fail(DosLockViolation);
        }
        if (errno != EINTR) {
            return failHost(errno, f->drive);
        }
    }
    // A lock file removed (or replaced) by the holder before it let go no longer keeps
    // anyone out: whoever opens the name now gets another file.
    struct stat held {};
    struct stat named {};
    if (operation == LOCK_EX && !f->hostPath.empty() &&
        (::fstat(f->fd, &held) != 0 || ::lstat(f->hostPath.c_str(), &named) != 0 ||
         held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
        ::flock(f->fd, LOCK_UN);
        return fail(DosFileNotFound);
    }
    errors_.succeed();
    return true;
}

// flock belongs to the open file, so it also keeps out a second handle of this program,
// and it ends when the handle closes.
bool HostHandles::lock(int handle) {
    return lockOperation(handle, LOCK_EX);
}

bool HostHandles::unlock(int handle) {
    return lockOperation(handle, LOCK_UN);
}

bool HostHandles::close(int handle) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    if (handle < 3) {
        // The standard handles stay with the host; closing them ends nothing.
        return true;
    }
    int drive = f->drive;
    int rc = f->owned.reset();
    int hostErrno = errno;
    files_[handle].reset();
    if (rc != 0) {
        return failHost(hostErrno, drive, true);
    }
    errors_.succeed();
    return true;
}

ssize_t HostHandles::readHost(OpenFile& f, std::uint8_t* to, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(f.fd, to, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Reading a handle opened for writing only: DOS calls that access denied.
            static_cast<void>(errno == EBADF ? fail(DosAccessDenied) : failHost(errno, f.drive));
        }
        return n;
    }
}

bool HostHandles::fillBuffer(OpenFile& f) {
    if (f.buffer.empty()) {
        f.buffer.resize(ReadBufferSize);
    }
    const ssize_t n = readHost(f, f.buffer.data(), f.buffer.size());
    if (n < 0) {
        return false;
    }
    f.start = 0;
    f.end = static_cast<std::size_t>(n);
    return true;
}

// Gives back what was read ahead, so the host position is the DOS position again.
bool HostHandles::dropBuffer(OpenFile& f) {
    if (f.end > f.start) {
        if (::lseek(f.fd, -static_cast<off_t>(f.end - f.start), SEEK_CUR) < 0) {
            return failHost(errno, f.drive);
        }
    }
    f.start = f.end = 0;
    return true;
}

std::size_t HostHandles::read(int handle, std::span<std::uint8_t> out) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return 0;
    }
    errors_.succeed();
    std::size_t moved = 0;
    while (moved < out.size() && !f->endOfText) {
        if (f->start == f->end && !f->terminal && out.size() - moved >= ReadBufferSize) {
            // A large read goes straight into the caller's bytes in one host call, its
            // CRs then dropped where they stand; what follows a Ctrl-Z is kept as read
            // ahead, so that the position is the Ctrl-Z's as it is for a buffered read.
            std::uint8_t* const from = out.data() + moved;
            const ssize_t n = readHost(*f, from, out.size() - moved);
            if (n <= 0) {
                break;
            }
            const auto got = static_cast<std::size_t>(n);
            if (f->translation == Translation::Binary) {
                moved += got;
                continue;
            }
            const auto* ctrlZ = static_cast<const std::uint8_t*>(std::memchr(from, CtrlZ, got));
            const std::uint8_t* const last = ctrlZ != nullptr ? ctrlZ : from + got;
            if (ctrlZ != nullptr) {
                const auto rest = static_cast<std::size_t>(from + got - ctrlZ);
                f->buffer.resize(std::max(rest, ReadBufferSize));
                std::copy_n(ctrlZ, rest, f->buffer.begin());
                f->start = 0;
                f->end = rest;
                f->endOfText = true;
            }
            moved = static_cast<std::size_t>(copyWithoutCr(from, last, from) - out.data());
            continue;
        }
        if (f->start == f->end) {
            // A read of the terminal returns what is there rather than waiting to fill.
            if ((moved > 0 && f->terminal) || !fillBuffer(*f) || f->end == 0) {
                break;
            }
        }
        if (f->translation == Translation::Binary) {
            std::size_t n = std::min(out.size() - moved, f->end - f->start);
            std::copy_n(f->buffer.begin() + static_cast<std::ptrdiff_t>(f->start), n,
                        out.begin() + static_cast<std::ptrdiff_t>(moved));
            f->start += n;
            moved += n;
            continue;
        }
        // A CR is dropped, a Ctrl-Z ends the text.
        const std::uint8_t* from = f->buffer.data() + f->start;
        const std::size_t n = std::min(out.size() - moved, f->end - f->start);
        const auto* ctrlZ = static_cast<const std::uint8_t*>(std::memchr(from, CtrlZ, n));
        const std::uint8_t* const last = ctrlZ != nullptr ? ctrlZ : from + n;
        moved =
            static_cast<std::size_t>(copyWithoutCr(from, last, out.data() + moved) - out.data());
        f->start = static_cast<std::size_t>(last - f->buffer.data());
        if (ctrlZ != nullptr) {
            f->endOfText = true;
        }
    }
    return moved;
}

bool HostHandles::writeRaw(OpenFile& f, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(f.fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno == EBADF ? fail(DosAccessDenied) : failHost(errno, f.drive, true);
        }
        if (n == 0) {
            return failHost(ENOSPC, f.drive, true);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t HostHandles::write(int handle, std::span<const std::uint8_t> in) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return 0;
    }
    if (!dropBuffer(*f)) {
        return 0;
    }
    errors_.succeed();
    if (in.empty()) {
        // As DOS does: a write of no bytes ends a file at the current position. A
        // terminal or pipe has no end to move.
        const off_t here = f->terminal ? -1 : ::lseek(f->fd, 0, SEEK_CUR);
        if (here >= 0 && ::ftruncate(f->fd, here) != 0) {
            failHost(errno, f->drive, true);
        }
        return 0;
    }
    std::size_t done = 0;
    std::vector<std::uint8_t> chunk;
    // Text mode goes out in pieces, each with its CRs put in; binary bytes in one write.
    const std::size_t pieceSize = f->translation == Translation::Text ? WriteChunkSize : in.size();
    while (done < in.size()) {
        std::size_t take = std::min(pieceSize, in.size() - done);
        std::span<const std::uint8_t> piece = in.subspan(done, take);
        std::span<const std::uint8_t> bytes = piece;
        if (f->translation == Translation::Text) {
            // Each line's bytes are copied whole, a CR put before its LF.
            chunk.resize(take * 2);
            std::uint8_t* to = chunk.data();
            for (const std::uint8_t* at = piece.data(); at != piece.data() + take;) {
                const auto* feed = static_cast<const std::uint8_t*>(
                    std::memchr(at, '\n', static_cast<std::size_t>(piece.data() + take - at)));
                const std::uint8_t* const runEnd = feed != nullptr ? feed : piece.data() + take;
                to = std::copy(at, runEnd, to);
                if (feed == nullptr) {
                    break;
                }
                *to++ = '\r';
                *to++ = '\n';
                at = feed + 1;
            }
            bytes = std::span<const std::uint8_t>(chunk.data(), to);
        }
        if (!writeOut(handle, *f, bytes)) {
            return done;
        }
        done += take;
    }
    return done;
}

bool HostHandles::showsScreen(int handle, const OpenFile& f) const {
    const OpenFile* screen = files_[1].get();
    return sink_ != nullptr && (handle == 1 || handle == 2) && f.terminal && screen != nullptr &&
           screen->terminal && f.terminalDevice == screen->terminalDevice;
}

bool HostHandles::writeOut(int handle, OpenFile& f, std::span<const std::uint8_t> bytes) {
    if (showsScreen(handle, f)) {
        sink_->writeConsole(bytes);
        return true;
    }
    if (f.shown) {
        const std::string text = f.shown->convert(bytes);
        return writeRaw(f,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    return writeRaw(f, bytes);
}

TextView HostHandles::viewOf(int handle, std::string_view text) {
    if (handle < 0 || handle >= DosHandleCount || !files_[handle]) {
        return TextView::Exact;
    }
    OpenFile& f = *files_[handle];
    if (!f.shown || showsScreen(handle, f)) {
        return TextView::Exact;
    }
    return f.shown->shows(text) ? TextView::Readable : TextView::Unreadable;
}

bool HostHandles::seek(int handle, std::int64_t offset, SeekOrigin origin) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    if (!dropBuffer(*f)) {
        return false;
    }
    int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                 : origin == SeekOrigin::Current ? SEEK_CUR
                                                 : SEEK_END;
    if (::lseek(f->fd, static_cast<off_t>(offset), whence) < 0) {
        return failHost(errno, f->drive);
    }
    f->endOfText = false;
    errors_.succeed();
    return true;
}

bool HostHandles::setTranslation(int handle, Translation translation) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    f->translation = translation;
    errors_.succeed();
    return true;
}

std::size_t HostHandles::readAt(int handle, std::int64_t offset, std::span<std::uint8_t> out) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return 0;
    }
    errors_.succeed();
    std::size_t moved = 0;
    while (moved < out.size()) {
        const ssize_t n = ::pread(f->fd, out.data() + moved, out.size() - moved,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(moved)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // As read: a handle opened for writing only is access denied.
            if (errno == EBADF) {
                fail(DosAccessDenied);
            } else {
                failHost(errno, f->drive);
            }
            break;
        }
        if (n == 0) {
            break;
        }
        moved += static_cast<std::size_t>(n);
    }
    return moved;
}

bool HostHandles::statOpenFile(int handle, struct stat& st) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    if (::fstat(f->fd, &st) != 0) {
        return failHost(errno, f->drive);
    }
    errors_.succeed();
    return true;
}

std::optional<std::int64_t> HostHandles::fileSize(int handle) {
    struct stat st {};
    return statOpenFile(handle, st) ? std::optional<std::int64_t>(st.st_size) : std::nullopt;
}

std::optional<std::int64_t> HostHandles::sizeAtOpen(int handle) {
    const OpenFile* f = file(handle);
    if (f != nullptr && f->sizeAtOpen >= 0) {
        errors_.succeed();
        return f->sizeAtOpen;
    }
    return fileSize(handle);
}

std::optional<std::int64_t> HostHandles::timeAtOpen(int handle) {
    const OpenFile* f = file(handle);
    if (f != nullptr && f->timeAtOpen) {
        errors_.succeed();
        return localSeconds(*f->timeAtOpen);
    }
    return fileTime(handle);
}

std::optional<std::int64_t> HostHandles::fileTime(int handle) {
    struct stat st {};
    return statOpenFile(handle, st) ? std::optional<std::int64_t>(localSeconds(st.st_mtime))
                                    : std::nullopt;
}

std::int64_t HostHandles::tell(int handle) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return -1;
    }
    off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0) {
        failHost(errno, f->drive);
        return -1;
    }
    return static_cast<std::int64_t>(at) - static_cast<std::int64_t>(f->end - f->start);
}

bool HostHandles::passOn(int handle, std::span<const std::uint8_t> bytes) {
    OpenFile* f = file(handle);
    return f != nullptr && writeOut(handle, *f, bytes);
}

void HostHandles::flushConsole() {
    if (sink_ != nullptr) {
        sink_->flushConsole();
    }
}

} // namespace pc98
