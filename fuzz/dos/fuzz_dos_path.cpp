// DOS paths as a program or a user writes them: split, applied to a current directory,
// and checked against the limits the result must keep.
#include "platform/dos/dos_name.h"
#include "platform/dos/dos_path.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Each path that splits is applied from SONGS\OLD twice, first with the wildcards flag off, then
// on, and a returned name or joined directory that breaks a rule traps. A path that does not split
// ends the run, and a refusal to apply is accepted only with one of two not-found errors.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> current{"SONGS", "OLD"};
    auto parts = pc98::splitDosPath(path);
    if (!parts) {
        return 0;
    }
    for (bool wildcards : {false, true}) {
        std::vector<std::string> names;
        pc98::DosError error = pc98::DosOk;
        if (!pc98::applyDosPath(*parts, current, wildcards, names, error)) {
            if (error != pc98::DosPathNotFound && error != pc98::DosFileNotFound) {
                __builtin_trap();
            }
            continue;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            bool last = i + 1 == names.size();
            // Wildcards may stand only in the last name, and only in the pass that allows them.
            if (!pc98::isValidDosName(names[i], wildcards && last) ||
                pc98::upperCaseDos(names[i]) != names[i]) {
                __builtin_trap();
            }
            if (!pc98::fcbName(names[i], wildcards && last)) {
                __builtin_trap();
            }
        }
        if (pc98::joinDosDirectory(names).size() + 2 > pc98::DosPathLimit) {
            __builtin_trap();
        }
    }
    return 0;
}
