// The error window that reports an ErrorCode while the screen is in use, and the report
// of a named item's failure inside a window that is already open (a song that fails to
// load, inside the "Reading" window).
#pragma once

#include "src/base/error_code.h"
#include "src/screen/window.h"

namespace klc {

// The error window of a message h = length / 2 bytes wide: (39 - h, 10, 42 + h, 14).
inline constexpr Rect errorWindowRect(int messageLength) {
    const int h = messageLength / 2;
    return Rect{static_cast<std::int16_t>(39 - h), 10, static_cast<std::int16_t>(42 + h), 14};
}

// Shows the message of `code` in the error window over the current screen and waits for
// one key (DOS console input; the key is discarded). With settings.echoToStderr the
// message goes to standard error instead and the window stays empty. Returns `code`, or
// ErrNoMemory when the window cannot be opened (then nothing is shown).
ErrorCode showError(WindowLayer& windows, ErrorCode code);

// Reports `name`'s failure inside `window`: the line "%-12s : %s" (name, message) from
// column 1 of its current row, "press any key" in its bottom frame until a key is read,
// then the frame plain again. Returns `code`.
ErrorCode reportInWindow(const char* name, ErrorCode code, Window* window);

} // namespace klc
