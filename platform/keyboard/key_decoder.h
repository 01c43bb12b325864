// Turns the bytes a host terminal sends into PC-98 keys. A model: it takes bytes and the
// time they arrived, and is told when time passes, so tests drive it with tables.
//
// Terminals send the special keys as ESC sequences, and over a slow link (ssh) the bytes
// of one may come up to EscapeTimeoutMs apart: they still make one key. A lone ESC is
// the ESC key only once that long has passed with nothing after it. ESC followed at once
// by an ordinary key is ALT with that key, which is no key here (ALT with a special key,
// ESC before its sequence, is that key). Typed UTF-8 text becomes Shift JIS, a key a
// character: a double-byte character is one key with both of its bytes.
//
//   host key                      terminal sends                  PC-98 key (scan, char)
//   cursor up/down/right/left     ESC [ A..D, ESC O A..D          3Ah/3Dh/3Ch/3Bh, 0
//   Home                          ESC [ H, ESC O H, ESC [ 1~, 7~  HOME/CLR 3Eh, 0
//   End, SHIFT+Home               ESC [ F, ESC O F, 4~, 8~, 1;2H  CLR (SHIFT+HOME/CLR) AEh, 0
//   Page Down / Page Up           ESC [ 6~ / ESC [ 5~             ROLL UP 36h / ROLL DOWN 37h
//   Insert / Delete               ESC [ 2~ / ESC [ 3~             INS 38h, 0 / DEL 39h, 7Fh
//   F1-F10                        ESC O P..S, ESC [ 11~..21~,     f.1-f.10 62h-6Bh, 0
//                                 ESC [ [ A..E
//   SHIFT+F1-F10                  the same with modifier 2        SHIFT+f.1-f.10 82h-8Bh, 0
//   F11, F12                      ESC [ 23~, ESC [ 24~            HELP 3Fh, 0
//   Pause (where it is sent)      ESC [ 57362 u                   STOP 60h, 0
//   ESC (alone)                   1Bh                             ESC 00h, 1Bh
//   ALT+key                       ESC and the key                 nothing (ALT+special key:
//                                                                 that key)
//   TAB, SHIFT+TAB                09h, ESC [ Z                    TAB 0Fh, 09h
//   Return                        0Dh (or 0Ah)                    return 1Ch, 0Dh
//   Backspace                     7Fh or 08h                      BS 0Eh, 08h
//   space                         20h                             34h, 20h
//   other control keys (CTRL+C    01h-1Ah, 1Ch-1Fh                00h, the control code
//   too: the terminal is raw)
//   text                          UTF-8                           00h, the Shift JIS byte;
//                                                                 a double-byte character
//                                                                 00h, lead, trail
//
// Modifiers other than SHIFT are ignored (CTRL+cursor left is cursor left); sequences
// not in the table are swallowed whole; characters without a Shift JIS form type
// nothing.
#pragma once

#include "platform/keyboard/keyboard.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pc98 {

class KeyDecoder {
public:
    // The longest gap between two bytes of one key.
    static constexpr std::int64_t EscapeTimeoutMs = 100;
    // An escape sequence longer than this is garbage and is dropped.
    static constexpr std::size_t MaxSequenceLength = 32;

    void feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
    // Lets time pass: an incomplete sequence older than the timeout is given up (a lone
    // ESC becomes the ESC key, ESC with the start of a sequence ALT with that key, a cut
    // UTF-8 character is dropped).
    void advance(std::int64_t nowMs);

    bool hasKey() const { return !keys_.empty(); }
    BiosKey takeKey();
    // The key takeKey() would give, left in place; nullopt without one.
    std::optional<BiosKey> firstKey() const;
    std::size_t keyCount() const { return keys_.size(); }
    // Forgets the keys made so far (not what is still incomplete).
    void dropKeys() { keys_.clear(); }
    // When advance() should run next; nullopt while nothing is incomplete.
    std::optional<std::int64_t> deadline() const;

private:
    // Bytes of pending_ used by one key or sequence; 0 when more bytes must come.
    std::size_t decodeOne(bool giveUp);
    std::size_t decodeEscape(bool giveUp);
    // These read `text` (pending_ from the byte they start at): a sequence from its ESC,
    // a character from its first byte, whose keys are emitted when `typed` is true.
    std::size_t decodeControlSequence(std::string_view text);
    std::size_t decodeUtf8(std::string_view text, bool typed);
    void decode(bool giveUp);
    void emit(BiosKey key) { keys_.push_back(key); }

    std::string pending_;
    std::int64_t lastByteMs_ = 0;
    std::deque<BiosKey> keys_;
};

} // namespace pc98
