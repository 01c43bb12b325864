// One-row text input through DOS console input, with Shift JIS characters edited as
// units, and the byte-wise substring search of the string search.
#pragma once

#include "platform/text/shift_jis.h"

#include <cstddef>
#include <cstdint>

namespace klc {

// The edit buffer: the text never exceeds EditBufferSize - 1 bytes.
inline constexpr std::size_t EditBufferSize = 128;
inline constexpr int EditLineAccepted = 0;
inline constexpr int EditLineCancelled = 1;
inline constexpr int EditLineTooLong = -1;

constexpr bool isControlByte(std::uint8_t byte) {
    return byte <= 0x1F || byte == 0x7F;
}

// Edits `text` (zero-terminated; room for maximum + 1 bytes) in a field that begins at
// (column, row) of the current console window. Keys: CTRL+S / cursor left, CTRL+D /
// cursor right, backspace, CTRL+G / DEL, CTRL+K, CTRL+U, CTRL+Y, return, ESC. The
// cursor-left, cursor-right and DEL definitions of the DOS console are changed for the
// call only. Returns EditLineAccepted (text holds the result), EditLineCancelled (ESC;
// text unchanged) or EditLineTooLong (the initial text is longer than maximum; nothing
// done). A maximum above EditBufferSize - 1 counts as EditBufferSize - 1.
int editLine(char* text, int maximum, int column, int row);

// Byte offset of the first occurrence of `pattern` in `text`, or -1 (also for an empty
// pattern). Byte-wise: a match may begin on a trail byte.
int findString(const char* pattern, const char* text);

} // namespace klc
