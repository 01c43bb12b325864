// The line `klang watch` prints for a call the player makes: the event in words, then the
// call's raw fields, in a form scripts may rely on.
#pragma once

#include "tools/klang/player_core.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace klang {

// "EVENT VALUE slot S ah XX al XX song N NAME": EVENT is song (slot 1, AH 00h; VALUE the
// song number), buffer (slot 2, AH 04h: the current buffer's contents changed; VALUE its
// number), state (slot 2, AH 03h; VALUE paused or playing), position (slot 2, AH 05h;
// VALUE the seconds into the song), end (slot 2, AH 0Bh: a song's data ended; VALUE -)
// or other (any other call; VALUE -). After it, the slot, AH and AL in hex, and the
// current song (number and name, or 0 alone).
std::string watchLine(const Notification& call, std::size_t bufferNumber,
                      std::string_view currentSong);

} // namespace klang
