// The PC-98 text console: the text VRAM (80 x 25 cells, more rows on high-resolution
// screens) and the console library that the program draws with. Everything here works on
// the VRAM only; a Display shows the VRAM somewhere (the host terminal, or nowhere for
// tests) and is told to bring itself up to date when the program waits.
//
// Coordinates are 1-based: absolute for windows and saved rectangles, relative to the
// selected console window for the cursor.
//
// A request outside the screen (a window, a rectangle or a cell that does not fit, a
// cell span too short) is a bug of the caller: it is refused and counted as a fault,
// never sunk silently; tests check faultCount().
#pragma once

#include "platform/text/shift_jis.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pc98 {

// One VRAM cell: the character code as the PC-98 keeps it (an ASCII or half-width
// katakana byte, or one half of a double-byte JIS character) and the text attribute.
//
// Character codes: a single-byte character is the byte itself (high byte 0). A
// double-byte character takes two cells: the left half holds (second JIS byte << 8) |
// (first JIS byte - 20h), the right half the same with bit 7 set.
struct Cell {
    std::uint16_t code = 0x20;
    std::uint8_t attribute = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// A saved cell in the form that saveCells/restoreCells use (the program only sizes and
// passes them).
struct SavedCell {
    Cell cell;
    std::uint8_t reserved = 0;
};

// The text attribute byte of the PC-98.
namespace attr {
inline constexpr std::uint8_t Visible = 0x01; // clear: the cell is secret (not shown)
inline constexpr std::uint8_t Blink = 0x02;
inline constexpr std::uint8_t Reverse = 0x04;
inline constexpr std::uint8_t Underline = 0x08;
inline constexpr std::uint8_t VerticalLine = 0x10;
inline constexpr std::uint8_t Blue = 0x20;
inline constexpr std::uint8_t Red = 0x40;
inline constexpr std::uint8_t Green = 0x80;
} // namespace attr

// The attribute word of the console library: colour in bits 0-2 (1 blue, 2 green,
// 4 red; bit 3 high intensity and bits 4-7 background are for the extended mode only),
// blink 0x100, reverse 0x200, underline 0x400, vertical line 0x800.
constexpr std::uint8_t attributeByte(std::uint16_t word) {
    std::uint8_t byte = attr::Visible;
    if (word & 0x100) {
        byte |= attr::Blink;
    }
    if (word & 0x200) {
        byte |= attr::Reverse;
    }
    if (word & 0x400) {
        byte |= attr::Underline;
    }
    if (word & 0x800) {
        byte |= attr::VerticalLine;
    }
    if (word & 0x1) {
        byte |= attr::Blue;
    }
    if (word & 0x2) {
        byte |= attr::Green;
    }
    if (word & 0x4) {
        byte |= attr::Red;
    }
    return byte;
}

// The colour 0-7 of an attribute byte (1 blue, 2 green, 4 red).
constexpr int attributeColour(std::uint8_t byte) {
    return ((byte & attr::Blue) ? 1 : 0) | ((byte & attr::Green) ? 2 : 0) |
           ((byte & attr::Red) ? 4 : 0);
}

// The VRAM character codes of Shift JIS pairs.
constexpr bool isLeftHalf(std::uint16_t code) {
    return (code >> 8) != 0 && (code & 0x80) == 0;
}
constexpr bool isRightHalf(std::uint16_t code) {
    return (code >> 8) != 0 && (code & 0x80) != 0;
}
// The left-half code of a Shift JIS pair; a pair that is not valid Shift JIS gives the
// code of the substitute character (81h ACh).
std::uint16_t vramCode(std::uint8_t lead, std::uint8_t trail);
// The Shift JIS pair of a left- or right-half code.
std::array<std::uint8_t, 2> sjisOfVramCode(std::uint16_t code);

// The ten labels of the function-key line (F1 to F10), five bytes each.
using FunctionKeyLabel = std::array<std::uint8_t, 5>;
inline constexpr int FunctionKeyCount = 10;
// First column (1-based) of each label on the function-key line.
inline constexpr std::array<int, FunctionKeyCount> FunctionKeyColumns = {5,  12, 19, 26, 33,
                                                                         42, 49, 56, 63, 70};

// The console's state record (as the console library reports it).
struct ConsoleState {
    std::uint8_t windowLeft = 1, windowTop = 1, windowRight = 80, windowBottom = 25;
    std::uint16_t attribute = 0;       // current attribute word
    std::uint16_t normalAttribute = 0; // the screen's attribute at start-up
    std::uint8_t displayMode = 0;
    std::uint8_t screenHeight = 25, screenWidth = 80;
    std::uint8_t cursorColumn = 1, cursorRow = 1; // relative to the console window
    friend bool operator==(const ConsoleState&, const ConsoleState&) = default;
};

enum class CursorShape { Hidden, Solid };

// How output that passes the right edge of the console window goes on.
enum class WrapMode { NextRow, SameRow };

class Display {
public:
    virtual ~Display() = default;
    // Brings the shown screen up to date with the VRAM (called when the program waits).
    virtual void present() = 0;
    // A child program is about to use the terminal / has given it back.
    virtual void suspend() {}
    virtual void resume() {}
    // A descriptor that becomes readable when the display has work of its own (the
    // terminal changed size), for the keyboard to wait on beside its input; the next
    // present() takes it. -1 when there is none.
    virtual int eventDescriptor() const { return -1; }
    // The host asked the program to end while its screen was shown (SIGTERM, SIGHUP,
    // SIGINT): that signal's number, else 0. The event descriptor becomes readable then.
    virtual int stopRequested() const { return 0; }
    // True while the display shows a notice in place of the screen (the terminal is too
    // small for it): keys typed then are not meant for the program.
    virtual bool hidesScreen() const { return false; }
};

class Console {
public:
    // The screen's normal attribute word at start-up: white.
    static constexpr std::uint16_t StartAttribute = 0x007;

