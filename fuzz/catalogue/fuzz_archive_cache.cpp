// The archive list cache as outside input: the bytes become A:\_KLCLZH.LST beside an
// archive it may name (SONGS.DAT: no *.LZH is there, so the cache is never rewritten and
// always read), and the catalogue is built from it. Every entry taken must carry a
// plain DOS name and sane numbers; the pure line readers see the same bytes.
#include "platform/dos/host_dos.h"
#include "platform/service.h"
#include "src/catalogue/archive_cache.h"
#include "src/catalogue/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

std::filesystem::path driveRoot; // removed when the fuzzer exits

struct Drive {
    std::filesystem::path root;
    pc98::HostDos* dos = nullptr;

    Drive() {
        std::string pattern = (std::filesystem::temp_directory_path() / "klc-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root = pattern;
        driveRoot = root;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(driveRoot, ignored);
        });
        std::ofstream(root / "SONGS.DAT", std::ios::binary) << '\0';
        setOld(root / "SONGS.DAT");
        pc98::HostDosConfig config;
        config.driveRoots[0] = root.string();
        config.workingDirectory = root.string();
        dos = new pc98::HostDos(config);
        pc98::ServiceSlot<pc98::Dos>::exchange(dos);
    }
    static void setOld(const std::filesystem::path& path) {
        struct timespec times[2] = {{946684800, 0}, {946684800, 0}}; // 2000-01-01
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Drive drive;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    klc::CacheMemberLine line;
    if (klc::parseCacheMemberLine(bytes, line) &&
        (line.headerPos < 0 || line.wholeLength <= 0 || line.name.size() > bytes.size())) {
        __builtin_trap();
    }
    (void)klc::isPlainDosName(bytes);

    {
        std::ofstream out(drive.root / "_KLCLZH.LST", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    klc::Catalogue catalogue;
    if (!catalogue.splitSearchDirs("A:\\")) {
        __builtin_trap();
    }
    (void)catalogue.buildCatalogue();
    if (catalogue.archiveCount() > klc::ArchiveTableSize ||
        catalogue.entryCount() > klc::FileTableSize) {
        __builtin_trap();
    }
    for (const klc::FileEntry& entry : catalogue.entries()) {
        std::string name = entry.baseName;
        if (entry.extension[0] != '\0') {
            name += std::string(".") + entry.extension;
        }
        if (!klc::isPlainDosName(name) || entry.memberOffset < 0 || entry.memberLength <= 0 ||
            entry.archiveIndex < 0 || entry.archiveIndex >= catalogue.archiveCount()) {
            __builtin_trap();
        }
        const char* path = catalogue.archivePath(entry.archiveIndex);
        if (std::strncmp(path, "A:\\", 3) != 0 || std::strchr(path + 3, '\\') != nullptr) {
            __builtin_trap();
        }
    }
    return 0;
}
