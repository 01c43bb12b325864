// The two prompts of the file select mode that serve the package file: one asks for the
// file's name when none was given, one asks for a package key and appends the marked
// songs of the FileList to the file as a new package.
#pragma once

#include "src/base/error_code.h"

#include <cstdint>

namespace klc {

class Catalogue;
class WindowLayer;

inline constexpr int PackageFileNameLimit = 64;
inline constexpr int PackageTitleLimit = 28;

// The program-wide name buffer: once a name is accepted, settings.packageFile refers to
// it for the rest of the run.
struct PackageNameBuffer {
    char text[PackageFileNameLimit + 1] = {};
};

// Asks for the package file's name. Sets `packageFile` to buffer.text for a name accepted
// with return, to nullptr for ESC or an empty name. Returns ErrNone, or ErrNoMemory when
// the window cannot be opened (packageFile untouched).
[[nodiscard]] ErrorCode askPackageFile(WindowLayer& windows, PackageNameBuffer& buffer,
                                       const char*& packageFile);

// Opens `name` for appending (text mode, created when absent), asks for a key and appends
// an empty line, ":key:" and one line per Marked entry of the FileList ("NAME.EXT", and
// " title" for an indexed song), clearing those marks and setting markedCount to 0.
// ESC or an empty key writes nothing and keeps the marks. Returns ErrNone, ErrPackageOpen
// (the file does not open; no window), or ErrNoMemory (no window; the file is left as
// it was).
[[nodiscard]] ErrorCode writePackage(WindowLayer& windows, Catalogue& catalogue, const char* name,
                                     int& markedCount);

} // namespace klc
