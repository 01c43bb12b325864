// The one translation from a host errno to a DOS error number.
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

} // namespace pc98
