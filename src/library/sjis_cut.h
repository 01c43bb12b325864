// Cutting Shift JIS text to a byte limit without leaving the first byte of a double-byte
// character at the end.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace klc {

// True for a byte that can begin a double-byte character (0x81-0x9F, 0xE0-0xFC).
constexpr bool isLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// True for a byte that can be the second byte of one (0x40-0x7E, 0x80-0xFC).
constexpr bool isTrailByte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// At most the first `limit` bytes of `text`, and one fewer when the last byte kept would
// begin a double-byte character (found by scanning from the start, so a second byte
// that looks like a first byte is not mistaken for one).
std::string_view shiftJisCut(std::string_view text, std::size_t limit);

// Copies the cut of `text` to out.size() - 1 bytes into `out` and zero-terminates it.
// `out` must not be empty.
void copyCut(std::string_view text, std::span<char> out);

} // namespace klc
