// The link to the resident player KLANG: detection, every request the program makes on
// interrupt EDh, the walk over the player's song buffer, the timer request on interrupt
// EEh and the two notification handlers.
//
// Requests whose carry flag is examined return 0 on success and -1 on failure, keeping
// the player's error number (AL) for lastPlayerError().
#pragma once

#include "platform/machine/far_ptr.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace klc {

// Set to 1 by the notification handlers (interrupt time: the link's listener thread)
// and by file-mode commands; taken (exchanged for 0) by the file select mode's idle turn
// before it refreshes.
// Release on store, acquire on load: what the handler saw happen before the
// notification is visible to the idle turn that takes the flag.
extern std::atomic<std::uint16_t> redrawPending;

// Counts the moments after which what the player holds is not known any more: a request
// whose answer the link lost (the player did not answer in time, or went away), and each
// player the link took up again (its RelinkCall, at interrupt time). Whoever names a song
// by its play number compares it with the count it last resynchronised at.
extern std::atomic<std::uint32_t> playerLinkEvents;

// AH of the link's call into the notification handlers once it has taken up a player
// again (RelinkCall).
inline constexpr std::uint8_t PlayerRelinked = 0xFF;

// The player's error numbers that the program acts on.
enum PlayerError : std::uint16_t {
    PlayerBufferFull = 2,
    PlayerFileNotFound = 3,
    PlayerBadFileName = 4,
    PlayerNoBufferThatWay = 7,
    // Not the player's own but the link's (LinkLostError): the link to the player is
    // lost, or the player did not answer in time.
    PlayerLinkLost = 0xFF,
};

struct PlayState {
    std::uint8_t holdsSongs = 0; // AH: 0 when the buffer holds no song
    std::uint8_t playing = 0;    // AL: number of the song being played
};

struct NotifySlots {
    pc98::FarPtr first;  // DS:BX
    pc98::FarPtr second; // ES:DX
};

struct BufferExtent {
    pc98::FarPtr start;  // ES:DX
    std::uint16_t end;   // CX: offset just past the end, same segment
    pc98::FarPtr second; // ES:CX of function 05h
};

// A song buffer entry's name: 11 bytes (8 + 3, space-padded) and a terminating zero.
using EntryName = std::span<char, 12>;

class Player {
public:
    Player() = default;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Detection and version (carry not examined).
    bool isPlayerResident() const;
    [[nodiscard]] std::uint16_t getPlayerVersion();
    std::uint16_t lastPlayerError() const { return lastError_; }

    [[nodiscard]] NotifySlots getNotifySlots();
    [[nodiscard]] BufferExtent queryBuffer();
    int clearBuffer();
    [[nodiscard]] int addSong(const char* name); // zero-terminated "BASE.EXT" or a path
    int startPlay(std::uint8_t argument);
    int playAt(pc98::FarPtr position);
    [[nodiscard]] PlayState getPlayState();
    void stopPlay();
    [[nodiscard]] int getExternalBuffer(std::uint8_t& number);
    int stepExternalBuffer(bool toNext);
    int deleteSong(pc98::FarPtr position);
    [[nodiscard]] int getPlaybackSetting(std::uint16_t& value); // value is written only on success
    int setPlaybackSetting(std::uint16_t value);

    // Each stores `handler` in its slot and returns the address the slot held.
    [[nodiscard]] pc98::FarPtr setNotifyHandler1(pc98::FarPtr handler);
    [[nodiscard]] pc98::FarPtr setNotifyHandler2(pc98::FarPtr handler);
    // Each puts `previous` back into its slot if the slot still holds `ours`; a program
    // that installed its own handler since keeps it. True when the slot was written.
    bool restoreNotifyHandler1(pc98::FarPtr ours, pc98::FarPtr previous);
    bool restoreNotifyHandler2(pc98::FarPtr ours, pc98::FarPtr previous);

    // The buffer walk: 0 with the name (and, when asked, the entry's position), or -1
    // at the end of the buffer.
    [[nodiscard]] int firstBufferEntry(EntryName name, pc98::FarPtr* position = nullptr);
    [[nodiscard]] int nextBufferEntry(EntryName name, pc98::FarPtr* position = nullptr) {
        // The usual step, inline, as a walk takes it once per entry: the cursor on an
        // entry that the window holds whole. The cursor is read and written whole.
        const pc98::FarPtr cursor = bufferCursor_;
        const std::size_t at = static_cast<std::size_t>(cursor.offset - windowStart_.offset);
        if (cursor.segment == windowStart_.segment && cursor.offset >= windowStart_.offset &&
            cursor.offset <= LastEntryOffset && at + EntrySize <= windowLength_ &&
            window_[at] == EntryMark && window_[at + 1] == EntryMark2) {
            std::memcpy(name.data(), window_.data() + at + 2, EntryNameSize);
            name[EntryNameSize] = '\0';
            if (position != nullptr) {
                *position = cursor;
            }
            bufferCursor_ = cursor + static_cast<int>(EntrySize);
            return 0;
        }
        return nextBufferEntryCarefully(name, position);
    }

    // Interrupt EEh, AH = 02h, BX = 0008h, CX = 0014h; nothing is read back.
    void resetTimer();

    // The walk's current position (tests look at where a walk stopped).
    pc98::FarPtr bufferCursor() const { return bufferCursor_; }

private:
    // A buffer entry: the two marks, then the name.
    static constexpr std::uint8_t EntryMark = 0x01;
    static constexpr std::uint8_t EntryMark2 = 0x3B;
    static constexpr std::size_t EntryNameSize = 11;
    static constexpr std::size_t EntrySize = 2 + EntryNameSize;
    // The last offset at which a whole entry fits in the segment.
    static constexpr std::uint16_t LastEntryOffset = 0xFFFF - (EntrySize - 1);

    // Every other step of the walk: entries the window does not hold, bytes between
    // entries, the buffer's end.
    int nextBufferEntryCarefully(EntryName name, pc98::FarPtr* position);
    int examineCarry(const pc98::Registers& regs);
    // Every request goes out through here; it drops the walk's window.
    void raisePlayer(pc98::Registers& regs);
    // `length` bytes of the player's memory at `at` for the walk, from the window (read
    // anew when it does not hold them); nullptr when that memory cannot be read.
    const std::uint8_t* walkBytes(pc98::FarPtr at, std::size_t length);
    bool loadWindow(pc98::FarPtr at, std::size_t needed, std::size_t wanted);
    static constexpr int NotInWindow = 1;
    int nextEntryInWindow(EntryName name, pc98::FarPtr* position);

    std::uint16_t lastError_ = 0;
    pc98::FarPtr bufferCursor_;
    // A copy of the player's memory from windowStart_ on, read in one piece when a walk
    // begins (the buffer as function 04h reports it), so that a walk costs one read of
    // the player's memory however many entries it finds. Every request drops it, as the
    // player may change its buffer then; a walk sees the buffer as it was when it began.
    std::vector<std::uint8_t> window_; // its storage, which only grows
    std::size_t windowLength_ = 0;
    pc98::FarPtr windowStart_;
};

// The program's notification handlers, as far procedures of the machine (they run on
// the link's listener thread).
void onPlayerNotify(pc98::Registers& regs);
void onPlayerEvent(pc98::Registers& regs);

} // namespace klc
