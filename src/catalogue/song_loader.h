// Handing songs of the catalogue to the player: a plain file by its name from its own
// directory, an archive member after copying it into a one-member archive in the
// temporary directory and having lha unpack it. Also the list of files unpacked by this
// run, the "Reading" window, the step back to a remembered external buffer and the
// mode-change program.
#pragma once

#include "src/catalogue/file_table.h"
#include "src/frame/error_code.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace klc {

class Catalogue;
class Player;
class WindowLayer;
struct Window;

inline constexpr char TemporaryArchiveName[] = "_KLC$MDC.LZH";
inline constexpr char ArchiverProgram[] = "lha";
inline constexpr std::size_t CopyPieceSize = 8192;
inline constexpr int BufferStepWait = 1000; // milliseconds before using the next buffer

// Song names and the paths built from them live in buffers of this size.
using PathBuffer = std::span<char, PathBufferSize>;

// A load reporter: shows `code` for the song `name` (what was handed to the player) and
// returns `code`. The screen's reportInWindow and reportToStderr have this form.
using LoadReporter = ErrorCode (*)(const char* name, ErrorCode code, Window* window);

// The paths of the song files unpacked by this run, in the order of unpacking, each in a
// far-heap allocation of its own. Files that already existed when needed are not listed.
class UnpackedFiles {
public:
    UnpackedFiles() = default;
    ~UnpackedFiles(); // frees the entries; deletes no file
    UnpackedFiles(const UnpackedFiles&) = delete;
    UnpackedFiles& operator=(const UnpackedFiles&) = delete;

    // False when the entry cannot be allocated (the path is then not remembered). The
    // path is kept as given: callers pass it in full (fullDosPath), so that deleting it
    // later reaches the same file wherever the current directory has gone.
    bool add(const char* path);
    // Deletes every listed file in order, ignoring failures, and empties the list.
    void deleteAll();
    void clear(); // empties the list without touching files

    int count() const { return count_; }
    // The paths in order of unpacking; nullptr past the end.
    const char* path(int position) const;

private:
    struct Entry {
        Entry* next;
        char* path; // just behind the record, in the same allocation
    };
    Entry* first_ = nullptr;
    Entry* last_ = nullptr;
    int count_ = 0;
};

// Copies a zero-terminated string (nullptr counts as not fitting); false when it does
// not fit `out`, which is then unchanged.
bool copyIntoPathBuffer(PathBuffer out, const char* text);

// `path` as DOS resolves it now, from its drive's root ("C:\\SONGS\\A.MDT" for ".\\A.MDT"
// in C:\\SONGS); a path on another drive that depends on that drive's current directory
// is kept as it is. False when the result does not fit `out`.
bool fullDosPath(const char* path, std::span<char> out);

// The temporary directory: TMP, or "." without it, less one trailing backslash. False
// when it does not fit `out`.
bool temporaryDirectory(PathBuffer out);

// Copies `length` bytes from `offset` of the archive into a new file `destination`
// (replacing one of that name), in pieces of at most CopyPieceSize bytes. False when any
// step fails; a partly written destination is removed.
bool copyMember(const char* destination, const char* archive, std::int32_t offset,
                std::int32_t length);

// Runs settings.modeProgram with an empty command line, the cursor shown solid while it
// runs; returns 1. A program that cannot be started is not reported.
int runModeProgram();

class SongLoader {
public:
    // `windows` is needed only for openReadingWindow (the screen in use).
    SongLoader(Catalogue& catalogue, Player& player, WindowLayer* windows = nullptr);
    ~SongLoader() = default;
    SongLoader(const SongLoader&) = delete;
    SongLoader& operator=(const SongLoader&) = delete;

    // Hands one song to the player; true when the player took it. `window` is the
    // "Reading" window while the screen is in use, nullptr otherwise (reports then go to
    // standard output and standard error). Leaves the current directory where loading
    // put it.
    bool loadSong(const FileEntry& entry, Window* window);

    // Unpacks an archive member: `name` holds "BASE.EXT" on entry and the unpacked
    // file's path afterwards. True when a file exists at that path (an existing one is
    // used unchanged). Fails without running lha when the command line would not fit.
    bool extractMember(const FileEntry& entry, PathBuffer name);

    // The "Reading" window (18, 5, 64, 7), or nullptr when it cannot be opened. The
    // caller closes it with WindowLayer::closeWindow.
    Window* openReadingWindow();

    // Steps the player back to external buffer n from wherever loading moved it.
    void returnToExternalBuffer(int n);

    // Deletes the unpacked files (unless the caller keeps them: option -k).
    void deleteUnpackedFiles() { unpacked_.deleteAll(); }
    const UnpackedFiles& unpackedFiles() const { return unpacked_; }

    // How loading pauses before retrying in the next external buffer (BufferStepWait
    // milliseconds, through the console's wait unless a test records it instead).
    using WaitFunction = void (*)(int milliseconds);
    void setWaitFunction(WaitFunction wait) { wait_ = wait; }

private:
    bool handToPlayer(const char* name, Window* window, LoadReporter reporter);
    void reportFailure(ErrorCode code, Window* window);

    Catalogue& catalogue_;
    Player& player_;
    WindowLayer* windows_;
    UnpackedFiles unpacked_;
    WaitFunction wait_;
};

} // namespace klc
