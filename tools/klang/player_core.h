// The resident player's state and its answers: external buffers of songs, the resident
// memory image that programs read at far addresses, the requests of interrupt EDh, the
// timer request of interrupt EEh, the play clock and the hot keys. Free of I/O: song
// data comes through a reader and time is passed in, so tests and the fuzzer drive it
// directly.
#pragma once

#include "platform/machine/far_ptr.h"
#include "platform/resident/wire.h"
#include "tools/klang/song_name.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace klang {

// Error numbers returned in AL with the carry set.
enum ErrorNumber : std::uint8_t {
    ErrBadRequest = 1, // unknown function, subfunction or argument
    ErrFull = 2,       // the current buffer has no room for the song
    ErrNotFound = 3,   // no such file, or no song at that position
    ErrBadName = 4,    // not an 8.3 name with extension .MDT or .MDC
    ErrNoBuffer = 7,   // no external buffer in that direction
};

// Layout of the resident memory (offsets in its segment).
namespace layout {
inline constexpr std::uint16_t Segment = 0x1000;
inline constexpr std::uint16_t ProgramName = 0x0103; // "KLANG.COM"
inline constexpr std::uint16_t StatusText = 0x0180;  // ended by '$'
inline constexpr std::size_t StatusTextSize = 0x40;
inline constexpr std::uint16_t Slot1 = 0x01E0;
inline constexpr std::uint16_t Slot2 = 0x01E4;
inline constexpr std::uint16_t SlotSize = 4;
inline constexpr std::uint16_t IdleHandler = 0x01F0; // an IRET: what the slots hold at start
inline constexpr std::uint16_t Entry = 0x0200;       // interrupt EDh; "KLANG*FCALL$" at +3
inline constexpr std::uint16_t TimerEntry = 0x0240;  // interrupt EEh
inline constexpr std::uint16_t SongBuffer = 0x0300;
inline constexpr std::size_t EntrySize = 13; // 01h 3Bh and the 11-byte name
} // namespace layout

inline constexpr unsigned MaxBufferCount = 16;
inline constexpr unsigned MaxBufferSongs = 4096; // keeps the memory inside one segment

struct PlayerConfig {
    unsigned bufferCount = 4;
    unsigned bufferSongs = 256;          // songs that one external buffer holds
    std::uint32_t bufferBytes = 0x40000; // song data that one external buffer holds
    std::uint16_t version = 0x0250;
    bool signature = true;       // "KLANG.COM" at 0103h
    bool fcall = true;           // "KLANG*FCALL$" behind the entry
    std::uint32_t songMs = 0;    // length of every song; 0: from its data size
    std::uint32_t tickMs = 1000; // play-position events; 0: none
    std::uint16_t playbackSetting = 0x0001;
    // Songs end when endSong() says so (a player command ended), not after their length.
    bool externalEnd = false;
};

struct Song {
    std::array<std::uint8_t, NameSize> name{}; // directory form: 8 + 3, space-padded
    std::vector<std::uint8_t> data;
    std::uint64_t id = 0; // never the same twice in a player's life
    std::string hostPath; // the file it was loaded from; empty when unknown (a saved song)
};

struct ExternalBuffer {
    std::vector<Song> songs;
    std::size_t dataBytes = 0;
    int current = -1; // index of the current song, -1 when none
};

enum class PlayState { Stopped, Playing, Paused };

// A far call the player makes to the address held in one of its slots.
struct Notification {
    int slot = 1; // 1 or 2
    pc98::Registers regs;
};

// Reads a song file's data (at most `limit` + 1 bytes, so that an oversized file is seen).
enum class LoadResult { Loaded, NotFound, TooLarge };
using SongFileReader = std::function<LoadResult(const std::string& hostPath, std::size_t limit,
                                                std::vector<std::uint8_t>& data)>;

std::string formatFar(pc98::FarPtr address);

class PlayerCore {
public:
    PlayerCore(const PlayerConfig& config, SongFileReader reader);

    const PlayerConfig& config() const { return config_; }
    pc98::FarPtr entry() const { return {layout::Segment, layout::Entry}; }
    pc98::FarPtr timerEntry() const { return {layout::Segment, layout::TimerEntry}; }
    std::uint32_t memorySize() const { return static_cast<std::uint32_t>(memory_.size()); }
    std::span<const std::uint8_t> memory() const { return memory_; }

    // Interrupt EDh. Returns the registers to hand back; `journal` gets one line and
    // `calls` the notifications the request makes: a request that changes the current
    // song, or the current buffer's contents, tells the programs as the clock does.
    pc98::Registers serve(const pc98::wire::Request& request, std::uint64_t nowMs,
                          std::string& journal, std::vector<Notification>& calls);
    // Interrupt EEh.
    void serveTimer(const pc98::Registers& regs, std::string& journal);

    bool readMemory(std::uint32_t offset, std::uint32_t length,
                    std::vector<std::uint8_t>& out) const;
    // Programs may write the notification slots only; the rest is the player's own.
    bool writeMemory(std::uint32_t offset, std::span<const std::uint8_t> bytes);

    pc98::FarPtr slot(int number) const;
    // Puts the player's own handler (an IRET) into slot 1 or 2, as at start.
    void resetSlot(int number);

