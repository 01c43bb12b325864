// Shift JIS text as DOS and the PC-98 hold it: which bytes begin and end a double-byte
// character, and the operations that must see characters rather than bytes (walking,
// upper-casing, finding a separator, cutting). A trail byte may be 5Ch ('\'), 7Ch ('|')
// or a lower-case letter, so no caller looks at a byte without knowing where it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace pc98 {

// The first byte of a double-byte character.
constexpr bool isLeadByte(std::uint8_t byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
constexpr bool isLeadByte(char byte) {
    return isLeadByte(static_cast<std::uint8_t>(byte));
}

// A byte that can be the second byte of one.
constexpr bool isTrailByte(std::uint8_t byte) {
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}
constexpr bool isTrailByte(char byte) {
    return isTrailByte(static_cast<std::uint8_t>(byte));
}

// A single-byte half-width katakana.
constexpr bool isHalfWidthKatakana(std::uint8_t byte) {
    return byte >= 0xA1 && byte <= 0xDF;
}

// The length of the character at `at`: 2 for a lead byte followed by a trail byte, 1 for
// any other byte (a lead byte without its trail byte stands alone), 0 at the end.
constexpr std::size_t characterLength(std::string_view text, std::size_t at = 0) {
    if (at >= text.size()) {
        return 0;
    }
    return isLeadByte(text[at]) && at + 1 < text.size() && isTrailByte(text[at + 1]) ? 2 : 1;
}

// Where the character after the one at `at` begins.
constexpr std::size_t nextCharacter(std::string_view text, std::size_t at) {
    return at + characterLength(text, at);
}

// True when no lead byte lacks its trail byte.
constexpr bool hasWholeCharacters(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); at = nextCharacter(text, at)) {
        if (characterLength(text, at) == 1 && isLeadByte(text[at])) {
            return false;
        }
    }
    return true;
}

// The characters of a text, each as the view of its one or two bytes:
// `for (std::string_view c : Characters(name))`.
class Characters {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;

        iterator() = default;
        constexpr iterator(std::string_view text, std::size_t at) : text_(text), at_(at) {}
        constexpr std::string_view operator*() const {
            return text_.substr(at_, characterLength(text_, at_));
        }
        constexpr iterator& operator++() {
            at_ = nextCharacter(text_, at_);
            return *this;
        }
        constexpr iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        // Where the character begins in the text.
        constexpr std::size_t offset() const { return at_; }
        constexpr bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        std::string_view text_;
        std::size_t at_ = 0;
    };

    constexpr explicit Characters(std::string_view text) : text_(text) {}
    constexpr iterator begin() const { return {text_, 0}; }
    constexpr iterator end() const { return {text_, text_.size()}; }

private:
    std::string_view text_;
};

// DOS upper-casing: single-byte 'a' to 'z' become 'A' to 'Z'; the bytes of double-byte
// characters are never changed, whatever they look like.
std::string upperCaseDos(std::string_view text);
void upperCaseDosInPlace(std::span<char> text);
// Equal once both are upper-cased so.
bool equalsIgnoringCaseDos(std::string_view a, std::string_view b);

// The first and last single-byte character of `text` that is one of `bytes`; npos when
// there is none. The second byte of a double-byte character is never taken.
std::size_t findFirstOf(std::string_view text, std::string_view bytes);
std::size_t findLastOf(std::string_view text, std::string_view bytes);

// Path separators: '\' always, '/' where the caller accepts it as DOS does.
enum class Slash { Plain, Separator };
std::size_t firstSeparator(std::string_view path, Slash slash);
std::size_t lastSeparator(std::string_view path, Slash slash);
// True when the last character of `path` is a separator.
bool endsInSeparator(std::string_view path, Slash slash);

// At most the first `limit` bytes of `text`, and one fewer when the last byte kept would
// begin a double-byte character: a cut never leaves half a character.
std::string_view shiftJisCut(std::string_view text, std::size_t limit);

// Copies the cut of `text` to out.size() - 1 bytes into `out` and zero-terminates it.
// `out` must not be empty.
void copyCut(std::string_view text, std::span<char> out);

} // namespace pc98
