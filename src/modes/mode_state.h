// ModeState: what a select mode hands back to the mode loop that runs it, as a bit set.
#pragma once

#include <cstdint>

namespace klc {

using ModeState = std::uint16_t;

inline constexpr ModeState ModeQuit = 0;
inline constexpr ModeState ModePackage = 1; // enter the package select mode
inline constexpr ModeState ModeFile = 2;    // enter the file select mode
inline constexpr ModeState ModeRefresh = 4; // the mode entered must refresh its data first

} // namespace klc
