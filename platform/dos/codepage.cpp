/*
 * Copies pure ASCII strings through unchanged in both directions and leaves the others to the
 * cp932 converters.
 */
#include "platform/dos/codepage.h"

#include "platform/text/cp932.h"

namespace pc98 {

namespace {

bool isAscii(std::string_view text) {
    for (char c : text) {
        // Where char is signed, byte 0x82 without the cast is -126 and would pass for ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> toHost(std::string_view sjis) {
    if (isAscii(sjis)) {
        return std::string(sjis);
    }
    return cp932ToUtf8(sjis);
}

std::optional<std::string> toDos(std::string_view utf8) {
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    return utf8ToCp932(utf8);
}

} // namespace pc98
