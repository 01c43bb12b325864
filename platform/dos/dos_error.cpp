/*
 * Turns host errno values into DOS error numbers and keeps the number of the last call. A failing
 * call hands its errno to failHost, which translates it with dosErrorFromErrno, runs the installed
 * handler if the failure is critical, and stores what lastError then returns. A call that already
 * knows its DOS error goes straight to fail, past the table and the handler.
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
    // A full disk or quota stays out of the table because its critical flag depends on the caller:
    // true while writing data, false otherwise.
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

bool DosErrorState::fail(DosError error) {
    lastError_ = error;
    return false;
}

bool DosErrorState::failHost(int hostErrno, int drive, bool writing) {
    HostFailure failure = dosErrorFromErrno(hostErrno, writing);
    // Without a handler a critical failure keeps its own number: EROFS stores DosWriteProtected
    // here, but DosFileNotFound once a handler is installed.
    if (failure.critical && criticalHandler_ != nullptr) {
        // The program's handler answers Fail, which fails the call with error 2.
        criticalHandler_(drive, failure.error);
        lastError_ = DosFileNotFound;
        return false;
    }
    lastError_ = failure.error;
    return false;
}

std::uint16_t DosErrorState::lastError() const {
    return lastError_;
}

void DosErrorState::setCriticalErrorHandler(CriticalErrorHandler handler) {
    criticalHandler_ = handler;
}

} // namespace pc98
