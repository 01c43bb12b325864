// The loop that alternates between the file select mode and the package select mode,
// passing a ModeState between them.
#pragma once

#include "src/modes/mode_state.h"

#include <functional>

namespace klc {

// A select mode: given the state it is entered with, returns the next state.
using SelectMode = std::function<ModeState(ModeState)>;

// Starts in the file select mode and runs until a mode returns 0. A state holding both
// mode bits enters the file select mode; a state holding neither (only the refresh bit)
// enters it too. Returns the number of modes run.
int runModeLoop(const SelectMode& fileSelectMode, const SelectMode& packageSelectMode);

} // namespace klc
