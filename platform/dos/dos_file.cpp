/*
 * Wraps a DOS handle in an owning file object and supplies fallback versions of handle calls that
 * a DOS may override. The file methods first check that the file is open, then pass its handle to
 * the current dos(), so a closed file yields zero, false, -1 or nullopt without reaching DOS. The
 * open and create functions turn a negative handle into a closed file. The fallbacks for
 * positioned reads and sizes move the shared file position and put it back.
 */
#include "platform/dos/dos.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace pc98 {

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    // Without this test a self-assignment would close the very handle it is about to take over.
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

DosFile::~DosFile() {
    close();
}

// DOS handles 0 to 2 (standard input, output, error) belong to the process.
constexpr int StandardHandleCount = 3;

bool DosFile::close() {
    // Closing a closed file counts as success, so the destructor and the move assignment can call
    // this unconditionally.
    if (handle_ < 0) {
        return true;
    }
    if (handle_ < StandardHandleCount) {
        // Closing ends nothing there, so the file keeps its handle and stays usable.
        return dos().close(handle_);
    }
    // The handle is given up before DOS is asked to close it, so even after a failed close the
    // destructor does not try the same number again.
    int handle = release();
    return dos().close(handle);
}

std::size_t DosFile::read(std::span<std::uint8_t> out) {
    return isOpen() ? dos().read(handle_, out) : 0;
}

std::size_t DosFile::write(std::span<const std::uint8_t> in) {
    return isOpen() ? dos().write(handle_, in) : 0;
}

std::size_t DosFile::write(std::string_view text) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size()));
}

// Reads up to and including a newline and always ends the text with a zero if there is room for
// one. A longer line is split over calls: with a 4-byte buffer "HELLO\n" arrives as "HEL", then
// "LO\n". False means that no byte was read.
bool DosFile::readLine(std::span<char> out) {
    if (out.empty()) {
        return false;
    }
    if (!isOpen() || out.size() == 1) {
        out[0] = '\0';
        return false;
    }
    Dos& d = dos();
    std::size_t used = 0;
    while (used + 1 < out.size()) {
        std::uint8_t byte = 0;
        // One byte per call leaves the file position just after the newline, where the next read
        // must start.
        if (d.read(handle_, std::span<std::uint8_t>(&byte, 1)) != 1) {
            break;
        }
        out[used++] = static_cast<char>(byte);
        if (byte == '\n') {
            break;
        }
    }
    out[used] = '\0';
    return used > 0;
}

int DosFile::print(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        return -1;
    }
    std::size_t written = 0;
    // vsnprintf returns the full length without the zero, so 511 characters still fit in the
    // buffer and 512 take the second pass.
    if (static_cast<std::size_t>(length) < sizeof small) {
        written = write(std::string_view(small, static_cast<std::size_t>(length)));
    } else {
        std::string large(static_cast<std::size_t>(length) + 1, '\0');
        // The first pass used up the argument list, so it has to be started again.
        va_start(args, format);
        std::vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        large.pop_back();
        written = write(large);
    }
    // A short write also counts as failure, though part of the text may already be in the file.
    return written == static_cast<std::size_t>(length) ? length : -1;
}

bool DosFile::seek(std::int64_t offset, SeekOrigin origin) {
    return isOpen() && dos().seek(handle_, offset, origin);
}

std::int64_t DosFile::tell() {
    return isOpen() ? dos().tell(handle_) : -1;
}

bool DosFile::truncateAt(std::int64_t offset) {
    if (!seek(offset)) {
        return false;
    }
    // In DOS a write of zero bytes sets the end of the file at the current position. Its count is
    // zero either way, so only lastError can tell success from failure.
    static_cast<void>(dos().write(handle_, std::span<const std::uint8_t>()));
    return dos().lastError() == DosOk;
}

bool DosFile::lock() {
    return isOpen() && dos().lock(handle_);
}

bool DosFile::unlock() {
    return isOpen() && dos().unlock(handle_);
}

// The plain forms of the calls a DOS may serve faster; each leaves the file where it was.
std::size_t DosHandles::readAt(int handle, std::int64_t offset, std::span<std::uint8_t> out) {
    const std::int64_t here = tell(handle);
    if (here < 0 || !seek(handle, offset, SeekOrigin::Begin)) {
        return 0;
    }
    const std::size_t moved = read(handle, out);
    // If the old position can't be restored the result is 0, even though `out` may already hold
    // data.
    return seek(handle, here, SeekOrigin::Begin) ? moved : 0;
}

std::optional<std::int64_t> DosHandles::fileSize(int handle) {
    const std::int64_t here = tell(handle);
    if (here < 0 || !seek(handle, 0, SeekOrigin::End)) {
        return std::nullopt;
    }
    const std::int64_t size = tell(handle);
    // The seek back comes first in the condition, so the position is restored even when tell
    // failed.
    if (!seek(handle, here, SeekOrigin::Begin) || size < 0) {
        return std::nullopt;
    }
    return size;
}

// A DOS that keeps no size from the open gives the size now: the size at open for a
// reader that asks as soon as it has opened the file.
std::optional<std::int64_t> DosHandles::sizeAtOpen(int handle) {
    return fileSize(handle);
}

std::optional<std::int64_t> DosHandles::timeAtOpen(int handle) {
    return fileTime(handle);
}

// A DOS without a handle-based time has none to give.
std::optional<std::int64_t> DosHandles::fileTime(int handle) {
    (void)handle;
    return std::nullopt;
}

void DosSearch::findFilesTogether(std::span<FileSearch> searches, std::uint8_t attributes) {
    // The plain form runs the searches one after another; one that fails does not stop those after
    // it.
    for (FileSearch& search : searches) {
        search.searched = findFiles(search.pattern, attributes, search.found);
    }
}

std::size_t DosFile::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
    return isOpen() ? dos().readAt(handle_, offset, out) : 0;
}

std::optional<std::int64_t> DosFile::size() {
    return isOpen() ? dos().fileSize(handle_) : std::nullopt;
}

std::optional<std::int64_t> DosFile::sizeAtOpen() {
    return isOpen() ? dos().sizeAtOpen(handle_) : std::nullopt;
}

std::optional<std::int64_t> DosFile::modificationTime() {
    return isOpen() ? dos().fileTime(handle_) : std::nullopt;
}

std::optional<std::int64_t> DosFile::modificationTimeAtOpen() {
    return isOpen() ? dos().timeAtOpen(handle_) : std::nullopt;
}

DosFile openFile(std::string_view path, OpenMode mode, Translation translation) {
    int handle = dos().open(path, mode, translation);
    return handle >= 0 ? DosFile(handle) : DosFile();
}

DosFile createNewFile(std::string_view path, Translation translation) {
    int handle = dos().createNew(path, translation);
    return handle >= 0 ? DosFile(handle) : DosFile();
}

DosFile createUniqueFile(std::string_view directory, std::string& path, Translation translation) {
    int handle = dos().createUnique(directory, path, translation);
    return handle >= 0 ? DosFile(handle) : DosFile();
}

// The standard handles belong to the process: never closed, also not at exit.
DosFile& standardOutput() {
    // The object is never deleted, so other static objects can still write through it while they
    // are destroyed at exit.
    static DosFile& file = *new DosFile(1);
    return file;
}

DosFile& standardError() {
    static DosFile& file = *new DosFile(2);
    return file;
}

} // namespace pc98
