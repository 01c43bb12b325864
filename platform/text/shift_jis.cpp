#include "platform/text/shift_jis.h"

#include <algorithm>

namespace pc98 {

namespace {

constexpr char upperCaseByte(char byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

// Whether `byte` is one of the few `bytes` (a set of separators): a loop beats a call of
// memchr for each character.
constexpr bool isOneOf(char byte, std::string_view bytes) {
    return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
}

constexpr std::string_view separators(Slash slash) {
    return slash == Slash::Separator ? "\\/" : "\\";
}

} // namespace

std::string upperCaseDos(std::string_view text) {
    std::string out(text);
    upperCaseDosInPlace(out);
    return out;
}

void upperCaseDosInPlace(std::span<char> text) {
    const std::string_view view(text.data(), text.size());
    for (std::size_t at = 0; at < text.size(); at = nextCharacter(view, at)) {
        if (characterLength(view, at) == 1) {
            text[at] = upperCaseByte(text[at]);
        }
    }
}

bool equalsIgnoringCaseDos(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t at = 0; at < a.size(); at = nextCharacter(a, at)) {
        const std::size_t length = characterLength(a, at);
        if (length != characterLength(b, at)) {
            return false;
        }
        if (length == 1 ? upperCaseByte(a[at]) != upperCaseByte(b[at])
                        : a.substr(at, 2) != b.substr(at, 2)) {
            return false;
        }
    }
    return true;
}

std::size_t findFirstOf(std::string_view text, std::string_view bytes) {
    for (std::size_t at = 0; at < text.size(); at = nextCharacter(text, at)) {
        if (characterLength(text, at) == 1 && isOneOf(text[at], bytes)) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::size_t findLastOf(std::string_view text, std::string_view bytes) {
    std::size_t found = std::string_view::npos;
    for (std::size_t at = 0; at < text.size(); at = nextCharacter(text, at)) {
        if (characterLength(text, at) == 1 && isOneOf(text[at], bytes)) {
            found = at;
        }
    }
    return found;
}

std::size_t firstSeparator(std::string_view path, Slash slash) {
    return findFirstOf(path, separators(slash));
}

std::size_t lastSeparator(std::string_view path, Slash slash) {
    return findLastOf(path, separators(slash));
}

bool endsInSeparator(std::string_view path, Slash slash) {
    return !path.empty() && lastSeparator(path, slash) == path.size() - 1;
}

std::string_view shiftJisCut(std::string_view text, std::size_t limit) {
    if (limit == 0) {
        return {};
    }
    if (text.size() < limit) {
        return text; // the whole text fits: nothing is cut off
    }
    // The character that holds the last byte kept; when that byte begins it (a pair cut
    // in two, or a lead byte standing alone), it goes as well.
    std::size_t at = 0;
    while (nextCharacter(text, at) < limit) {
        at = nextCharacter(text, at);
    }
    return text.substr(0, at == limit - 1 && isLeadByte(text[at]) ? at : limit);
}

void copyCut(std::string_view text, std::span<char> out) {
    const std::string_view cut = shiftJisCut(text, out.size() - 1);
    std::copy(cut.begin(), cut.end(), out.begin());
    out[cut.size()] = '\0';
}

} // namespace pc98
