// Code page 932 and UTF-8, each way, by tables made at build time from the C library's
// own conversion: the same bytes as iconv gives, without a conversion module to load at
// run time. The archiver front end is one static program, and a static program cannot
// load the C library's modules safely once the library on the host has moved on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc98 {

// The whole text converted; nothing for a cut or broken character, or one that has no
// form in the other set.
std::optional<std::string> cp932ToUtf8(std::string_view cp932);
std::optional<std::string> utf8ToCp932(std::string_view utf8);

} // namespace pc98
