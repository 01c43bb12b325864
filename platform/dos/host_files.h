// Files by name on the host DOS: opening and creating them (each open file goes to the
// handle table, HostHandles), and removing, renaming, replacing and looking at a file as
// a whole. Names resolve through HostDrives; nothing is done through a link where it
// could write elsewhere.
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/host_drives.h"
#include "platform/dos/host_handles.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace pc98 {

class HostFiles final : public DosFiles {
public:
    HostFiles(DosErrorState& errors, HostDrives& drives, HostHandles& handles);

    int open(std::string_view path, OpenMode mode, Translation translation) override;
    int createNew(std::string_view path, Translation translation) override;
    int createUnique(std::string_view directory, std::string& path,
                     Translation translation) override;
    bool remove(std::string_view path) override;
    bool rename(std::string_view from, std::string_view to) override;
    bool exists(std::string_view path) override;
    bool replace(std::string_view from, std::string_view to) override;
    std::optional<std::int64_t> modificationTime(std::string_view path) override;

private:
    bool fail(DosError error) { return errors_.fail(error); }
    bool failHost(int hostErrno, int drive, bool writing = false) {
        return errors_.failHost(hostErrno, drive, writing);
    }
    bool resolve(std::string_view path, bool wildcardLast, ResolvedPath& out) {
        return drives_.resolve(path, wildcardLast, out);
    }
    // resolve for a call on an existing ordinary file: fails with DosFileNotFound when
    // nothing is there, DosAccessDenied for a link, a directory or a device.
    bool resolveOrdinaryFile(std::string_view path, ResolvedPath& out);
    // A file opened for reading where its DOS path is spelt on the host as it stands
    // (upper case, as DOS programs create names): -2 when it is not, for open to resolve.
    int openAsSpelt(std::string_view path, Translation translation);
    // The ordinary file at host path `host` opened for reading in one host call and a
    // stat; -2 where it is not one, for the general path to find out why.
    int openForReading(int drive, std::string host, Translation translation);
    // DOS keeps no access time, so reading through it leaves the host's as it was where
    // the host lets the reader (the user's own files): a scan of many archives then
    // costs no access-time work on each read.
    void leaveAccessTime(int fd, const struct stat& st) const;
    int createExclusive(const ResolvedPath& resolved, Translation translation);

    DosErrorState& errors_;
    HostDrives& drives_;
    HostHandles& handles_;
    uid_t effectiveUser_ = ::geteuid(); // who owns the files whose access time is left alone
    bool openWithoutAccessTime_ = true; // until the host refuses it to an open as spelt
};

} // namespace pc98
