/*
 * Models a resident DOS player as plain state: buffers of songs, a byte image of its memory, and a
 * play clock driven by the times its callers pass in. Callers ask nextDeadline() when something is
 * due, then call advance(), which returns far calls for them to make and lines for the journal.
 * Song ends, hot keys and restore() change the current buffer and then redraw the status text in
 * the image, so that programs reading it see the new state. Positions are differences between the
 * passed time and songStartMs_, so all callers must use the same millisecond clock.
 */
#include "tools/klang/player_core.h"

#include "tools/klang/hex_text.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace klang {

namespace {

using pc98::FarPtr;
using pc98::Registers;

constexpr std::string_view ProgramNameText = "KLANG.COM";
constexpr std::string_view FcallText = "KLANG*FCALL$";
constexpr std::uint8_t EntryMark = 0x01;
constexpr std::uint8_t EntryMark2 = 0x3B;
constexpr std::uint8_t Iret = 0xCF;

// Low byte first, as the 8086 stores words, whatever the host's byte order. There is no range
// check: `at + 1` must lie inside the image.
void put16(std::vector<std::uint8_t>& memory, std::size_t at, std::uint16_t v) {
    memory[at] = static_cast<std::uint8_t>(v);
    memory[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t get16(std::span<const std::uint8_t> memory, std::size_t at) {
    return static_cast<std::uint16_t>(memory[at] | memory[at + 1] << 8);
}

} // namespace

std::string formatFar(FarPtr address) {
    return hex4(address.segment) + ":" + hex4(address.offset);
}

PlayerCore::PlayerCore(const PlayerConfig& config, SongFileReader reader)
    : config_(config), reader_(std::move(reader)) {
    // At least one buffer must exist, because buffer() indexes buffers_ without a check, even for
    // the first renderBuffer() below.
    config_.bufferCount = std::clamp(config_.bufferCount, 1u, MaxBufferCount);
    config_.bufferSongs = std::clamp(config_.bufferSongs, 1u, MaxBufferSongs);
    buffers_.resize(config_.bufferCount);
    setting_ = config_.playbackSetting;

    // Room for a full buffer of entries and the zero byte that ends the list, rounded up to a
    // 16-byte paragraph. 256 songs give 768 + 3328 + 1 = 4097, rounded to 4112; the limit of 4096
    // songs gives 54032, still within 16-bit offsets.
    const std::size_t size = layout::SongBuffer + config_.bufferSongs * layout::EntrySize + 1;
    memory_.assign((size + 15) & ~std::size_t{15}, 0);
    // A .COM program: a jump at 0100h, its name behind it.
    memory_[0x0100] = 0xE9;
    if (config_.signature) {
        std::copy(ProgramNameText.begin(), ProgramNameText.end(),
                  memory_.begin() + layout::ProgramName);
    }
    // A slot must always hold something callable: a far call made as an interrupt to an untouched
    // slot lands on this IRET and returns at once.
    memory_[layout::IdleHandler] = Iret;
    memory_[layout::Entry] = 0xEB; // a short jump over the signature
    // The displacement counts from the byte after it, 0202h: one filler byte and 12 characters
    // make 13, so the jump lands at 020Fh, just behind the text. It is the same whether or not the
    // text is written.
    memory_[layout::Entry + 1] = static_cast<std::uint8_t>(FcallText.size() + 1);
    memory_[layout::Entry + 2] = 0x90;
    if (config_.fcall) {
        std::copy(FcallText.begin(), FcallText.end(), memory_.begin() + layout::Entry + 3);
    }
    memory_[layout::TimerEntry] = Iret;
    for (std::uint16_t at : {layout::Slot1, layout::Slot2}) {
        put16(memory_, at, layout::IdleHandler);
        put16(memory_, at + 2, layout::Segment);
    }
    // Both renderers write into memory_ and read buffers_, so they come after both have their
    // size.
    renderBuffer();
    renderStatus();
}

// A slot holds a far pointer in memory order, offset word first and segment word second, hence the
// swapped reads.
FarPtr PlayerCore::slot(int number) const {
    const std::size_t at = number == 1 ? layout::Slot1 : layout::Slot2;
    return FarPtr(get16(memory_, at + 2), get16(memory_, at));
}

void PlayerCore::resetSlot(int number) {
    const std::size_t at = number == 1 ? layout::Slot1 : layout::Slot2;
    put16(memory_, at, layout::IdleHandler);
    put16(memory_, at + 2, layout::Segment);
}

bool PlayerCore::readMemory(std::uint32_t offset, std::uint32_t length,
                            std::vector<std::uint8_t>& out) const {
    // The offset is tested first so that the subtraction cannot wrap. Adding instead could: 10h +
    // FFFFFFFFh is 0Fh in 32 bits and would pass.
    if (offset > memory_.size() || length > memory_.size() - offset) {
        return false;
    }
    out.assign(memory_.begin() + offset, memory_.begin() + offset + length);
    return true;
}

bool PlayerCore::writeMemory(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    constexpr std::uint32_t slotsBegin = layout::Slot1;
    constexpr std::uint32_t slotsEnd = layout::Slot2 + layout::SlotSize;
    // The writable range is 01E0h up to, but not including, 01E8h. A write may span both slots: 6
    // bytes at 01E2h pass, 7 are refused. At 01E8h itself just an empty write passes.
    if (offset < slotsBegin || offset > slotsEnd || bytes.size() > slotsEnd - offset) {
        return false;
    }
    // One message is applied whole, so a slot is never seen half-written.
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + offset);
    return true;
}

void PlayerCore::renderBuffer() {
    const auto begin = memory_.begin() + layout::SongBuffer;
    // Clears to the end of the image, so that no names remain behind a list that has become
    // shorter.
    std::fill(begin, memory_.end(), 0);
    auto at = begin;
    for (const Song& song : buffer().songs) {
        *at++ = EntryMark;
        *at++ = EntryMark2;
        at = std::copy(song.name.begin(), song.name.end(), at);
    }
    *at = 0;
}

// Gives text such as "PLAY 2/5 EMS 1$". With no current song the index -1 prints as 0. The names
// are in the order of PlayState, whose value is the index.
void PlayerCore::renderStatus() {
    static constexpr std::array<std::string_view, 3> stateNames = {"STOP", "PLAY", "PAUSE"};
    char text[layout::StatusTextSize];
    const int count = static_cast<int>(buffer().songs.size());
    std::snprintf(text, sizeof(text), "%s %d/%d EMS %zu$",
                  stateNames[static_cast<int>(state_)].data(), buffer().current + 1, count,
                  currentBuffer_ + 1);
    const auto begin = memory_.begin() + layout::StatusText;
    std::fill(begin, begin + layout::StatusTextSize, 0);
    std::copy(text, text + std::char_traits<char>::length(text), begin);
}

// Turns a far address into a song index, -1 when it is not the exact start of a listed entry:
// 1000:031A is 26 bytes in, so index 2, while 1000:031B is refused. The segment must match
// literally; 1030:0000 names the same byte as 1000:0300 but is refused too.
int PlayerCore::entryAt(FarPtr position) const {
    if (position.segment != layout::Segment || position.offset < layout::SongBuffer) {
        return -1;
    }
    const std::size_t distance = position.offset - layout::SongBuffer;
    if (distance % layout::EntrySize != 0 ||
        distance / layout::EntrySize >= buffer().songs.size()) {
        return -1;
    }
    return static_cast<int>(distance / layout::EntrySize);
}

// Without a fixed length, 4096 bytes of data give 1000 + 32768 = 33768 ms. Data counts up to 1
// MiB, which keeps the product well inside 32 bits. The result is never 0, and advance() relies on
// that to finish.
std::uint32_t PlayerCore::songLengthMs(const Song& song) const {
    if (config_.songMs != 0) {
        return config_.songMs;
    }
    // Roughly what a song of that much data lasts.
    return 1000 + static_cast<std::uint32_t>(std::min<std::size_t>(song.data.size(), 0x100000)) * 8;
}

// Needs a current song, as it indexes with `current` unchecked. With externalEnd the largest value
// stands for no end, so comparisons with a tick or the present time need no special case.
std::uint64_t PlayerCore::songEndMs() const {
    if (config_.externalEnd) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return songStartMs_ + songLengthMs(buffer().songs[static_cast<std::size_t>(buffer().current)]);
}

void PlayerCore::startSong(std::uint64_t nowMs) {
    songStartMs_ = nowMs;
    nextTickMs_ = nowMs + config_.tickMs;
    ++playSerial_;
}

// Like startSong() but without raising playSerial_, so whoever watches the serial does not take
// the corrected clock for another start.
void PlayerCore::restartClock(std::uint64_t nowMs) {
    songStartMs_ = nowMs;
    nextTickMs_ = nowMs + config_.tickMs;
}

std::optional<std::uint64_t> PlayerCore::nextDeadline() const {
    if (state_ != PlayState::Playing || buffer().current < 0) {
        return std::nullopt;
    }
    const std::uint64_t end = songEndMs();
    // A tick that falls on the song's end is dropped in favour of the end: a 3000 ms song with
    // 1000 ms ticks reports at 1000 and 2000, then moves on. Without the test for 0, nextTickMs_
    // would stay at the song's start and the end would never be reached.
    if (config_.tickMs != 0 && nextTickMs_ < end) {
        return nextTickMs_;
    }
    if (config_.externalEnd) {
        return std::nullopt;
    }
    return end;
}

// The current buffer must hold a song, or the modulo divides by zero; both callers make sure of a
// current song first. Programs hear of the end on slot 2 before the new number on slot 1. A buffer
// with one song repeats it.
void PlayerCore::moveOn(std::uint64_t startMs, std::uint64_t nowMs,
                        std::vector<Notification>& calls, std::vector<std::string>& journal) {
    ExternalBuffer& current = buffer();
    Notification ended;
    ended.slot = 2;
    ended.regs.setAh(0x0B); // end of the song's data
    calls.push_back(ended);
    current.current = (current.current + 1) % static_cast<int>(current.songs.size());
    startSong(startMs);
    // The next song starts where the last ended unless it too would be over by now. After an end
    // at 5000, a 3000 ms song seen at 7000 is already 2000 ms in; seen at 9000 it starts at 9000.
    if (songEndMs() <= nowMs) {
        startSong(nowMs);
    }
    Notification changed;
    changed.slot = 1;
    changed.regs.setAl(static_cast<std::uint8_t>(current.current + 1));
    calls.push_back(changed);
    journal.push_back("song " + std::to_string(current.current + 1));
    renderStatus();
}

std::vector<Notification> PlayerCore::endSong(std::uint64_t nowMs,
                                              std::vector<std::string>& journal) {
    std::vector<Notification> calls;
    if (state_ != PlayState::Stopped && buffer().current >= 0) {
        moveOn(nowMs, nowMs, calls, journal);
    }
    return calls;
}

// Leaves the current song selected and notifies nobody; positionMs() gives 0 from here on because
// of the state alone.
void PlayerCore::stop() {
    state_ = PlayState::Stopped;
    renderStatus();
}

// Takes the buffers by value because it moves the songs out of them. Buffers of this player beyond
// the saved ones keep their contents.
std::size_t PlayerCore::restore(std::vector<ExternalBuffer> saved, std::size_t current,
                                PlayState state, std::uint64_t nowMs) {
    std::size_t leftOut = 0;
    for (std::size_t n = 0; n < saved.size(); ++n) {
        if (n >= buffers_.size()) {
            leftOut += saved[n].songs.size();
            continue;
        }
        ExternalBuffer& into = buffers_[n];
        into = ExternalBuffer{};
        for (std::size_t i = 0; i < saved[n].songs.size(); ++i) {
            Song& song = saved[n].songs[i];
            // dataBytes never exceeds bufferBytes here, so the subtraction cannot wrap. A song
            // that does not fit is passed over, and a smaller one after it may still get in.
            if (into.songs.size() >= config_.bufferSongs ||
                song.data.size() > config_.bufferBytes - into.dataBytes) {
                ++leftOut;
                if (static_cast<int>(i) == saved[n].current) {
                    saved[n].current = -1;
                }
                continue;
            }
            if (static_cast<int>(i) == saved[n].current) {
                // The index is taken before the push, when the size equals the song's new place:
                // if saved songs 0, 1, 2 had 2 current and 1 was left out, the current one becomes
                // 1.
                into.current = static_cast<int>(into.songs.size());
            }
            into.dataBytes += song.data.size();
            // Saved ids could repeat ones already given out by this player, so each song gets a
            // fresh one.
            song.id = nextSongId_++;
            into.songs.push_back(std::move(song));
        }
        // Reached when the saved current song was left out or none was current: the first song
        // takes its place.
        if (into.current < 0 && !into.songs.empty()) {
            into.current = 0;
        }
    }
    currentBuffer_ = current < buffers_.size() ? current : 0;
    state_ = buffer().songs.empty() ? PlayState::Stopped : state;
    if (state_ != PlayState::Stopped) {
        startSong(nowMs);
        // With both times equal, a restored pause stands at position 0, and resuming moves the
        // start by exactly the time waited since.
        pausedAtMs_ = nowMs;
    }
    renderBuffer();
    renderStatus();
    return leftOut;
}

const Song* PlayerCore::currentSong() const {
    const ExternalBuffer& now = buffer();
    return now.current < 0 ? nullptr : &now.songs[static_cast<std::size_t>(now.current)];
}

std::vector<Notification> PlayerCore::advance(std::uint64_t nowMs,
                                              std::vector<std::string>& journal) {
    std::vector<Notification> calls;
    // A long stall catches up at most one song per turn: the clock moves on, it does not
    // replay what it missed.
    while (auto deadline = nextDeadline()) {
        if (*deadline > nowMs) {
            break;
        }
        const std::uint64_t end = songEndMs();
        // A deadline before the song's end can be nothing but a tick.
        if (*deadline < end) {
            Notification call;
            call.slot = 2;
            call.regs.setAh(0x05); // play position
            // Whole seconds at the present time, not at the moment the tick was due; AL keeps the
            // low 8 bits, so 256 seconds read as 0.
            call.regs.setAl(static_cast<std::uint8_t>((nowMs - songStartMs_) / 1000));
            nextTickMs_ += config_.tickMs;
            // Ticks on time keep their grid: due at 1000 and served at 1020, the next is at 2000.
            // Late ones merge into one: served at 5500, the next is at 6500. Either way the next
            // tick lies after `nowMs`, so the loop ends.
            if (nextTickMs_ <= nowMs) {
                nextTickMs_ = nowMs + config_.tickMs;
            }
            calls.push_back(call);
            continue;
        }
        // Passing the end rather than `nowMs` keeps a late wake-up from stretching playback.
        moveOn(end, nowMs, calls, journal);
    }
    return calls;
}

std::vector<Notification> PlayerCore::hotKey(std::string_view key, std::uint64_t nowMs,
                                             std::string& journal) {
    std::vector<Notification> calls;
    ExternalBuffer& current = buffer();
    if (key == "pause") {
        if (state_ == PlayState::Playing) {
            state_ = PlayState::Paused;
            pausedAtMs_ = nowMs;
        } else if (state_ == PlayState::Paused) {
            state_ = PlayState::Playing;
            // Moving the start by the length of the pause takes it out of the position: started at
            // 1000, paused at 4000, resumed at 9000, the start becomes 6000 and the position is
            // 3000 again. The tick moves along to keep its remaining wait.
            songStartMs_ += nowMs - pausedAtMs_;
            nextTickMs_ += nowMs - pausedAtMs_;
        }
        // Sent even when the player is stopped and the key changed nothing; AL is then 0.
        Notification call;
        call.slot = 2;
        call.regs.setAh(0x03);
        call.regs.setAl(state_ == PlayState::Paused ? 1 : 0);
        calls.push_back(call);
        journal = std::string("pause -> ") + (state_ == PlayState::Paused    ? "paused"
                                              : state_ == PlayState::Playing ? "playing"
                                                                             : "stopped");
    } else if (current.songs.empty()) {
        journal = std::string(key) + " -> no song";
    } else {
        const int count = static_cast<int>(current.songs.size());
        // Any key other than "pause" and "next" steps back, done as count - 1 steps forward so
        // that the remainder is never negative: from the first of 5 songs, (0 + 4) % 5 is the
        // last. With no current song, counting starts from the first.
        const int step = key == "next" ? 1 : count - 1;
        current.current = (std::max(current.current, 0) + step) % count;
        // When stopped, the key just selects: the clock and playSerial_ stay as they are, though
        // slot 1 is still notified.
        if (state_ != PlayState::Stopped) {
            // Paused, the new song waits at its beginning.
            startSong(nowMs);
            pausedAtMs_ = nowMs;
        }
        Notification call;
        call.slot = 1;
        call.regs.setAl(static_cast<std::uint8_t>(current.current + 1));
        calls.push_back(call);
        journal = std::string(key) + " -> song " + std::to_string(current.current + 1);
    }
    renderStatus();
    return calls;
}

std::string PlayerCore::currentSongText() const {
    const ExternalBuffer& now = buffer();
    std::string out = std::to_string(now.current + 1);
    if (now.current >= 0) {
        out += " " + displayName(now.songs[static_cast<std::size_t>(now.current)].name);
    }
    return out;
}

std::uint64_t PlayerCore::lengthMs() const {
    // A player command decides how long a song lasts; nobody knows beforehand.
    const Song* song = currentSong();
    return song == nullptr || config_.externalEnd ? 0 : songLengthMs(*song);
}

std::uint64_t PlayerCore::positionMs(std::uint64_t nowMs) const {
    if (state_ == PlayState::Stopped || buffer().current < 0) {
        return 0;
    }
    const std::uint64_t at = state_ == PlayState::Paused ? pausedAtMs_ : nowMs;
    // Gives 0 rather than a huge unsigned number when the start lies after `at`.
    const std::uint64_t position = at - std::min(at, songStartMs_);
    // The clock may not have been advanced past the end yet, so the position is held to the
    // length. With externalEnd lengthMs() is 0 and would pin it there.
    return config_.externalEnd ? position : std::min(position, lengthMs());
}

// Buffers, songs and current indexes are kept from 0 and printed from 1, so a current value of 0
// means none. The state names follow the order of PlayState.
std::string PlayerCore::status(std::uint64_t nowMs) const {
    static constexpr std::array<std::string_view, 3> stateNames = {"stopped", "playing", "paused"};
    std::string out;
    out += "version " + hex4(config_.version) + "\n";
    out += "buffers " + std::to_string(buffers_.size()) + " songs " +
           std::to_string(config_.bufferSongs) + " bytes " + std::to_string(config_.bufferBytes) +
           "\n";
    out += "current-buffer " + std::to_string(currentBuffer_ + 1) + "\n";
    for (std::size_t b = 0; b < buffers_.size(); ++b) {
        const ExternalBuffer& buf = buffers_[b];
        out += "buffer " + std::to_string(b + 1) + " songs " + std::to_string(buf.songs.size()) +
               " bytes " + std::to_string(buf.dataBytes) + " current " +
               std::to_string(buf.current + 1) + "\n";
        for (std::size_t s = 0; s < buf.songs.size(); ++s) {
            out += "song " + std::to_string(b + 1) + " " + std::to_string(s + 1) + " " +
                   displayName(buf.songs[s].name) + " " + std::to_string(buf.songs[s].data.size()) +
                   "\n";
        }
    }
    out += "current-song " + currentSongText() + "\n";
    out += "position " + std::to_string(positionMs(nowMs)) + "\n";
    out += "length " + std::to_string(lengthMs()) + "\n";
    out += "state " + std::string(stateNames[static_cast<int>(state_)]) + "\n";
    out += "setting " + hex4(setting_) + "\n";
    return out;
}

} // namespace klang
