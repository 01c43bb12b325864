// The option values gathered at start-up. Strings point at the environment, the command
// line or the program's own constants; they are never copied.
#pragma once

#include <cstdint>

namespace klc {

struct Settings {
    const char* indexFile = nullptr;
    const char* packageFile = nullptr;
    const char* modeProgram = "KLS.EXE";
    std::uint16_t echoToStderr = 0;
    std::uint16_t forceScan = 0;
    std::uint16_t keepExtracted = 0;
    const char* playerOptions = nullptr;
};

// Program-wide: every subsystem reads its options here.
extern Settings settings;

} // namespace klc
