// Shift JIS (code page 932) on the DOS side, UTF-8 on the host: the conversion at the
// boundary. A string with no form on the other side (a broken byte sequence, a character
// code page 932 lacks) gives nullopt; nothing is replaced or dropped silently.
#pragma once

#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>

namespace pc98 {

// One conversion between two character sets (iconv names), owned; its state is reset
// before each text. nullopt for a text with no form in the target, and for every text
// when either set is unknown.
class CharsetConverter {
public:
    CharsetConverter(const char* to, const char* from);
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    bool valid() const { return cd_ != invalid(); }
    std::optional<std::string> convert(std::string_view in);

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

// The DOS side's character set, as iconv names it.
inline constexpr const char* DosCharset = "CP932";

// Shift JIS bytes to UTF-8.
std::optional<std::string> toHost(std::string_view sjis);
// UTF-8 to Shift JIS bytes.
std::optional<std::string> toDos(std::string_view utf8);

} // namespace pc98
