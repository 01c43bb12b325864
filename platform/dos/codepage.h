// Shift JIS (code page 932) on the DOS side, UTF-8 on the host: the conversion at the
// boundary. A string with no form on the other side (a broken byte sequence, a character
// code page 932 lacks) gives nullopt; nothing is replaced or dropped silently.
#pragma once

#include "platform/text/charset_converter.h"

#include <optional>
#include <string>
#include <string_view>

namespace pc98 {

// Shift JIS bytes to UTF-8.
std::optional<std::string> toHost(std::string_view sjis);
// UTF-8 to Shift JIS bytes.
std::optional<std::string> toDos(std::string_view utf8);

} // namespace pc98
