// The package list and the package reader over arbitrary text: every listed key is
// opened and its entries walked.
#include "platform/text/shift_jis.h"
#include "src/library/package_file.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    klc::MemorySource source(bytes);
    klc::PackageList list;
    if (list.loadPackageList(source) != klc::ErrNone) {
        return 0;
    }
    if (list.packageCount() > klc::PackageKeyCount) {
        std::abort();
    }
    klc::PackageReader reader;
    std::array<char, klc::PackageEntryNameSize> buffer;
    for (int i = 0; i < list.packageCount(); ++i) {
        const char* key = list.key(i);
        if (key == nullptr || std::strlen(key) >= klc::PackageKeySize) {
            std::abort();
        }
        klc::MemorySource again(bytes);
        if (reader.openPackage(again, key, klc::KeyMatch::Listed) != klc::ErrNone) {
            std::abort(); // every listed key opens its package
        }
        while (const char* name = reader.nextPackageEntry(buffer)) {
            const std::string_view text(name);
            if (text.size() >= klc::PackageEntryNameSize || text.find(' ') != text.npos) {
                std::abort();
            }
            // Single-byte letters are upper case; a double-byte character's second byte
            // keeps its own value.
            for (const std::string_view character : pc98::Characters(text)) {
                if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
                    std::abort();
                }
            }
        }
        reader.closePackage();
    }
    // A key from the input itself, usually absent.
    klc::MemorySource third(bytes);
    std::array<char, 40> key{};
    std::memcpy(key.data(), data, std::min<std::size_t>(size, key.size() - 1));
    if (reader.openPackage(third, key.data()) == klc::ErrNone) {
        while (reader.nextPackageEntry(buffer) != nullptr) {
        }
    }
    reader.closePackage();
    return 0;
}
