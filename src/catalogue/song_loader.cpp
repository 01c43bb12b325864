#include "src/catalogue/song_loader.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/machine/far_heap.h"
#include "src/catalogue/catalogue.h"
#include "src/frame/messages.h"
#include "src/frame/settings.h"
#include "src/library/index_file.h"
#include "src/player/player.h"
#include "src/screen/error_window.h"
#include "src/screen/window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace klc {

namespace {

constexpr Rect ReadingWindowRect{18, 5, 64, 7};
constexpr std::uint16_t ReadingFrameAttribute = 0x202;
constexpr std::uint16_t ReadingTextAttribute = 15;
constexpr char ReadingTitle[] = "Reading";

// The first byte of a Shift JIS double-byte character.
bool isLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// True when the text ends in a backslash of its own, not in the second byte of a
// double-byte character (many of which are 5Ch).
bool endsInBackslash(std::string_view text) {
    bool lastIsBackslash = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (isLeadByte(byte) && i + 1 < text.size()) {
            lastIsBackslash = false;
            ++i;
            continue;
        }
        lastIsBackslash = byte == '\\';
    }
    return lastIsBackslash;
}

// Copies a zero-terminated string into a path buffer; false when it does not fit.
bool copyInto(PathBuffer out, const char* text) {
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

void consoleWait(int milliseconds) {
    pc98::console().wait(milliseconds);
}

} // namespace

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
        (void)pc98::dos().remove(entry->path);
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
    if (!copyInto(out, tmp)) {
        return false;
    }
    const std::size_t length = std::strlen(out.data());
    if (endsInBackslash({out.data(), length})) {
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
    if (!source) {
        return false;
    }
    pc98::DosFile target = pc98::openFile(destination, pc98::OpenMode::Write);
    if (!target) {
        return false;
    }
    bool copied = source.seek(offset);
    std::array<std::uint8_t, CopyPieceSize> piece;
    std::size_t remaining = static_cast<std::size_t>(length);
    while (copied && remaining > 0) {
        const std::size_t wanted = std::min(remaining, piece.size());
        const std::size_t got = source.read(std::span(piece).first(wanted));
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
    }
    source.close();
    if (!target.close()) {
        copied = false;
    }
    if (!copied) {
        (void)pc98::dos().remove(destination);
    }
    return copied;
}

int runModeProgram() {
    pc98::console().setCursorShape(pc98::CursorShape::Solid);
    // Whatever the program does, or whether it runs at all, is its own affair.
    (void)pc98::dos().spawn(settings.modeProgram, {});
    pc98::console().setCursorShape(pc98::CursorShape::Hidden);
    return 1;
}

// --- SongLoader -------------------------------------------------------------------------

SongLoader::SongLoader(Catalogue& catalogue, Player& player, WindowLayer* windows)
    : catalogue_(catalogue), player_(player), windows_(windows), wait_(consoleWait) {}

bool SongLoader::loadSong(const FileEntry& entry, Window* window) {
    std::array<char, PathBufferSize> nameBuffer{};
    const PathBuffer name(nameBuffer);
    const std::string_view base(entry.baseName, strnlen(entry.baseName, sizeof entry.baseName));
    const std::string_view extension(entry.extension,
                                     strnlen(entry.extension, sizeof entry.extension));
    std::snprintf(name.data(), name.size(), "%.*s.%.*s", static_cast<int>(base.size()), base.data(),
                  static_cast<int>(extension.size()), extension.data());

    LoadReporter reporter = reportToStderr;
    if (window != nullptr) {
        pc98::Console& console = pc98::console();
        console.locate(1, 1);
        console.setAttribute(ReadingTextAttribute);
        console.clearToEndOfLine();
        if ((entry.flags & Indexed) != 0 && entry.indexRecord != nullptr) {
            console.print("%.*s(%s) ...", static_cast<int>(sizeof entry.indexRecord->title),
                          entry.indexRecord->title, name.data());
        } else {
            console.print("%s ...", name.data());
        }
        reporter = reportInWindow;
    } else {
        (void)pc98::standardOutput().write(std::string_view(name.data()));
    }

    if (entry.dirIndex != -1 && !catalogue_.enterSearchDir(entry.dirIndex)) {
        reportFailure(ErrChangeDir, window);
        return false;
    }
    if (entry.archiveIndex != -1 && !extractMember(entry, name)) {
        reportFailure(ErrExtract, window);
        return false;
    }

    const bool taken = handToPlayer(name.data(), window, reporter);
    if (window == nullptr && taken) {
        (void)pc98::standardOutput().write(std::string_view("\n"));
    }
    return taken;
}

