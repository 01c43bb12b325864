// The loop that alternates between the file select mode and the package select mode,
// passing a ModeState between them.
#pragma once

#include <cstdint>
#include <functional>

namespace klc {

using ModeState = std::uint16_t;

inline constexpr ModeState ModeQuit = 0;
inline constexpr ModeState ModePackage = 1; // enter the package select mode
inline constexpr ModeState ModeFile = 2;    // enter the file select mode
inline constexpr ModeState ModeRefresh = 4; // the mode entered must refresh its data first

// A select mode: given the state it is entered with, returns the next state.
using SelectMode = std::function<ModeState(ModeState)>;

// Starts in the file select mode and runs until a mode returns 0. A state holding both
// mode bits enters the file select mode; a state holding neither (only the refresh bit)
// enters it too. Returns the number of modes run.
int runModeLoop(const SelectMode& fileSelectMode, const SelectMode& packageSelectMode);

} // namespace klc
