#include "src/catalogue/song_loader.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/text/shift_jis.h"
#include "src/base/messages.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/lzh_reader.h"
#include "src/player/player.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace klc {

namespace {

// The platform's millisecond wait: loading pauses there before the next buffer.
void consoleWait(int milliseconds) {
    pc98::console().wait(milliseconds);
}

// DOS names compare without regard to the case of their single-byte letters; the second
// byte of a double-byte character is compared as it is.
bool sameDosName(const char* a, const char* b) {
    return pc98::equalsIgnoringCaseDos(a, b);
}

// The member as the archive holds it now: where the archive list cache says, or, when
// the archive was replaced by one that did not look newer, wherever it stands now;
// nothing when the archive does not hold it (or cannot be read).
std::optional<LzhMember> findMember(LzhArchive& walk, const FileEntry& entry, const char* name) {
    if (!walk) {
        return std::nullopt;
    }
    std::optional<LzhMember> elsewhere;
    LzhMember member;
    while (walk.nextMember(member) == LzhNext::Member) {
        if (!sameDosName(member.name, name)) {
            continue;
        }
        if (member.headerPos == entry.memberOffset && member.wholeLength() == entry.memberLength) {
            return member;
        }
        if (!elsewhere) {
            elsewhere = member;
        }
    }
    return elsewhere;
}

// How long to wait for another program's unpacking lock: the variable's number of
// milliseconds when it is one (digits only, at most an hour), else UnpackLockWait.
int unpackLockWait() {
    constexpr long Longest = 3600L * 1000;
    const char* given = pc98::dos().getEnv(UnpackLockWaitVariable);
    if (given == nullptr || *given == '\0') {
        return UnpackLockWait;
    }
    long value = 0;
    for (const char* at = given; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') {
            return UnpackLockWait;
        }
        value = value * 10 + (*at - '0');
        if (value > Longest) {
            return UnpackLockWait;
        }
    }
    return static_cast<int>(value);
}

// The unpacking lock of one temporary directory, held for the scope: another program that
// unpacks into the same directory waits until this one is done. The lock file goes when
// the lock does, so none is left behind; a waiter then finds the name gone and takes a
// fresh one.
class UnpackLock {
public:
    enum class Outcome { Held, Failed, TimedOut, Ended };

    explicit UnpackLock(const char* path) : path_(path) {}
    ~UnpackLock() {
        if (outcome_ == Outcome::Held) {
            pc98::dos().remove(path_);
        }
    }
    UnpackLock(const UnpackLock&) = delete;
    UnpackLock& operator=(const UnpackLock&) = delete;

    // Tries the lock every `retry` milliseconds (through `wait`) until it is held or
    // `bound` milliseconds have passed. The first refusal is told to `reporter`, which
    // may end the wait.
    Outcome take(int bound, int retry, void (*wait)(int), LoadReporter* reporter,
                 const char* member) {
        int waited = 0;
        int vanished = 0;
        for (;;) {
            file_ = pc98::openFile(path_, pc98::OpenMode::Append);
            if (file_ && file_.lock()) {
                return outcome_ = Outcome::Held;
            }
            const std::uint16_t error = pc98::dos().lastError();
            file_.close();
            // Another program removed the file just as this one opened or locked it: the
            // name is opened again at once.
            if (error == pc98::DosFileNotFound && ++vanished < MaxVanishedRounds) {
                continue;
            }
            // Only a lock that another program holds is waited for.
            if (error != pc98::DosLockViolation) {
                return outcome_ = Outcome::Failed;
            }
            if (waited == 0 && reporter != nullptr) {
                reporter->unpackWaiting(member);
            }
            if (reporter != nullptr && reporter->loadEnded()) {
                return outcome_ = Outcome::Ended;
            }
            if (waited >= bound) {
                return outcome_ = Outcome::TimedOut;
            }
            wait(retry);
            waited += retry;
        }
    }

private:
    static constexpr int MaxVanishedRounds = 64;
    const char* path_;
    pc98::DosFile file_;
    Outcome outcome_ = Outcome::Failed;
};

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

void StreamLoadReporter::unpackWaiting(const char* name) {
    pc98::standardError().print("\r%-12s : %s\n", name, UnpackWaitText);
}

ErrorCode reportToStderr(const char* name, ErrorCode code) {
    pc98::standardError().print("\r%-12s : %s\n", name, messageTextForStderr(code));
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
    if (entry.archiveIndex != -1) {
        if (const ErrorCode unpacked = unpackMember(entry, name, &reporter); unpacked != ErrNone) {
            // A load the user ended while this song waited has nothing more to say.
            if (!reporter.loadEnded()) {
                reporter.stepFailed(unpacked);
            }
            return false;
        }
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
            if (player_.lastPlayerError() == PlayerLinkLost) {
                reporter.songRefused(name, ErrPlayerNotResident);
                return false;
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
        case PlayerLinkLost:
            reporter.songRefused(name, ErrPlayerNotResident);
            return false;
        default:
            // The player keeps its other refusals to itself; the song counts as taken.
            return true;
        }
    }
}

ErrorCode SongLoader::unpackMember(const FileEntry& entry, PathBuffer name,
                                   LoadReporter* reporter) {
    std::array<char, PathBufferSize> directory{};
    if (!temporaryDirectory(directory)) {
        return ErrExtract;
    }
    std::array<char, PathBufferSize> member{};
    if (!copyIntoPathBuffer(member, name.data()) ||
        !copyIntoPathBuffer(name, catalogue_.joinPath(directory.data(), member.data()))) {
        return ErrExtract;
    }
    if (entry.archiveIndex < 0 || entry.archiveIndex >= catalogue_.archiveCount()) {
        return ErrExtract;
    }
    std::array<char, PathBufferSize> archive{};
    std::array<char, PathBufferSize> target{};
    std::array<char, PathBufferSize> lockPath{};
    if (!copyIntoPathBuffer(archive, catalogue_.joinPath(directory.data(), TemporaryArchiveName)) ||
        !copyIntoPathBuffer(target, catalogue_.joinPath(directory.data(), "")) ||
        !copyIntoPathBuffer(lockPath, catalogue_.joinPath(directory.data(), UnpackLockName))) {
        return ErrExtract;
    }

    // A file already there is used as it stands and is not this run's: it may be the
    // user's own, or one another run (or an earlier one with -k) unpacked. lha puts a
    // member in place only once it is whole, so a file there is never a half one.
    if (pc98::dos().exists(name.data())) {
        return ErrNone;
    }
    UnpackLock lock(lockPath.data());
    if (lock.take(unpackLockWait(), UnpackLockRetry, wait_, reporter, member.data()) !=
        UnpackLock::Outcome::Held) {
        return ErrExtract;
    }
    // Another program may have unpacked it while this one waited for the lock.
    if (pc98::dos().exists(name.data())) {
        return ErrNone;
    }
    {
        // The member is copied out of the archive open for the walk that found it.
        LzhArchive walk = openArchive(catalogue_.archivePath(entry.archiveIndex));
        const std::optional<LzhMember> found = findMember(walk, entry, member.data());
        if (!found || walk.file() == nullptr) {
            return ErrExtract; // the archive changed and holds the member no more
        }
        if (found->headerPos != entry.memberOffset || found->wholeLength() != entry.memberLength) {
            catalogue_.memberMoved(entry, found->headerPos, found->wholeLength());
        }
        if (!copyMember(archive.data(), *walk.file(), found->headerPos, found->wholeLength())) {
            return ErrExtract;
        }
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
    return started && pc98::dos().exists(name.data()) ? ErrNone : ErrExtract;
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
