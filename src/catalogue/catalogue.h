// The song catalogue: the search directories taken from the player's option string, the
// FileTable of every song file found in them and in their LZH archives (through each
// directory's archive list cache), the ArchiveTable, the FileList that the file select
// mode shows, and the BufferSlots that mirror the player's buffer.
//
// The tables come from the far heap on first use, in the sizes of settings.limits at that
// moment, and are kept until the catalogue is destroyed; entries never move after the
// build, so references into them stay valid. What a full table leaves out is counted as
// the build goes, so that the program can say so.
// A build starts afresh: a second buildCatalogue invalidates the references of the first.
//
// Threads: the program's main thread only (the notification handlers never touch it).
#pragma once

#include "platform/dos/dos.h"
#include "src/catalogue/archive_cache.h"
#include "src/catalogue/file_table.h"
#include "src/player/player.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace klc {

struct AttributeName; // library/index_file.h: an entry of an AttributeTable
struct IndexRecord;   // index_record.h

// The player's song buffer as the synchronisation walks it: the play state and the
// entries in buffer order. Player serves it; tests may serve a scripted buffer.
class SongBufferWalk {
public:
    virtual ~SongBufferWalk() = default;
    virtual PlayState getPlayState() = 0;
    // 0 with the 11-byte name and the entry's position, -1 at the end of the buffer.
    virtual int firstBufferEntry(EntryName name, pc98::FarPtr* position) = 0;
    virtual int nextBufferEntry(EntryName name, pc98::FarPtr* position) = 0;
};

// What the last build and directory split left out because a table was full.
struct LeftOut {
    int songs = 0;        // song files and members the full FileTable had no place for
    int archives = 0;     // archive lines the full ArchiveTable had no place for
    int archiveSongs = 0; // the song members listed under those archives
    int dirs = 0;         // directory words beyond the search directory limit
    bool any() const { return songs != 0 || archives != 0 || dirs != 0; }
};

// One line per table that overflowed, each "klc: ... raises it\n", naming the count left
// out, the limit and the KLC_LIMITS word that raises it; empty when nothing was left out.
std::string leftOutLines(const LeftOut& leftOut, const TableLimits& limits);

class Catalogue {
public:
    Catalogue() = default;
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Search directories.
    [[nodiscard]] bool splitSearchDirs(const char* optionString);
    int searchDirCount() const;
    // The limits the tables were made with (settings.limits of the first build and of the
    // last split), and what they left out.
    const TableLimits& limits() const { return limits_; }
    const LeftOut& leftOut() const { return leftOut_; }
    const char* searchDir(int dirIndex) const;
    [[nodiscard]] bool enterSearchDir(int dirIndex);

    // The FileTable.
    [[nodiscard]] bool buildCatalogue();
    void scanDirectory(int dirIndex);
    void sortAndMerge();
    int entryCount() const { return entryCount_; }
    FileEntry& entry(int i) { return entries_[i]; }
    std::span<FileEntry> entries() { return {entries_, static_cast<std::size_t>(entryCount_)}; }
    // Catalogue entries only (never the extra places); nullptr when none has the name's
    // base name (the part before the first '.').
    FileEntry* findByName(const char* name);

    // The FileList: references into the FileTable.
    int applyCondition(const AttributeName* singer, const AttributeName* lyricist,
                       const AttributeName* dataAuthor);
    int fileListCount() const { return fileListCount_; }
    FileEntry* fileListEntry(int position) { return fileList_[position]; }
    // The FileList position of the first entry after `start` (wrapping to 0, `start`
    // itself last) whose base name or index record's title holds `text`, byte for byte
    // with no regard to character boundaries; -1 for none and for an empty text. The
    // names and titles of the catalogue are kept side by side between searches.
    int searchFileList(std::string_view text, int start);

    // Archive list caches and the ArchiveTable. Each lists the directory for itself; a
    // build lists each directory once for all of them.
    bool cacheIsStale(int dirIndex);
    void refreshArchiveCache(int dirIndex);
    void readArchiveCache(int dirIndex);
    // The same from the cache's text in memory (what the file would give in text mode).
    void readArchiveCache(int dirIndex, std::string_view cacheText);
    int archiveCount() const { return archiveCount_; }
    const char* archivePath(int archiveIndex) const { return archives_[archiveIndex]; }
    // The member `entry` (of this catalogue) stands elsewhere in its archive than the
    // cache said (the archive was replaced by one that did not look newer): the entry
    // takes the new place, and the cache of the archive's directory is written afresh.
    void memberMoved(const FileEntry& entry, std::int32_t headerPos, std::int32_t wholeLength);

