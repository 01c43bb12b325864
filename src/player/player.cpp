#include "src/player/player.h"

#include "platform/keyboard/keyboard.h"
#include "platform/machine/machine.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace klc {

std::atomic<std::uint16_t> redrawPending{0};
std::atomic<std::uint32_t> playerLinkEvents{0};

namespace {

using pc98::FarPtr;
using pc98::Registers;

constexpr std::uint8_t PlayerInterrupt = 0xED;
constexpr std::uint8_t TimerInterrupt = 0xEE;

// The two parts of a resident player's signature.
constexpr std::string_view ProgramNameSignature = "KLANG.COM";
constexpr std::uint16_t ProgramNameOffset = 0x0103;
constexpr std::string_view EntrySignature = "KLANG*FCALL$";
constexpr int EntrySignatureDistance = 3;

constexpr std::size_t MaxSongName = 128; // a DOS path

enum Function : std::uint8_t {
    FnVersion = 0x00,
    FnNotifySlots = 0x01,
    FnQueryBuffer = 0x04,
    FnQueryBuffer2 = 0x05,
    FnClearBuffer = 0x06,
    FnAddSong = 0x07,
    FnStartPlay = 0x0A,
    FnPlayAt = 0x0E,
    FnPlayState = 0x10,
    FnStopPlay = 0x13,
    FnExternalBuffer = 0x16,
    FnDeleteSong = 0x1F,
    FnPlaybackSetting = 0x20,
};

Registers request(std::uint8_t function, std::uint8_t subfunction = 0) {
    Registers regs;
    regs.setAh(function);
    regs.setAl(subfunction);
    return regs;
}

// How far past the part the player reports a walk reads at once, when it has to.
constexpr std::size_t WalkReadAhead = 0x1000;
constexpr std::size_t SegmentSize = 0x10000;

// True when `bytes` begin with `text`.
bool holds(std::span<const std::uint8_t> bytes, std::string_view text) {
    return text.size() <= bytes.size() &&
           std::equal(text.begin(), text.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Compares a run of bytes in memory with `text` (one read: memory that cannot be read
// is no match).
bool matches(FarPtr at, std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    return text.size() <= bytes.size() &&
           pc98::machine().peek(at, std::span(bytes.data(), text.size())) &&
           holds(std::span(bytes.data(), text.size()), text);
}

// The most of the player's memory that detection reads at once to take both parts of
// the signature (its name at 0103h, its entry a little further on).
constexpr std::size_t SignatureSpan = 0x400;

FarPtr readFarPointer(FarPtr at) {
    std::array<std::uint8_t, 4> bytes{};
    if (!pc98::machine().peek(at, bytes)) {
        return FarPtr();
    }
    return FarPtr(static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8),
                  static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

// The whole pointer in one write, so the player never sees half of the new address.
void writeFarPointer(FarPtr at, FarPtr value) {
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(value.offset), static_cast<std::uint8_t>(value.offset >> 8),
        static_cast<std::uint8_t>(value.segment), static_cast<std::uint8_t>(value.segment >> 8)};
    pc98::machine().poke(at, bytes);
}

} // namespace

bool Player::isPlayerResident() const {
    const FarPtr vector = pc98::machine().getVector(PlayerInterrupt);
    if (vector.isNull()) {
        return false;
    }
    const FarPtr name(vector.segment, ProgramNameOffset);
    const FarPtr entry = vector + EntrySignatureDistance;
    // A resident program's entry lies a little past its name, in the same segment: both
    // runs then come in one read of the player's memory instead of one each.
    const std::size_t first = std::min<std::size_t>(name.offset, entry.offset);
    const std::size_t end = std::max<std::size_t>(name.offset + ProgramNameSignature.size(),
                                                  entry.offset + EntrySignature.size());
    std::array<std::uint8_t, SignatureSpan> bytes{};
    if (entry.segment == name.segment && entry.offset >= vector.offset &&
        end - first <= bytes.size() && end <= SegmentSize &&
        pc98::machine().peek(FarPtr(name.segment, static_cast<std::uint16_t>(first)),
                             std::span(bytes.data(), end - first))) {
        return holds(std::span(bytes).subspan(name.offset - first), ProgramNameSignature) &&
               holds(std::span(bytes).subspan(entry.offset - first), EntrySignature);
    }
    return matches(name, ProgramNameSignature) && matches(entry, EntrySignature);
}

std::uint16_t Player::getPlayerVersion() {
    Registers regs = request(FnVersion);
    raisePlayer(regs);
    return regs.ax;
}

void Player::raisePlayer(Registers& regs) {
    windowLength_ = 0;
    pc98::machine().raise(PlayerInterrupt, regs);
    if (regs.carry && regs.al() == PlayerLinkLost) {
        playerLinkEvents.fetch_add(1, std::memory_order_acq_rel);
    }
}

int Player::examineCarry(const Registers& regs) {
    if (regs.carry) {
        lastError_ = regs.al();
        return -1;
    }
    return 0;
}

NotifySlots Player::getNotifySlots() {
    Registers regs = request(FnNotifySlots);
    raisePlayer(regs);
    return NotifySlots{regs.dsBx(), regs.esDx()};
}

BufferExtent Player::queryBuffer() {
    Registers regs = request(FnQueryBuffer);
    raisePlayer(regs);
    BufferExtent extent{regs.esDx(), regs.cx, FarPtr()};
    // The second query takes the registers exactly as the first returned them.
    regs.setAh(FnQueryBuffer2);
    raisePlayer(regs);
    extent.second = FarPtr(regs.es, regs.cx);
    return extent;
}

int Player::clearBuffer() {
    Registers regs = request(FnClearBuffer);
    raisePlayer(regs);
    return examineCarry(regs);
}

int Player::addSong(const char* name) {
    // The name goes to the player from a buffer of this frame, mapped for the request.
    std::array<std::uint8_t, MaxSongName + 1> buffer{};
    const std::size_t length =
        static_cast<std::size_t>(std::find(name, name + MaxSongName, '\0') - name);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(name), length, buffer.begin());
    auto mapping = pc98::machine().mapHost(std::span(buffer.data(), length + 1));
    if (!mapping.valid()) {
        return -1;
    }
    Registers regs = request(FnAddSong);
    regs.es = mapping.address().segment;
    regs.bx = mapping.address().offset;
    raisePlayer(regs);
    return examineCarry(regs);
}

int Player::startPlay(std::uint8_t argument) {
    Registers regs = request(FnStartPlay, argument);
    raisePlayer(regs);
    return examineCarry(regs);
}

int Player::playAt(FarPtr position) {
    Registers regs = request(FnPlayAt);
    regs.es = position.segment;
    regs.bx = position.offset;
    raisePlayer(regs);
    return examineCarry(regs);
}

PlayState Player::getPlayState() {
    Registers regs = request(FnPlayState);
    raisePlayer(regs);
    // The player never fails this request; a link that has lost it does, and then nothing
    // is held or played as far as the program can tell.
    if (regs.carry && regs.al() == PlayerLinkLost) {
        lastError_ = PlayerLinkLost;
        return PlayState{};
    }
    return PlayState{regs.ah(), regs.al()};
}

void Player::stopPlay() {
    Registers regs = request(FnStopPlay);
    raisePlayer(regs);
}

int Player::getExternalBuffer(std::uint8_t& number) {
    Registers regs = request(FnExternalBuffer, 0x00);
    raisePlayer(regs);
    if (examineCarry(regs) != 0) {
        return -1;
    }
    number = regs.cl();
    return 0;
}

int Player::stepExternalBuffer(bool toNext) {
    Registers regs = request(FnExternalBuffer, 0x01);
    regs.setCh(toNext ? 1 : 0);
    raisePlayer(regs);
    return examineCarry(regs);
}

int Player::deleteSong(FarPtr position) {
    Registers regs = request(FnDeleteSong);
    regs.es = position.segment;
    regs.bx = position.offset;
    raisePlayer(regs);
    return examineCarry(regs);
}

int Player::getPlaybackSetting(std::uint16_t& value) {
    Registers regs = request(FnPlaybackSetting, 0x00);
    raisePlayer(regs);
    if (examineCarry(regs) != 0) {
        return -1;
    }
    value = regs.cx;
    return 0;
}

int Player::setPlaybackSetting(std::uint16_t value) {
    Registers regs = request(FnPlaybackSetting, 0x01);
    regs.cx = value;
    raisePlayer(regs);
    return examineCarry(regs);
}

FarPtr Player::setNotifyHandler1(FarPtr handler) {
    const FarPtr slot = getNotifySlots().first;
    const FarPtr previous = readFarPointer(slot);
    writeFarPointer(slot, handler);
    return previous;
}

FarPtr Player::setNotifyHandler2(FarPtr handler) {
    const FarPtr slot = getNotifySlots().second;
    const FarPtr previous = readFarPointer(slot);
    writeFarPointer(slot, handler);
    return previous;
}

namespace {

bool restoreSlot(FarPtr slot, FarPtr ours, FarPtr previous) {
    if (readFarPointer(slot) != ours) {
        return false;
    }
    writeFarPointer(slot, previous);
    return true;
}

} // namespace

bool Player::restoreNotifyHandler1(FarPtr ours, FarPtr previous) {
    return restoreSlot(getNotifySlots().first, ours, previous);
}

bool Player::restoreNotifyHandler2(FarPtr ours, FarPtr previous) {
    return restoreSlot(getNotifySlots().second, ours, previous);
}

int Player::firstBufferEntry(EntryName name, FarPtr* position) {
    const BufferExtent extent = queryBuffer();
    bufferCursor_ = extent.start;
    // The player says where its buffer ends; one that does not is read a piece at a time.
    const std::size_t reported =
        extent.end > extent.start.offset ? extent.end - extent.start.offset : 0;
    // Memory that cannot be read here leaves the window empty; the first step then finds
    // the walk's end.
    static_cast<void>(loadWindow(bufferCursor_, 1, reported != 0 ? reported : WalkReadAhead));
    return nextBufferEntry(name, position);
}

int Player::nextBufferEntryCarefully(EntryName name, FarPtr* position) {
    // The cursor moves by its offset only: the buffer lies in the segment it starts in.
    // A buffer that would run past the segment's end (a player's memory without the
    // closing 00h) ends there rather than wrapping round to the segment's start.
    if (const int found = nextEntryInWindow(name, position); found != NotInWindow) {
        return found;
    }
    for (const std::uint8_t* byte = walkBytes(bufferCursor_, 1); byte != nullptr && *byte != 0;
         byte = walkBytes(bufferCursor_, 1)) {
        const std::uint8_t* second = nullptr;
        if (*byte == EntryMark && bufferCursor_.offset <= LastEntryOffset &&
            (second = walkBytes(bufferCursor_ + 1, 1)) != nullptr && *second == EntryMark2) {
            const FarPtr at = bufferCursor_;
            bufferCursor_ = bufferCursor_ + 2;
            // Memory that cannot be read ends the buffer as a 00h byte would.
            const std::uint8_t* entryName = walkBytes(bufferCursor_, EntryNameSize);
            if (entryName == nullptr) {
                return -1;
            }
            std::memcpy(name.data(), entryName, EntryNameSize);
            bufferCursor_ = bufferCursor_ + static_cast<int>(EntryNameSize);
            name[EntryNameSize] = '\0';
            if (position != nullptr) {
                *position = at;
            }
            return 0;
        }
        if (bufferCursor_.offset == 0xFFFF) {
            return -1;
        }
        bufferCursor_ = bufferCursor_ + 1;
    }
    return -1;
}

// The same walk over the bytes the window holds, looked at in place: 0 or -1 as
// nextBufferEntry, or NotInWindow with the cursor where the window gives out (or on an
// entry that may run past it), for the careful walk to go on from.
int Player::nextEntryInWindow(EntryName name, FarPtr* position) {
    if (bufferCursor_.segment != windowStart_.segment ||
        bufferCursor_.offset < windowStart_.offset) {
        return NotInWindow;
    }
    const std::uint8_t* const bytes = window_.data();
    std::size_t at = bufferCursor_.offset - windowStart_.offset;
    for (; at < windowLength_; ++at) {
        const auto offset = static_cast<std::uint16_t>(windowStart_.offset + at);
        const std::uint8_t byte = bytes[at];
        if (byte == 0) {
            bufferCursor_.offset = offset;
            return -1;
        }
        if (byte == EntryMark && offset <= LastEntryOffset) {
            if (at + 2 + EntryNameSize > windowLength_) {
                bufferCursor_.offset = offset;
                return NotInWindow;
            }
            if (bytes[at + 1] == EntryMark2) {
                std::memcpy(name.data(), bytes + at + 2, EntryNameSize);
                name[EntryNameSize] = '\0';
                if (position != nullptr) {
                    *position = FarPtr(bufferCursor_.segment, offset);
                }
                bufferCursor_.offset = static_cast<std::uint16_t>(offset + 2 + EntryNameSize);
                return 0;
            }
        }
        if (offset == 0xFFFF) {
            bufferCursor_.offset = offset;
            return -1;
        }
    }
    // Past the window's last byte, which lies below FFFFh here.
    bufferCursor_.offset = static_cast<std::uint16_t>(windowStart_.offset + at);
    return NotInWindow;
}

const std::uint8_t* Player::walkBytes(FarPtr at, std::size_t length) {
    const bool held = at.segment == windowStart_.segment && at.offset >= windowStart_.offset &&
                      at.offset - windowStart_.offset + length <= windowLength_;
    if (!held && !loadWindow(at, length, WalkReadAhead)) {
        return nullptr;
    }
    return window_.data() + (at.offset - windowStart_.offset);
}

// Reads `wanted` bytes at `at` (at least `needed`, never past the segment's end) into the
// window. Where memory ends before that, shorter reads are tried down to `needed`: a
// buffer may run up to the last byte the player maps.
bool Player::loadWindow(FarPtr at, std::size_t needed, std::size_t wanted) {
    windowLength_ = 0;
    const std::size_t room = SegmentSize - at.offset;
    if (needed > room) {
        return false;
    }
    std::size_t length = std::min(std::max(wanted, needed), room);
    if (window_.size() < length) {
        window_.resize(length);
    }
    for (;;) {
        if (pc98::machine().peek(at, std::span(window_.data(), length))) {
            windowStart_ = at;
            windowLength_ = length;
            return true;
        }
        if (length == needed) {
            return false;
        }
        length = std::max(needed, length / 2);
    }
}

void Player::resetTimer() {
    Registers regs;
    regs.setAh(0x02);
    regs.bx = 0x0008;
    regs.cx = 0x0014;
    windowLength_ = 0;
    pc98::machine().raise(TimerInterrupt, regs);
}

namespace {

// A notification that changes what the lists show wakes the key loop for the idle turn;
// one that changes nothing (the position a second while playing) wakes nobody.
void redrawFromNotification() {
    redrawPending.store(1, std::memory_order_release);
    pc98::keyboard().wake();
}

} // namespace

void onPlayerNotify(pc98::Registers& regs) {
    if (regs.ah() == PlayerRelinked) {
        playerLinkEvents.fetch_add(1, std::memory_order_acq_rel);
    }
    redrawFromNotification();
}

void onPlayerEvent(pc98::Registers& regs) {
    if (regs.ah() == PlayerRelinked) {
        playerLinkEvents.fetch_add(1, std::memory_order_acq_rel);
    }
    // Events 5 to 11 report nothing that the list shows.
    if (regs.ah() >= 5 && regs.ah() <= 11) {
        return;
    }
    redrawFromNotification();
}

} // namespace klc
