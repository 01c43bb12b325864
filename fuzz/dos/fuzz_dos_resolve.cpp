// Paths from outside against a real drive: whatever they say, what they name stays on
// the drive's directory, searches made together answer as made alone, and no call
// crashes.
#include "platform/dos/host_dos.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One temporary directory tree is mounted as a drive, and each input is used as a path for
// lookups, searches, reading and a directory change on it. The drive is static, so it outlives a
// single input, and what one run leaves open or changed would reach the next. The plain search
// comes first because its result is the reference for the paired one.
struct Drive {
    Drive() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "klc-fuzz-dos-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        // Links are resolved here because the check on hostPath compares root as text.
        root = std::filesystem::canonical(pattern).string();
        std::filesystem::create_directories(root + "/SONGS/old");
        std::ofstream(root + "/SONGS/song.mdt") << "x";
        std::ofstream(root + "/SONGS/.hidden.mdt") << "h";
        std::ofstream(root + "/\xE3\x82\xBD.txt") << "so";
        pc98::HostDosConfig config;
        config.driveRoots[2] = root;
        config.workingDirectory = root + "/SONGS";
        dos.emplace(config);
    }
    ~Drive() {
        // HostDos goes first, while the directories it was given still exist.
        dos.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    std::optional<pc98::HostDos> dos;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Drive drive;
    pc98::HostDos& dos = *drive.dos;
    std::string_view path(reinterpret_cast<const char*>(data), size);
    if (auto host = dos.hostPath(path)) {
        // A matching prefix is not enough: with root /tmp/a, the path /tmp/ab also starts with it.
        // The next character must be a slash, unless the path is root itself.
        if (host->compare(0, drive.root.size(), drive.root) != 0 ||
            (host->size() > drive.root.size() && (*host)[drive.root.size()] != '/')) {
            __builtin_trap();
        }
        if (host->find("/../") != std::string::npos) {
            __builtin_trap();
        }
    }
    std::vector<pc98::DirEntry> entries;
    const bool searched = dos.findFiles(path, 0xFF, entries);
    if (searched) {
        for (const pc98::DirEntry& entry : entries) {
            // Twelve is the longest 8.3 name: eight characters, the dot and three more.
            if (std::string_view(entry.name).size() > 12) {
                __builtin_trap();
            }
        }
    }
    // The same search made twice together, once without details, answers as alone.
    pc98::FileSearch together[2];
    together[0].pattern = path;
    together[1].pattern = path;
    together[1].details = 0;
    dos.findFilesTogether(together, 0xFF);
    for (const pc98::FileSearch& search : together) {
        if (search.searched != searched || search.found.size() != entries.size()) {
            __builtin_trap();
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (std::string_view(search.found[i].name) != entries[i].name) {
                __builtin_trap();
            }
        }
    }
    (void)dos.exists(path);
    (void)dos.modificationTime(path);
    int handle = dos.open(path, pc98::OpenMode::Read, pc98::Translation::Text);
    if (handle >= 0) {
        std::uint8_t buffer[16];
        (void)dos.read(handle, buffer);
        dos.close(handle);
    }
    // A later input with a relative path would otherwise start from wherever this one went, and a
    // failure would not repeat from its input alone.
    if (dos.changeDirectory(path)) {
        dos.changeDirectory("C:\\SONGS");
    }
    return 0;
}
