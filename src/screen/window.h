// Framed windows on the text screen, kept as a stack: opening saves the cells a window
// covers (one column wider on each side unless at the screen edge, so a double-byte
// character cut by its edge comes back whole) and closing restores them with the console
// state of the moment it opened.
#pragma once

#include "platform/console/console.h"

#include <cstdint>

namespace klc {

struct Rect {
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Attribute words: colour in bits 0-2 (3: high intensity), blink 0x100, reverse 0x200,
// underline 0x400. The composed words are the ones the screens use.
enum AttributeWord : std::uint16_t {
    AttrBlack = 0x000,
    AttrBlue = 0x001,
    AttrGreen = 0x002,
    AttrCyan = 0x003,
    AttrRed = 0x004,
    AttrMagenta = 0x005,
    AttrYellow = 0x00E, // yellow with the high-intensity bit (plain yellow without extended mode)
    AttrWhite = 0x00F,
    AttrHighIntensity = 0x008,
    AttrBlink = 0x100,
    AttrReverse = 0x200,
    AttrUnderline = 0x400,
    AttrVerticalLine = 0x800,

    AttrReverseBlue = 0x201,   // prompt frames, hot-key help frame
    AttrReverseGreen = 0x202,  // "Reading" and condition frames, package mode title
    AttrReverseCyan = 0x203,   // main window and package detail frames
    AttrReverseRed = 0x204,    // error window frame
    AttrReverseYellow = 0x20E, // file mode title, condition title
    AttrReverseWhite = 0x20F,  // mode help frames, top titles of pop-up windows
    AttrBlinkReverseBlue = 0x301,
    AttrBlinkReverseRed = 0x304,
    AttrBlinkReverseWhite = 0x30F,
    AttrUnderlineGreen = 0x402,  // package mode title while a command runs
    AttrUnderlineYellow = 0x40E, // file mode title while a command runs
    AttrUnderlineWhite = 0x40F,  // mode help title under the hot-key help
};

struct Window {
    Rect outer;
    Rect inner;
    pc98::ConsoleState savedState;
    Window* previous = nullptr;
    pc98::SavedCell* cells = nullptr; // behind the record, in the same allocation
};

// The cells a window saves: its outer rectangle one column wider on each side, except
// where that would leave the screen (columns 1 and 80).
Rect saveRectangle(Rect outer);

class WindowLayer {
public:
    WindowLayer() = default;
    WindowLayer(const WindowLayer&) = delete;
    WindowLayer& operator=(const WindowLayer&) = delete;

    // Records the console state in the root record and makes output that passes the
    // right edge of a console window go on at the left edge of the same row.
    void initWindows();
    // nullptr when there is no memory for it, the layer is not initialised, or the
    // rectangle does not fit the screen with a drawing area of at least one cell; the
    // screen is then unchanged.
    Window* openWindow(Rect rect, std::uint16_t attribute);
    // A window of frame and titles only, two rows high or more, with no drawing area of
    // its own: while it is open its frame is the selected console window. nullptr as for
    // openWindow.
    Window* openFrame(Rect rect, std::uint16_t attribute);
    // Windows are closed in the reverse order of opening. Returns 1.
    int closeWindow(Window* window);
    // Writes `text` into the top frame from column 2, or (atBottom) into the bottom
    // frame ending one cell before the corner; the inner area is selected afterwards and
    // the attribute stays `attribute`. Returns 1. Needs no layer state.
    static int titleWindow(Window* window, const char* text, std::uint16_t attribute, int atBottom);
    // Clears the selected console window to blanks in the screen's normal attribute.
    static void clearWindow();
    Window* currentWindow() const { return current_; }

private:
    Window* open(Rect rect, std::uint16_t attribute, bool withArea);

    Window root_;
    Window* current_ = nullptr;
};

} // namespace klc
