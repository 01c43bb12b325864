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
};

// Attribute words: colour in bits 0-2 (3: high intensity), blink 0x100, reverse 0x200,
// underline 0x400.
enum AttributeWord : std::uint16_t {
    AttrWhite = 0x00F,
    AttrYellow = 0x00E,
    AttrGreen = 0x002,
    AttrBlink = 0x100,
    AttrReverse = 0x200,
    AttrUnderline = 0x400,
};

struct Window {
    Rect outer;
    Rect inner;
    pc98::ConsoleState savedState;
    Window* previous = nullptr;
    pc98::SavedCell* cells = nullptr; // behind the record, in the same allocation
};

class WindowLayer {
public:
    WindowLayer() = default;
    WindowLayer(const WindowLayer&) = delete;
    WindowLayer& operator=(const WindowLayer&) = delete;

    void initWindows();
    // nullptr when there is no memory for it or the layer is not initialised.
    Window* openWindow(Rect rect, std::uint16_t attribute);
    int closeWindow(Window* window);
    int titleWindow(Window* window, const char* text, std::uint16_t attribute, int atBottom);
    void clearWindow();
    Window* currentWindow() const { return current_; }

private:
    Window root_;
    Window* current_ = nullptr;
};

} // namespace klc