    // Synchronisation with the player's buffer. False only when the BufferSlots cannot
    // be allocated.
    [[nodiscard]] bool syncWithPlayer(Player& player);
    [[nodiscard]] bool syncWithBuffer(SongBufferWalk& buffer);
    // Extra entries filled by the last synchronisation: places entryCount() on.
    int extraCount() const { return extraCount_; }

    // dir, '\', name in the one shared 80-byte buffer that the next call overwrites;
    // nullptr when the path does not fit.
    const char* joinPath(const char* dir, const char* name);

private:
    // One listing of a search directory: its songs (names only) and its archives (with
    // their times), each searched when its pattern fits the path buffer.
    struct DirListing {
        pc98::FileSearch songs;
        pc98::FileSearch archives;
        CacheText cache; // the cache's text as the check read it, while it stays
        // The records of the whole cache that a rewrite made; `parsed` while they stay.
        std::vector<CacheRecord> records;
        bool parsed = false;
    };
    DirListing listSearchDir(int dirIndex);
    void scanDirectory(int dirIndex, const DirListing& listing);
    bool cacheIsStale(int dirIndex, DirListing& listing);
    // Walks the directory's archives and writes their list when the cache is stale (or
    // `force`); the list is kept in `listing` for the read that follows.
    void refreshArchiveCache(int dirIndex, DirListing& listing, bool force);
    void readArchiveCache(int dirIndex, const DirListing& listing);

    void releaseArchives();
    // Brings searchText_ up to the FileList as it is now.
    void refreshSearchText();
    // Records where each search directory without a drive, or with a relative path, was
    // found: the drive and the current directory it was scanned against.
    void anchorSearchDirs();
    // Adds an entry for `name` (split at its first '.') at the next catalogue place.
    bool appendEntry(const char* name);
    // A member record of one cache read: fills the next place.
    void appendMember(const CacheRecord& member, int archiveIndex);

    TableLimits limits_;
    LeftOut leftOut_;

    char* optionCopy_ = nullptr;
    const char* searchDirs_[TableLimits::MaxDirs + 1] = {};
    int searchDirCount_ = 0;
    // Per search directory: the drive's current directory ("C:\\START") at the build, for
    // a directory that names no drive or a relative path; empty otherwise.
    char anchors_[TableLimits::MaxDirs][PathBufferSize] = {};

    FileEntry* entries_ = nullptr; // limits_.songs places
    int entryCount_ = 0;
    FileEntry** fileList_ = nullptr; // limits_.songs references
    int fileListCount_ = 0;

    char** archives_ = nullptr;          // limits_.archives paths
    std::int8_t* archiveDirs_ = nullptr; // the search directory of each
    int archiveCount_ = 0;

    // Changes whenever a catalogue entry may have been given an index record (a record is
    // linked through findByName), and with each build.
    std::uint32_t namesVersion_ = 0;
    // The FileList's first part: what applyCondition took, in table order; the refreshes
    // append behind it.
    int conditionCount_ = 0;
    // The catalogue entries' base names and titles, "NAME\0TITLE\0" per entry in table
    // order (the title empty without a record), with where each entry begins (and the
    // end) and where each pair of bytes stands (the places of pair p are
    // pairPlaces[pairStarts[p] .. pairStarts[p + 1])).
    struct SearchText {
        std::uint32_t version = 0;
        bool made = false;
        std::string bytes;
        std::vector<std::uint32_t> starts;
        std::vector<std::uint32_t> pairStarts;
        std::vector<std::uint32_t> pairPlaces;
    };
    SearchText searchText_;

    BufferSlot* slots_ = nullptr; // BufferSlotCount places
    int extraCount_ = 0;
    int extraHigh_ = 0; // extra places any synchronisation has filled

    char pathBuffer_[PathBufferSize] = {};
};

} // namespace klc
