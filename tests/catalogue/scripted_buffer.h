// A player's buffer for tests of what reads it: the songs as a list of names, walked as
// the player's buffer walk would deliver them.
#pragma once

#include "src/catalogue/catalogue.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace klc::test {

// A player's buffer as a list of 11-byte names; entry i stands at 1000:0010 + 13 i.
class ScriptedBuffer final : public SongBufferWalk {
public:
    std::vector<std::string> songs; // "SONG    MDT"
    std::uint8_t playing = 0;
    bool holdsSongs = true;
    int walks = 0;

    PlayState getPlayState() override {
        return {static_cast<std::uint8_t>(holdsSongs && !songs.empty() ? 1 : 0), playing};
    }
    int firstBufferEntry(EntryName name, pc98::FarPtr* position) override {
        ++walks;
        cursor_ = 0;
        return deliver(name, position);
    }
    int nextBufferEntry(EntryName name, pc98::FarPtr* position) override {
        ++cursor_;
        return deliver(name, position);
    }
    static pc98::FarPtr positionOf(std::size_t i) {
        return pc98::FarPtr(0x1000, static_cast<std::uint16_t>(0x10 + 13 * i));
    }

private:
    int deliver(EntryName name, pc98::FarPtr* position) {
        if (cursor_ >= songs.size()) {
            return -1;
        }
        std::memset(name.data(), ' ', 11);
        std::memcpy(name.data(), songs[cursor_].data(),
                    std::min<std::size_t>(11, songs[cursor_].size()));
        name[11] = '\0';
        if (position != nullptr) {
            *position = positionOf(cursor_);
        }
        return 0;
    }
    std::size_t cursor_ = 0;
};

} // namespace klc::test
