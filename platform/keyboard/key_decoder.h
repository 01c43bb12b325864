// Turns the bytes a host terminal sends into PC-98 keys. A model: it takes bytes and the
// time they arrived, and is told when time passes, so tests drive it with tables.
//
// A lone ESC is a key only when nothing follows it within EscapeTimeoutMs (terminals
// send the special keys as ESC sequences); typed UTF-8 text becomes Shift JIS bytes,
// one key each.
#pragma once

#include "platform/keyboard/keyboard.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

namespace pc98 {

class KeyDecoder {
public:
    static constexpr std::int64_t EscapeTimeoutMs = 25;
    // An escape sequence longer than this is garbage and is dropped.
    static constexpr std::size_t MaxSequenceLength = 32;

    void feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
    // Lets time pass: an incomplete sequence older than the timeout is given up (a lone
    // ESC becomes the ESC key, a cut UTF-8 character is dropped).
    void advance(std::int64_t nowMs);

    bool hasKey() const { return !keys_.empty(); }
    BiosKey takeKey();
    std::size_t keyCount() const { return keys_.size(); }
    // When advance() should run next; nullopt while nothing is incomplete.
    std::optional<std::int64_t> deadline() const;

private:
    // Bytes of pending_ used by one key or sequence; 0 when more bytes must come.
    std::size_t decodeOne(bool giveUp);
    std::size_t decodeEscape(bool giveUp);
    std::size_t decodeControlSequence();
    std::size_t decodeUtf8();
    void decode(bool giveUp);
    void emit(BiosKey key) { keys_.push_back(key); }

    std::string pending_;
    std::int64_t lastByteMs_ = 0;
    std::deque<BiosKey> keys_;
};

} // namespace pc98
