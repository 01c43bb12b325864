// Keys for the list modes and dialogs: the keyboard BIOS polled without waiting, the
// PC-98 special and function keys folded into control codes and command letters.
#pragma once

#include <cstdint>

namespace klc {

// The 8-bit key value that readKey returns; any key not named here arrives as the
// character code the BIOS reports for it.
using KeyCode = std::uint8_t;

inline constexpr KeyCode KeyStop = 0x00;
inline constexpr KeyCode KeyClr = 0x02;      // SHIFT+HOME/CLR, CTRL+B
inline constexpr KeyCode KeyRight = 0x04;    // CTRL+D
inline constexpr KeyCode KeyUp = 0x05;       // CTRL+E
inline constexpr KeyCode KeyTab = 0x09;      // CTRL+I
inline constexpr KeyCode KeyReturn = 0x0D;   // CTRL+M
inline constexpr KeyCode KeyLeft = 0x13;     // CTRL+S
inline constexpr KeyCode KeyHome = 0x14;     // CTRL+T
inline constexpr KeyCode KeyRollDown = 0x17; // CTRL+W
inline constexpr KeyCode KeyDown = 0x18;     // CTRL+X
inline constexpr KeyCode KeyRollUp = 0x1A;   // CTRL+Z
inline constexpr KeyCode KeyEsc = 0x1B;      // CTRL+[
inline constexpr KeyCode KeyHelp = 0x1D;     // CTRL+]
inline constexpr KeyCode KeyIdle = 0xFD;     // no key waiting
// A double-byte character typed (the input method's text) is one key, this one, which
// names no command: no single byte that a key reports has this value.
inline constexpr KeyCode KeyDoubleByte = 0xFE;

// A waiting key as its KeyCode, or KeyIdle at once when none waits.
KeyCode readKey();

// The KeyCode of a key the BIOS reported (scan code, character code).
KeyCode keyCodeFor(std::uint8_t scan, std::uint8_t character);

} // namespace klc
