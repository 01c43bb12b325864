// The PC-98 keyboard as the program sees it: the keyboard BIOS (INT 18h), the table of
// key definitions that PC-98 MS-DOS keeps (INT DCh), and DOS console input, which sends a
// special key as its definition and typed text as Shift JIS bytes one at a time.
#pragma once

#include "platform/keyboard/key_definitions.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pc98 {

// A key as the BIOS reports it: AH = scan code, AL = character code. A double-byte
// character typed (the input method's text) is one key: its lead byte in AL, its trail
// byte beside it, so that nothing reads the two halves as two keys.
struct BiosKey {
    std::uint8_t scan = 0;
    std::uint8_t character = 0;
    std::uint8_t trail = 0; // 0 for every key but a double-byte character
    bool doubleByte() const { return trail != 0; }
    friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

// PC-98 scan codes that the program and the host mapping use. Typed text (letters,
// digits, the input method's Shift JIS bytes) comes with scan code 0.
namespace scan {
inline constexpr std::uint8_t Esc = 0x00;
inline constexpr std::uint8_t Text = 0x00;
inline constexpr std::uint8_t BackSpace = 0x0E;
inline constexpr std::uint8_t Tab = 0x0F;
inline constexpr std::uint8_t Return = 0x1C;
inline constexpr std::uint8_t Space = 0x34;
inline constexpr std::uint8_t RollUp = 0x36;
inline constexpr std::uint8_t RollDown = 0x37;
inline constexpr std::uint8_t Ins = 0x38;
inline constexpr std::uint8_t Del = 0x39;
inline constexpr std::uint8_t Up = 0x3A;
inline constexpr std::uint8_t Left = 0x3B;
inline constexpr std::uint8_t Right = 0x3C;
inline constexpr std::uint8_t Down = 0x3D;
inline constexpr std::uint8_t HomeClr = 0x3E;
inline constexpr std::uint8_t Help = 0x3F;
inline constexpr std::uint8_t Stop = 0x60;
inline constexpr std::uint8_t F1 = 0x62;           // F1 to F10 are 0x62 to 0x6B
inline constexpr std::uint8_t ShiftF1 = 0x82;      // SHIFT+F1 to F10 are 0x82 to 0x8B
inline constexpr std::uint8_t ShiftHomeClr = 0xAE; // CLR
} // namespace scan

// The BIOS key of one typed byte: return, TAB, backspace, ESC and space with their own
// scan codes, every other byte as text.
BiosKey keyOfByte(std::uint8_t byte);
// The keys of a Shift JIS text as it is typed: one key a character (a lead byte without
// its trail byte is a key of its own).
std::vector<BiosKey> keysOfText(std::string_view sjis);

class Keyboard {
public:
    virtual ~Keyboard() = default;

    // INT 18h AH=01h: is a key waiting? With no key it answers false once something
    // happened that may matter to the program's idle turn (a wake-up, input that made no
    // key yet, a resize; or, once, right after a key was read), waiting for that first:
    // an idle program costs nothing.
    bool senseKey();
    // INT 18h AH=00h: takes the next key, waiting for one.
    BiosKey readKey();
    // INT 18h AH=01h as a check in the middle of other work: the key waiting, which stays
    // waiting, or nothing - at once, without the idle wait of senseKey().
    std::optional<BiosKey> peekKey() { return peekBiosKey(); }

    // INT DCh CL=0Ch / 0Dh. Key number 0 moves the whole 386-byte table; 1 to 20 a
    // function key's 16 bytes; 0x15 to 0x1F an editing key's 6 bytes. `buffer` must be
    // at least that long (a shorter buffer or an unknown key number moves nothing).
    // Writing F1 to F10 also sets their labels on the current console's function-key
    // line.
    virtual void readDefinition(std::uint16_t keyNumber, std::span<std::uint8_t> buffer);
    virtual void writeDefinition(std::uint16_t keyNumber, std::span<const std::uint8_t> buffer);

    // INT 21h AH=07h: one byte of console input without echo, waiting for it. A special
    // key arrives as the bytes of its definition, typed text as Shift JIS bytes (both
    // bytes of a double-byte character, one call each). What a key still has to type
    // when the program turns to the BIOS again (senseKey, readKey) is dropped: the trail
    // byte of a character that closed a window never becomes a key of its own.
    virtual std::uint8_t readConsoleByte();

    // Wakes a sense that is waiting (the resident link calls it after a notification).
    // Safe from any thread.
    virtual void wake() = 0;

    const KeyDefinitions& definitions() const { return definitions_; }
    // Puts the labels of F1 to F10 on a console's function-key line.
    void showLabels(Console& target) const;

protected:
    // The keyboard's own sense and read, as senseKey() and readKey() describe them.
    virtual bool senseBiosKey() = 0;
    virtual BiosKey readBiosKey() = 0;
    virtual std::optional<BiosKey> peekBiosKey() = 0;

private:
    KeyDefinitions definitions_;
    std::deque<std::uint8_t> consoleBytes_; // what the last special key still has to type
};

// The current keyboard.
Keyboard& keyboard();

} // namespace pc98
