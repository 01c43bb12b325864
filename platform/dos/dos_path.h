// DOS paths on the Shift JIS side: splitting into drive and names, and applying them to
// a drive's current directory. Pure functions; the host is not consulted.
#pragma once

#include "platform/dos/dos.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {

// DOS keeps at most 64 bytes of directory ("\DIR\SUB") and 80 of path with its zero.
inline constexpr std::size_t DosDirectoryLimit = 64;
inline constexpr std::size_t DosPathLimit = 79;
inline constexpr int DosDriveCount = 26;

struct DosPathParts {
    int drive = -1;                 // 0 = A:, -1 when the path names none
    bool absolute = false;          // starts at the drive's root
    std::vector<std::string> names; // as written, "." and ".." included
    bool trailingSeparator = false;
};

// Splits "C:\DIR/SUB\NAME.EXT": '\' and '/' both separate (never the second byte of a
// double-byte character), repeated separators count once. nullopt for an empty path, a
// path over DosPathLimit bytes, or one holding a zero byte.
std::optional<DosPathParts> splitDosPath(std::string_view path);

// The absolute list of names (upper case) that `parts` names when applied to
// `currentDirectory` of its drive. Every name must be a valid 8.3 name (the last may hold
// wildcards when `wildcardLast`); ".." never goes above the root. Fails with
// DosPathNotFound or DosFileNotFound, also when the result would not fit DOS's limits.
bool applyDosPath(const DosPathParts& parts, std::span<const std::string> currentDirectory,
                  bool wildcardLast, std::vector<std::string>& out, DosError& error);

// "\DIR\SUB" for a list of names ("\" for the root).
std::string joinDosDirectory(std::span<const std::string> names);

} // namespace pc98
