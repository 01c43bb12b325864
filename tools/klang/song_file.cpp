/*
 * Reads a song file into memory within a size limit. The type and size checks use the opened
 * descriptor, so they concern the very file that is then read. Failures other than size come back
 * as NotFound, and `data` may then hold a partial read.
 */
#include "tools/klang/song_file.h"

#include "platform/resident/local_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klang {

LoadResult loadSongFile(const std::string& hostPath, std::size_t limit,
                        std::vector<std::uint8_t>& data) {
    // Non-blocking so that a FIFO named by a client cannot hold the daemon up.
    pc98::UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return LoadResult::NotFound;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return LoadResult::NotFound;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        return LoadResult::TooLarge;
    }
    data.clear();
    std::uint8_t chunk[0x4000];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return LoadResult::NotFound;
        }
        if (got == 0) {
            break;
        }
        data.insert(data.end(), chunk, chunk + got);
        // Checked again because the file can grow after fstat. With a limit of 100, exactly 100
        // bytes load and 101 do not.
        if (data.size() > limit) {
            return LoadResult::TooLarge;
        }
    }
    return LoadResult::Loaded;
}

} // namespace klang
