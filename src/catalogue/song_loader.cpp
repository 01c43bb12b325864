#include "src/catalogue/song_loader.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "src/base/messages.h"
#include "src/catalogue/catalogue.h"
#include "src/player/player.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace klc {

namespace {

// The platform's millisecond wait: loading pauses there before the next buffer.
void consoleWait(int milliseconds) {
    pc98::console().wait(milliseconds);
}

} // namespace

// --- StreamLoadReporter -----------------------------------------------------------------

void StreamLoadReporter::songBegun(const FileEntry& /*entry*/, const char* name) {
    pc98::standardOutput().write(std::string_view(name));
}

void StreamLoadReporter::songTaken(const char* /*name*/) {
    pc98::standardOutput().write(std::string_view("\n"));
}

void StreamLoadReporter::songRefused(const char* name, ErrorCode code) {
    reportToStderr(name, code);
}

void StreamLoadReporter::stepFailed(ErrorCode code) {
    reportError(code);
}

ErrorCode reportToStderr(const char* name, ErrorCode code) {
    pc98::standardError().print("\r%-12s : %s\n", name, messageText(code));
    return code;
}

// --- SongLoader -------------------------------------------------------------------------

SongLoader::SongLoader(Catalogue& catalogue, Player& player)
    : catalogue_(catalogue), player_(player), wait_(consoleWait) {}

bool SongLoader::loadSong(const FileEntry& entry, LoadReporter& reporter) {
    std::array<char, PathBufferSize> nameBuffer{};
    const PathBuffer name(nameBuffer);
    const std::string_view base(entry.baseName, strnlen(entry.baseName, sizeof entry.baseName));
    const std::string_view extension(entry.extension,
                                     strnlen(entry.extension, sizeof entry.extension));
    std::snprintf(name.data(), name.size(), "%.*s.%.*s", static_cast<int>(base.size()), base.data(),
                  static_cast<int>(extension.size()), extension.data());

    reporter.songBegun(entry, name.data());

    if (entry.dirIndex != -1 && !catalogue_.enterSearchDir(entry.dirIndex)) {
        reporter.stepFailed(ErrChangeDir);
        return false;
    }
    if (entry.archiveIndex != -1 && !extractMember(entry, name)) {
        reporter.stepFailed(ErrExtract);
        return false;
    }

    const bool taken = handToPlayer(name.data(), reporter);
    if (taken) {
        reporter.songTaken(name.data());
    }
    return taken;
}

bool SongLoader::handToPlayer(const char* name, LoadReporter& reporter) {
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
                reporter.songRefused(name, ErrBufferFull);
                return false;
            }
            return true;
        case PlayerFileNotFound:
            reporter.songRefused(name, ErrFileNotFound);
            return false;
        case PlayerBadFileName:
            reporter.songRefused(name, ErrBadFileName);
            return false;
        default:
            // The player keeps its other refusals to itself; the song counts as taken.
            return true;
        }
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
    pc98::dos().remove(archive.data());
    // Recorded in full: the current directory moves on before the files are deleted.
    std::array<char, 2 * PathBufferSize> full{};
    if (attempted && fullDosPath(name.data(), full)) {
        // Without memory for the entry the file stays at exit; the load itself succeeded.
        static_cast<void>(unpacked_.add(full.data()));
    }
    return started && pc98::dos().exists(name.data());
}

void SongLoader::returnToExternalBuffer(int n) {
    std::uint8_t current = 0;
    if (player_.getExternalBuffer(current) != 0) {
        return;
    }
    for (int c = current; c > n; --c) {
        player_.stepExternalBuffer(false);
    }
}

} // namespace klc
