#include "src/session/player_session.h"

#include "platform/console/console.h"
#include "src/base/start_directory.h"
#include "src/catalogue/catalogue.h"
#include "src/player/player.h"

namespace klc {
namespace {

// What every command that changes what the player holds or plays wraps its work in: the
// playback setting is read first and written back when the scope ends, with playing
// stopped in between. A read the player refused leaves 0, which goes back all the same;
// but after an answer the link lost, or with a player taken up again meanwhile, nothing
// goes back: the setting read (if any) was not this player's, and its own stands.
class PlaybackBracket {
public:
    explicit PlaybackBracket(Player& player)
        : player_(player), linkEvents_(playerLinkEvents.load(std::memory_order_acquire)) {
        static_cast<void>(player_.getPlaybackSetting(setting_));
        player_.stopPlay();
    }
    ~PlaybackBracket() {
        if (playerLinkEvents.load(std::memory_order_acquire) == linkEvents_) {
            player_.setPlaybackSetting(setting_);
        }
    }
    PlaybackBracket(const PlaybackBracket&) = delete;
    PlaybackBracket& operator=(const PlaybackBracket&) = delete;

private:
    Player& player_;
    std::uint32_t linkEvents_;
    std::uint16_t setting_ = 0;
};

// The external buffer current when the scope began (when the player says), stepped back
// to when it ends: loading moves on to the next buffer when one is full.
class BufferReturn {
public:
    BufferReturn(Player& player, SongLoader& loader) : loader_(loader) {
        std::uint8_t number = 0;
        if (player.getExternalBuffer(number) == 0) {
            start_ = number;
        }
    }
    ~BufferReturn() {
        if (start_) {
            loader_.returnToExternalBuffer(*start_);
        }
    }
    BufferReturn(const BufferReturn&) = delete;
    BufferReturn& operator=(const BufferReturn&) = delete;

private:
    SongLoader& loader_;
    std::optional<std::uint8_t> start_;
};

// The start directory made current again when the scope ends: loading enters the songs'
// directories, and a package file or a song named relative to the start directory must
// open again at the next command.
class StartDirectoryReturn {
public:
    explicit StartDirectoryReturn(StartDirectory& directory) : directory_(directory) {}
    // A start directory that has gone leaves loading where it was; the next load enters
    // its own directory anyway.
    ~StartDirectoryReturn() { static_cast<void>(directory_.restoreStartDirectory()); }
    StartDirectoryReturn(const StartDirectoryReturn&) = delete;
    StartDirectoryReturn& operator=(const StartDirectoryReturn&) = delete;

private:
    StartDirectory& directory_;
};

void clearMark(FileEntry& entry) {
    entry.flags &= static_cast<std::uint16_t>(~Marked);
}

// The file select mode's idle turn brings its list up to date.
void markChanged() {
    redrawPending.store(1, std::memory_order_release);
}

} // namespace

// --- ViewReports ------------------------------------------------------------------------

void ViewReports::songRefused(const char* name, ErrorCode code) {
    if (code != ErrPlayerNotResident) {
        view_.songRefused(name, code);
        return;
    }
    if (!ended_) {
        ended_ = true;
        view_.showError(code);
    }
}

bool ViewReports::loadEnded() {
    if (!ended_ && view_.escapeTyped()) {
        ended_ = true;
    }
    return ended_;
}

// --- LoaderTarget -----------------------------------------------------------------------

FileEntry* LoaderTarget::findByName(const char* name) {
    return catalogue_.findByName(name);
}

bool LoaderTarget::openReading() {
    opened_ = view_ != nullptr && view_->open();
    return opened_;
}

void LoaderTarget::closeReading() {
    if (opened_) {
        view_->close();
        opened_ = false;
    }
}

void LoaderTarget::showError(ErrorCode code) {
    if (view_ != nullptr) {
        view_->showError(code);
    }
}

bool LoaderTarget::loadSong(const FileEntry& entry) {
    if (opened_) {
        return !viewReports_->loadEnded() && loader_.loadSong(entry, *viewReports_);
    }
    return loader_.loadSong(entry, streams_);
}

// --- PlayerSession ----------------------------------------------------------------------

PlayerSession::PlayerSession(Player& player, Catalogue& catalogue, SongLoader& loader,
                             StartDirectory& startDirectory)
    : player_(player), catalogue_(catalogue), loader_(loader), startDirectory_(startDirectory),
      linkEventsSeen_(playerLinkEvents.load(std::memory_order_acquire)) {}

bool PlayerSession::loadMarkedSongs(LoadHow how, int cursorItem, LoadView& view) {
    bool loaded = false;
    {
        const PlaybackBracket bracket(player_);
        if (!view.open()) {
            view.showError(ErrNoMemory);
        } else {
            const StartDirectoryReturn home(startDirectory_);
            {
                const BufferReturn back(player_, loader_);
                ViewReports reports(view);
                bool sawMarked = false;
                for (int position = 0; position < catalogue_.fileListCount(); ++position) {
                    FileEntry& entry = *catalogue_.fileListEntry(position);
                    if ((entry.flags & Marked) == 0) {
                        continue;
                    }
                    if (!sawMarked && how == LoadHow::Exchange) {
                        player_.clearBuffer();
                    }
                    sawMarked = true;
                    clearMark(entry);
                    if (reports.loadEnded() ||
                        (how == LoadHow::Append && (entry.flags & InBuffer) != 0)) {
                        continue;
                    }
                    if (loader_.loadSong(entry, reports)) {
                        entry.flags |= InBuffer;
                    }
                }
                if (!sawMarked && cursorItem >= 0 && cursorItem < catalogue_.fileListCount()) {
                    FileEntry& entry = *catalogue_.fileListEntry(cursorItem);
                    if ((entry.flags & BufferOnly) == 0) {
                        if (how == LoadHow::Exchange) {
                            player_.clearBuffer();
                        }
                        if (loader_.loadSong(entry, reports)) {
                            entry.flags |= InBuffer;
                        }
                    }
                }
            }
            view.close();
            loaded = true;
        }
        player_.startPlay(0);
    }
    if (how == LoadHow::Append) {
        player_.resetTimer();
    }
    // The player's notifications of the new songs bring the list up to date.
    return loaded;
}

void PlayerSession::deleteMarkedSongs(int cursorItem) {
    {
        const PlaybackBracket bracket(player_);
        {
            const BufferReturn back(player_, loader_);
            // The positions known may be those of a player that has gone.
            static_cast<void>(resyncAfterLinkEvent());
            bool deleted = false;
            for (int position = 0; position < catalogue_.fileListCount(); ++position) {
                FileEntry& entry = *catalogue_.fileListEntry(position);
                if ((entry.flags & Marked) == 0) {
                    continue;
                }
                clearMark(entry);
                if ((entry.flags & InBuffer) == 0 || entry.slot == nullptr) {
                    continue;
                }
                entry.flags &= static_cast<std::uint16_t>(~InBuffer);
                player_.deleteSong(entry.slot->position);
                // The songs behind the deleted one have moved. A failed walk keeps the old
                // positions: the next deletion then fails at the player, which says so.
                static_cast<void>(catalogue_.syncWithPlayer(player_));
                deleted = true;
            }
            if (!deleted && cursorItem >= 0 && cursorItem < catalogue_.fileListCount()) {
                FileEntry& entry = *catalogue_.fileListEntry(cursorItem);
                if ((entry.flags & InBuffer) != 0 && entry.slot != nullptr) {
                    player_.deleteSong(entry.slot->position);
                    entry.flags &= static_cast<std::uint16_t>(~InBuffer);
                }
            }
        }
        player_.startPlay(0);
    }
    markChanged();
}

void PlayerSession::playSong(const FileEntry& entry) {
    if ((entry.flags & InBuffer) == 0 || entry.slot == nullptr) {
        return;
    }
    const PlaybackBracket bracket(player_);
    // The position known may be that of a player that has gone; the song may be gone too.
    if (resyncAfterLinkEvent() && ((entry.flags & InBuffer) == 0 || entry.slot == nullptr)) {
        return;
    }
    player_.playAt(entry.slot->position);
    player_.startPlay(0);
    pc98::console().wait(PlayStartWait);
}

void PlayerSession::emptyBuffer() {
    {
        const PlaybackBracket bracket(player_);
        player_.clearBuffer();
    }
    markChanged();
}

void PlayerSession::stepBuffer(bool toNext) {
    {
        const PlaybackBracket bracket(player_);
        stepAround(toNext);
        player_.startPlay(0);
    }
    markChanged();
}

void PlayerSession::applyPackage(PackageReader& reader, const char* packageFile, const char* key,
                                 LoadHow how, LoadView& view) {
    {
        const PlaybackBracket bracket(player_);
        {
            const StartDirectoryReturn home(startDirectory_);
            const BufferReturn back(player_, loader_);
            if (how == LoadHow::Exchange) {
                player_.clearBuffer();
                // Nothing counts as held any more, so every song of the package is loaded.
                resync();
            }
            LoaderTarget target(catalogue_, loader_, &view);
            // A package file or key that has gone leaves the buffer as it was.
            static_cast<void>(
                klc::applyPackage(reader, packageFile, key, ApplyMode::Interactive, target));
        }
        player_.startPlay(0);
    }
    // Applying sets no status bit: without this a second append would hand the player
    // the songs it already holds.
    resync();
}

void PlayerSession::emptyBufferStopped() {
    player_.stopPlay();
    player_.clearBuffer();
    // Nothing counts as held any more: a later append loads every song again.
    resync();
}

void PlayerSession::stepBufferFollowed(bool toNext) {
    const PlaybackBracket bracket(player_);
    stepAround(toNext);
    // The marks follow the new buffer.
    resync();
    player_.startPlay(0);
}

ErrorCode PlayerSession::runPackageCommand(PackageReader& reader, const char* packageFile,
                                           const char* key, LoadHow how) {
    if (const ErrorCode opened = reader.openPackage(packageFile, key); opened != ErrNone) {
        return opened;
    }
    const StartDirectoryReturn home(startDirectory_);
    player_.stopPlay();
    if (how == LoadHow::Exchange) {
        player_.clearBuffer();
        if (!catalogue_.syncWithPlayer(player_)) {
            reader.closePackage();
            return ErrNoMemory;
        }
    }
    LoaderTarget target(catalogue_, loader_, nullptr);
    return applyOpenedPackage(reader, ApplyMode::CommandLine, target);
}

void PlayerSession::runClearCommand() {
    player_.stopPlay();
    player_.clearBuffer();
}

void PlayerSession::finishCommands(std::optional<std::uint8_t> startBuffer) {
    if (startBuffer) {
        loader_.returnToExternalBuffer(*startBuffer);
    }
    player_.startPlay(0);
    // The program ends: a start directory that has gone changes nothing any more.
    static_cast<void>(startDirectory_.restoreStartDirectory());
}

void PlayerSession::stepAround(bool toNext) {
    if (player_.stepExternalBuffer(toNext) != 0 &&
        player_.lastPlayerError() == PlayerNoBufferThatWay) {
        loader_.returnToExternalBuffer(1);
    }
}

bool PlayerSession::resyncAfterLinkEvent() {
    const std::uint32_t events = playerLinkEvents.load(std::memory_order_acquire);
    if (events == linkEventsSeen_) {
        return false;
    }
    linkEventsSeen_ = events;
    resync();
    return true;
}

void PlayerSession::resync() {
    // A failed walk leaves the marks as they were.
    static_cast<void>(catalogue_.syncWithPlayer(player_));
}

} // namespace klc
