/*
 * Converts text between code page 932 and UTF-8 by table lookup, one character at a time. Towards
 * UTF-8, a byte is looked up as a single character first and then as the lead of a pair, and
 * appendUtf8 writes the result. The other way, nextUtf8 decodes and checks a character, and a
 * binary search finds its code page 932 bytes. Either direction gives up the whole text with
 * nullopt at the first character it cannot convert.
 */
#include "platform/text/cp932.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace pc98 {

namespace {

// The binary search in utf8ToCp932 needs Cp932Encodings sorted by ascending character.
struct Cp932Encoding {
    std::uint16_t character;
    std::uint16_t bytes; // one byte below 100h, else lead byte and trail byte
};

#include "platform/text/cp932_tables.inc"

// Marks table slots that hold no character.
constexpr std::uint16_t None = 0xFFFF;

// Three bytes are enough because the characters come from 16-bit table values. U+3042 becomes E3
// 81 82.
void appendUtf8(std::string& out, std::uint32_t character) {
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xC0 | character >> 6);
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | character >> 12);
        out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    }
}

// The character UTF-8 holds at `at`, moving `at` past it; nothing for a cut sequence, an
// overlong one, a surrogate or a value past U+10FFFF.
std::optional<std::uint32_t> nextUtf8(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(at);
    if (first < 0x80) {
        ++at;
        return first;
    }
    std::size_t length = 0;
    std::uint32_t character = 0;
    std::uint32_t least = 0;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        character = first & 0x1F;
        least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        character = first & 0x0F;
        least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        character = first & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        character = character << 6 | (byte(at + i) & 0x3F);
    }
    // least catches overlong forms the lead byte lets through: E0 81 81 decodes to 0x41, below
    // 0x800. F4 90 80 80 gives 0x110000 and fails the upper bound.
    if (character < least || character > 0x10FFFF || (character >= 0xD800 && character < 0xE000)) {
        return std::nullopt;
    }
    at += length;
    return character;
}

} // namespace

std::optional<std::string> cp932ToUtf8(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 3 / 2 + 1);
    for (std::size_t at = 0; at < cp932.size();) {
        const auto lead = static_cast<std::uint8_t>(cp932[at]);
        std::uint16_t character = SingleByteCodes[lead];
        if (character != None) {
            // A lead byte at the very end of the text takes neither branch, so character stays
            // None and the loop ends with nullopt instead of standing still.
            ++at;
        } else if (LeadRows[lead] >= 0 && at + 1 < cp932.size()) {
            character = DoubleByteCodes[LeadRows[lead]][static_cast<std::uint8_t>(cp932[at + 1])];
            at += 2;
        }
        if (character == None) {
            return std::nullopt;
        }
        appendUtf8(out, character);
    }
    return out;
}

std::optional<std::string> utf8ToCp932(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const std::optional<std::uint32_t> character = nextUtf8(utf8, at);
        if (!character) {
            return std::nullopt;
        }
        const auto* found = std::lower_bound(
            std::begin(Cp932Encodings), std::end(Cp932Encodings), *character,
            [](const Cp932Encoding& entry, std::uint32_t c) { return entry.character < c; });
        // lower_bound gives the first entry not below the character, so equality still has to be
        // tested, after the end check. A character above U+FFFF cannot equal a 16-bit entry and is
        // refused here.
        if (found == std::end(Cp932Encodings) || found->character != *character) {
            return std::nullopt;
        }
        // The lead byte goes out first: 0x82A0 is written as 82 A0, while 0x41 is written as one
        // byte.
        if (found->bytes >= 0x100) {
            out += static_cast<char>(found->bytes >> 8);
        }
        out += static_cast<char>(found->bytes & 0xFF);
    }
    return out;
}

} // namespace pc98
