// Handing songs of the catalogue to the player: a plain file by its name from its own
// directory, an archive member after copying it into a one-member archive in the
// temporary directory and having lha unpack it. Also the list of files unpacked by this
// run and the step back to a remembered external buffer. What loading has to say goes
// to a LoadReporter that the caller chooses: the "Reading" window of the select modes,
// or standard output and standard error without a screen.
#pragma once

#include "src/base/error_code.h"
#include "src/catalogue/file_table.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace pc98 {
class DosFile;
} // namespace pc98

namespace klc {

class Catalogue;
class Player;

inline constexpr char TemporaryArchiveName[] = "_KLC$MDC.LZH";
// Beside it in the temporary directory while a member is copied, unpacked and its
// temporary archive deleted: locked, so that two programs never share the temporary
// archive.
inline constexpr char UnpackLockName[] = "_KLC$MDC.LCK";
// How long loading waits for another program's unpacking lock: UnpackLockWait
// milliseconds unless the environment variable names another number, trying again every
// UnpackLockRetry milliseconds.
inline constexpr char UnpackLockWaitVariable[] = "KLC_LOCK_WAIT_MS";
inline constexpr int UnpackLockWait = 10000;
inline constexpr int UnpackLockRetry = 100;
// What loading says while it waits: "他のプログラムが展開中です".
inline constexpr char UnpackWaitText[] = "\x91\xBC\x82\xCC\x83v\x83\x8D\x83O\x83\x89\x83\x80"
                                         "\x82\xAA\x93W\x8AJ\x92\x86\x82\xC5\x82\xB7";
inline constexpr char ArchiverProgram[] = "lha";
inline constexpr std::size_t CopyPieceSize = 8192;
inline constexpr int BufferStepWait = 1000; // milliseconds before using the next buffer

// Song names and the paths built from them live in buffers of this size.
using PathBuffer = std::span<char, PathBufferSize>;

// Where loading a song reports: the song it begins, a song the player took or refused
// (`name` is what was handed to the player), a step before the player that failed
// (entering the song's directory, unpacking it), and the start of a wait for another
// program that is unpacking (`name` is the member's). loadEnded() is asked while loading
// waits, and by the caller between songs: true once the user ended the load, after which
// a song given up is not reported.
class LoadReporter {
public:
    virtual void songBegun(const FileEntry& entry, const char* name) = 0;
    virtual void songTaken(const char* name) = 0;
    virtual void songRefused(const char* name, ErrorCode code) = 0;
    virtual void stepFailed(ErrorCode code) = 0;
    virtual void unpackWaiting(const char* name) = 0;
    virtual bool loadEnded() = 0;

protected:
    ~LoadReporter() = default;
};

// The reports of a run without a screen: the song's name on standard output (with a
// line feed once the player took it), a refusal and a wait as the line "\r%-12s : %s\n"
// on standard error, a failed step as reportError's line. Such a load ends only with the
// program.
class StreamLoadReporter final : public LoadReporter {
public:
    void songBegun(const FileEntry& entry, const char* name) override;
    void songTaken(const char* name) override;
    void songRefused(const char* name, ErrorCode code) override;
    void stepFailed(ErrorCode code) override;
    void unpackWaiting(const char* name) override;
    bool loadEnded() override { return false; }
};

// Writes "\r%-12s : %s\n" (name, message) to standard error; returns `code`.
ErrorCode reportToStderr(const char* name, ErrorCode code);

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
    [[nodiscard]] bool add(const char* path);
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
[[nodiscard]] bool copyIntoPathBuffer(PathBuffer out, const char* text);

// `path` as DOS resolves it now, from its drive's root and with backslashes only
// ("C:\\SONGS\\A.MDT" for ".\\A.MDT" or "./A.MDT" in C:\\SONGS, "C:\\TMP\\A.MDT" for
// "/TMP/A.MDT" on drive C:); a path on another drive that depends on that drive's current
// directory is kept as it is. False when the result does not fit `out`.
[[nodiscard]] bool fullDosPath(const char* path, std::span<char> out);

// The temporary directory: TMP, or "." without it, less one trailing backslash (or
// '/'). False when it does not fit `out`.
[[nodiscard]] bool temporaryDirectory(PathBuffer out);

// Copies `length` bytes from `offset` of the archive into a new file `destination`
// (removing one of that name first; a link there stays and the copy fails), in pieces of
// at most CopyPieceSize bytes. False when any step fails; a partly written destination is
// removed.
[[nodiscard]] bool copyMember(const char* destination, const char* archive, std::int32_t offset,
                              std::int32_t length);
// The same from an archive open already (read at the offsets, its position unused).
[[nodiscard]] bool copyMember(const char* destination, pc98::DosFile& archive, std::int32_t offset,
                              std::int32_t length);

class SongLoader {
public:
    SongLoader(Catalogue& catalogue, Player& player);
    ~SongLoader() = default;
    SongLoader(const SongLoader&) = delete;
    SongLoader& operator=(const SongLoader&) = delete;

    // Hands one song to the player, telling `reporter` what happens; true when the
    // player took it. Leaves the current directory where loading put it.
    bool loadSong(const FileEntry& entry, LoadReporter& reporter);

    // Unpacks an archive member: `name` holds "BASE.EXT" on entry and the unpacked
    // file's path afterwards. ErrNone when a file is at that path (one already there is
    // used unchanged and not listed as unpacked), ErrFileNotFound when the archive no
    // longer holds the member, ErrExtract otherwise. Fails without running lha when the
    // command line would not fit. While another program holds the unpacking lock it
    // waits (see UnpackLockWait), telling `reporter` and ending the wait when the
    // reporter says the load has ended; without a reporter it waits without a word.
    [[nodiscard]] ErrorCode unpackMember(const FileEntry& entry, PathBuffer name,
                                         LoadReporter* reporter = nullptr);

    // Steps the player back to external buffer n from wherever loading moved it.
    void returnToExternalBuffer(int n);

    // Deletes the unpacked files (unless the caller keeps them: option -k).
    void deleteUnpackedFiles() { unpacked_.deleteAll(); }
    const UnpackedFiles& unpackedFiles() const { return unpacked_; }

    // How loading pauses before retrying in the next external buffer (BufferStepWait
    // milliseconds) and between tries of the unpacking lock (UnpackLockRetry), through
    // the console's wait unless a test records it instead.
    using WaitFunction = void (*)(int milliseconds);
    void setWaitFunction(WaitFunction wait) { wait_ = wait; }

private:
    bool handToPlayer(const char* name, LoadReporter& reporter);

    Catalogue& catalogue_;
    Player& player_;
    UnpackedFiles unpacked_;
    WaitFunction wait_;
};

} // namespace klc
