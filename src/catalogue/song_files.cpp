// The file side of song loading: the temporary directory, the member copy and the list
// of unpacked files.
#include "platform/dos/dos.h"
#include "platform/machine/far_heap.h"
#include "platform/text/shift_jis.h"
#include "src/catalogue/song_loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>

namespace klc {

namespace {

// True when the text ends in a backslash of its own, not in the second byte of a
// double-byte character (many of which are 5Ch).
bool endsInBackslash(std::string_view text) {
    return pc98::endsInSeparator(text, pc98::Slash::Plain);
}

// DOS takes either separator in a path. '/' is never the second byte of a double-byte
// character, so a '/' byte always is one.
bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The path's '/' separators written as backslashes, so that one file has one full path.
void withBackslashes(std::span<char> path) {
    for (char& c : path) {
        if (c == '\0') {
            return;
        }
        if (c == '/') {
            c = '\\';
        }
    }
}

// Joins the pieces into `out`, zero-terminated; false when they do not fit.
bool joinText(std::span<char> out, std::initializer_list<std::string_view> pieces) {
    std::size_t at = 0;
    for (const std::string_view piece : pieces) {
        if (piece.size() >= out.size() - at) {
            return false;
        }
        std::memcpy(out.data() + at, piece.data(), piece.size());
        at += piece.size();
    }
    out[at] = '\0';
    return true;
}

} // namespace

bool copyIntoPathBuffer(PathBuffer out, const char* text) {
    if (text == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(text);
    if (length >= out.size()) {
        return false;
    }
    std::memcpy(out.data(), text, length + 1);
    return true;
}

bool fullDosPath(const char* path, std::span<char> out) {
    std::string_view rest(path);
    const bool hasDrive = rest.size() >= 2 && rest[1] == ':';
    std::array<char, PathBufferSize> here{};
    bool joined = false;
    if (hasDrive && rest.size() >= 3 && isSeparator(rest[2])) {
        joined = joinText(out, {rest});
    } else {
        if (!pc98::dos().currentDirectory(here)) {
            return false;
        }
        if (hasDrive) {
            const auto letter = static_cast<unsigned char>(rest[0]) & ~0x20u;
            if (letter != static_cast<unsigned char>(here[0])) {
                return joinText(out, {rest}); // another drive's own current directory
            }
            rest.remove_prefix(2);
        }
        if (!rest.empty() && isSeparator(rest[0])) {
            joined = joinText(out, {std::string_view(here.data(), 2), rest});
        } else {
            while (rest.size() >= 2 && rest[0] == '.' && isSeparator(rest[1])) {
                rest.remove_prefix(2);
            }
            std::string_view directory(here.data());
            if (!directory.empty() && endsInBackslash(directory)) {
                directory.remove_suffix(1);
            }
            joined = joinText(out, {directory, "\\", rest});
        }
    }
    if (joined) {
        withBackslashes(out);
    }
    return joined;
}

// --- UnpackedFiles ----------------------------------------------------------------------

UnpackedFiles::~UnpackedFiles() {
    clear();
}

bool UnpackedFiles::add(const char* path) {
    const std::size_t length = std::strlen(path);
    void* block = pc98::farHeap().allocate(sizeof(Entry) + length + 1);
    if (block == nullptr) {
        return false;
    }
    auto* entry = ::new (block) Entry{nullptr, static_cast<char*>(block) + sizeof(Entry)};
    std::memcpy(entry->path, path, length + 1);
    if (last_ == nullptr) {
        first_ = entry;
    } else {
        last_->next = entry;
    }
    last_ = entry;
    ++count_;
    return true;
}

void UnpackedFiles::deleteAll() {
    for (Entry* entry = first_; entry != nullptr; entry = entry->next) {
        // A file the user removed already is no failure.
        pc98::dos().remove(entry->path);
    }
    clear();
}

void UnpackedFiles::clear() {
    Entry* entry = first_;
    while (entry != nullptr) {
        Entry* next = entry->next;
        pc98::farHeap().release(entry);
        entry = next;
    }
    first_ = last_ = nullptr;
    count_ = 0;
}

const char* UnpackedFiles::path(int position) const {
    if (position < 0) {
        return nullptr;
    }
    const Entry* entry = first_;
    for (int i = 0; entry != nullptr && i < position; ++i) {
        entry = entry->next;
    }
    return entry == nullptr ? nullptr : entry->path;
}

// --- free functions ---------------------------------------------------------------------

bool temporaryDirectory(PathBuffer out) {
    const char* tmp = pc98::dos().getEnv("TMP");
    // DOS cannot hold an empty variable; an empty host value means no directory given.
    if (tmp == nullptr || *tmp == '\0') {
        tmp = ".";
    }
    if (!copyIntoPathBuffer(out, tmp)) {
        return false;
    }
    // One trailing separator goes, whichever of the two it is: joinPath adds its own.
    const std::size_t length = std::strlen(out.data());
    if (endsInBackslash({out.data(), length}) || (length > 0 && out[length - 1] == '/')) {
        out[length - 1] = '\0';
    }
    return true;
}

bool copyMember(const char* destination, const char* archive, std::int32_t offset,
                std::int32_t length) {
    if (offset < 0 || length < 0) {
        return false;
    }
    pc98::DosFile source = pc98::openFile(archive, pc98::OpenMode::Read);
    return source && copyMember(destination, source, offset, length);
}

bool copyMember(const char* destination, pc98::DosFile& source, std::int32_t offset,
                std::int32_t length) {
    if (offset < 0 || length < 0) {
        return false;
    }
    // Made afresh, never through a link nor into a file someone else holds open: one left
    // by a program that was killed goes first (and only then is the name looked up twice).
    pc98::DosFile target = pc98::createNewFile(destination);
    if (!target && pc98::dos().lastError() == pc98::DosFileExists) {
        pc98::dos().remove(destination);
        target = pc98::createNewFile(destination);
    }
    if (!target) {
        return false;
    }
    bool copied = true;
    std::array<std::uint8_t, CopyPieceSize> piece;
    std::size_t remaining = static_cast<std::size_t>(length);
    // Read at their offsets: one host call a piece, with no seek and no buffer between.
    std::int64_t at = offset;
    while (copied && remaining > 0) {
        const std::size_t wanted = std::min(remaining, piece.size());
        const std::size_t got = source.readAt(at, std::span(piece).first(wanted));
        if (got == 0) {
            copied = false;
            break;
        }
        // A short write loses bytes as surely as none at all.
        if (target.write(std::span<const std::uint8_t>(piece).first(got)) != got) {
            copied = false;
            break;
        }
        remaining -= got;
        at += static_cast<std::int64_t>(got);
    }
    if (!target.close()) {
        copied = false;
    }
    if (!copied) {
        pc98::dos().remove(destination);
    }
    return copied;
}

} // namespace klc
