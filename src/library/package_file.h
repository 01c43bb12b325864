// The package file: named lists of songs in an MS-DOS text file. A key line ":KEY:"
// starts a package, "#" lines are comments, empty lines are skipped, and every other line
// names one song of the package before it (the name runs to the first space; what follows
// is a comment, the song's title when the program wrote it).
//
// PackageList holds the keys for the package select mode; PackageReader finds one
// package and walks its songs; applyPackage hands those songs to a PackageTarget (the
// player session's song loader).
#pragma once

#include "platform/dos/dos.h"
#include "src/base/error_code.h"
#include "src/library/text_lines.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace klc {

struct FileEntry;

inline constexpr int PackageKeyCount = 256;
inline constexpr int PackageKeySize = 30;       // 29 bytes and the terminator
inline constexpr int PackageLineSize = 80;      // a read takes at most 79 bytes
inline constexpr int PackageEntryNameSize = 16; // 15 bytes and the terminator
inline constexpr std::size_t PackageStreamSize = 512;

struct PackageKey {
    char text[PackageKeySize];
};

using PackageEntryName = std::span<char, PackageEntryNameSize>;

class PackageList {
public:
    PackageList() = default;
    ~PackageList();
    PackageList(const PackageList&) = delete;
    PackageList& operator=(const PackageList&) = delete;

    // Fills the list with the keys of the file's key lines, in file order, duplicates
    // kept, at most PackageKeyCount. A file that does not open gives an empty list and
    // ErrNone; ErrNoMemory when the key places cannot be allocated (first load only).
    // A key longer than 29 bytes is cut to 29 without splitting a double-byte character.
    [[nodiscard]] ErrorCode loadPackageList(const char* name);
    // The same over text already opened.
    [[nodiscard]] ErrorCode loadPackageList(ByteSource& source);

    int packageCount() const { return packageCount_; }
    // nullptr outside 0 .. packageCount() - 1.
    const char* key(int position) const;

private:
    bool allocate();
    void readKeys(ByteSource& source);

    PackageKey* keys_ = nullptr; // PackageKeyCount places, kept once allocated
    std::uint16_t packageCount_ = 0;
};

// How a key names its package. A key given by the user (options -a and -x) is whole: it
// names the key line whose key it is, or one that holds ":key:". A key taken from the
// PackageList may be a longer key cut to fit its place: it also opens the first key line
// whose key the list cuts to it.
enum class KeyMatch { Whole, Listed };

// The one open package of the program, positioned after the key line of the package
// being read. Opening another closes the first.
class PackageReader {
public:
    PackageReader() = default;
    ~PackageReader() = default;
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // ErrNone with the reader after the package's key line, ErrKeyNotFound (the file is
    // closed again) or ErrPackageOpen (the file does not open). A key line is the
    // package's when it holds ":key:" anywhere, or, with KeyMatch::Listed, when its own
    // key does not fit a place of the PackageList whole and `key` is that key as the list
    // cuts it.
    [[nodiscard]] ErrorCode openPackage(const char* name, const char* key,
                                        KeyMatch match = KeyMatch::Whole);
    // The same over text already opened; `source` must stay valid until closePackage.
    [[nodiscard]] ErrorCode openPackage(ByteSource& source, const char* key,
                                        KeyMatch match = KeyMatch::Whole);

    // The next song name of the package, upper-cased, in `buffer`; nullptr at the end of
    // the package (the next key line or the end of the file) or when nothing is open.
    // Names longer than 15 bytes are passed over: no catalogue entry can have them.
    char* nextPackageEntry(PackageEntryName buffer);

    // Closes the file if one is open; returns 0.
    int closePackage();
    bool isOpen() const { return lines_.has_value(); }

private:
    ErrorCode findKeyLine(const char* key, KeyMatch match);

    pc98::DosFile file_;
    std::optional<DosFileSource> fileSource_;
    std::array<std::uint8_t, PackageStreamSize> stream_{};
    std::optional<TextLineReader> lines_;
};

enum class ApplyMode {
    Interactive, // the screen is in use: "Reading" window and error window
    CommandLine, // no screen: every problem goes to standard error
};

// What applying a package needs of the rest of the program.
class PackageTarget {
public:
    virtual FileEntry* findByName(const char* name) = 0;
    // Interactive mode: the "Reading" window that the loads report into; false when it
    // cannot be opened.
    virtual bool openReading() = 0;
    virtual void closeReading() = 0;
    // The error window with the message of `code`, waiting for a key (interactive mode).
    virtual void showError(ErrorCode code) = 0;
    // Hands the song to the player (reporting into the "Reading" window while it is
    // open); the loader reports its own failures.
    virtual bool loadSong(const FileEntry& entry) = 0;

protected:
    ~PackageTarget() = default;
};

// Hands every song of the package `key` of the file `name` that the player does not
// hold yet (InBuffer) to the song loader, in file order. In interactive mode the key is
// one of the PackageList (KeyMatch::Listed), on the command line the user's (Whole). A song that
// the catalogue lacks is reported (error window, or its name up to the first "." and the ErrorCode
// 3 line on standard error) and does not stop the rest. Returns ErrNone, or ErrKeyNotFound /
// ErrPackageOpen before anything is loaded, or ErrNoMemory when the "Reading" window cannot be
// opened (interactive mode). Sets no status bit: callers resynchronise.
[[nodiscard]] ErrorCode applyPackage(PackageReader& reader, const char* name, const char* key,
                                     ApplyMode mode, PackageTarget& target);

// The song-handing part of applyPackage, for a reader that openPackage has just placed
// after a key line; closes the reader.
[[nodiscard]] ErrorCode applyOpenedPackage(PackageReader& reader, ApplyMode mode,
                                           PackageTarget& target);

} // namespace klc