    explicit Console(int rows = 25);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // --- the console library --------------------------------------------------------
    void selectWindow(int left, int top, int right, int bottom);
    void locate(int column, int row); // outside the window: ignored
    void setAttribute(std::uint16_t word);
    void setColour(std::uint16_t colour);    // keeps the effect bits
    void writeString(std::string_view sjis); // also reads ESC [>5h / ESC [>5l
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void putChar(std::uint8_t byte);
    void clearWindow();
    void clearToEndOfLine();
    void insertLine();
    void deleteLine();
    // Absolute rectangle; `cells` holds (right - left + 1) * (bottom - top + 1) cells.
    void saveCells(int left, int top, int right, int bottom, std::span<SavedCell> cells) const;
    void restoreCells(int left, int top, int right, int bottom, std::span<const SavedCell> cells);
    ConsoleState state() const;
    void setCursorShape(CursorShape shape);
    CursorShape cursorShape() const;
    void setWrapMode(WrapMode mode);
    WrapMode wrapMode() const;
    void wait(int milliseconds); // presents the display, then waits

    // DOS direct console output (INT 21h AH=06h): one byte at the cursor, in the DOS
    // console's own attribute.
    void dosWriteByte(std::uint8_t byte);
    void setDosAttribute(std::uint8_t byte); // an attribute byte; white by default
    std::uint8_t dosAttribute() const;

    // --- the function-key line (the last row while it is shown) ---------------------
    void setFunctionKeyLabel(int key, const FunctionKeyLabel& label); // key 1 to 10
    FunctionKeyLabel functionKeyLabel(int key) const;
    void showFunctionKeyLine(bool shown); // also ESC [>1l show / ESC [>1h hide
    bool functionKeyLineShown() const;

    // --- the VRAM and its display ---------------------------------------------------
    int rows() const;
    int columns() const { return 80; }
    Cell cell(int column, int row) const; // absolute, 1-based
    // Absolute cursor position (1-based), for displays.
    int cursorScreenColumn() const;
    int cursorScreenRow() const;
    void setDisplay(Display* display); // nullptr: headless
    Display* display() const;
    void present();        // forwards to the display, if any
    void suspendDisplay(); // forwards to the display, if any
    void resumeDisplay();

    // How wait() passes the time (tests install one that only records it).
    void setWaitFunction(std::function<void(int milliseconds)> waitFunction);
    long long waitedMilliseconds() const; // total of every wait()

    // Requests refused because they lay outside the screen.
    std::size_t faultCount() const;
    std::string lastFault() const;
    // The dirty mark: a counter that moves whenever a cell, the cursor shape or a label
    // changes (setting what is already there moves nothing), so that a display skips an
    // unchanged frame without looking at a cell. The cursor's position is not counted.
    std::uint64_t generation() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The current console.
Console& console();

} // namespace pc98
