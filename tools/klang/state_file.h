// The player's state kept across restarts: every external buffer with its songs (names
// and data), each buffer's current song, the current buffer and the play state. One
// binary file, replaced whole on each change, read back at start.
#pragma once

#include "tools/klang/player_core.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace klang {

struct SavedPlayer {
    std::vector<ExternalBuffer> buffers;
    std::size_t currentBuffer = 0; // from 0
    PlayState state = PlayState::Stopped;
};

std::vector<std::uint8_t> encodeState(const PlayerCore& core);
// Nullopt, with the reason in `why`, for bytes that are not a whole state of this form.
std::optional<SavedPlayer> decodeState(std::span<const std::uint8_t> bytes, std::string& why);

// `XDG_STATE_HOME/klang/state` (an absolute XDG_STATE_HOME only), else
// `$HOME/.local/state/klang/state`; nullopt without either.
std::optional<std::string> defaultStatePath();

enum class StateRead { Read, Missing, Failed };
StateRead readStateFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                        std::string& why);
// Replaces the file in one rename (a reader sees the old state or the new one whole),
// creating its directory (mode 0700) when missing; the file has mode 0600.
bool writeStateFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& why);

} // namespace klang
