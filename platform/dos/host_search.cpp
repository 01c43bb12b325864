#include "platform/dos/host_search.h"

#include "platform/dos/dos_name.h"
#include "platform/dos/host_directory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pc98 {

namespace {

// The directory whose names the host spells otherwise than DOS does, of a directory spelt
// as DOS names it and the one the host has: its siblings are most likely spelt so too (a
// collection in lower case). The spelt path itself where they part at the top.
std::string firstNotAsSpelt(const std::string& spelt, const std::string& host) {
    const std::size_t differs = static_cast<std::size_t>(
        std::mismatch(spelt.begin(), spelt.end(), host.begin(), host.end()).first - spelt.begin());
    const std::size_t parent = differs == 0 ? std::string::npos : spelt.rfind('/', differs - 1);
    return parent == std::string::npos || parent == 0 ? spelt : spelt.substr(0, parent);
}

} // namespace

HostSearch::HostSearch(DosErrorState& errors, HostDrives& drives)
    : errors_(errors), drives_(drives) {}

// The directory that the search before named, for the next search of the same
// directory within one findFilesTogether.
struct HostSearch::Listing {
    int drive = 0;
    std::vector<std::string> directory; // its DOS names from the root
    std::string hostDirectory;
    const DirectoryNames* names = nullptr; // in the drives' memory
    DirectoryHandle handle;
};

bool HostSearch::findFiles(std::string_view pattern, std::uint8_t attributes,
                           std::vector<DirEntry>& out) {
    FileSearch search;
    search.pattern = pattern;
    findFilesTogether({&search, 1}, attributes);
    out = std::move(search.found);
    return search.searched;
}

void HostSearch::findFilesTogether(std::span<FileSearch> searches, std::uint8_t attributes) {
    std::optional<Listing> listed;
    for (FileSearch& search : searches) {
        search.found.clear();
        search.searched = findIn(search, attributes, listed);
    }
}

