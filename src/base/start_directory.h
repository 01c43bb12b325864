// The drive and directory that were current at start-up, made current again after
// loading songs (which changes directories) and at exit.
#pragma once

#include <cstddef>

namespace klc {

inline constexpr std::size_t StartDirectorySize = 80;

class StartDirectory {
public:
    // Records the current drive and directory ("A:\PATH"). False when DOS cannot say,
    // also when the program was started in a directory on no drive.
    [[nodiscard]] bool saveStartDirectory();
    // Selects the recorded drive, then changes to the recorded path; true when the
    // directory change succeeds.
    [[nodiscard]] bool restoreStartDirectory();

    // The recorded directory; empty before a successful save.
    const char* path() const { return path_; }

private:
    char path_[StartDirectorySize] = {};
};

} // namespace klc
