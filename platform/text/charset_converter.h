// The one conversion between character sets that every converter of the tree goes
// through: code page 932 and UTF-8 by the tables of platform/text/cp932 (the same bytes
// as iconv gives), any other pair by an owned iconv descriptor, reset before each text.
// A text with no form in the target (a broken byte sequence, a character the set lacks)
// gives nullopt; nothing is replaced or dropped silently.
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

    bool valid() const { return route_ != Route::Iconv || cd_ != invalid(); }
    std::optional<std::string> convert(std::string_view in);

private:
    enum class Route { Iconv, Cp932ToUtf8, Utf8ToCp932 };
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    std::optional<std::string> convertByIconv(std::string_view in);
    Route route_ = Route::Iconv;
    iconv_t cd_ = invalid();
};

} // namespace pc98