bool SongLoader::handToPlayer(const char* name, Window* window, LoadReporter reporter) {
    for (;;) {
        if (player_.addSong(name) == 0) {
            return true;
        }
        switch (player_.lastPlayerError()) {
        case PlayerBufferFull:
            if (player_.stepExternalBuffer(true) == 0) {
                wait_(BufferStepWait);
                continue;
            }
            if (player_.lastPlayerError() == PlayerFileNotFound ||
                player_.lastPlayerError() == PlayerNoBufferThatWay) {
                reporter(name, ErrBufferFull, window);
                return false;
            }
            return true;
        case PlayerFileNotFound:
            reporter(name, ErrFileNotFound, window);
            return false;
        case PlayerBadFileName:
            reporter(name, ErrBadFileName, window);
            return false;
        default:
            // The player keeps its other refusals to itself; the song counts as taken.
            return true;
        }
    }
}

void SongLoader::reportFailure(ErrorCode code, Window* window) {
    if (window != nullptr && windows_ != nullptr) {
        showError(*windows_, code);
    } else {
        reportError(code);
    }
}

bool SongLoader::extractMember(const FileEntry& entry, PathBuffer name) {
    std::array<char, PathBufferSize> directory{};
    if (!temporaryDirectory(directory)) {
        return false;
    }
    std::array<char, PathBufferSize> member{};
    if (!copyInto(member, name.data()) ||
        !copyInto(name, catalogue_.joinPath(directory.data(), member.data()))) {
        return false;
    }
    if (pc98::dos().exists(name.data())) {
        return true;
    }
    if (entry.archiveIndex < 0 || entry.archiveIndex >= catalogue_.archiveCount()) {
        return false;
    }

    std::array<char, PathBufferSize> archive{};
    std::array<char, PathBufferSize> target{};
    if (!copyInto(archive, catalogue_.joinPath(directory.data(), TemporaryArchiveName)) ||
        !copyInto(target, catalogue_.joinPath(directory.data(), ""))) {
        return false;
    }
    if (!copyMember(archive.data(), catalogue_.archivePath(entry.archiveIndex), entry.memberOffset,
                    entry.memberLength)) {
        return false;
    }

    const std::string_view arguments[] = {"e", "-n2", archive.data(), target.data(), member.data()};
    const bool started = pc98::dos().spawn(ArchiverProgram, arguments).has_value();
    // A command line too long for DOS runs nothing, so there is nothing to remember.
    const bool attempted = started || pc98::dos().lastError() != pc98::DosCommandTooLong;
    (void)pc98::dos().remove(archive.data());
    if (attempted) {
        (void)unpacked_.add(name.data());
    }
    return started && pc98::dos().exists(name.data());
}

Window* SongLoader::openReadingWindow() {
    if (windows_ == nullptr) {
        return nullptr;
    }
    Window* window = windows_->openWindow(ReadingWindowRect, ReadingFrameAttribute);
    if (window == nullptr) {
        return nullptr;
    }
    windows_->titleWindow(window, ReadingTitle, ReadingFrameAttribute, 0);
    pc98::console().setAttribute(ReadingTextAttribute);
    return window;
}

void SongLoader::returnToExternalBuffer(int n) {
    std::uint8_t current = 0;
    if (player_.getExternalBuffer(current) != 0) {
        return;
    }
    for (int c = current; c > n; --c) {
        (void)player_.stepExternalBuffer(false);
    }
}

} // namespace klc
