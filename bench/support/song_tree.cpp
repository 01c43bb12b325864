/*
 * Builds a throwaway song collection in a fresh temporary directory and starts helper programs
 * with their output discarded. The tree's constructor does all the building: directories first,
 * then archives put together in memory from stored members, then plain songs. One running song
 * number spans archives and plain files, and the destructor removes whatever was made.
 */
#include "bench/support/song_tree.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klc::bench {

namespace {

constexpr std::time_t Jan2020 = 1577836800;

} // namespace

// A xorshift generator started from the seed supplies the bytes, so equal seeds and sizes give
// equal files.
void writeSongData(const std::filesystem::path& path, std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // The + 1 keeps seed 0 from starting at x = 0, a state xorshift never leaves.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top 5 bits give 0 to 31, so the bytes run from 20h to 3Fh: 5 bits of content in each
        // 8.
        c = static_cast<char>(0x20 + (x >> 27));
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

pid_t startQuietly(const std::vector<std::string>& words, const std::filesystem::path& directory) {
    // posix_spawn, as the program starts its own children: a timed floor that starts
    // processes pays what they pay.
    std::vector<char*> argv;
    for (const std::string& word : words) {
        // The pointers borrow from words, which outlives the spawn call; posix_spawnp takes char*
        // but does not write through it.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    pid_t child = -1;
    const bool ready =
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0;
    if (!ready || posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        // A failed spawn may leave child unspecified, so it is set back to -1.
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

bool runQuietly(const std::vector<std::string>& words, const std::filesystem::path& directory) {
    const pid_t child = startQuietly(words, directory);
    int status = 0;
    // The test for child > 0 comes first because waitpid(-1) would wait for any child of this
    // process.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string storedMember(const std::string& name, std::size_t size) {
    std::string h(22, '\0');
    // The size byte leaves out itself and the checksum: 22 fixed bytes, the name and 2 CRC bytes,
    // less those two. A 10-letter name gives 32 in a 34-byte header. One byte holds it, so a name
    // can have at most 233 characters.
    h[0] = static_cast<char>(22 + name.size());
    h.replace(2, 5, "-lh0-");
    for (int i = 0; i < 4; ++i) {
        // Packed and original size are equal for stored data, low byte first: 256 becomes 00 01 00
        // 00.
        h[7 + i] = static_cast<char>(size >> (8 * i));
        h[11 + i] = static_cast<char>(size >> (8 * i));
    }
    h[17] = 0x21; // 1980-01-01
    h[19] = 0x20;
    h[21] = static_cast<char>(name.size());
    h += name;
    h += std::string(2, '\0');
    unsigned sum = 0; // the header's bytes after the first two, modulo 256
    for (std::size_t i = 2; i < h.size(); ++i) {
        sum += static_cast<unsigned char>(h[i]);
    }
    h[1] = static_cast<char>(sum);
    h += std::string(size, 's');
    return h;
}

// Check made() after construction: it turns true only at the end. The shape needs at least one
// directory if it has any files, since they are dealt out by remainder.
Tree::Tree(const TreeShape& shape) : shape_(shape) {
    std::string pattern = (std::filesystem::temp_directory_path() / "klc-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    root_ = pattern;
    for (int d = 0; d < shape.dirs; ++d) {
        std::filesystem::create_directories(dir(d));
        char word[24];
        std::snprintf(word, sizeof word, "M:\\D%02d ", d);
        // Two directories give "M:\D00 M:\D01 ", upper case here though the host names are lower
        // case.
        klang_ += word;
    }
    int song = 0;
    for (int a = 0; a < shape.archives; ++a) {
        std::string bytes;
        for (int m = 0; m < shape.membersPerArchive; ++m) {
            char name[24];
            std::snprintf(name, sizeof name, "M%05d.MDT", song++);
            bytes += storedMember(name, 256);
        }
        // A zero where the next header's size would stand ends the archive.
        bytes += '\0';
        char name[24];
        std::snprintf(name, sizeof name, "a%04d.lzh", a);
        // With 3 directories, archives 0 to 4 go to d00, d01, d02, d00, d01.
        const std::filesystem::path path = dir(a % shape.dirs) / name;
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        struct timespec times[2] = {{Jan2020, 0}, {Jan2020, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        archivePaths_.push_back(path.string());
    }
    // Numbering goes on from the archives: after 2 archives of 3 members the first plain song is
    // s00006.mdt.
    for (int p = 0; p < shape.plain(); ++p) {
        char name[24];
        std::snprintf(name, sizeof name, "s%05d.mdt", song++);
        std::ofstream(dir(p % shape.dirs) / name) << "song data";
    }
    made_ = true;
}

Tree::~Tree() {
    std::error_code ignored;
    // After a failed mkdtemp root_ is empty and nothing is removed.
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path Tree::dir(int d) const {
    char name[24];
    std::snprintf(name, sizeof name, "d%02d", d);
    return root_ / name;
}

} // namespace klc::bench
