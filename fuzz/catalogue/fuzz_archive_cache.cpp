// The archive list cache as outside input, read in memory: the bytes are the cache text of
// A:\, a directory holding a file it may name as an archive (SONGS.DAT, made once for the
// whole run; no *.LZH is there, so no build writes a cache), and the catalogue takes its
// members from them. Every entry taken must carry a plain DOS name and sane numbers and
// point at the one archive there; the pure line readers see the same bytes.
#include "platform/dos/host_dos.h"
#include "platform/service.h"
#include "platform/text/shift_jis.h"
#include "src/catalogue/archive_cache.h"
#include "src/catalogue/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

std::filesystem::path driveRoot; // removed when the fuzzer exits

struct Drive {
    Drive() {
        std::string pattern = (std::filesystem::temp_directory_path() / "klc-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        driveRoot = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(driveRoot, ignored);
        });
        std::ofstream(driveRoot / "SONGS.DAT", std::ios::binary) << '\0';
        pc98::HostDosConfig config;
        config.driveRoots[0] = driveRoot.string();
        config.workingDirectory = driveRoot.string();
        pc98::ServiceSlot<pc98::Dos>::exchange(new pc98::HostDos(config));
        if (!catalogue.splitSearchDirs("A:\\")) {
            std::abort();
        }
    }
    klc::Catalogue catalogue;
};

// A '\\' of its own in Shift JIS text (never the second byte of a double-byte character).
bool hasSeparator(std::string_view text) {
    return pc98::firstSeparator(text, pc98::Slash::Plain) != std::string_view::npos;
}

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

    // Each build starts afresh, and finds nothing on the drive.
    klc::Catalogue& catalogue = drive.catalogue;
    (void)catalogue.buildCatalogue();
    if (catalogue.entryCount() != 0 || catalogue.archiveCount() != 0) {
        __builtin_trap();
    }
    catalogue.readArchiveCache(0, bytes);
    catalogue.sortAndMerge();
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
        // Only an archive that is there takes members (named in any case, as DOS does).
        if (::strcasecmp(catalogue.archivePath(entry.archiveIndex), "A:\\SONGS.DAT") != 0) {
            __builtin_trap();
        }
    }
    for (int i = 0; i < catalogue.archiveCount(); ++i) {
        const char* path = catalogue.archivePath(i);
        if (std::strncmp(path, "A:\\", 3) != 0 || hasSeparator(path + 3)) {
            __builtin_trap();
        }
    }
    return 0;
}
