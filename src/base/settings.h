// The option values gathered at start-up. Strings point at the environment, the command
// line or the program's own constants; they are never copied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace klc {

// The sizes of the catalogue's tables. The defaults are the sizes the program has always
// had; the host setting KLC_LIMITS raises them for collections larger than a 16-bit
// machine's.
struct TableLimits {
    static constexpr int DefaultSongs = 1024;
    static constexpr int DefaultArchives = 64;
    static constexpr int DefaultDirs = 19;
    static constexpr int MaxSongs = 65535;
    static constexpr int MaxArchives = 4096;
    static constexpr int MaxDirs = 64;

    int songs = DefaultSongs;       // FileTable places and FileList references
    int archives = DefaultArchives; // ArchiveTable paths over all directories
    int dirs = DefaultDirs;         // search directories
};

inline constexpr char LimitsVariable[] = "KLC_LIMITS";

// Reads the words of KLC_LIMITS ("songs=N", "archives=N", "dirs=N", separated by spaces
// or commas) into `limits`, a later word winning. False for a word that is none of them,
// or a value that is not a decimal number from the default to the maximum; `problem`
// then holds the message line that says why (without "klc: " or a line end) and
// `limits` is unchanged.
bool parseTableLimits(std::string_view value, TableLimits& limits, std::string& problem);

// 1,234,567: a count as the messages write it.
std::string groupedNumber(long long value);

struct Settings {
    const char* indexFile = nullptr;
    const char* packageFile = nullptr;
    const char* modeProgram = "KLS.EXE";
    std::uint16_t echoToStderr = 0;
    std::uint16_t forceScan = 0;
    std::uint16_t keepExtracted = 0;
    const char* playerOptions = nullptr;
    TableLimits limits;
};

// Program-wide: every subsystem reads its options here.
extern Settings settings;

} // namespace klc
