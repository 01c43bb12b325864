/*
 * Turns an environment and a working directory into a HostDosConfig, builds the host parts from it
 * in dependency order, and hands their addresses to the Dos base that answers through them. The
 * calls added by HostDos go straight to the part concerned. dos() is the way in: it gives the
 * installed instance if there is one, else the process-wide one made on first use.
 */
#include "platform/dos/host_dos.h"

#include "platform/dos/host_directory.h"
#include "platform/dos/programs_directory.h"
#include "platform/service.h"

#include <climits>
#include <unistd.h>

extern char** environ;

namespace pc98 {

namespace {

constexpr std::string_view DriveVariablePrefix = "PC98_DRIVE_";
constexpr std::string_view ProgramsVariable = "PC98_DOS_PROGRAMS";
constexpr int DefaultRootDrive = 'Z' - 'A';

// The configuration with the programs directory of the executable left to be found.
HostDosConfig configFrom(std::vector<std::string> environment, std::string workingDirectory) {
    HostDosConfig config;
    // Set before the loop so that a PC98_DRIVE_Z entry replaces it; an empty value there leaves Z:
    // unmapped.
    config.driveRoots[DefaultRootDrive] = std::string(1, '/'); // (GCC 12 misreads "/" here)
    config.findProgramsDirectory = true;
    for (const std::string& entry : environment) {
        std::string_view view = entry;
        if (auto programs = variableValue(view, ProgramsVariable)) {
            config.programsDirectory = std::string(*programs);
            config.findProgramsDirectory = false;
            continue;
        }
        // The size test comes first because it keeps both index reads in range.
        // "PC98_DRIVE_C=/home/dos" has its letter at index 11 and "=" at 12, so driveRoots[2]
        // becomes "/home/dos". Where a drive is given twice, the later entry wins.
        if (view.size() > DriveVariablePrefix.size() + 1 &&
            view.substr(0, DriveVariablePrefix.size()) == DriveVariablePrefix &&
            view[DriveVariablePrefix.size() + 1] == '=') {
            char letter = view[DriveVariablePrefix.size()];
            if (letter >= 'A' && letter <= 'Z') {
                config.driveRoots[letter - 'A'] =
                    std::string(view.substr(DriveVariablePrefix.size() + 2));
            }
        }
    }
    // Moved only now, since the loop above reads these strings.
    config.environment = std::move(environment);
    config.workingDirectory = std::move(workingDirectory);
    return config;
}

} // namespace

// --- configuration ---------------------------------------------------------------------

HostDosConfig HostDosConfig::fromEnvironment(std::vector<std::string> environment,
                                             std::string workingDirectory) {
    HostDosConfig config = configFrom(std::move(environment), std::move(workingDirectory));
    // Finds the directory at once, then clears the flag so that the parts use the stored path.
    if (config.findProgramsDirectory) {
        config.programsDirectory = programsDirectoryOfThisProcess();
        config.findProgramsDirectory = false;
    }
    return config;
}

HostDosConfig HostDosConfig::fromProcess() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    char buffer[PATH_MAX];
    // getcwd fails when, for example, the working directory has been removed; the program then
    // starts from the root.
    std::string cwd = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    return configFrom(std::move(environment), std::move(cwd));
}

// --- construction ----------------------------------------------------------------------

HostDosParts::HostDosParts(HostDosConfig config)
    : programsDirectory(std::move(config.programsDirectory), config.findProgramsDirectory),
      hostDrives(errorState, config.driveRoots, config.workingDirectory, programsDirectory),
      hostHandles(errorState, config.standardDescriptors, config.environment),
      hostFiles(errorState, hostDrives, hostHandles), hostSearch(errorState, hostDrives),
      hostEnvironment(hostDrives, std::move(config.environment), programsDirectory),
      hostPrograms(errorState, hostDrives, hostEnvironment, hostHandles, programsDirectory) {}

// HostDosParts is the first base, so the parts exist before Dos receives their addresses and
// outlive it on destruction.
HostDos::HostDos(HostDosConfig config)
    : HostDosParts(std::move(config)),
      Dos(DosParts{&hostDrives, &hostFiles, &hostHandles, &hostSearch, &hostEnvironment,
                   &hostPrograms, &errorState}) {}

HostDos::~HostDos() = default;

void HostDos::setArguments(int argc, const char* const* argv) {
    hostEnvironment.setArguments(argc, argv);
}

void HostDos::setEnv(std::string_view name, std::optional<std::string_view> hostValue) {
    hostEnvironment.setEnv(name, hostValue);
}

// Not const: asking for Y: (24) may first settle whether the programs directory takes that drive.
// A number out of range gives an empty string.
const std::string& HostDos::driveRoot(int drive) {
    return hostDrives.driveRoot(drive);
}

std::optional<std::string> HostDos::dosPathOf(std::string_view hostPath) {
    return hostDrives.dosPathOf(hostPath);
}

// --- the current instance --------------------------------------------------------------------

HostDos& hostDos() {
    // Never destroyed: the standard handles may be written to during exit.
    static HostDos* instance = new HostDos(HostDosConfig::fromProcess());
    return *instance;
}

// The slot is read at each call, so a reference kept from an earlier call may name a different
// instance.
Dos& dos() {
    if (Dos* installed = ServiceSlot<Dos>::get()) {
        return *installed;
    }
    return hostDos();
}

} // namespace pc98
