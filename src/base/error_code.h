// ErrorCode: names one text of the message table; 0 is success.
#pragma once

#include <cstdint>

namespace klc {

enum ErrorCode : std::int16_t {
    ErrNone = 0,
    ErrChangeDir = 1,
    ErrBufferFull = 2,
    ErrFileNotFound = 3,
    ErrBadFileName = 4,
    ErrNoMemory = 5,
    ErrPlayerNotResident = 6,
    ErrPlayerTooOld = 7,
    ErrIndexUnreadable = 8,
    ErrBadEnvironment = 9,
    ErrNoFileList = 10,
    ErrNoCurrentDir = 11,
    ErrWindowOpen = 12,
    ErrKeyNotFound = 13,
    ErrPackageOpen = 14,
    ErrNoPackageFile = 15,
    ErrExtract = 16,
    ErrNoIndex = 17,
    ErrNoMatch = 18,
};

inline constexpr int ErrorCodeCount = 19;

} // namespace klc
