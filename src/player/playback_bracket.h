// What every command that changes what the player holds or plays wraps its work in: the
// playback setting is read first and written back last, with playing stopped in between.
#pragma once

#include "src/player/player.h"

#include <cstdint>
#include <optional>

namespace klc {

class PlaybackBracket {
public:
    // Reads the setting and stops playing.
    explicit PlaybackBracket(Player& player) : player_(player) {
        // A failed read leaves setting_ 0, which restore() writes back.
        static_cast<void>(player_.getPlaybackSetting(setting_));
        player_.stopPlay();
    }
    // The write goes out even when the read failed (the player then gets 0).
    void restore() { player_.setPlaybackSetting(setting_); }

private:
    Player& player_;
    std::uint16_t setting_ = 0;
};

// The player's current external buffer, when it says.
inline std::optional<std::uint8_t> currentExternalBuffer(Player& player) {
    std::uint8_t number = 0;
    if (player.getExternalBuffer(number) != 0) {
        return std::nullopt;
    }
    return number;
}

} // namespace klc
