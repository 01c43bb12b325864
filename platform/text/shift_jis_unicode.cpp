/*
 * Converts text in one pass over its bytes: a byte is looked up as a character alone, failing that
 * as the lead of a pair, and the 16-bit code found is appended as UTF-8. The first byte or pair
 * without a code ends the conversion with no partial result; empty text gives an empty string.
 */
#include "platform/text/shift_jis_unicode.h"

#include <cstdint>

namespace pc98 {

namespace {

// Made in the build tree by make_shift_jis_unicode.
#include "platform/text/shift_jis_unicode_table.inc"

// Must equal the filler the table maker writes, 0xFFFF.
constexpr std::uint16_t NoCharacter = 0xFFFF;

// Three bytes suffice because `c` has 16 bits: 0x3042 becomes E3 81 82.
void appendUtf8(std::string& out, std::uint16_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::optional<std::string> shiftJisToUtf8(std::string_view sjis) {
    std::string out;
    out.reserve(sjis.size() * 3 / 2 + 1);
    for (std::size_t i = 0; i < sjis.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(sjis[i]);
        std::uint16_t c = SingleCharacters[byte];
        if (c == NoCharacter) {
            // A lead byte and its trail, or no character at all.
            if (LeadRows[byte] == 0 || i + 1 == sjis.size()) {
                return std::nullopt;
            }
            // `++i` consumes the trail byte, so the loop goes on after the pair.
            c = PairCharacters[LeadRows[byte]][static_cast<std::uint8_t>(sjis[++i])];
            if (c == NoCharacter) {
                return std::nullopt;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

} // namespace pc98
