// What the two select modes are built from alike: a constexpr table of commands by key
// that their key loop walks, the mode's title at the top of the main window (in its
// underlined form while a command's own window is up), the saved page of the main
// window between visits, and the commands that act the same in both modes.
#pragma once

#include "platform/console/console.h"
#include "src/screen/keys.h"
#include "src/screen/list_view.h"
#include "src/screen/window.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace klc {

enum class Step { Stay, Leave };

template <class Mode> struct ModeCommand {
    KeyCode key;
    Step (Mode::*run)();
};

// A cursor move of a mode's list: a command is `&Mode::move<&ListView::listUp>` and the
// like, so that every list takes the same moves from the same keys.
using ListMove = void (ListView::*)(ListCursor& cursor);

// Runs the command of `key`; a key without one changes nothing.
template <class Mode, std::size_t N>
Step dispatchCommand(Mode& mode, const ModeCommand<Mode> (&commands)[N], KeyCode key) {
    for (const ModeCommand<Mode>& command : commands) {
        if (command.key == key) {
            return (mode.*command.run)();
        }
    }
    return Step::Stay;
}

// True when `key` has a command in the table.
template <class Mode, std::size_t N>
constexpr bool hasCommand(const ModeCommand<Mode> (&commands)[N], KeyCode key) {
    for (const ModeCommand<Mode>& command : commands) {
        if (command.key == key) {
            return true;
        }
    }
    return false;
}

// Reads keys with the cursor hidden and hands each to `dispatch` until it leaves.
template <class Dispatch> void runKeyLoop(Dispatch&& dispatch) {
    pc98::Console& console = pc98::console();
    for (;;) {
        console.setCursorShape(pc98::CursorShape::Hidden);
        if (dispatch(readKey()) == Step::Leave) {
            return;
        }
    }
}

// The title of a select mode in the top frame of the main window.
struct ModeTitle {
    const char* text;
    std::uint16_t idle;    // waiting for keys
    std::uint16_t command; // a command's own window is up

    void show(Window* window, std::uint16_t attribute) const {
        WindowLayer::titleWindow(window, text, attribute, 0);
    }
};

// The title in its command form for the scope of a command that opens a window.
class CommandTitle {
public:
    CommandTitle(const ModeTitle& title, Window* window) : title_(title), window_(window) {
        title_.show(window_, title_.command);
    }
    ~CommandTitle() { title_.show(window_, title_.idle); }
    CommandTitle(const CommandTitle&) = delete;
    CommandTitle& operator=(const CommandTitle&) = delete;

private:
    const ModeTitle& title_;
    Window* window_;
};

// The page of a mode is the main window's drawing area, which its save area is sized
// for; a main window of another size keeps no page between visits.
bool pageFits(const Window* window, int width, int height);
void savePage(const Window* window, std::span<pc98::SavedCell> cells);
void restorePage(const Window* window, std::span<const pc98::SavedCell> cells);

// Runs settings.modeProgram with an empty command line, the cursor shown solid while it
// runs; returns 1. A program that cannot be started is not reported.
int runModeProgram();

} // namespace klc
