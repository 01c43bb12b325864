// Shift JIS (code page 932) as the PC-98 shows and types it, and its Unicode forms for
// the host terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc98 {

// The glyph of a single-byte character code of the PC-98 text screen: ASCII, half-width
// katakana (A1h-DFh) and the arrows 1Ch-1Fh (right, left, up, down). 0 for codes that
// have no glyph here (shown as blanks).
char32_t singleByteGlyph(std::uint8_t code);

// The character of a double-byte Shift JIS pair; 0 when it has none.
char32_t decodeSjisPair(std::uint8_t lead, std::uint8_t trail);

// The Shift JIS bytes of a character: 1 or 2 bytes, or 0 when code page 932 has no form
// for it (the JIS X 0208 forms of the wave dash and its kin are accepted as well).
int encodeSjis(char32_t character, std::array<std::uint8_t, 2>& out);

// UTF-8 <-> Shift JIS for whole texts. Characters without a form are replaced by '?'.
std::string sjisToUtf8(std::string_view sjis);
std::string utf8ToSjis(std::string_view utf8);

// Appends the UTF-8 form of a character.
void appendUtf8(std::string& out, char32_t character);

} // namespace pc98
