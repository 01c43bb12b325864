// MS-DOS on the host file system, as one Dos made of its host parts: name resolution
// (host_drives.h), files by name (host_files.h), the handle table with text mode and the
// console routing of the standard handles (host_handles.h), directory search
// (host_search.h), the environment (host_environment.h) and child programs
// (host_programs.h), all sharing one error state. Drives are host directories; the DOS
// side sees Shift JIS 8.3 names (see host_directory.h for which host names are visible).
//
// Threads: one instance is used from one thread at a time (the program's main thread).
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/host_drives.h"
#include "platform/dos/host_environment.h"
#include "platform/dos/host_files.h"
#include "platform/dos/host_handles.h"
#include "platform/dos/host_programs.h"
#include "platform/dos/host_search.h"
#include "platform/dos/programs_directory.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {

struct HostDosConfig {
    // Host directory of each drive (A: = 0); empty when the drive is not mapped.
    std::array<std::string, DosDriveCount> driveRoots;
    // The host directory the program starts in; its DOS form is the first current
    // drive and directory.
    std::string workingDirectory;
    // "NAME=value" in UTF-8: what children get, and what getEnv shows in DOS form.
    std::vector<std::string> environment;
    // The platform's own DOS programs; first on the DOS PATH.
    std::string programsDirectory;
    // Whether, in place of programsDirectory, the one of the running executable is found
    // (when first needed).
    bool findProgramsDirectory = false;
    // Host descriptors behind DOS handles 0, 1 and 2 (not owned).
    std::array<int, 3> standardDescriptors{0, 1, 2};

    // Drives from PC98_DRIVE_A ... PC98_DRIVE_Z of `environment` (Z: is "/" unless set),
    // the programs directory from PC98_DOS_PROGRAMS, else the one found from the running
    // executable (programs_directory.h).
    static HostDosConfig fromEnvironment(std::vector<std::string> environment,
                                         std::string workingDirectory);
    // The same for this process: its environment and working directory; the programs
    // directory of the executable is found only when the program first needs it.
    static HostDosConfig fromProcess();
};

// The parts of a HostDos, made before the Dos that answers through them.
struct HostDosParts {
    explicit HostDosParts(HostDosConfig config);

    ProgramsDirectory programsDirectory;
    DosErrorState errorState;
    HostDrives hostDrives;
    HostHandles hostHandles;
    HostFiles hostFiles;
    HostSearch hostSearch;
    HostEnvironment hostEnvironment;
    HostPrograms hostPrograms;
};

class HostDos final : private HostDosParts, public Dos {
public:
    explicit HostDos(HostDosConfig config);
    ~HostDos() override;
    HostDos(const HostDos&) = delete;
    HostDos& operator=(const HostDos&) = delete;

    // --- host side ----------------------------------------------------------------------
    // The program's argv (argv[0], its name, is left out of arguments()).
    void setArguments(int argc, const char* const* argv);
    // Sets (or, with nullopt, removes) a variable for getEnv and for children; pointers
    // handed out before stay valid.
    void setEnv(std::string_view name, std::optional<std::string_view> hostValue);
    // The host directory of a drive; empty when it is not mapped.
    const std::string& driveRoot(int drive);
    // The DOS form ("Z:\USR\BIN") of a host directory or file, if it has one.
    std::optional<std::string> dosPathOf(std::string_view hostPath);
};

// The process-wide host DOS that dos() falls back to (created on first use from the
// process's environment and working directory). main gives it argc and argv.
HostDos& hostDos();

} // namespace pc98
