// Upper-case hex words and bytes, as the journal and the status show registers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace klang {

inline std::string hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", v);
    return text;
}

inline std::string hex2(std::uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof(text), "%02X", v);
    return text;
}

} // namespace klang
