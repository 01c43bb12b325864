// The player session: every operation on what the player holds and plays, each carried
// out here in one piece. The select modes and the one-shot commands only name an
// operation; none of them sends the player a request that changes its buffer or its
// playing.
//
// An operation owns its after-steps, so that no caller can forget one: the playback
// setting read first is written back last (by the bracket's destructor), loading steps
// the player back to the external buffer it began in and makes the start directory
// current again, and the change is made known, either as redrawPending for the file
// select mode's idle turn or by resynchronising the catalogue at once where no list walks
// the player's buffer. Each operation keeps the request order that its command has
// always had.
//
// No window and no key: what loading reports goes to the LoadView handed in.
#pragma once

#include "src/base/error_code.h"
#include "src/catalogue/song_loader.h"
#include "src/library/package_file.h"

#include <cstdint>
#include <optional>

namespace klc {

class Catalogue;
class Player;
class StartDirectory;
struct FileEntry;

inline constexpr int PlayStartWait = 500; // milliseconds after starting the cursor song

// How songs reach the player's buffer: after what it holds, or in its place.
enum class LoadHow {
    Append,
    Exchange,
};

// What a loading operation reports into: opened before the first song and closed after
// the last; a view that cannot be opened means no memory, shown through showError.
class LoadView : public LoadReporter {
public:
    [[nodiscard]] virtual bool open() = 0;
    virtual void close() = 0;
    // The error window with the message of `code`, waiting for a key.
    virtual void showError(ErrorCode code) = 0;
    // Whether the user has typed ESC to end the load, asked without waiting for a key.
    virtual bool escapeTyped() = 0;
    // A view ends its load only through ViewReports.
    bool loadEnded() override { return false; }

protected:
    ~LoadView() = default;
};

// What loading reports into a view, except that a player lost on the way is told once, in
// the error window (its message names no song), and ends the load: every further song
// would fail the same way, each waiting for a key. An ESC typed ends the load too, seen
// between songs and while loading waits.
class ViewReports final : public LoadReporter {
public:
    explicit ViewReports(LoadView& view) : view_(view) {}

    void songBegun(const FileEntry& entry, const char* name) override {
        view_.songBegun(entry, name);
    }
    void songTaken(const char* name) override { view_.songTaken(name); }
    void songRefused(const char* name, ErrorCode code) override;
    void stepFailed(ErrorCode code) override { view_.stepFailed(code); }
    void unpackWaiting(const char* name) override { view_.unpackWaiting(name); }

    // True once the player was lost or the user typed ESC: the load loads nothing more.
    bool loadEnded() override;

private:
    LoadView& view_;
    bool ended_ = false;
};

// The program's side of applying a package: the catalogue's entries, and the song
// loader reporting into `view` while applying has it open, else on the standard streams
// (always so without a view).
class LoaderTarget final : public PackageTarget {
public:
    LoaderTarget(Catalogue& catalogue, SongLoader& loader, LoadView* view)
        : catalogue_(catalogue), loader_(loader), view_(view) {
        if (view_ != nullptr) {
            viewReports_.emplace(*view_);
        }
    }

    FileEntry* findByName(const char* name) override;
    bool openReading() override;
    void closeReading() override;
    void showError(ErrorCode code) override;
    bool loadSong(const FileEntry& entry) override;

private:
    Catalogue& catalogue_;
    SongLoader& loader_;
    LoadView* view_;
    bool opened_ = false;
    std::optional<ViewReports> viewReports_;
    StreamLoadReporter streams_;
};

class PlayerSession {
public:
    PlayerSession(Player& player, Catalogue& catalogue, SongLoader& loader,
                  StartDirectory& startDirectory);
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;

    // --- The file select mode: its list follows through redrawPending. --------------

    // Hands the marked songs of the FileList (or, with none marked, the song at
    // cursorItem unless it is BufferOnly) to the song loader, reporting into `view`;
    // append passes over the songs the player holds, exchange empties the buffer before
    // the first. Clears the marks it passes. Playing is stopped meanwhile and started
    // again, with the playback setting kept; an append resets the player's timer last.
    // False when the view cannot be opened (ErrNoMemory shown, nothing loaded).
    bool loadMarkedSongs(LoadHow how, int cursorItem, LoadView& view);

    // Deletes the marked songs that the player holds, resynchronising after each (the
    // positions of the rest move), or, when it holds none of them, the song at
    // cursorItem; clears the marks. Playing restarts, the setting is kept.
    void deleteMarkedSongs(int cursorItem);

    // Plays the song from its place in the buffer (nothing unless the player holds it),
    // waiting PlayStartWait before the playback setting goes back.
    void playSong(const FileEntry& entry);

    // Empties the buffer with the playback setting kept; playing is not restarted.
    void emptyBuffer();

    // The next or previous external buffer (past the last one, the first again); playing
    // restarts, the setting is kept.
    void stepBuffer(bool toNext);

    // --- The package select mode: the catalogue is resynchronised at once. ----------

    // Applies package `key` of `packageFile` into `view`: exchange empties the buffer
    // first. A package file or key that has gone leaves the buffer as it was, without a
    // word. Playing restarts, the setting is kept.
    void applyPackage(PackageReader& reader, const char* packageFile, const char* key, LoadHow how,
                      LoadView& view);

    // Stops playing and empties the buffer; playing is not restarted and the playback
    // setting is left alone.
    void emptyBufferStopped();

    // stepBuffer with the catalogue following the new buffer before playing restarts.
    void stepBufferFollowed(bool toNext);

    // --- The one-shot commands of the command line: the program ends after them. ----

    // -a and -x: the package is looked up before the player is touched, so a key or file
    // that is not there leaves what the player holds and plays as it was (its ErrorCode
    // is returned). Then playing stops and the songs are reported on the standard
    // streams. ErrNoMemory when the catalogue cannot follow the emptied buffer.
    [[nodiscard]] ErrorCode runPackageCommand(PackageReader& reader, const char* packageFile,
                                              const char* key, LoadHow how);
    // -c: stops playing and empties the buffer.
    void runClearCommand();
    // After the last one: back to `startBuffer` (when the player said one at start-up),
    // playing restarts.
    void finishCommands(std::optional<std::uint8_t> startBuffer);

private:
    // The player's next or previous external buffer, round to the first past the end.
    void stepAround(bool toNext);
    void resync();
    // Resynchronises when the player's state has become unknown since the last time
    // (playerLinkEvents), so that a play number names the song meant; true when it did.
    bool resyncAfterLinkEvent();

    Player& player_;
    Catalogue& catalogue_;
    SongLoader& loader_;
    StartDirectory& startDirectory_;
    std::uint32_t linkEventsSeen_;
};

} // namespace klc
