// DOS file names on the Shift JIS side: 8.3 validation and the wildcard match on the 8 and
// 3 fields (upper-casing is the text module's upperCaseDos). Pure functions on byte strings.
#pragma once

#include "platform/text/shift_jis.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc98 {

inline constexpr std::size_t DosBaseLength = 8;
inline constexpr std::size_t DosExtensionLength = 3;
inline constexpr std::size_t DosNameLength = DosBaseLength + 1 + DosExtensionLength;

// A name as DOS stores it: one to eight bytes, optionally a dot and one to three bytes,
// no character DOS refuses in names, no double-byte character cut in two. Lower-case
// letters are accepted (DOS upper-cases them). With `wildcards`, '*' and '?' are allowed.
bool isValidDosName(std::string_view name, bool wildcards = false);

bool hasWildcards(std::string_view name);

// Whether a single-byte character may be part of a name: no control character, space,
// dot or other byte DOS refuses. The fields of a plain ASCII name are checked with this
// alone.
constexpr bool isDosNameByte(std::uint8_t byte) {
    constexpr std::string_view Refused = "\"*+,./:;<=>?[\\]|";
    return byte > 0x20 && byte != 0x7F && Refused.find(static_cast<char>(byte)) == Refused.npos;
}

// The 11-byte directory form: the 8 and 3 fields padded with spaces, upper case, and
// for a pattern '*' filling the rest of its field with '?'. "." and ".." keep their
// directory form. nullopt for a name that is not valid.
using FcbName = std::array<char, DosBaseLength + DosExtensionLength>;
std::optional<FcbName> fcbName(std::string_view name, bool wildcards);

// DOS wildcard match on the fields: '?' matches any byte, the padding space included,
// so "*.MD?" matches "SONG.MD" but not "SONG.M".
bool fcbMatches(const FcbName& pattern, const FcbName& name);

} // namespace pc98