    // The play clock: the next moment something happens, and what happens up to `nowMs`.
    std::optional<std::uint64_t> nextDeadline() const;
    std::vector<Notification> advance(std::uint64_t nowMs, std::vector<std::string>& journal);

    // Hot keys.
    std::vector<Notification> hotKey(std::string_view key, std::uint64_t nowMs,
                                     std::string& journal);

    // What plays, for a player command that follows it.
    PlayState state() const { return state_; }
    // The current song of the current buffer, nullptr when there is none.
    const Song* currentSong() const;
    // The songs of the current buffer, and its number (from 1).
    std::size_t songCount() const { return buffer().songs.size(); }
    std::size_t bufferNumber() const { return currentBuffer_ + 1; }
    // Counts every start of a song from its beginning (a request, a hot key, the clock).
    std::uint64_t playSerial() const { return playSerial_; }
    // The current song's data has ended now: the player moves on as the clock does at a
    // song's end, and notifies.
    std::vector<Notification> endSong(std::uint64_t nowMs, std::vector<std::string>& journal);
    // The current song really began only now (its command started after the request):
    // the position counts from here.
    void restartClock(std::uint64_t nowMs);
    // Stops playing, as stopPlay does.
    void stop();

    // The external buffers, for the state file.
    const std::vector<ExternalBuffer>& buffers() const { return buffers_; }
    // Puts saved buffers in place, as far as this player's buffers hold them (songs past
    // their room are left out), with buffer `current` (from 0) current and `state`: a
    // song that was playing starts again from its beginning. Returns the songs left out.
    std::size_t restore(std::vector<ExternalBuffer> saved, std::size_t current, PlayState state,
                        std::uint64_t nowMs);

    // Where the current song is, in ms (pauses excluded; 0 when stopped), and how long it
    // lasts (0 when there is no current song).
    std::uint64_t positionMs(std::uint64_t nowMs) const;
    std::uint64_t lengthMs() const;

    // The current song: its number and name ("2 TWO.MDT"), or "0" when there is none.
    std::string currentSongText() const;

    // "key value" lines (see `klang status`).
    std::string status(std::uint64_t nowMs) const;

private:
    ExternalBuffer& buffer() { return buffers_[currentBuffer_]; }
    const ExternalBuffer& buffer() const { return buffers_[currentBuffer_]; }
    std::uint32_t songLengthMs(const Song& song) const;
    // When the current song ends by its length; never with externalEnd.
    std::uint64_t songEndMs() const;
    void startSong(std::uint64_t nowMs);
    // After a song's end: the next song (after the last, the first) from `startMs`.
    void moveOn(std::uint64_t startMs, std::uint64_t nowMs, std::vector<Notification>& calls,
                std::vector<std::string>& journal);
    int entryAt(pc98::FarPtr position) const;
    void renderBuffer();
    void renderStatus();

    // One request being served: the registers to hand back and the journal's words.
    struct Answer {
        pc98::Registers regs;
        std::string name; // the request as the journal shows it
        std::string result;
        std::vector<Notification> calls;
    };
    using Handler = void (PlayerCore::*)(const pc98::wire::Request& request, std::uint64_t nowMs,
                                         Answer& answer);
    static constexpr int AnySubfunction = -1;
    // The requests of interrupt EDh by function (AH) and subfunction (AL). The first entry
    // that matches serves; a function without an entry is refused.
    struct RequestEntry {
        std::uint8_t function;
        int subfunction;
        std::string_view name;
        Handler run;
    };
    static const RequestEntry Requests[];
    static void refuse(Answer& answer, const pc98::Registers& regs, std::uint8_t error);
    // The entry at ES:BX, named in the journal; -1, refused with error 3, when there is none.
    int entryNamed(const pc98::wire::Request& request, Answer& answer) const;
    void notifySongChanged(Answer& answer) const;
    void notifyBufferChanged(Answer& answer) const;

    void getPlayerVersion(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void getNotifySlots(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void queryBuffer(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void queryBuffer2(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void clearBuffer(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void addSong(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void startPlay(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void playAt(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void deleteSong(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void getPlayState(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void stopPlay(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void getExternalBuffer(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer);
    void stepExternalBuffer(const pc98::wire::Request& request, std::uint64_t nowMs,
                            Answer& answer);
    void refuseExternalBuffer(const pc98::wire::Request& request, std::uint64_t nowMs,
                              Answer& answer);
    void getPlaybackSetting(const pc98::wire::Request& request, std::uint64_t nowMs,
                            Answer& answer);
    void setPlaybackSetting(const pc98::wire::Request& request, std::uint64_t nowMs,
                            Answer& answer);
    void refusePlaybackSetting(const pc98::wire::Request& request, std::uint64_t nowMs,
                               Answer& answer);

    PlayerConfig config_;
    SongFileReader reader_;
    std::vector<ExternalBuffer> buffers_;
    std::size_t currentBuffer_ = 0;
    PlayState state_ = PlayState::Stopped;
    std::uint64_t songStartMs_ = 0; // when the current song (re)started, less paused time
    std::uint64_t pausedAtMs_ = 0;
    std::uint64_t nextTickMs_ = 0;
    std::uint16_t setting_ = 0;
    std::uint64_t playSerial_ = 0;
    std::uint64_t nextSongId_ = 1;
    std::vector<std::uint8_t> memory_;
};

} // namespace klang
