// Turns the bytes a host terminal sends into PC-98 keys. A model: it takes bytes and the
// time they arrived, and is told when time passes, so tests drive it with tables.
//
// A lone ESC is a key only when nothing follows it within EscapeTimeoutMs (terminals
// send the special keys as ESC sequences); typed UTF-8 text becomes Shift JIS bytes,
// one key each.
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
//   TAB, SHIFT+TAB                09h, ESC [ Z                    TAB 0Fh, 09h
//   Return                        0Dh (or 0Ah)                    return 1Ch, 0Dh
//   Backspace                     7Fh or 08h                      BS 0Eh, 08h
//   space                         20h                             34h, 20h
//   other control keys (CTRL+C    01h-1Ah, 1Ch-1Fh                00h, the control code
//   too: the terminal is raw)
//   text                          UTF-8                           00h, each Shift JIS byte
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
