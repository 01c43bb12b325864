// The LZH header walk over arbitrary bytes: it must end, stay inside the bytes, keep its
// members in order and tell a clean end from damage (which alone has a reason); and the walk
// of the same bytes as a file through the DOS layer (through the reader's window) must give
// the very same walk.
#include "platform/dos/host_dos.h"
#include "platform/service.h"
#include "platform/text/shift_jis.h"
#include "src/catalogue/lzh_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A member's name is a file name: no separator outside its double-byte characters.
bool holdsSeparator(const char* name) {
    return pc98::findFirstOf(name, "\\/\xFF") != std::string_view::npos;
}

std::filesystem::path driveRoot; // removed when the fuzzer exits

void installDrive() {
    std::string pattern = (std::filesystem::temp_directory_path() / "klc-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    driveRoot = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(driveRoot, ignored);
    });
    pc98::HostDosConfig config;
    config.driveRoots[0] = driveRoot.string();
    config.workingDirectory = driveRoot.string();
    pc98::ServiceSlot<pc98::Dos>::exchange(new pc98::HostDos(config));
}

struct Walk {
    std::vector<klc::LzhMember> members;
    klc::LzhNext end = klc::LzhNext::Member;
    klc::LzhDamage damage = klc::LzhDamage::None;
};

Walk walk(klc::LzhArchive archive) {
    Walk walk;
    if (!archive) {
        __builtin_trap();
    }
    klc::LzhMember member;
    while ((walk.end = archive.nextMember(member)) == klc::LzhNext::Member) {
        walk.members.push_back(member);
    }
    walk.damage = archive.damage();
    // Damage, and only damage, has a reason.
    if ((walk.damage == klc::LzhDamage::None) != (walk.end == klc::LzhNext::End)) {
        __builtin_trap();
    }
    if (archive.nextMember(member) != walk.end || archive.damage() != walk.damage) {
        __builtin_trap(); // an ended walk must stay ended
    }
    return walk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = (installDrive(), true);
    (void)installed;

    const Walk inMemory = walk(klc::openArchiveBytes({data, size}));
    const std::vector<klc::LzhMember>& members = inMemory.members;
    std::int64_t expected = 0;
    for (const klc::LzhMember& member : members) {
        const std::int64_t end = static_cast<std::int64_t>(member.headerPos) + member.wholeLength();
        if (member.headerPos != expected || member.headerLength <= 0 || member.dataLength < 0 ||
            end > static_cast<std::int64_t>(size) || end <= member.headerPos ||
            std::strlen(member.name) > klc::LzhNameMax || holdsSeparator(member.name)) {
            __builtin_trap();
        }
        expected = end;
    }
    // A clean end is the end of the bytes or the end mark behind the last member.
    const bool cleanEnd = static_cast<std::size_t>(expected) == size || data[expected] == 0;
    if ((inMemory.end == klc::LzhNext::End) != cleanEnd) {
        __builtin_trap();
    }

    std::ofstream(driveRoot / "F.LZH", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const Walk file = walk(klc::openArchive("A:\\F.LZH"));
    const std::vector<klc::LzhMember>& fromFile = file.members;
    if (fromFile.size() != members.size() || file.end != inMemory.end ||
        file.damage != inMemory.damage) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const klc::LzhMember& a = members[i];
        const klc::LzhMember& b = fromFile[i];
        if (a.headerPos != b.headerPos || a.headerLength != b.headerLength ||
            a.dataLength != b.dataLength || a.nameCut != b.nameCut ||
            std::strcmp(a.name, b.name) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
