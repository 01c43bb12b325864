/*
 * Converts between Shift JIS bytes, Unicode characters and UTF-8. Single bytes are mapped by range
 * arithmetic, while pairs go through the charset converters, with UTF-8 as the form in between.
 * The two whole-text functions walk their input one character at a time on top of the
 * single-character ones, which report failure as 0.
 */
#include "platform/console/sjis.h"

#include "platform/text/charset_converter.h"
#include "platform/text/cp932.h"
#include "platform/text/shift_jis.h"

#include <array>
#include <optional>

namespace pc98 {

namespace {

constexpr char32_t HalfWidthKatakanaBase = 0xFF61;                   // the glyph of A1h
constexpr std::array<char32_t, 4> Arrows = {U'→', U'←', U'↑', U'↓'}; // 1Ch to 1Fh
constexpr char32_t NoGlyph = 0;

// Decodes the first character only; the high bits of the first byte tell how many bytes it takes.
// E3h 81h 82h gives 3000h | 40h | 2h = 3042h. Empty or cut input gives NoGlyph.
char32_t decodeUtf8(std::string_view text) {
    if (text.empty()) {
        return NoGlyph;
    }
    auto b = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
    };
    char32_t first = b(0);
    if (first < 0x80) {
        return first;
    }
    if ((first & 0xE0) == 0xC0 && text.size() >= 2) {
        return ((first & 0x1F) << 6) | (b(1) & 0x3F);
    }
    if ((first & 0xF0) == 0xE0 && text.size() >= 3) {
        return ((first & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    if ((first & 0xF8) == 0xF0 && text.size() >= 4) {
        return ((first & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
               (b(3) & 0x3F);
    }
    return NoGlyph;
}

} // namespace

// The limits are what fits in 7, 11 and 16 bits. FF71h takes the three-byte form: EFh, BDh, B1h.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

char32_t singleByteGlyph(std::uint8_t code) {
    if (code >= 0x20 && code <= 0x7E) {
        return code;
    }
    if (isHalfWidthKatakana(code)) {
        // B1h lies 10h above A1h, so it gives FF71h.
        return HalfWidthKatakanaBase + (code - 0xA1);
    }
    // sjisToUtf8() passes bytes below 20h through before it would come here, so the arrows appear
    // only for direct callers such as the terminal display.
    if (code >= 0x1C && code <= 0x1F) {
        return Arrows[code - 0x1C];
    }
    return NoGlyph;
}

char32_t decodeSjisPair(std::uint8_t lead, std::uint8_t trail) {
    const std::array<char, 2> pair{static_cast<char>(lead), static_cast<char>(trail)};
    // The array has no terminating zero, so the length is given explicitly.
    const std::optional<std::string> out = cp932ToUtf8(std::string_view(pair.data(), 2));
    return out ? decodeUtf8(*out) : NoGlyph;
}

int encodeSjis(char32_t character, std::array<std::uint8_t, 2>& out) {
    if (character < 0x80) {
        out[0] = static_cast<std::uint8_t>(character);
        return 1;
    }
    // Surrogates and values above 10FFFFh are not characters and have no valid UTF-8 form to hand
    // to a converter.
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        return 0;
    }
    std::string in;
    appendUtf8(in, character);
    // Input methods send JIS X 0208's wave dash and its kin, which code page 932 spells
    // with other characters; plain Shift JIS knows both.
    thread_local std::array<CharsetConverter, 2> toSjis{CharsetConverter(DosCharset, "UTF-8"),
                                                        CharsetConverter("SHIFT_JIS", "UTF-8")};
    // The order matters: the DOS code page's own form wins, and plain Shift JIS is asked only for
    // what the first did not give in one or two bytes. The converters are kept between calls, one
    // set per thread, so no two threads share one.
    for (CharsetConverter& converter : toSjis) {
        const std::optional<std::string> sjis = converter.convert(in);
        // The size check also keeps the copy within the two bytes of `out`, which stays untouched
        // when 0 is returned.
        if (sjis && (sjis->size() == 1 || sjis->size() == 2)) {
            for (std::size_t i = 0; i < sjis->size(); ++i) {
                out[i] = static_cast<std::uint8_t>((*sjis)[i]);
            }
            return static_cast<int>(sjis->size());
        }
    }
    return 0;
}

std::string sjisToUtf8(std::string_view sjis) {
    std::string out;
    for (std::size_t i = 0; i < sjis.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(sjis[i]);
        if (isLeadByte(byte)) {
            char32_t c = NoGlyph;
            if (i + 1 < sjis.size()) {
                c = decodeSjisPair(byte, static_cast<std::uint8_t>(sjis[i + 1]));
                // The trail byte is consumed even when the pair has no character, so a bad pair
                // yields one '?' and its second byte is not read as a character of its own.
                ++i;
            }
            appendUtf8(out, c == NoGlyph ? U'?' : c);
        } else if (byte < 0x20 || byte == 0x7F) {
            out.push_back(static_cast<char>(byte)); // control bytes pass unchanged
        } else {
            char32_t c = singleByteGlyph(byte);
            appendUtf8(out, c == NoGlyph ? U'?' : c);
        }
    }
    return out;
}

std::string utf8ToSjis(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto first = static_cast<unsigned char>(utf8[i]);
        // A byte that cannot start a sequence counts as length 1, so the loop moves on with every
        // pass.
        std::size_t length = first < 0x80             ? 1
                             : (first & 0xE0) == 0xC0 ? 2
                             : (first & 0xF0) == 0xE0 ? 3
                             : (first & 0xF8) == 0xF0 ? 4
                                                      : 1;
        // A sequence cut off by the end of the text becomes a single '?', however many of its
        // bytes are there.
        if (i + length > utf8.size()) {
            out.push_back('?');
            break;
        }
        char32_t c = decodeUtf8(utf8.substr(i, length));
        std::array<std::uint8_t, 2> bytes{};
        int n = 0;
        // The inverse of singleByteGlyph() for katakana, done without a converter: FF71h - FF61h =
        // 10h, which gives B1h.
        if (c >= U'\uFF61' && c <= U'\uFF9F') {
            bytes[0] = static_cast<std::uint8_t>(0xA1 + (c - 0xFF61));
            n = 1;
        } else {
            n = encodeSjis(c, bytes);
        }
        if (n == 0) {
            out.push_back('?');
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
        }
        i += length;
    }
    return out;
}

} // namespace pc98
