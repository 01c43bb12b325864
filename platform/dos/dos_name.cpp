#include "platform/dos/dos_name.h"

#include <algorithm>

namespace pc98 {

namespace {

// Characters that DOS refuses in a file name (besides control characters and space).
constexpr std::string_view ForbiddenNameBytes = "\"*+,./:;<=>?[\\]|";

// Every byte's answer, worked out once: names are checked for each entry of a listing.
constexpr std::array<bool, 256> NameBytes = [] {
    std::array<bool, 256> table{};
    for (int byte = 0x21; byte < 0x100; ++byte) {
        table[byte] = byte != 0x7F &&
                      (byte >= 0x80 ||
                       ForbiddenNameBytes.find(static_cast<char>(byte)) == std::string_view::npos);
    }
    return table;
}();

bool isNameByte(std::uint8_t byte) {
    return NameBytes[byte];
}

bool isTrailByte(std::uint8_t byte) {
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

// Checks one field (base or extension) of at most `limit` bytes.
bool isValidField(std::string_view field, std::size_t limit, bool wildcards) {
    if (field.empty() || field.size() > limit) {
        return false;
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(field[i]);
        if (isSjisLeadByte(byte)) {
            if (i + 1 >= field.size() || !isTrailByte(static_cast<std::uint8_t>(field[i + 1]))) {
                return false;
            }
            ++i;
            continue;
        }
        if (wildcards && (byte == '*' || byte == '?')) {
            continue;
        }
        if (!isNameByte(byte)) {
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

std::string upperCaseDos(std::string_view name) {
    std::string out(name);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(out[i]);
        if (isSjisLeadByte(byte)) {
            ++i;
        } else if (byte >= 'a' && byte <= 'z') {
            out[i] = static_cast<char>(byte - 'a' + 'A');
        }
    }
    return out;
}

bool hasWildcards(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(name[i]);
        if (isSjisLeadByte(byte)) {
            ++i;
        } else if (byte == '*' || byte == '?') {
            return true;
        }
    }
    return false;
}

bool isValidDosName(std::string_view name, bool wildcards) {
    // The dot that separates the fields is the first one outside a double-byte
    // character (a trail byte is never 0x2E, but walk properly all the same).
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(name[i]);
        if (isSjisLeadByte(byte)) {
            ++i;
        } else if (byte == '.') {
            dot = i;
            break;
        }
    }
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
    std::size_t dot = view.find('.');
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
