#include "src/base/start_directory.h"

#include "platform/dos/dos.h"

namespace klc {

bool StartDirectory::saveStartDirectory() {
    // Started outside every drive, the program was given no current directory to return
    // to; the drive DOS stands on is a stand-in only.
    if (!pc98::dos().startedOnADrive()) {
        return false;
    }
    char buffer[StartDirectorySize] = {};
    if (!pc98::dos().currentDirectory(buffer) || buffer[0] == '\0') {
        return false;
    }
    for (std::size_t i = 0; i < StartDirectorySize; ++i) {
        path_[i] = buffer[i];
    }
    path_[StartDirectorySize - 1] = '\0';
    return true;
}

bool StartDirectory::restoreStartDirectory() {
    if (path_[0] == '\0') {
        return false;
    }
    char letter = path_[0];
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    // The drive's own result is not looked at: the directory change says it all.
    static_cast<void>(pc98::dos().setCurrentDrive(letter - 'A'));
    return pc98::dos().changeDirectory(path_);
}

} // namespace klc
