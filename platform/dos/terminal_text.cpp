/*
 * Converts Shift JIS output into the character set of a host terminal, one character at a time, so
 * that a character without a form there costs a single '?' and not the whole text. localeCharset
 * picks the set from environment entries, and its result suits the constructor. convert splits the
 * byte stream and hands non-ASCII characters to appendCharacter; shows applies the same tests to a
 * complete text without producing output. A lead byte left at the end of one convert call is kept
 * in the object, so one stream's pieces must go through the same object in order.
 */
#include "platform/dos/terminal_text.h"

#include "platform/text/cp932.h"
#include "platform/text/shift_jis.h"

#include <array>
#include <cctype>
#include <clocale>
#include <langinfo.h>
#include <string_view>
#include <utility>

namespace pc98 {

namespace {

constexpr const char* AsciiCharset = "ANSI_X3.4-1968";
constexpr char Unshown = '?';

// What a locale's name says of its character set (upper case, alphanumerics only), and
// that set as iconv names it.
constexpr std::pair<std::string_view, const char*> NamedCharsets[] = {
    {"UTF8", "UTF-8"},
    {"EUCJP", "EUC-JP"},
    {"SJIS", "SHIFT_JIS"},
    {"SHIFTJIS", "SHIFT_JIS"},
};

std::string upperAlphanumerics(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The cast matters: a plain char may be negative for bytes from 80h up, which isalnum and
        // toupper do not accept.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return out;
}

// One locale object, owned.
class LocaleHandle {
public:
    explicit LocaleHandle(const char* name) : locale_(newlocale(LC_CTYPE_MASK, name, nullptr)) {}
    ~LocaleHandle() {
        if (locale_ != nullptr) {
            freelocale(locale_);
        }
    }
    // A copy would free the same locale object twice.
    LocaleHandle(const LocaleHandle&) = delete;
    LocaleHandle& operator=(const LocaleHandle&) = delete;
    locale_t get() const { return locale_; }

private:
    locale_t locale_;
};

} // namespace

// Both flags compare reduced names, so "utf-8", "UTF8" and "UTF-8" all select the built-in table.
TerminalText::TerminalText(const std::string& charset)
    : charset_(charset), utf8_(upperAlphanumerics(charset) == "UTF8"),
      sameAsDos_(upperAlphanumerics(charset) == upperAlphanumerics(DosCharset)) {}

std::optional<std::string> TerminalText::inTerminalSet(std::string_view sjis) {
    if (utf8_) {
        return cp932ToUtf8(sjis);
    }
    if (!converter_) {
        converter_.emplace(charset_.c_str(), DosCharset);
    }
    return converter_->convert(sjis);
}

std::string TerminalText::localeCharset(std::span<const std::string> environment) {
    std::string name;
    for (std::string_view variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        for (const std::string& entry : environment) {
            // The size test demands at least one character after '=', so "LC_ALL=" counts as unset
            // and the next variable is tried. If a variable occurs twice, its last non-empty entry
            // wins.
            if (entry.size() > variable.size() + 1 && entry.starts_with(variable) &&
                entry[variable.size()] == '=') {
                name = entry.substr(variable.size() + 1);
            }
        }
        if (!name.empty()) {
            break;
        }
    }
    if (name.empty()) {
        return AsciiCharset;
    }
    // The name says it (a locale the C library lacks names the terminal's set all the
    // same), or the locale's files do.
    const std::string upper = upperAlphanumerics(name);
    // For example "ja_JP.eucJP" reduces to "JAJPEUCJP", which contains "EUCJP" and gives "EUC-JP".
    for (const auto& [says, charset] : NamedCharsets) {
        if (upper.find(says) != std::string::npos) {
            return charset;
        }
    }
    LocaleHandle locale(name.c_str());
    if (locale.get() != nullptr) {
        if (const char* codeset = nl_langinfo_l(CODESET, locale.get())) {
            // The codeset text is copied into the returned string before the locale object is
            // freed at the end of the scope.
            return codeset;
        }
    }
    return AsciiCharset;
}

void TerminalText::appendCharacter(std::string& out, std::string_view sjis) {
    if (sameAsDos_) {
        out += sjis;
        return;
    }
    const std::optional<std::string> shown = inTerminalSet(sjis);
    // A failed conversion and an empty result count alike, so a character never vanishes without a
    // mark.
    out += shown && !shown->empty() ? *shown : std::string(1, Unshown);
}

bool TerminalText::shows(std::string_view dos) {
    // Character by character, as convert shows them: ASCII as it is, the rest converted.
    for (const std::string_view character : Characters(dos)) {
        const auto first = static_cast<std::uint8_t>(character.front());
        if (character.size() == 1 && first < 0x80) {
            continue;
        }
        if (character.size() == 1 && !isHalfWidthKatakana(first)) {
            return false; // a lead byte alone, or a byte that is no character
        }
        // Where the terminal's set is the DOS one, the form checks above suffice, as
        // appendCharacter passes such bytes through unchanged.
        if (!sameAsDos_) {
            const std::optional<std::string> shown = inTerminalSet(character);
            if (!shown || shown->empty()) {
                return false;
            }
        }
    }
    return true;
}

std::string TerminalText::convert(std::span<const std::uint8_t> dos) {
    std::string out;
    // A guess at the room needed: a double-byte character often becomes three bytes in UTF-8.
    // Half-width katakana can triple, in which case the string simply grows.
    out.reserve(dos.size() * 3 / 2 + 1);
    for (std::size_t i = 0; i < dos.size(); ++i) {
        const std::uint8_t byte = dos[i];
        if (pendingLead_ != 0) {
            // The lead is cleared before the byte is judged. If the byte is no trail, it is then
            // handled below in its own right: 81h followed by 0Ah gives '?' and a line feed, so
            // the line end survives.
            const std::uint8_t lead = std::exchange(pendingLead_, 0);
            if (isTrailByte(byte)) {
                const std::array<char, 2> pair{static_cast<char>(lead), static_cast<char>(byte)};
                appendCharacter(out, std::string_view(pair.data(), pair.size()));
                continue;
            }
            out.push_back(Unshown); // a lead byte without its trail
        }
        // Only a pair within one call is joined. A CR that ends the call, or stands alone, goes
        // out as it is, and an LF opening the next call follows it unchanged.
        if (byte == '\r' && i + 1 < dos.size() && dos[i + 1] == '\n') {
            out.push_back('\n');
            ++i;
        } else if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else if (isLeadByte(byte)) {
            pendingLead_ = byte;
        } else if (isHalfWidthKatakana(byte)) {
            const char single = static_cast<char>(byte);
            appendCharacter(out, std::string_view(&single, 1));
        } else {
            out.push_back(Unshown);
        }
    }
    return out;
}

} // namespace pc98
