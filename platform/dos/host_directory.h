// What DOS sees of one host directory: every host name that has an 8.3 Shift JIS form,
// under that form. A name starting with a dot is a hidden entry named by the rest (the
// DOS form of ".notes.txt" is NOTES.TXT, hidden); other names that are not valid 8.3
// names, or have no Shift JIS form, are not visible at all. Where several host names share
// a form (song.mdt and SONG.MDT), a plain name wins over a dot name and then the smallest
// host name wins (bytes compared unsigned), so that lookups and listings always agree
// (directory_memory.h keeps the names of a directory by that rule).
#pragma once

#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace pc98 {

struct HostName {
    std::string dosName;  // upper case, Shift JIS
    std::string hostName; // as on the host, UTF-8
    bool hidden = false;
    unsigned char type = DT_UNKNOWN; // the kind the listing told (DT_REG, DT_DIR, DT_LNK ...)
};

// A host directory held open for reading, for its listing and for looking at its entries
// by name (a stat of an entry then walks no path). Its listing is read once.
class DirectoryHandle {
public:
    DirectoryHandle() = default;
    ~DirectoryHandle();
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;

    // The directory at `hostDirectory`, opened at the first call; -1 with errno set when
    // it cannot be opened.
    int fd(const std::string& hostDirectory);

private:
    int fd_ = -1;
    int failed_ = 0; // errno of the open that failed
};

// The DOS form of one host name; nullopt when it is not visible.
std::optional<HostName> dosFormOf(std::string_view hostName);

// "dir/name" on the host, without doubling the root's slash.
std::string joinHostPath(const std::string& directory, std::string_view name);

// The path with links and "." and ".." resolved; as it is when the host cannot.
std::string canonicalHostPath(const std::string& path);

// A host time as DOS keeps it: seconds since 1970 of the local clock reading.
std::int64_t localSeconds(time_t hostTime);

} // namespace pc98
