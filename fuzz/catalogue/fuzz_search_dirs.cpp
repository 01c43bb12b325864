// Splitting the player's option string: at most 19 directories, each inside the copy,
// and joinPath never writes past its buffer.
#include "src/catalogue/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The copy adds the terminator the raw input lacks. A zero byte inside ends the option early,
    // so text.size() below is an upper bound.
    const std::string text(reinterpret_cast<const char*>(data), size);
    klc::Catalogue catalogue;
    if (!catalogue.splitSearchDirs(text.c_str())) {
        __builtin_trap();
    }
    const int count = catalogue.searchDirCount();
    // The index just past the last directory must give null, even when there are none.
    if (count < 0 || count > klc::MaxSearchDirs || catalogue.searchDir(count) != nullptr) {
        __builtin_trap();
    }
    for (int i = 0; i < count; ++i) {
        const char* dir = catalogue.searchDir(i);
        const std::size_t length = std::strlen(dir);
        // Blank, semicolon and tab must not be left inside a directory.
        if (length > text.size() || std::memchr(dir, ' ', length) != nullptr ||
            std::memchr(dir, ';', length) != nullptr || std::memchr(dir, '\t', length) != nullptr) {
            __builtin_trap();
        }
        // Null is accepted as a refusal; a path that is returned must leave room for its
        // terminator, hence >=.
        const char* path = catalogue.joinPath(dir, "_KLCLZH.LST");
        if (path != nullptr && std::strlen(path) >= klc::PathBufferSize) {
            __builtin_trap();
        }
    }
    return 0;
}