bool HostSearch::findIn(FileSearch& search, std::uint8_t attributes,
                        std::optional<Listing>& listed) {
    ResolvedPath r;
    bool directoryOnly = false;
    if (!drives_.resolveNames(search.pattern, true, r, directoryOnly)) {
        return false;
    }
    // A wildcard needs no lookup of the last name: in the directory just listed it needs
    // none at all, and a directory spelt as named that opens needs none of its names.
    const bool wildcard = !directoryOnly && !r.names.empty() && hasWildcards(r.names.back());
    const bool sameDirectory =
        listed && wildcard && listed->drive == r.drive &&
        listed->directory.size() + 1 == r.names.size() &&
        std::equal(listed->directory.begin(), listed->directory.end(), r.names.begin());
    const DirectoryNames* names = nullptr;
    int hostErrno = 0;
    DirectoryHandle handle;
    if (!sameDirectory) {
        listed.reset();
        drives_.forgetListed();
        std::optional<std::string> spelt =
            wildcard ? drives_.speltHostPath(r, r.names.size() - 1) : std::nullopt;
        if (spelt && !drives_.knownNotAsSpelt(*spelt)) {
            names = drives_.directoryNames(*spelt, handle, hostErrno);
            if (names == nullptr && (hostErrno == ENOENT || hostErrno == ENOTDIR)) {
                drives_.notAsSpelt(*spelt);
            }
        }
        if (names != nullptr) {
            r.hostDirectory = std::move(*spelt);
        } else {
            handle = DirectoryHandle();
            if (!drives_.resolve(search.pattern, true, r, &handle)) {
                return false;
            }
            if (spelt && r.hostDirectory != *spelt) {
                drives_.notAsSpelt(firstNotAsSpelt(*spelt, r.hostDirectory));
            }
        }
    }
    if (r.names.empty()) {
        return fail(DosFileNotFound);
    }
    std::optional<FcbName> wanted = fcbName(r.names.back(), true);
    if (!wanted) {
        return fail(DosFileNotFound);
    }
    if (!sameDirectory) {
        if (names == nullptr) {
            names = r.directoryStatted ? drives_.directoryNames(r.hostDirectory, r.directoryStat,
                                                                handle, hostErrno)
                                       : drives_.directoryNames(r.hostDirectory, handle, hostErrno);
        }
        if (names == nullptr) {
            return failHost(hostErrno, r.drive);
        }
        Listing& fresh = listed.emplace();
        fresh.drive = r.drive;
        fresh.directory.assign(r.names.begin(), r.names.end() - 1);
        fresh.hostDirectory = r.hostDirectory;
        fresh.names = names;
        fresh.handle = std::move(handle);
        drives_.listedBySearch(r.drive, fresh.directory, fresh.hostDirectory);
    }
    Listing& listing = *listed;
    listing.names->matching(*wanted, matched_);
    search.found.reserve(matched_.size() + 2);

    constexpr std::uint8_t Special = AttrHidden | AttrSystem | AttrDirectory;
    // An entry of the listed directory by its host name, or by its whole host path when
    // `inDirectory` is false.
    auto admit = [&](std::string_view name, const char* hostPath, bool inDirectory, bool hidden,
                     unsigned char type) {
        // The name decides first: names that do not match cost no host call at all.
        if (hidden && (attributes & AttrHidden) == 0) {
            return;
        }
        struct stat st; // read only where a stat filled it
        bool directory = type == DT_DIR;
        // The directory held open, at the first host call that needs it.
        const auto held = [&] {
            return inDirectory ? listing.handle.fd(listing.hostDirectory) : -1;
        };
        // The whole host path of an entry, where the directory cannot be held open.
        const auto path = [&] {
            return inDirectory ? joinHostPath(listing.hostDirectory, hostPath)
                               : std::string(hostPath);
        };
        if ((search.details & FindSizeAndTime) != 0 || (type != DT_REG && type != DT_DIR)) {
            const int at = held();
            const bool statted =
                at >= 0 ? ::fstatat(at, hostPath, &st, 0) == 0 : ::stat(path().c_str(), &st) == 0;
            if (!statted || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                return; // dangling links, pipes and devices are no DOS files
            }
            directory = S_ISDIR(st.st_mode);
        }
        DirEntry& entry = search.found.emplace_back();
        entry.attributes = directory ? AttrDirectory : AttrArchive;
        if (hidden) {
            entry.attributes |= AttrHidden;
        }
        if ((entry.attributes & Special & ~attributes) != 0) {
            search.found.pop_back();
            return;
        }
        if ((search.details & FindReadOnly) != 0) {
            const int at = held();
            const bool writable = at >= 0 ? ::faccessat(at, hostPath, W_OK, 0) == 0
                                          : ::access(path().c_str(), W_OK) == 0;
            if (!writable) {
                entry.attributes |= AttrReadOnly;
            }
        }
        if ((search.details & FindSizeAndTime) != 0) {
            entry.size =
                directory ? 0 : static_cast<std::uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX));
            entry.modified = localSeconds(st.st_mtime);
        }
        std::copy(name.begin(), name.end(), entry.name);
        entry.name[name.size()] = '\0';
    };
    // Below the root DOS lists the directory itself and its parent first.
    if (r.names.size() > 1) {
        const std::string& here = listing.hostDirectory;
        std::string parent = here.substr(0, here.find_last_of('/'));
        for (const std::string_view dots : {std::string_view("."), std::string_view("..")}) {
            if (fcbMatches(*wanted, *fcbName(dots, false))) {
                admit(dots,
                      dots.size() == 1 ? here.c_str() : (parent.empty() ? "/" : parent.c_str()),
                      false, false, DT_UNKNOWN);
            }
        }
    }
    for (const ListedName& name : matched_) {
        // A NUL follows each host name in the listing.
        admit(name.dosName, name.hostName.data(), true, name.hidden, name.type);
    }
    if (search.found.empty()) {
        errors_.fail(DosNoMoreFiles);
    } else {
        errors_.succeed();
    }
    return true;
}

} // namespace pc98
