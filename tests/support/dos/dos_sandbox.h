// A private DOS for one test: a fresh host directory mapped to a drive (C: unless told),
// a HostDos installed as dos() for the sandbox's scope, the drive's root current.
// The host side of the directory is reached through the helpers below, with paths
// relative to the drive's root ("SONGS/song.mdt").
#pragma once

#include "platform/dos/host_dos.h"
#include "platform/service.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc98::test {

class DosSandbox {
public:
    // `environment`: variables set (or replaced) in the DOS's environment, UTF-8, on top
    // of the process's own; "PC98_DRIVE_D" and the like map more drives. The process's
    // own PC98_DRIVE_ variables are left out, so Z: is the host root unless mapped here.
    explicit DosSandbox(char drive = 'C',
                        std::vector<std::pair<std::string, std::string>> environment = {});
    ~DosSandbox();
    DosSandbox(const DosSandbox&) = delete;
    DosSandbox& operator=(const DosSandbox&) = delete;

    HostDos& dos() { return *dos_; }
    char drive() const { return drive_; }
    const std::string& root() const { return root_; }      // host directory of the drive
    std::string hostPath(std::string_view relative) const; // root + "/" + relative

    // Host-side helpers; false when the host refuses. Parent directories are made.
    bool writeFile(std::string_view relative, std::string_view bytes) const;
    bool makeDirectory(std::string_view relative) const;
    // A host shell script, executable (a child program for spawn).
    bool writeScript(std::string_view relative, std::string_view body) const;
    // Seconds since 1970 (UTC), for both access and modification.
    bool setModificationTime(std::string_view relative, std::int64_t seconds) const;
    std::optional<std::string> readFile(std::string_view relative) const;
    bool existsOnHost(std::string_view relative) const;

private:
    char drive_;
    std::string root_;
    std::optional<HostDos> dos_;
    std::optional<ScopedService<Dos>> installed_;
};

} // namespace pc98::test
