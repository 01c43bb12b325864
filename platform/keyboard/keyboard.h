// The PC-98 keyboard as the program sees it: the keyboard BIOS (INT 18h), the table of
// key definitions that PC-98 MS-DOS keeps (INT DCh), and DOS console input, which sends a
// special key as its definition and typed text as Shift JIS bytes one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pc98 {

// A key as the BIOS reports it: AH = scan code, AL = character code.
struct BiosKey {
    std::uint8_t scan = 0;
    std::uint8_t character = 0;
    friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

// PC-98 scan codes that the program and the host mapping use.
namespace scan {
inline constexpr std::uint8_t Esc = 0x00;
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
inline constexpr std::uint8_t F1 = 0x62; // F1 to F10 are 0x62 to 0x6B
inline constexpr std::uint8_t ShiftHomeClr = 0xAE; // CLR
} // namespace scan

// The INT DCh definition table read and written with key number 0: F1-F10 and
// SHIFT+F1-F10 at 16 bytes each, then eleven editing keys at 6 bytes each.
inline constexpr std::size_t KeyDefinitionTableSize = 386;

// INT DCh key numbers (CL = 0Ch read, 0Dh write; AX = key number).
namespace keynum {
inline constexpr std::uint16_t All = 0x00;
inline constexpr std::uint16_t F1 = 0x01;         // F1 to F10: 0x01 to 0x0A
inline constexpr std::uint16_t ShiftF1 = 0x0B;    // SHIFT+F1 to F10: 0x0B to 0x14
inline constexpr std::uint16_t RollUp = 0x15;     // editing keys: 0x15 to 0x1F
inline constexpr std::uint16_t RollDown = 0x16;
inline constexpr std::uint16_t Ins = 0x17;
inline constexpr std::uint16_t Del = 0x18;
inline constexpr std::uint16_t Up = 0x19;
inline constexpr std::uint16_t Left = 0x1A;
inline constexpr std::uint16_t Right = 0x1B;
inline constexpr std::uint16_t Down = 0x1C;
inline constexpr std::uint16_t HomeClr = 0x1D;
inline constexpr std::uint16_t Help = 0x1E;
inline constexpr std::uint16_t ShiftHomeClr = 0x1F;
} // namespace keynum

class Keyboard {
public:
    virtual ~Keyboard() = default;

    // INT 18h AH=01h: is a key waiting? Never blocks for long: with no key it waits a
    // few milliseconds at most (on the terminal and on the machine's wake-up), then
    // answers false.
    virtual bool senseKey() = 0;
    // INT 18h AH=00h: takes the next key, waiting for one.
    virtual BiosKey readKey() = 0;

    // INT DCh CL=0Ch / 0Dh. Key number 0 moves the whole 386-byte table; 1 to 20 a
    // function key's 16 bytes; 0x15 to 0x1F an editing key's 6 bytes. `buffer` must be
    // at least that long.
    virtual void readDefinition(std::uint16_t keyNumber, std::span<std::uint8_t> buffer) = 0;
    virtual void writeDefinition(std::uint16_t keyNumber, std::span<const std::uint8_t> buffer) = 0;

    // INT 21h AH=07h: one byte of console input without echo, waiting for it. A special
    // key arrives as the bytes of its definition, typed text as Shift JIS bytes.
    virtual std::uint8_t readConsoleByte() = 0;

    // Wakes a sense that is waiting (the resident link calls it after a notification).
    virtual void wake() = 0;
};

// The current keyboard.
Keyboard& keyboard();

} // namespace pc98
