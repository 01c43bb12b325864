/*
 * Works out which directory holds the DOS programs belonging to an executable. A directory at the
 * installed relative path beside the executable wins; failing that, the climb towards the root
 * looks for a build tree's marker file. ProgramsDirectory puts a cache in front: path() and
 * canonical() both go through settle(), which does the file system work on the first call and
 * leaves both strings fixed afterwards.
 */
#include "platform/dos/programs_directory.h"

#include "platform/dos/host_directory.h"

#include <filesystem>
#include <system_error>

#ifndef PC98_DOS_PROGRAMS_INSTALLED
#define PC98_DOS_PROGRAMS_INSTALLED ""
#endif
#ifndef PC98_DOS_PROGRAMS_BUILT
#define PC98_DOS_PROGRAMS_BUILT ""
#endif

namespace pc98 {

namespace {

namespace fs = std::filesystem;

// A build tree keeps its executables at most this many directories below its top
// (bench/console/NAME); looking further up could take an unrelated directory for it.
constexpr int BuildTreeDepth = 4;
constexpr std::string_view BuildTreeMark = "CMakeCache.txt";

bool isDirectory(const fs::path& path) {
    // With an error code passed in, a path that is missing or cannot be examined yields false
    // instead of an exception.
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

ProgramsLayout programsLayout() {
    return {PC98_DOS_PROGRAMS_INSTALLED, PC98_DOS_PROGRAMS_BUILT};
}

std::string programsDirectoryFor(std::string_view executable, ProgramsLayout layout) {
    const fs::path directory = fs::path(executable).parent_path();
    if (directory.empty()) {
        return {};
    }
    if (!layout.installed.empty()) {
        const fs::path installed = (directory / layout.installed).lexically_normal();
        if (isDirectory(installed)) {
            return installed.string();
        }
    }
    if (!layout.built.empty()) {
        fs::path top = directory;
        // Level 0 is the executable's own directory, so up to five directories are tested: for
        // /b/bench/console/x the marker in /b is met at level 2.
        for (int level = 0; level <= BuildTreeDepth; ++level) {
            if (isFile(top / BuildTreeMark)) {
                const fs::path built = top / layout.built;
                // The nearest marker settles the matter: without a programs directory there the
                // answer is empty, and no outer tree is tried.
                return isDirectory(built) ? built.string() : std::string();
            }
            // The root is its own parent, so climbing on from it would only test it again.
            if (!top.has_relative_path()) {
                break;
            }
            top = top.parent_path();
        }
    }
    return {};
}

std::string programsDirectoryOfThisProcess() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : programsDirectoryFor(executable.string());
}

void ProgramsDirectory::settle() {
    if (settled_) {
        return;
    }
    // Set whatever the outcome, so an empty result is remembered too and not looked up again.
    settled_ = true;
    if (find_) {
        given_ = programsDirectoryOfThisProcess();
    }
    canonical_ = given_.empty() ? std::string() : canonicalHostPath(given_);
}

const std::string& ProgramsDirectory::path() {
    settle();
    return given_;
}

const std::string& ProgramsDirectory::canonical() {
    settle();
    return canonical_;
}

} // namespace pc98
