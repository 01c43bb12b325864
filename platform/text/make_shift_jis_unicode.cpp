// Writes the table of code page 932 in Unicode that shift_jis_unicode.cpp converts by,
// made from the host's own conversion (CharsetConverter) so that the table converts
// every text exactly as that conversion does: each byte that is a character alone, each
// lead byte (no character alone, a character with some trail byte) with the character
// of each of its pairs. Run by the build; exits 1 when the conversion is not there or a
// character lies outside what the table holds.
#include "platform/text/charset_converter.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t None = 0xFFFF;      // in the table: no character
constexpr std::uint32_t Outside = 0x110000; // a character the table cannot hold

// The one character `bytes` converts to: None where the conversion fails or gives more
// or less than one character, Outside where that character is U+FFFF or above.
std::uint32_t characterOf(pc98::CharsetConverter& toUtf32, const std::string& bytes) {
    const std::optional<std::string> out = toUtf32.convert(bytes);
    if (!out || out->size() != 4) {
        return None;
    }
    std::uint32_t c = 0;
    for (int i = 3; i >= 0; --i) {
        c = (c << 8) | static_cast<unsigned char>((*out)[static_cast<std::size_t>(i)]);
    }
    return c < None ? c : Outside;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_shift_jis_unicode OUTPUT\n");
        return 2;
    }
    pc98::CharsetConverter toUtf32("UTF-32LE", pc98::DosCharset);
    if (!toUtf32.valid() || characterOf(toUtf32, "A") != 'A') {
        std::fprintf(stderr, "make_shift_jis_unicode: no conversion from %s\n", pc98::DosCharset);
        return 1;
    }
    std::array<std::uint32_t, 256> singles{};
    std::array<int, 256> leadRow{};
    std::vector<std::array<std::uint32_t, 256>> rows;
    for (int byte = 0; byte < 256; ++byte) {
        singles[byte] = characterOf(toUtf32, std::string(1, static_cast<char>(byte)));
        if (singles[byte] == None) {
            // Not a character alone: a lead byte if some pair of it is one.
            std::array<std::uint32_t, 256> row{};
            bool any = false;
            for (int trail = 0; trail < 256; ++trail) {
                row[trail] = characterOf(
                    toUtf32, std::string{static_cast<char>(byte), static_cast<char>(trail)});
                any = any || row[trail] != None;
            }
            if (any) {
                rows.push_back(row);
                leadRow[byte] = static_cast<int>(rows.size());
            }
        }
    }
    // Each character is held in 16 bits, None being no character.
    bool fits = rows.size() < 255;
    for (int byte = 0; byte < 256; ++byte) {
        fits = fits && singles[byte] != Outside;
    }
    for (const auto& row : rows) {
        for (std::uint32_t c : row) {
            fits = fits && c != Outside;
        }
    }
    if (!fits) {
        std::fprintf(stderr, "make_shift_jis_unicode: a character the table cannot hold\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Made by make_shift_jis_unicode from the host's conversion of %s.\n",
                 pc98::DosCharset);
    std::fprintf(out, "constexpr std::uint16_t SingleCharacters[256] = {");
    for (int byte = 0; byte < 256; ++byte) {
        std::fprintf(out, "%s0x%04X,", byte % 12 == 0 ? "\n    " : " ",
                     static_cast<unsigned>(singles[byte]));
    }
    std::fprintf(out, "\n};\nconstexpr std::uint8_t LeadRows[256] = {");
    for (int byte = 0; byte < 256; ++byte) {
        std::fprintf(out, "%s%d,", byte % 24 == 0 ? "\n    " : " ", leadRow[byte]);
    }
    std::fprintf(out, "\n};\nconstexpr std::uint16_t PairCharacters[%zu][256] = {\n",
                 rows.size() + 1);
    // Row 0 is the row of a byte that leads no pair.
    rows.insert(rows.begin(), std::array<std::uint32_t, 256>{});
    rows.front().fill(None);
    for (const auto& row : rows) {
        std::fprintf(out, "    {");
        for (int trail = 0; trail < 256; ++trail) {
            std::fprintf(out, "%s0x%04X,", trail % 12 == 0 ? "\n        " : " ",
                         static_cast<unsigned>(row[trail]));
        }
        std::fprintf(out, "\n    },\n");
    }
    std::fprintf(out, "};\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
