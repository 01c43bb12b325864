/*
 * Turns a host errno into a DOS error number and a critical flag: a full disk or quota is decided
 * first, then a table is searched, and an errno it lacks becomes a general failure that is not
 * critical.
 */
#include "platform/dos/dos_error.h"

#include <array>
#include <cerrno>

namespace pc98 {

namespace {

struct ErrnoMapping {
    int hostErrno;
    DosError error;
    bool critical;
};

// The array size must match the rows: a spare slot would be zero-filled and map errno 0 to DosOk.
constexpr std::array<ErrnoMapping, 21> ErrnoTable{{
    {ENOENT, DosFileNotFound, false},
    {ENOTDIR, DosPathNotFound, false},
    {ENAMETOOLONG, DosPathNotFound, false},
    {ELOOP, DosPathNotFound, false},
    {EMFILE, DosTooManyOpenFiles, false},
    {ENFILE, DosTooManyOpenFiles, false},
    {EACCES, DosAccessDenied, false},
    {EPERM, DosAccessDenied, false},
    {EISDIR, DosAccessDenied, false},
    {ETXTBSY, DosAccessDenied, false},
    {EBUSY, DosAccessDenied, false},
    {ENOTEMPTY, DosAccessDenied, false},
    {EEXIST, DosFileExists, false},
    {EBADF, DosInvalidHandle, false},
    {ENOMEM, DosNoMemory, false},
    {EXDEV, DosNotSameDevice, false},
    {EROFS, DosWriteProtected, true},
    {EIO, DosGeneralFailure, true},
    {ENXIO, DosNotReady, true},
    {ENODEV, DosNotReady, true},
    {ENOMEDIUM, DosNotReady, true},
}};

} // namespace

HostFailure dosErrorFromErrno(int hostErrno, bool writing) {
    // Kept out of the table because the flag depends on the caller: ENOSPC is critical with
    // `writing` set and not critical without it.
    if (hostErrno == ENOSPC || hostErrno == EDQUOT) {
        return {DosGeneralFailure, writing};
    }
    for (const ErrnoMapping& m : ErrnoTable) {
        if (m.hostErrno == hostErrno) {
            return {m.error, m.critical};
        }
    }
    return {DosGeneralFailure, false};
}

} // namespace pc98
