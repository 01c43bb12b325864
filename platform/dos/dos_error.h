// The one translation from a host errno to a DOS error number, and the error state that
// the host parts of a DOS share (the last call's error, the critical-error hook).
#pragma once

#include "platform/dos/dos.h"

#include <cstdint>

namespace pc98 {

struct HostFailure {
    DosError error;
    bool critical; // DOS would raise its critical-error interrupt for it
};

// `writing`: the failure came from writing data (a full disk is critical there).
HostFailure dosErrorFromErrno(int hostErrno, bool writing = false);

// What lastError() tells, set by whichever part served the last call.
class DosErrorState final : public DosErrors {
public:
    void setCriticalErrorHandler(CriticalErrorHandler handler) override;
    std::uint16_t lastError() const override;

    void succeed() { lastError_ = DosOk; }
    // Each returns false, for the failing call to return.
    bool fail(DosError error);
    // A host failure as DOS reports it; a critical one goes through the handler.
    bool failHost(int hostErrno, int drive, bool writing = false);

private:
    CriticalErrorHandler criticalHandler_ = nullptr;
    std::uint16_t lastError_ = DosOk;
};

} // namespace pc98
