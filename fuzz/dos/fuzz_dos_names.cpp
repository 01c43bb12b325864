// Host names as a directory holds them (any bytes), and Shift JIS strings from outside:
// the conversions and the DOS form must agree with each other.
#include "platform/dos/codepage.h"
#include "platform/dos/dos_name.h"
#include "platform/dos/host_directory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto form = pc98::dosFormOf(bytes)) {
        if (!pc98::isValidDosName(form->dosName) || form->hostName != bytes) {
            __builtin_trap();
        }
        auto fcb = pc98::fcbName(form->dosName, false);
        auto all = pc98::fcbName("*.*", true);
        if (!fcb || !all || !pc98::fcbMatches(*all, *fcb)) {
            __builtin_trap();
        }
    }
    if (auto host = pc98::toHost(bytes)) {
        auto back = pc98::toDos(*host);
        if (!back) {
            __builtin_trap(); // what came from Shift JIS must go back to it
        }
    }
    (void)pc98::toDos(bytes);
    (void)pc98::hasWildcards(bytes);
    (void)pc98::upperCaseDos(bytes);
    return 0;
}
