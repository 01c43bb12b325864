// The two byte classes of Shift JIS text that the program's texts, names and cuts
// respect: a double-byte character is a lead byte and a trail byte.
#pragma once

namespace klc {

// True for a byte that begins a double-byte character (0x81-0x9F, 0xE0-0xFC).
constexpr bool isLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// True for a byte that can be the second byte of one (0x40-0x7E, 0x80-0xFC).
constexpr bool isTrailByte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

} // namespace klc
