// Reading a song file's data for addSong.
#pragma once

#include "tools/klang/player_core.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace klang {

// Reads a song file for addSong: a regular file only, never more than `limit` + 1 bytes.
LoadResult loadSongFile(const std::string& hostPath, std::size_t limit,
                        std::vector<std::uint8_t>& data);

} // namespace klang
