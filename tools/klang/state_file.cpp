/*
 * Turns the player's state into one block of bytes and back, and keeps that block in a file.
 * encodeState and decodeState must agree on the layout: a magic, a header of three numbers, then
 * the buffers with their songs. readStateFile and writeStateFile move bytes without looking
 * inside, so checking the contents falls to decodeState.
 */
#include "tools/klang/state_file.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace klang {

namespace {

// Stands first in the file; decodeState compares it in full before it reads any number.
constexpr std::string_view Magic = "KLANGST\x01";

// Lowest byte first, whatever the machine's own order: 0x12345678 is written as 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// Reads what encodeState wrote, checking every count against what is left.
class StateReader {
public:
    explicit StateReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // On failure neither `v` nor the position changes.
    bool get32(std::uint32_t& v) {
        if (bytes_.size() < 4) {
            return false;
        }
        // The top byte is widened to unsigned before its shift, since 0x80 << 24 does not fit a
        // signed int.
        v = static_cast<std::uint32_t>(bytes_[0] | bytes_[1] << 8 | bytes_[2] << 16) |
            static_cast<std::uint32_t>(bytes_[3]) << 24;
        bytes_ = bytes_.subspan(4);
        return true;
    }
    // `out` is a view into the bytes being decoded, not a copy, so it is valid only while they
    // are. The length test comes first because first() and subspan() require a count within the
    // span.
    bool take(std::size_t count, std::span<const std::uint8_t>& out) {
        if (bytes_.size() < count) {
            return false;
        }
        out = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return true;
    }
    bool atEnd() const { return bytes_.empty(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// Creates the directories of `path` that are missing, each private.
bool makeParents(const std::string& path, std::string& why) {
    // The search starts at 1 to skip the root slash, and what follows the last slash is not
    // created: "/a/b/state" makes "/a" and "/a/b".
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        // A directory that already exists is fine and keeps its mode.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            why = dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

// Song ids and host paths are not written, so they do not survive a restart. A change to the order
// or width of a field here needs the same change in decodeState.
std::vector<std::uint8_t> encodeState(const PlayerCore& core) {
    std::vector<std::uint8_t> out(Magic.begin(), Magic.end());
    const auto& buffers = core.buffers();
    put32(out, static_cast<std::uint32_t>(buffers.size()));
    // bufferNumber() counts from 1, while the file holds an index from 0.
    put32(out, static_cast<std::uint32_t>(core.bufferNumber() - 1));
    put32(out, static_cast<std::uint32_t>(core.state()));
    for (const ExternalBuffer& buffer : buffers) {
        put32(out, static_cast<std::uint32_t>(buffer.songs.size()));
        // Shifted by one so that "no current song" (-1) fits an unsigned field as 0.
        put32(out, static_cast<std::uint32_t>(buffer.current + 1));
        for (const Song& song : buffer.songs) {
            out.insert(out.end(), song.name.begin(), song.name.end());
            put32(out, static_cast<std::uint32_t>(song.data.size()));
            out.insert(out.end(), song.data.begin(), song.data.end());
        }
    }
    return out;
}

// Builds the result in a local value and returns it only when all the bytes have been accounted
// for, so a caller never sees a half-read state.
std::optional<SavedPlayer> decodeState(std::span<const std::uint8_t> bytes, std::string& why) {
    if (bytes.size() < Magic.size() ||
        std::string_view(reinterpret_cast<const char*>(bytes.data()), Magic.size()) != Magic) {
        why = "not a klang state file";
        return std::nullopt;
    }
    StateReader in(bytes.subspan(Magic.size()));
    SavedPlayer saved;
    std::uint32_t count = 0;
    std::uint32_t current = 0;
    std::uint32_t state = 0;
    // The `||` chain reads the three numbers in file order and stops at the first that is missing.
    // A count of 0 is accepted, and the current index is then not checked.
    if (!in.get32(count) || !in.get32(current) || !in.get32(state) || count > MaxBufferCount ||
        (count > 0 && current >= count) || state > static_cast<std::uint32_t>(PlayState::Paused)) {
        why = "a bad header";
        return std::nullopt;
    }
    saved.currentBuffer = current;
    saved.state = static_cast<PlayState>(state);
    // The count has been held to MaxBufferCount above, so a damaged file cannot ask for a huge
    // allocation here.
    saved.buffers.resize(count);
    for (ExternalBuffer& buffer : saved.buffers) {
        std::uint32_t songs = 0;
        std::uint32_t songNumber = 0;
        // The song number runs from 1 to `songs`, and 0 is allowed for an empty buffer alone. Two
        // songs with number 0 or 3 are refused, as is an empty buffer with number 1.
        if (!in.get32(songs) || !in.get32(songNumber) || songs > MaxBufferSongs ||
            songNumber > songs || (songs > 0 && songNumber == 0)) {
            why = "a bad buffer";
            return std::nullopt;
        }
        buffer.current = static_cast<int>(songNumber) - 1;
        for (std::uint32_t i = 0; i < songs; ++i) {
            Song song;
            std::span<const std::uint8_t> name;
            std::span<const std::uint8_t> data;
            std::uint32_t size = 0;
            // take() compares the stated size with what is left before anything is copied, so a
            // false size fails here.
            if (!in.take(NameSize, name) || !in.get32(size) || !in.take(size, data)) {
                why = "a song cut short";
                return std::nullopt;
            }
            std::copy(name.begin(), name.end(), song.name.begin());
            // Only a name the player itself would have taken: the buffer's markers can
            // never come from the file.
            std::array<std::uint8_t, NameSize> check{};
            // The name goes to display form and back and must come out identical. "AB CD   MDT"
            // displays as "AB.MDT", which converts back to different bytes, so it is refused.
            if (!toDirectoryName(displayName(song.name), check) || check != song.name) {
                why = "a bad song name";
                return std::nullopt;
            }
            song.data.assign(data.begin(), data.end());
            // The total is not in the file but is added up from the songs, so the two cannot
            // disagree.
            buffer.dataBytes += song.data.size();
            buffer.songs.push_back(std::move(song));
        }
    }
    // Left-over bytes mean the counts did not describe the whole file, so the state is refused
    // even though its buffers could be read.
    if (!in.atEnd()) {
        why = "bytes after the last buffer";
        return std::nullopt;
    }
    return saved;
}

// An empty or relative XDG_STATE_HOME counts as unset and HOME is tried next, under the same rule.
std::optional<std::string> defaultStatePath() {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/klang/state";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/klang/state";
    }
    return std::nullopt;
}

StateRead readStateFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                        std::string& why) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps open
    // from waiting on a FIFO, which the type check below then rejects.
    pc98::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        why = path + ": " + std::strerror(errno);
        return errno == ENOENT ? StateRead::Missing : StateRead::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + ": not a regular file";
        return StateRead::Failed;
    }
    bytes.clear();
    std::uint8_t chunk[0x10000];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            why = path + ": " + std::strerror(errno);
            return StateRead::Failed;
        }
        if (got == 0) {
            // End of file is the one way to success, so an empty file succeeds with no bytes and
            // is left for decodeState to refuse.
            return StateRead::Read;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

bool writeStateFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string& why) {
    if (!makeParents(path, why)) {
        return false;
    }
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str()); // one a crash left behind
    // O_EXCL insists on a newly created file, which is why an old one is unlinked first. It also
    // means that mode 0600 applies, as open ignores the mode for a file that exists.
    pc98::UniqueFd fd(
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = fd.valid();
    // write may take fewer bytes than offered, so the loop goes on with the rest: 4096 taken of
    // 10000 leaves 5904 for the next call.
    for (std::span<const std::uint8_t> left = bytes; ok && !left.empty();) {
        const ssize_t written = ::write(fd.get(), left.data(), left.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing counts as a failure; otherwise the loop could run forever.
        ok = written > 0;
        if (ok) {
            left = left.subspan(static_cast<std::size_t>(written));
        }
    }
    // On disk before it replaces the old state, so that a crash leaves one of the two.
    ok = ok && ::fsync(fd.get()) == 0 && fd.reset() == 0 &&
         ::rename(fresh.c_str(), path.c_str()) == 0;
    if (!ok) {
        why = path + ": " + std::strerror(errno);
        ::unlink(fresh.c_str());
    }
    return ok;
}

} // namespace klang
