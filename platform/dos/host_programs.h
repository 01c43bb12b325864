// Child programs of the host DOS: the DOS program search (PATH only, never the current
// directory), and running what it finds as a host process with an argument vector. A
// program of the platform's own DOS programs directory runs on the emulated console
// (its output passed on to the program's standard handles); any other gets the host
// terminal.
#pragma once

#include "platform/dos/child_process.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/host_drives.h"
#include "platform/dos/host_environment.h"
#include "platform/dos/host_handles.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pc98 {

class HostPrograms final : public DosPrograms {
public:
    // `programsDirectory`: the platform's own DOS programs.
    HostPrograms(DosErrorState& errors, HostDrives& drives, HostEnvironment& environment,
                 HostHandles& handles, ProgramsDirectory& programsDirectory);

    std::optional<int> spawn(std::string_view program,
                             std::span<const std::string_view> arguments) override;
    void setChildObserver(ChildObserver* observer) override;

private:
    bool fail(DosError error) { return errors_.fail(error); }
    bool failHost(int hostErrno, int drive) { return errors_.failHost(hostErrno, drive); }
    bool resolve(std::string_view path, bool wildcardLast, ResolvedPath& out) {
        return drives_.resolve(path, wildcardLast, out);
    }
    const char* getEnv(std::string_view name) { return environment_.getEnv(name); }
    std::optional<std::string> findProgram(std::string_view program);
    // Whether a program found on the host lies in the platform's DOS programs directory.
    bool isPlatformProgram(const std::string& hostPath) const;
    // Runs it on the emulated console (see ChildConsole) and waits for it.
    std::optional<int> runOnEmulatedConsole(const ChildRequest& request, int& hostErrno);

    DosErrorState& errors_;
    HostDrives& drives_;
    HostEnvironment& environment_;
    HostHandles& handles_;
    ProgramsDirectory& programsDirectory_;
    ChildObserver* childObserver_ = nullptr;
};

} // namespace pc98
