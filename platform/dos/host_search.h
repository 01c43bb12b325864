// Directory search on the host DOS: the entries of a host directory that match a DOS
// wildcard and attribute filter, in their DOS form and order. Searches of one directory
// in a row share one listing of it.
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/host_drives.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pc98 {

class HostSearch final : public DosSearch {
public:
    HostSearch(DosErrorState& errors, HostDrives& drives);

    bool findFiles(std::string_view pattern, std::uint8_t attributes,
                   std::vector<DirEntry>& out) override;
    void findFilesTogether(std::span<FileSearch> searches, std::uint8_t attributes) override;

private:
    struct Listing;

    bool fail(DosError error) { return errors_.fail(error); }
    bool failHost(int hostErrno, int drive) { return errors_.failHost(hostErrno, drive); }
    bool findIn(FileSearch& search, std::uint8_t attributes, std::optional<Listing>& listed);

    DosErrorState& errors_;
    HostDrives& drives_;
    std::vector<ListedName> matched_; // of the search in hand, kept for its room
};

} // namespace pc98
