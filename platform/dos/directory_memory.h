// What name resolution remembers of host directories: the names one listing of a
// directory found, kept while one stat of the directory says it is as it was then, so
// that a lookup in a known directory is a search in memory whatever the case of the
// host's spelling, and a name the host does not have is found missing without listing
// the directory again.
//
// A listing is trusted only when the directory's last change was well before it was
// read: a file system keeps times to a second (or a clock tick), and a change in the same
// second as the last one leaves the stamp as it was; but where stamps a directory is seen
// with show a kernel that moves the stamp on every change after a look at it, a listing
// is trusted at once. The layer's own creates, removes and renames are written into what
// it remembers.
#pragma once

#include "platform/dos/dos_name.h"
#include "platform/dos/host_directory.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace pc98 {

// The 8 and 3 fields of a name as words, byte i of a field in bits 8i to 8i+7 (of the
// base's first four bytes, then of its last four): a whole field is matched, or made, at
// once.
struct FieldWords {
    std::uint32_t baseHead = 0;
    std::uint32_t baseTail = 0;
    std::uint32_t extension = 0;
    static FieldWords of(const FcbName& name);
};

// One name a search found, as the listing holds it: valid until the listing's next search
// or change.
struct ListedName {
    std::string_view dosName;  // upper case, Shift JIS
    std::string_view hostName; // as on the host; a NUL follows it in the listing
    bool hidden = false;
    unsigned char type = DT_UNKNOWN;
};

// The names of one host directory, looked up by their DOS form.
class DirectoryNames {
public:
    // Reads the directory's names; false with errno kept in `hostErrno`.
    [[nodiscard]] bool read(const std::string& hostDirectory, int& hostErrno);
    // The same through `handle`, which the caller keeps for the directory's entries.
    [[nodiscard]] bool read(DirectoryHandle& handle, const std::string& hostDirectory,
                            int& hostErrno);
    // The entry DOS sees under `dosName` (upper case), by host_directory.h's rule.
    std::optional<HostName> find(std::string_view dosName) const;
    // The visible names whose DOS forms `pattern` matches, sorted by DOS name and one per
    // DOS name as find picks them. A name's DOS form is made at the first search that
    // needs it and kept with the listing.
    void matching(const FcbName& pattern, std::vector<ListedName>& out) const;
    // The same, each name a value of its own.
    void matching(const FcbName& pattern, std::vector<HostName>& out) const;

    void add(std::string_view hostName, unsigned char type);
    void remove(std::string_view hostName);

private:
    struct Entry {
        std::uint32_t offset = 0;       // in names_, where a NUL follows it
        mutable std::uint32_t hash = 0; // of the folded name (see foldedHash), once hashed
        std::uint16_t length = 0;
        unsigned char type = 0;
        bool removed = false;
        // Its DOS form, made at the first match that needs it (see formOf).
        mutable std::int8_t form = -1; // -1 not made yet, 0 not visible, 1 made
        mutable bool hidden = false;
        mutable std::uint8_t dosLength = 0;  // 0 while not written
        mutable std::uint32_t dosOffset = 0; // in dosNames_
        mutable FieldWords fields{};
    };

    std::string_view nameOf(const Entry& entry) const {
        return std::string_view(names_).substr(entry.offset, entry.length);
    }
    std::string_view dosNameOf(const Entry& entry) const {
        return std::string_view(dosNames_).substr(entry.dosOffset, entry.dosLength);
    }
    void append(std::string_view hostName, unsigned char type);
    // Whether the entry is visible with a DOS name a search can match; its form is kept
    // in the entry, for the searches of this listing that follow.
    bool formOf(const Entry& entry) const;
    // formOf for a visible part of plain ASCII, in one pass with no conversion to make or
    // undo; false, with nothing made, when the name is not plain ASCII.
    bool plainFormOf(const Entry& entry, std::string_view visible) const;
    // The DOS name of an entry whose form is made, kept from its first match on: most names
    // of a big directory are none of the songs searched for.
    void writeDosName(const Entry& entry) const;
    // The index is built at the first look-up by name: a listing read for searches alone
    // needs none.
    void indexed() const;
    void insert(std::uint32_t entry) const;
    // The hashes of the entries not hashed yet: only a look-up by name needs them.
    void hashed() const;
    // The entries `pattern` matches, in the order matching gives them; kept for the next
    // search of the same pattern until the names change.
    const std::vector<std::uint32_t>& matchedEntries(const FcbName& pattern) const;

