#include "src/catalogue/song_loader.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "src/catalogue/catalogue.h"
#include "src/frame/messages.h"
#include "src/library/index_file.h"
#include "src/player/player.h"
#include "src/screen/error_window.h"
#include "src/screen/window.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace klc {

namespace {

constexpr Rect ReadingWindowRect{18, 5, 64, 7};
constexpr std::uint16_t ReadingFrameAttribute = 0x202;
constexpr std::uint16_t ReadingTextAttribute = 15;
constexpr char ReadingTitle[] = "Reading";

void consoleWait(int milliseconds) {
    pc98::console().wait(milliseconds);
}

} // namespace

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
            if (player_.lastPlayerError() == PlayerLinkLost) {
                reporter(name, ErrPlayerNotResident, window);
                return false;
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
        case PlayerLinkLost:
            reporter(name, ErrPlayerNotResident, window);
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
    if (!copyIntoPathBuffer(member, name.data()) ||
        !copyIntoPathBuffer(name, catalogue_.joinPath(directory.data(), member.data()))) {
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
    if (!copyIntoPathBuffer(archive, catalogue_.joinPath(directory.data(), TemporaryArchiveName)) ||
        !copyIntoPathBuffer(target, catalogue_.joinPath(directory.data(), ""))) {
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
    // Recorded in full: the current directory moves on before the files are deleted.
    std::array<char, 2 * PathBufferSize> full{};
    if (attempted && fullDosPath(name.data(), full)) {
        (void)unpacked_.add(full.data());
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
