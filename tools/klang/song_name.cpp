/*
 * Converts song names between a DOS path and the fixed 11-byte form: eight bytes of base and three
 * of extension, upper case, padded with spaces. Spaces inside a name are refused on the way in,
 * which lets displayName stop at the first one.
 */
#include "tools/klang/song_name.h"

#include "platform/text/shift_jis.h"

namespace klang {

namespace {

// Characters a DOS file name may not hold (besides control characters and space).
constexpr std::string_view ForbiddenNameBytes = "\"*+,./:;<=>?[\\]|";

} // namespace

bool toDirectoryName(std::string_view dosName, std::array<std::uint8_t, NameSize>& out) {
    // The last part of a path; a 5Ch byte inside a double-byte character is no separator.
    const std::size_t separator = pc98::findLastOf(dosName, "\\/:");
    const std::string part =
        pc98::upperCaseDos(dosName.substr(separator == std::string_view::npos ? 0 : separator + 1));
    out.fill(' ');
    std::size_t length = 0;
    std::size_t extension = 0;
    bool inExtension = false;
    for (const std::string_view character : pc98::Characters(part)) {
        const auto b = static_cast<std::uint8_t>(character[0]);
        // The first dot ends the base and is not stored. A second one falls through to the
        // forbidden characters, so "A.B.MDT" is refused.
        if (b == '.' && !inExtension) {
            if (length == 0) {
                return false;
            }
            inExtension = true;
            continue;
        }
        const std::size_t limit = inExtension ? 3 : 8;
        std::size_t& used = inExtension ? extension : length;
        const std::size_t base = inExtension ? 8 : 0;
        if (character.size() == 2) {
            // A double-byte character must fit whole: with seven bytes of the base used it is
            // refused, not cut in half.
            if (used + 2 > limit) {
                return false;
            }
            out[base + used++] = b;
            out[base + used++] = static_cast<std::uint8_t>(character[1]);
            continue;
        }
        // A lead byte arriving alone has lost its second byte.
        if (pc98::isLeadByte(b) || b <= 0x20 || b == 0x7F ||
            ForbiddenNameBytes.find(static_cast<char>(b)) != std::string_view::npos ||
            used + 1 > limit) {
            return false;
        }
        out[base + used++] = b;
    }
    if (!inExtension || length == 0 || extension != 3) {
        return false;
    }
    const std::string_view ext(reinterpret_cast<const char*>(out.data() + 8), 3);
    return ext == "MDT" || ext == "MDC";
}

// Drops the padding of both parts: "SONG", four spaces and "MDT" give "SONG.MDT".
std::string displayName(std::span<const std::uint8_t, NameSize> name) {
    std::string out;
    for (std::size_t i = 0; i < 8 && name[i] != ' '; ++i) {
        out += static_cast<char>(name[i]);
    }
    out += '.';
    for (std::size_t i = 8; i < NameSize && name[i] != ' '; ++i) {
        out += static_cast<char>(name[i]);
    }
    return out;
}

} // namespace klang