    struct Matched {
        FcbName pattern{};
        std::vector<std::uint32_t> entries;
    };
    static constexpr std::size_t KeptPatterns = 4;

    std::string names_; // every host name, each with a NUL after it
    std::vector<Entry> entries_;
    mutable std::string dosNames_; // the DOS forms made so far, one after another
    mutable bool indexed_ = false;
    mutable std::size_t hashedCount_ = 0;      // the first entries, whose hashes are made
    mutable std::vector<std::uint32_t> index_; // open addressing by hash: entry + 1, 0 for none
    mutable std::vector<Matched> matched_;     // the last patterns searched, the oldest first
};

// How long before a listing the directory's last change must be for the listing to be
// trusted: a clock tick where the file system keeps finer times than seconds, else two
// seconds (some keep even seconds only).
struct TrustMargins {
    long fineNanoseconds = 100'000'000;
    long coarseSeconds = 2;
};

class DirectoryMemory {
public:
    explicit DirectoryMemory(TrustMargins margins = {}) : margins_(margins) {}

    // The remembered names of a directory whose stat is `st`, when they can be trusted.
    const DirectoryNames* remembered(const std::string& hostDirectory, const struct stat& st);
    // The names of a directory whose stat is `st`: remembered, or read now (through
    // `handle` where one is given). nullptr with errno kept in `hostErrno` when it cannot
    // be read.
    const DirectoryNames* names(const std::string& hostDirectory, const struct stat& st,
                                int& hostErrno, DirectoryHandle* handle = nullptr);

    // The layer's own change to a directory, made just after it was looked at: an entry
    // made there (created, or renamed to) or taken away.
    void added(const std::string& hostPath);
    void removed(const std::string& hostPath);

    // How many listings were read: for tests of what is remembered.
    std::size_t readCount() const { return reads_; }
    // How many changes the layer has made (added and removed): one that comes between two
    // looks at a path may have moved what it names.
    std::uint64_t changeCount() const { return changes_; }

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };
    struct Known {
        Stamp stamp;
        // When the listing was read: what the file system shows of its stamps later may
        // make it trusted then.
        timespec listedAt{};
        timespec seenAt{}; // when `stamp` was seen, by the monotonic clock
        bool trusted = false;
        std::uint64_t lastUse = 0;
        DirectoryNames names;
    };
    static Stamp stampOf(const struct stat& st);
    static long long lastChange(const Stamp& stamp); // in nanoseconds
    // Whether two stamps one directory was seen with lie closer together than half a
    // tick, the first seen at `beforeSeen` and the second just now.
    static bool closerThanHalfATick(const Stamp& before, const timespec& beforeSeen,
                                    const Stamp& after);
    // Two stamps one directory was seen with: whether they show that every change after
    // a look at a stamp on its file system moves the stamp.
    void noteStamps(const std::string& hostDirectory, const Stamp& before,
                    const timespec& beforeSeen, const Stamp& after);
    bool trustworthy(const Stamp& stamp, const timespec& listedAt) const;
    Known* known(const std::string& hostDirectory, const struct stat& st);
    void changedByUs(const std::string& hostPath, bool added);

    TrustMargins margins_;
    // The file systems where every change after a look at a stamp has been seen to move it.
    std::vector<dev_t> movingStamps_;
    std::vector<dev_t> otherKinds_; // file systems of kinds whose stamps never count
    std::unordered_map<std::string, Known> directories_;
    std::uint64_t uses_ = 0;
    std::size_t reads_ = 0;
    std::uint64_t changes_ = 0;
};

} // namespace pc98
