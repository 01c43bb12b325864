// The MS-DOS archiver's command line, as far as this front end serves it:
//
//   lha e [-switch...] ARCHIVE[.LZH] [DIR\] [NAME...]
//
// `e` extracts members into DIR (the current directory without one), ignoring the paths
// stored in the archive; NAMEs choose members by file name (DOS wildcards * and ?, case
// ignored) and none means every member. Switches start with '-' (or '/') and may stand
// anywhere; each is one letter with an optional number.
//
// -lN sets the largest member (in MiB) that is unpacked: a header is outside input, and a
// small member declaring a huge size must not fill the disk.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lha {

enum class Action { Extract };

inline constexpr int DefaultSizeLimit = 64;   // MiB
inline constexpr int LargestSizeLimit = 4095; // MiB; LZH headers keep sizes in 32 bits

struct CommandLine {
    Action action = Action::Extract;
    int display = 0;       // -nN: 0 names each member written, 1 and 2 say nothing on success
    int noQuery = 0;       // -mN: accepted; this front end never asks
    int skipTimeCheck = 0; // -c: accepted; an existing file is always replaced
    int sizeLimit = DefaultSizeLimit; // -lN: members declaring more than N MiB are refused
    std::string archive;              // as given, ".LZH" added when it names no extension
    std::string directory;            // "" or ending in '\', '/' or ':'
    std::vector<std::string> names;
};

// Parses the arguments after the program's name. On failure returns false and puts a
// one-line reason (no line end) into `error`.
bool parseCommandLine(std::span<const std::string_view> arguments, CommandLine& command,
                      std::string& error);

// True when `name` (Shift JIS) can be written as a file inside the target directory:
// not empty, not "." or "..", and without a separator, drive colon or control byte.
bool isSafeMemberName(std::string_view name);

// DOS-style match of a member name against a pattern with * and ?, ASCII case ignored;
// a double-byte character counts as one character.
bool matchesName(std::string_view pattern, std::string_view name);

// The file name part of a name as an archive stores it: what follows the last separator
// of its own ('\\', '/' or FFh), never the second byte of a double-byte character.
std::string_view storedFileName(std::string_view stored);

// True when the text ends in a separator byte of its own ('\', '/' or ':'), not in the
// second byte of a double-byte character.
bool endsInSeparator(std::string_view text);

} // namespace lha
