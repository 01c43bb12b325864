// Shift JIS (code page 932) to UTF-8 without iconv: a table made at build time from the
// host's own conversion of code page 932 (CharsetConverter), so that a text converts to
// the same bytes as through that conversion, and fails where it fails (a byte that is no
// character, a lead byte without its trail, a pair that code page 932 leaves unmapped).
// Nothing to load at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc98 {

// The UTF-8 form of the Shift JIS text `sjis`; nullopt where it has none.
std::optional<std::string> shiftJisToUtf8(std::string_view sjis);

} // namespace pc98
