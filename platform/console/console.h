// The PC-98 text console: the text VRAM (80 x 25 cells, more rows on high-resolution
// screens) and the console library that the program draws with. Everything here works on
// the VRAM only; a Display shows the VRAM somewhere (the host terminal, or nowhere for
// tests) and is told to bring itself up to date when the program waits.
//
// Coordinates are 1-based: absolute for windows and saved rectangles, relative to the
// selected console window for the cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace pc98 {

// One VRAM cell: the character code as the PC-98 keeps it (an ASCII or half-width
// katakana byte, or one half of a double-byte JIS character) and the text attribute.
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

// The console's state record (as the console library reports it).
struct ConsoleState {
    std::uint8_t windowLeft = 1, windowTop = 1, windowRight = 80, windowBottom = 25;
    std::uint16_t attribute = 0;       // current attribute word
    std::uint16_t normalAttribute = 0; // the screen's attribute at start-up
    std::uint8_t displayMode = 0;
    std::uint8_t screenHeight = 25, screenWidth = 80;
    std::uint8_t cursorColumn = 1, cursorRow = 1; // relative to the console window
};

enum class CursorShape { Hidden, Solid };

// How output that passes the right edge of the console window goes on.
enum class WrapMode { NextRow, SameRow };

class Display {
public:
    virtual ~Display() = default;
    // Brings the shown screen up to date with the VRAM (called when the program waits).
    virtual void present() = 0;
};

class Console {
public:
    explicit Console(int rows = 25);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // --- the console library --------------------------------------------------------
    void selectWindow(int left, int top, int right, int bottom);
    void locate(int column, int row);          // outside the window: ignored
    void setAttribute(std::uint16_t word);
    void setColour(std::uint16_t colour);      // keeps the effect bits
    void writeString(std::string_view sjis);   // also reads ESC [>5h / ESC [>5l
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
    void wait(int milliseconds);               // presents the display, then waits

    // DOS direct console output (INT 21h AH=06h): one byte at the cursor, in the DOS
    // console's own attribute.
    void dosWriteByte(std::uint8_t byte);

    // --- the VRAM and its display ---------------------------------------------------
    int rows() const;
    int columns() const { return 80; }
    Cell cell(int column, int row) const;      // absolute, 1-based
    void setDisplay(Display* display);         // nullptr: headless
    void present();                            // forwards to the display, if any

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The current console.
Console& console();

} // namespace pc98
