#include "src/screen/help_window.h"

#include "platform/console/console.h"
#include "platform/keyboard/keyboard.h"
#include "src/screen/error_window.h"
#include "src/screen/keys.h"

namespace klc {
namespace {

constexpr char PressAnyKey[] = " press any key ";

// Opens the window with its titles and text; nullptr (after the error window) when there
// is no memory for it.
Window* openHelp(WindowLayer& windows, const HelpWindow& help) {
    Window* window = windows.openWindow(help.rect, help.frame);
    if (window == nullptr) {
        showError(windows, ErrNoMemory);
        return nullptr;
    }
    WindowLayer::titleWindow(window, help.title, help.titleAttribute, 0);
    WindowLayer::titleWindow(window, PressAnyKey, help.promptAttribute, 1);
    pc98::Console& console = pc98::console();
    console.setAttribute(AttrWhite);
    console.writeString(help.text);
    return window;
}

} // namespace

void showHelpUntilKey(WindowLayer& windows, const HelpWindow& help) {
    Window* window = openHelp(windows, help);
    if (window == nullptr) {
        return;
    }
    // DOS console input without echo; which key does not matter.
    static_cast<void>(pc98::keyboard().readConsoleByte());
    windows.closeWindow(window);
}

void showHelpWithInner(WindowLayer& windows, const HelpWindow& help, const HelpWindow& inner) {
    Window* window = openHelp(windows, help);
    if (window == nullptr) {
        return;
    }
    for (;;) {
        const KeyCode key = readKey();
        if (key == KeyIdle) {
            continue;
        }
        if (key != KeyHelp) {
            break;
        }
        WindowLayer::titleWindow(window, help.title, AttrUnderlineWhite, 0);
        showHelpUntilKey(windows, inner);
        WindowLayer::titleWindow(window, help.title, help.titleAttribute, 0);
    }
    windows.closeWindow(window);
}

} // namespace klc
