// Where the platform's own DOS programs (the lha front end) are: found from the running
// executable, so that an installed tree works wherever it was installed or moved to, and
// a build tree's programs work without being installed.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace pc98 {

// The programs the directory holds (as "LHA" for LHA.EXE): a DOS program search for one of
// these names finds it there or nowhere.
inline constexpr std::array<std::string_view, 1> PlatformProgramNames{"LHA"};

struct ProgramsLayout {
    // The installed programs, relative to the directory of an installed executable.
    std::string_view installed;
    // The programs of a build tree, relative to its top (the directory of CMakeCache.txt).
    std::string_view built;
};

// The layout this build installs and builds.
ProgramsLayout programsLayout();

// The programs directory for the executable at host path `executable`: the installed one
// beside it when that exists, else the one of the build tree that holds the executable;
// empty when there is neither.
std::string programsDirectoryFor(std::string_view executable,
                                 ProgramsLayout layout = programsLayout());

// The same for the running process.
std::string programsDirectoryOfThisProcess();

// The programs directory of one DOS layer, settled when first asked for: a program that
// never runs another (the archiver that klc runs for each member) never spends its start
// looking for it.
class ProgramsDirectory {
public:
    // `given`: the directory configured (empty: none); with `findFromExecutable`, the one
    // of the running executable instead (programsDirectoryOfThisProcess).
    ProgramsDirectory(std::string given, bool findFromExecutable)
        : given_(std::move(given)), find_(findFromExecutable) {}

    // The directory as configured or found; empty when there is none.
    const std::string& path();
    // Its canonical host path; empty when there is none.
    const std::string& canonical();

private:
    void settle();

    std::string given_;
    std::string canonical_;
    bool find_ = false;
    bool settled_ = false;
};

} // namespace pc98
