// Cutting Shift JIS text to a byte limit without leaving the first byte of a double-byte
// character at the end.
#pragma once

#include "src/base/sjis_bytes.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace klc {

// At most the first `limit` bytes of `text`, and one fewer when the last byte kept would
// begin a double-byte character (found by scanning from the start, so a second byte
// that looks like a first byte is not mistaken for one).
std::string_view shiftJisCut(std::string_view text, std::size_t limit);

// Copies the cut of `text` to out.size() - 1 bytes into `out` and zero-terminates it.
// `out` must not be empty.
void copyCut(std::string_view text, std::span<char> out);

} // namespace klc
