/*
 * Makes bare POSIX calls to list a directory, stamp its archives and read files, returning a tally
 * of what was seen. A file or directory that cannot be opened adds nothing and raises no error.
 */
#include "bench/support/host_floor.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klc::bench {

bool isArchiveName(const char* name) {
    const std::size_t length = std::strlen(name);
    // The length test comes first, so that the pointer never falls before the start of a short
    // name.
    return length >= 4 && ::strcasecmp(name + length - 4, ".lzh") == 0;
}

std::size_t listWithArchiveStamps(const std::filesystem::path& dir) {
    std::size_t seen = 0;
    if (DIR* stream = ::opendir(dir.c_str())) {
        const int at = ::dirfd(stream);
        while (const dirent* entry = ::readdir(stream)) {
            // "." and ".." count too: a directory with a.lzh and b.mdt gives 4 entries and 1
            // stamp, 5 in all.
            seen += entry->d_name[0] != '\0' ? 1 : 0;
            struct stat st {};
            if (isArchiveName(entry->d_name) && ::fstatat(at, entry->d_name, &st, 0) == 0) {
                seen += st.st_mtime != 0 ? 1 : 0;
            }
        }
        ::closedir(stream);
    }
    return seen;
}

std::size_t readWhole(const std::filesystem::path& file) {
    std::size_t seen = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            seen += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    return seen;
}

std::size_t stampAndReadCache(const std::filesystem::path& cache) {
    std::size_t seen = 0;
    struct stat st {};
    if (::stat(cache.c_str(), &st) == 0) {
        seen += st.st_mtime != 0 ? 1 : 0;
    }
    // A cache that does not exist gives 0.
    return seen + readWhole(cache);
}

} // namespace klc::bench
