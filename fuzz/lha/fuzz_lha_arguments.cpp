// Drives the front end's command-line parser and its name checks with arbitrary
// arguments: the input split at zero bytes is the argument vector.
#include "tools/lha/lha_command.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> arguments;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\0') {
            arguments.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    lha::CommandLine command;
    std::string error;
    if (lha::parseCommandLine(arguments, command, error)) {
        for (const std::string& name : command.names) {
            (void)lha::isSafeMemberName(name);
            (void)lha::matchesName(name, command.archive);
            (void)lha::matchesName(command.archive, name);
        }
        (void)lha::endsInSeparator(command.directory);
    }
    for (const std::string_view argument : arguments) {
        (void)lha::isSafeMemberName(argument);
        (void)lha::storedFileName(argument);
    }
    return 0;
}
