// A song collection on the host for the whole-process benchmarks: directories d00 ...,
// archives aNNNN.lzh of stored members MNNNNN.MDT (level-0 headers, older than any
// cache) and plain songs sNNNNN.mdt, dealt out over the directories in turn, every host
// name in lower case. Removed with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace klc::bench {

// Song-like data that lh5 compresses (to about two thirds): bytes of a small alphabet,
// the same for the same seed.
void writeSongData(const std::filesystem::path& path, std::size_t size, std::uint32_t seed);

// Starts `words` (an archiver, say) in `directory` with its standard output thrown away;
// the child's pid, or -1.
pid_t startQuietly(const std::vector<std::string>& words, const std::filesystem::path& directory);
// The same, waited for: whether it ended with 0.
bool runQuietly(const std::vector<std::string>& words, const std::filesystem::path& directory);

// A stored (-lh0-) member with a level-0 header (22 bytes, the name, the CRC, its checksum
// right) and `size` bytes of data.
std::string storedMember(const std::string& name, std::size_t size);

struct TreeShape {
    const char* what;
    int dirs;
    int archives;
    int membersPerArchive;
    int songs;
    const char* limits; // the KLC_LIMITS the collection needs, or nullptr
    int members() const { return archives * membersPerArchive; }
    int plain() const { return songs - members(); }
};

class Tree {
public:
    explicit Tree(const TreeShape& shape);
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    bool made() const { return made_; }
    const TreeShape& shape() const { return shape_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dir(int d) const;
    // A directory's archive list cache, as klc names it.
    std::filesystem::path cache(int d) const { return dir(d) / "_KLCLZH.LST"; }
    const std::vector<std::string>& archivePaths() const { return archivePaths_; }
    // The song directories as KLANG names them, with the root as drive M:.
    const std::string& klang() const { return klang_; }

private:
    TreeShape shape_;
    std::filesystem::path root_;
    std::string klang_;
    std::vector<std::string> archivePaths_;
    bool made_ = false;
};

} // namespace klc::bench
