// Name resolution of the host DOS: drives are host directories, each with its own current
// directory, and a DOS path (Shift JIS, 8.3 names) resolves to the host entry that
// host_directory.h's rules give it, looked up case-insensitively name by name. Also the
// way back: the DOS form of a host path.
#pragma once

#include "platform/dos/directory_memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/programs_directory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {

// A DOS path resolved on the host.
struct ResolvedPath {
    int drive = 0;
    std::vector<std::string> names;
    std::string hostDirectory; // the directory holding the last name
    std::string hostPath;      // the entry (or the would-be entry when !found)
    bool found = false;
    bool hidden = false;
    // The stat resolve took of hostDirectory, while `directoryStatted`.
    struct stat directoryStat {};
    bool directoryStatted = false;
    // The stat resolve took of the entry at hostPath, while `entryStatted` (never a link's).
    struct stat entryStat {};
    bool entryStatted = false;
};

class HostDrives final : public DosDirectories {
public:
    // `driveRoots`: the host directory of each drive (A: = 0), empty where none is
    // mapped. The first current drive and directory are those of `workingDirectory`.
    // `programsDirectory` (when there is one) is given drive Y: where no drive reaches it
    // and Y: is free, so that PATH can name it.
    HostDrives(DosErrorState& errors, const std::array<std::string, DosDriveCount>& driveRoots,
               const std::string& workingDirectory, ProgramsDirectory& programsDirectory);

    int currentDrive() override;
    bool setCurrentDrive(int drive) override;
    bool currentDirectory(std::span<char> out) override;
    bool changeDirectory(std::string_view path) override;
    // For a name that does not exist yet, the host file that creating it would make;
    // nullopt when the directory does not resolve.
    std::optional<std::string> hostPath(std::string_view path) override;
    bool startedOnADrive() override {
        settleStart();
        return startedOnADrive_;
    }

    // The host directory of a drive; empty when it is not mapped.
    const std::string& driveRoot(int drive);
    // The DOS form ("Z:\USR\BIN") of a host directory or file, if it has one.
    std::optional<std::string> dosPathOf(std::string_view hostPath);

    // `directory`, where given, opens the directory holding the last name, and its stat
    // is taken from the open directory.
    bool resolve(std::string_view path, bool wildcardLast, ResolvedPath& out,
                 DirectoryHandle* directory = nullptr);
    // The part of resolve that asks nothing of the host: the drive and the names.
    bool resolveNames(std::string_view path, bool wildcardLast, ResolvedPath& out,
                      bool& trailingSeparator);
    // The host path of the first `count` names of `r` spelt as they stand, where each
    // name's spelling is one resolve would take if the host has it.
    std::optional<std::string> speltHostPath(const ResolvedPath& r, std::size_t count) const;
    // The host path that speltHostPath gives for a DOS path to a file, worked out from
    // the path alone where it and the current directory hold plain ASCII names only
    // (each such name is its own host form and DOS form, so speltHostPath's checks hold).
    // False for any other path, and for one that resolveNames refuses or that names no
    // file, for the general way to answer.
    bool asciiSpelling(std::string_view path, int& drive, std::string& host);

    // The entry DOS sees under `dosName` (upper case) in a host directory whose stat is
    // `st`, from memory where the directory is known; nullopt with `hostErrno` (ENOENT
    // where there is none). Where the host was asked about the entry itself and it is no
    // link, `st` becomes the entry's stat and `*statted` true.
    std::optional<HostName> lookUp(const std::string& hostDirectory, struct stat& st,
                                   std::string_view dosName, int& hostErrno,
                                   bool* statted = nullptr);
    // The names of a host directory, remembered or read now (see directory_memory.h)
    // through `handle`, which opens it; `st` its stat where the caller has just taken it.
    const DirectoryNames* directoryNames(const std::string& hostDirectory, DirectoryHandle& handle,
                                         int& hostErrno);
    const DirectoryNames* directoryNames(const std::string& hostDirectory, const struct stat& st,
                                         DirectoryHandle& handle, int& hostErrno);
    // A host directory spelt as DOS names it that the host did not have: paths in and
    // below it are found the general way at once, without asking the host first (which
    // a lower-case collection would answer "no such file" each time). Only a saving: the
    // general way finds also what is created there later.
    void notAsSpelt(const std::string& hostDirectory);
    bool knownNotAsSpelt(std::string_view hostPath) const;
    // Where the layer's own creates, removes and renames are written down.
    DirectoryMemory& directoryMemory() { return memory_; }

    // The directory a search has just listed: `directory` its DOS names from the drive's
    // root, `hostDirectory` the host directory they led to. A file opened for reading
    // there soon after is looked for in that directory first (see listedSpelling), so
    // that a directory the host spells otherwise than DOS is not looked up again name by
    // name for it. Forgotten at the next search.
    void listedBySearch(int drive, std::span<const std::string> directory,
                        const std::string& hostDirectory);
    void forgetListed() { listed_.reset(); }
    // The host path of a DOS path to a file in the directory listedBySearch gave, its
    // last name spelt as DOS names it (the host name resolve would pick where the host
    // has it): while no change made through this layer came between and within a moment
    // of the listing, that is the file the general way finds, as it would have found it
    // at the listing. False for any other path, for the general way to answer.
    bool listedSpelling(std::string_view path, int& drive, std::string& host);

private:
    // The first current drive and directory, and the programs' drive, are worked out
    // when something first needs them: a program that only answers --version, or names
    // every path in full, asks nothing of the host's directories for them.
    void settleStart();
    void settleProgramsDrive();
    const std::string& rootOf(int drive);
    // dosPathOf the canonical host path `path`, leaving out drive `skipped` (-1 for none).
    std::optional<std::string> dosPathWithout(const std::string& path, int skipped);
    // The host directory holding the last of `r`'s names, looked up name by name from
    // the drive's root; `st` its stat.
    bool walkDirectories(const ResolvedPath& r, struct stat& st, std::string& host,
                         DirectoryHandle* directory);
    bool fail(DosError error) { return errors_.fail(error); }
    bool failHost(int hostErrno, int drive) { return errors_.failHost(hostErrno, drive); }

    DosErrorState& errors_;
    DirectoryMemory memory_;
    std::string workingDirectory_;
    ProgramsDirectory& programsDirectory_;
    bool startSettled_ = false;
    bool programsSettled_ = false;
    bool programsDriveAdded_ = false;
    std::array<std::string, DosDriveCount> roots_;
    std::array<std::vector<std::string>, DosDriveCount> currentDirectories_;
    int currentDrive_ = DosDriveCount - 1;
    bool startedOnADrive_ = true;
    std::vector<std::string> notAsSpelt_; // the oldest first
    struct ListedDirectory {
        int drive = 0;
        std::vector<std::string> names;
        std::string host;
        std::uint64_t changes = 0; // memory_'s count of changes by the layer at the listing
        timespec at{};             // when it was listed, by the coarse monotonic clock
    };
    std::optional<ListedDirectory> listed_;
};

} // namespace pc98
