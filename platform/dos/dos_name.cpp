#include "platform/dos/dos_name.h"

#include <algorithm>

namespace pc98 {

namespace {

// Every byte's answer, worked out once: names are checked for each entry of a listing.
constexpr std::array<bool, 256> NameBytes = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 0x100; ++byte) {
        table[byte] = isDosNameByte(static_cast<std::uint8_t>(byte));
    }
    return table;
}();

// Checks one field (base or extension) of at most `limit` bytes.
bool isValidField(std::string_view field, std::size_t limit, bool wildcards) {
    if (field.empty() || field.size() > limit) {
        return false;
    }
    for (const std::string_view character : Characters(field)) {
        if (character.size() == 2) {
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(character[0]);
        if (isLeadByte(byte)) {
            return false; // cut in two
        }
        if (wildcards && (byte == '*' || byte == '?')) {
            continue;
        }
        if (!NameBytes[byte]) {
            return false;
        }
    }
    return true;
}

// Fills one field of the 11-byte form; a '*' makes the rest of the field '?'.
void fillField(std::string_view field, char* out, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < field.size() && at < limit; ++i) {
        if (field[i] == '*') {
            while (at < limit) {
                out[at++] = '?';
            }
            return;
        }
        out[at++] = field[i];
    }
}

} // namespace

bool hasWildcards(std::string_view name) {
    return findFirstOf(name, "*?") != std::string_view::npos;
}

bool isValidDosName(std::string_view name, bool wildcards) {
    // The dot that separates the fields is the first one outside a double-byte character.
    const std::size_t dot = findFirstOf(name, ".");
    if (dot == std::string_view::npos) {
        return isValidField(name, DosBaseLength, wildcards);
    }
    return isValidField(name.substr(0, dot), DosBaseLength, wildcards) &&
           isValidField(name.substr(dot + 1), DosExtensionLength, wildcards);
}

std::optional<FcbName> fcbName(std::string_view name, bool wildcards) {
    FcbName out;
    out.fill(' ');
    if (name == "." || name == "..") {
        std::copy(name.begin(), name.end(), out.begin());
        return out;
    }
    if (!isValidDosName(name, wildcards)) {
        return std::nullopt;
    }
    std::string upper = upperCaseDos(name);
    std::string_view view = upper;
    const std::size_t dot = findFirstOf(view, ".");
    fillField(view.substr(0, dot), out.data(), DosBaseLength);
    if (dot != std::string_view::npos) {
        fillField(view.substr(dot + 1), out.data() + DosBaseLength, DosExtensionLength);
    }
    return out;
}

bool fcbMatches(const FcbName& pattern, const FcbName& name) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i]) {
            return false;
        }
    }
    return true;
}

} // namespace pc98
