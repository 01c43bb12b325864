// Song names: the 8.3 names of MDT and MDC files in the directory form the player's
// buffer holds them in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace klang {

inline constexpr std::size_t NameSize = 11;

// Turns a DOS file name (a path's last part) into directory form; false when it is not
// an 8.3 name with extension MDT or MDC.
bool toDirectoryName(std::string_view dosName, std::array<std::uint8_t, NameSize>& out);
// "BASE.EXT" from the directory form.
std::string displayName(std::span<const std::uint8_t, NameSize> name);

} // namespace klang
