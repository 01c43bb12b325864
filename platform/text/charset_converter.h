// The one conversion between character sets (iconv) that every converter of the tree
// goes through: an owned conversion descriptor, reset before each text. A text with no
// form in the target (a broken byte sequence, a character the set lacks) gives nullopt;
// nothing is replaced or dropped silently.
#pragma once

#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>

namespace pc98 {

// Code page 932, the Shift JIS of DOS and the PC-98, as iconv names it.
inline constexpr const char* DosCharset = "CP932";

class CharsetConverter {
public:
    // `to` and `from` as iconv names them; for an unknown one, every convert fails.
    CharsetConverter(const char* to, const char* from);
    ~CharsetConverter();
    CharsetConverter(CharsetConverter&& other) noexcept;
    CharsetConverter& operator=(CharsetConverter&& other) noexcept;
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    bool valid() const { return cd_ != invalid(); }
    std::optional<std::string> convert(std::string_view in);

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

} // namespace pc98
