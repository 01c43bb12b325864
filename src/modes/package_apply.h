// applyPackage over the program's own catalogue and song loader: with the screen in use
// the songs load inside the "Reading" window and problems show in the error window;
// without it (`windows` null) everything is reported on the standard streams.
#pragma once

#include "src/base/error_code.h"
#include "src/library/package_file.h"

namespace klc {

class Catalogue;
class SongLoader;
class WindowLayer;

[[nodiscard]] ErrorCode applyPackage(PackageReader& reader, const char* name, const char* key,
                                     int mode, Catalogue& catalogue, SongLoader& loader,
                                     WindowLayer* windows);
// The same for a package that openPackage has just opened in `reader`; closes it.
[[nodiscard]] ErrorCode applyOpenedPackage(PackageReader& reader, int mode, Catalogue& catalogue,
                                           SongLoader& loader, WindowLayer* windows);

} // namespace klc
