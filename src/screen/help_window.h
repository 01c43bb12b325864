// A help window: a framed text with its title in the top frame and "press any key" in
// the bottom one, open until a key is read. The texts are the select modes' own.
#pragma once

#include "src/screen/window.h"

#include <cstdint>

namespace klc {

struct HelpWindow {
    Rect rect;
    std::uint16_t frame;
    const char* title;
    std::uint16_t titleAttribute;
    std::uint16_t promptAttribute;
    // Shift JIS lines separated by "\n\r", none after the last line, so that the last
    // line ends on the bottom row without scrolling the window.
    const char* text;
};

// Shows `help` until one key is read (DOS console input without echo; which key does not
// matter). No memory for the window: the error window shows ErrNoMemory instead.
void showHelpUntilKey(WindowLayer& windows, const HelpWindow& help);

// Shows `help`; HELP shows `inner` over it (with `help`'s title underlined meanwhile), any
// other key closes it. No memory: ErrNoMemory in the error window.
void showHelpWithInner(WindowLayer& windows, const HelpWindow& help, const HelpWindow& inner);

} // namespace klc
