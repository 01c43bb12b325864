// The LZH header walk over arbitrary bytes: it must end, stay inside the bytes and keep
// its members in order.
#include "src/catalogue/lzh_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    klc::LzhReader* reader = klc::openArchiveBytes({data, size});
    if (reader == nullptr) {
        __builtin_trap();
    }
    std::int64_t expected = 0;
    while (const klc::LzhMember* member = klc::nextMember(reader)) {
        const std::int64_t end =
            static_cast<std::int64_t>(member->headerPos) + member->wholeLength();
        if (member->headerPos != expected || member->headerLength <= 0 || member->dataLength < 0 ||
            end > static_cast<std::int64_t>(size) || end <= member->headerPos ||
            std::strlen(member->name) > klc::LzhNameMax) {
            __builtin_trap();
        }
        expected = end;
    }
    klc::closeArchive(reader);
    return 0;
}
