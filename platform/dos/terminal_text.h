// What a DOS program writes to a host terminal that does not show the emulated screen,
// made readable there: Shift JIS in the character set of the host's locale, CR LF as the
// line end a terminal takes (LF; its own output processing puts the CR back). A
// character that set lacks, and a byte that is no character, show as '?'.
#pragma once

#include "platform/text/charset_converter.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pc98 {

class TerminalText {
public:
    // `charset` as iconv names it; an unknown one shows only ASCII.
    explicit TerminalText(const std::string& charset);

    // The character set of the locale that LC_ALL, LC_CTYPE or LANG of `environment`
    // ("NAME=value", the first one set in that order) chooses, as the C library names it
    // ("UTF-8"); ASCII when none is set or the locale is not there. A name that says
    // UTF-8, EUC-JP or Shift JIS is taken at its word, without loading the locale.
    static std::string localeCharset(std::span<const std::string> environment);

    // The bytes for the terminal. A lead byte at the end waits for its trail in the next
    // call.
    std::string convert(std::span<const std::uint8_t> dos);

    // Whether every character of the Shift JIS text `dos` has a form in the terminal's
    // character set (none would show as '?'). Leaves a pending lead byte alone.
    bool shows(std::string_view dos);

private:
    void appendCharacter(std::string& out, std::string_view sjis);
    // One character in the terminal's set; nullopt or empty where the set lacks it.
    std::optional<std::string> inTerminalSet(std::string_view sjis);

    std::string charset_;
    // UTF-8 goes by the table of the text layer; any other set through a converter,
    // opened when first needed (it loads the host's conversion modules).
    bool utf8_ = false;
    std::optional<CharsetConverter> converter_;
    bool sameAsDos_ = false;
    std::uint8_t pendingLead_ = 0;
};

} // namespace pc98
