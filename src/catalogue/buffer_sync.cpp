// Synchronisation of the catalogue with the player's song buffer.
#include "platform/machine/far_heap.h"
#include "src/catalogue/catalogue.h"
#include "src/player/player.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace klc {

namespace {

constexpr std::size_t NameBaseLength = 8; // the 11-byte name: 8 base bytes, 3 extension
constexpr std::size_t NameExtLength = 3;

// The player's buffer through the player link.
class PlayerBufferWalk final : public SongBufferWalk {
public:
    explicit PlayerBufferWalk(Player& player) : player_(player) {}
    PlayState getPlayState() override { return player_.getPlayState(); }
    int firstBufferEntry(EntryName name, pc98::FarPtr* position) override {
        return player_.firstBufferEntry(name, position);
    }
    int nextBufferEntry(EntryName name, pc98::FarPtr* position) override {
        return player_.nextBufferEntry(name, position);
    }

private:
    Player& player_;
};

// Bytes up to the first space (or zero) of a space-padded field.
void copyField(char* out, const char* field, std::size_t length) {
    // The whole length may be copied before the terminator is written, so `out` needs length + 1
    // bytes. "SONG    " with length 8 gives "SONG".
    std::size_t i = 0;
    for (; i < length && field[i] != ' ' && field[i] != '\0'; ++i) {
        out[i] = field[i];
    }
    out[i] = '\0';
}

} // namespace

bool Catalogue::syncWithPlayer(Player& player) {
    PlayerBufferWalk walk(player);
    return syncWithBuffer(walk);
}

bool Catalogue::syncWithBuffer(SongBufferWalk& buffer) {
    if (slots_ == nullptr) {
        slots_ = pc98::farNewArray<BufferSlot>(BufferSlotCount);
        if (slots_ == nullptr) {
            return false;
        }
    }
    if (entries_ == nullptr) {
        return true; // no catalogue yet: nothing to mark
    }
    // Extra places that an earlier synchronisation filled but this one may not fill
    // again lose their marks too: their slots would name songs the player has dropped.
    const int marked = std::min(entryCount_ + extraHigh_, limits_.songs);
    for (int i = 0; i < marked; ++i) {
        entries_[i].flags = static_cast<std::uint16_t>(entries_[i].flags & ~(InBuffer | Playing));
    }

    extraCount_ = 0;
    const PlayState state = buffer.getPlayState();
    if (state.holdsSongs == 0) {
        return true;
    }
    char name[12] = {};
    int n = 1;
    if (buffer.firstBufferEntry(name, &slots_[n].position) != 0) {
        return true;
    }
    FileEntry* const end = entries_ + entryCount_;
    // Which places the FileList holds already, so that a long list is not searched
    // for each song of the buffer.
    std::vector<bool> listed(static_cast<std::size_t>(limits_.songs));
    for (int i = 0; i < fileListCount_; ++i) {
        listed[static_cast<std::size_t>(fileList_[i] - entries_)] = true;
    }
    for (;;) {
        FileEntry key;
        copyField(key.baseName, name, NameBaseLength);
        const auto byName = [](const FileEntry& a, const FileEntry& b) {
            return compareBaseNames(a, b) < 0;
        };
        FileEntry* entry = std::lower_bound(entries_, end, key, byName);
        if (entry == end || compareBaseNames(*entry, key) != 0) {
            entry = nullptr;
            if (entryCount_ + extraCount_ < limits_.songs) {
                entry = &entries_[entryCount_ + extraCount_];
                *entry = FileEntry{};
                std::memcpy(entry->baseName, key.baseName, sizeof key.baseName);
                copyField(entry->extension, name + NameBaseLength, NameExtLength);
                entry->flags = BufferOnly;
                ++extraCount_;
                extraHigh_ = std::max(extraHigh_, extraCount_);
            }
        }
        if (entry != nullptr) {
            const auto place = static_cast<std::size_t>(entry - entries_);
            if (!listed[place]) {
                listed[place] = true;
                entry->flags |= BufferOnly;
                fileList_[fileListCount_++] = entry;
            }
            entry->flags |= InBuffer;
            if (n == state.playing) {
                entry->flags |= Playing;
            }
            entry->slot = &slots_[n];
        }
        slots_[n].playNumber = static_cast<std::int16_t>(n);

        ++n;
        if (n == BufferSlotCount) {
            return true;
        }
        if (buffer.nextBufferEntry(name, &slots_[n].position) != 0) {
            return true;
        }
    }
}

} // namespace klc
