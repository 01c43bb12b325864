/*
 * Shows the help of a select mode and, over it, the help on the player's hotkeys. A mode picks its
 * row in a constant table, one helper opens and fills the window from that row, and a loop then
 * reads keys until one closes it. HELP in that loop opens the hotkey window on top, which closes
 * again before the loop goes on. The texts, colours and rectangles are all fixed here, so a change
 * to a text has to be matched by hand in its rectangle.
 */
#include "src/screen/help_windows.h"

#include "platform/console/console.h"
#include "platform/keyboard/keyboard.h"
#include "src/screen/error_window.h"
#include "src/screen/keys.h"
#include "src/screen/window.h"

namespace klc {
namespace {

// Help texts: Shift JIS lines separated by "\n\r", none after the last line, so the
// last line ends on the bottom row without scrolling the window. 1Eh, 1Fh, 1Ch and 1Dh
// are the PC-98's arrow glyphs (up, down, right, left).
constexpr char FileModeHelpText[] =
    "--\x81y\x83J\x81[\x83\\\x83\x8B\x88\xDA\x93\xAE\x81^\x91I\x91\xF0\x83R\x83}\x83\x93\x83h\x81z-"
    "+--\x81yKLANG\x91\x80\x8D\xEC\x83R\x83}\x83\x93\x83h\x81z-------------"
    "\n\r"
    " [\x1E],    ^E : \x8F\xE3\x82\xD6               | [C]          : \x83o\x83"
    "b\x83t\x83@\x82\xCC\x83N\x83\x8A\x83"
    "A"
    "\n\r"
    " [\x1F],    ^X : \x89\xBA\x82\xD6               | [A]          : \x8B\xC8\x83"
    "f\x81[\x83^\x82\xCC\x92\xC7\x89\xC1"
    "\n\r"
    " [HOME], ^T : \x90\xE6\x93\xAA\x82\xD6             | [X]          : \x8B\xC8\x83"
    "f\x81[\x83^\x82\xCC\x93\xFC\x8A\xB7"
    "\n\r"
    " [CLR],  ^B : \x96\x96\x94\xF6\x82\xD6             | [return], ^M : "
    "\x83J\x81[\x83\\\x83\x8B\x8Ds\x82\xCC\x89\x89\x91t"
    "\n\r"
    " [RLDN], ^W : \x83X\x83N\x83\x8D\x81[\x83\x8B\x83"
    "A\x83"
    "b\x83v   | [1]-[9]      : "
    "\x8Ew\x92\xE8\x89\x89\x91t\x94\xD4\x8D\x86\x82\xCC\x8B\xC8\x96\xBC\x82\xD6"
    "\n\r"
    " [RLUP], ^Z : \x83X\x83N\x83\x8D\x81[\x83\x8B\x83_\x83"
    "E\x83\x93   | [>]          : \x8E\x9F\x82\xCC\x8AO\x95\x94\x83o\x83"
    "b\x83t\x83@"
    "\n\r"
    " [space]    : \x91I\x91\xF0\x8F\xF3\x91\xD4\x90\xDD\x92\xE8\x81^\x89\xF0\x8F\x9C | [<]        "
    "  : \x91O\x82\xCC\x8AO\x95\x94\x83o\x83"
    "b\x83t\x83@"
    "\n\r"
    " [*]        : \x8C\xBB\x8D\xDD\x89\x89\x91t\x92\x86\x82\xCC\x8B\xC8\x96\xBC\x82\xD6 | [T]     "
    "     : \x83^\x83"
    "C\x83}\x82\xCC\x8D\xC4\x90\xDD\x92\xE8"
    "\n\r"
    " [/]        : \x95\xB6\x8E\x9A\x97\xF1\x8C\x9F\x8D\xF5         | [S]          : "
    "\x91I\x91\xF0\x95\\\x8E\xA6"
    "\n\r"
    "--\x81y\x82\xBB\x82\xCC\x91\xBC\x82\xCC\x83R\x83}\x83\x93\x83h\x81z-----------+---------------"
    "---------------------"
    "\n\r"
    " [P]        : \x83p\x83"
    "b\x83P\x81[\x83W\x82\xCC\x92\xC7\x89\xC1       [TAB],    ^I : \x83p\x83"
    "b\x83P\x81[\x83W\x83\x82\x81[\x83h\x82\xD6"
    "\n\r"
    " [M]        : \x83\x82\x81[\x83h\x95\xCF\x8DX(klcust.exe) [HELP],   ^] : \x83w\x83\x8B\x83v"
    "\n\r"
    " [ESC],  ^[ : klc.exe \x8FI\x97\xB9";

constexpr char PackageModeHelpText[] =
    "--\x81y\x83J\x81[\x83\\\x83\x8B\x88\xDA\x93\xAE\x83R\x83}\x83\x93\x83h\x81z--------+-"
    "\x81yPACKAGE/KLANG\x91\x80\x8D\xEC\x83R\x83}\x83\x93\x83h\x81z-------"
    "\n\r"
    "  [\x1E],    ^E : \x8F\xE3\x82\xD6               | [C]      : \x83o\x83"
    "b\x83t\x83@\x82\xCC\x83N\x83\x8A\x83"
    "A"
    "\n\r"
    "  [\x1F],    ^X : \x89\xBA\x82\xD6               | [A]      : \x83p\x83"
    "b\x83P\x81[\x83W\x83"
    "f\x81[\x83^\x82\xCC\x92\xC7\x89\xC1"
    "\n\r"
    "  [HOME], ^T : \x90\xE6\x93\xAA\x82\xD6             | [X]      : \x83p\x83"
    "b\x83P\x81[\x83W\x83"
    "f\x81[\x83^\x82\xCC\x93\xFC\x8A\xB7"
    "\n\r"
    "  [CLR],  ^B : \x96\x96\x94\xF6\x82\xD6             | [return] : "
    "\x8F\xDA\x8D\xD7\x8F\xEE\x95\xF1\x82\xCC\x95\\\x8E\xA6"
    "\n\r"
    "  [RLDN], ^W : \x83X\x83N\x83\x8D\x81[\x83\x8B\x83"
    "A\x83"
    "b\x83v   | [>]      : \x8E\x9F\x82\xCC\x8AO\x95\x94\x83o\x83"
    "b\x83t\x83@"
    "\n\r"
    "  [RLUP], ^Z : \x83X\x83N\x83\x8D\x81[\x83\x8B\x83_\x83"
    "E\x83\x93   | [<]      : \x91O\x82\xCC\x8AO\x95\x94\x83o\x83"
    "b\x83t\x83@"
    "\n\r"
    "  [T]        : \x83^\x83"
    "C\x83}\x82\xCC\x8D\xC4\x90\xDD\x92\xE8     |"
    "\n\r"
    "--\x81y\x82\xBB\x82\xCC\x91\xBC\x82\xCC\x83R\x83}\x83\x93\x83h\x81z------------+--------------"
    "-----------------------"
    "\n\r"
    "  [TAB],  ^I : \x83t\x83@\x83"
    "C\x83\x8B\x83\x82\x81[\x83h\x82\xD6       [M]       : \x83\x82\x81[\x83h\x95\xCF\x8DX"
    "\n\r"
    "  [HELP], ^] : \x83w\x83\x8B\x83v                 [ESC], ^[ : klc.exe \x8FI\x97\xB9";

// The limits named in this text, Max 240 and Min 35, are plain characters: nothing here takes them
// from the player, so they change only by hand.
constexpr char HotkeyHelpText[] =
    "[SHIFT]\x82\xC6[CTRL]"
    "\x82\xF0\x89\x9F\x82\xB5\x82\xC8\x82\xAA\x82\xE7\x88\xC8\x89\xBA\x82\xCC\x83L\x81["
    "\x82\xF0\x89\x9F\x82\xB7\x82\xB1\x82\xC6"
    "\n\r"
    "\x82\xC5, "
    "KLANG\x82\xF0\x83R\x83\x93\x83g\x83\x8D\x81["
    "\x83\x8B\x82\xB7\x82\xE9\x82\xB1\x82\xC6\x82\xAA\x89\xC2\x94\\\x82\xC6\x82\xC8\x82\xE8\x82\xDC"
    "\x82\xB7"
    "\n\r"
    "  [ESC]  : "
    "\x89\x89\x91t\x92\x86\x82\xCC\x8B\xC8\x82\xF0\x88\xEA\x8E\x9E\x92\xE2\x8E~("
    "\xCE\xDF\xB0\xBD\xDE)\x82\xB5\x82\xDC\x82\xB7."
    "\n\r"
    "  [TAB]  : \x88\xEA\x8E\x9E\x92\xE2\x8E~\x82\xF0\x89\xF0\x8F\x9C\x82\xB5\x82\xDC\x82\xB7."
    "\n\r"
    "\x81@[\x1E]\x81@\x81@: "
    "\x82P\x82\xC2\x91O\x82\xCC\x8B\xC8\x82\xF0\x89\x89\x91t\x82\xB5\x82\xDC\x82\xB7."
    "\n\r"
    "\x81@[\x1F]\x81@\x81@: \x8E\x9F\x82\xCC\x8B\xC8\x82\xF0\x89\x89\x91t\x82\xB5\x82\xDC\x82\xB7."
    "\n\r"
    "\x81@[\x1C]\x81@\x81@: "
    "\x89\x89\x91t\x92\x86\x82\xCC\x8B\xC8\x82\xF0\x91\x81\x91\x97\x82\xE8(\xB7\xAD\xB0)"
    "\x82\xB5\x82\xDC\x82\xB7."
    "\n\r"
    "  [\x1D]\x81@\x81@: "
    "\x89\x89\x91t\x92\x86\x82\xCC\x8B\xC8\x82\xF0\x8A\xAA\x82\xAB\x96\xDF\x82\xB5("
    "\xDA\xCB\xDE\xAD\xB0)\x82\xB5\x82\xDC\x82\xB7."
    "\n\r"
    "  [INS]  : \x82P\x83I\x83N\x83^\x81[\x83u\x8F\xE3\x82\xB0\x82\xDC\x82\xB7."
    "\n\r"
    "  [DEL]  : \x82P\x83I\x83N\x83^\x81[\x83u\x89\xBA\x82\xB0\x82\xDC\x82\xB7."
    "\n\r"
    "  [HOME] : "
    "\x95\\\x8E\xA6\x83G\x83\x93\x83W\x83P\x81[\x83^"
    "\x82\xCC\x90\xD8\x82\xE8\x8A\xB7\x82\xA6\x82\xF0\x82\xB5\x82\xDC\x82\xB7."
    "\n\r"
    "\x81@[RLUP] : \x83"
    "e\x83\x93\x83|\x82\xF0\x8F\xE3\x82\xB0\x82\xDC\x82\xB7(Max 240)."
    "\n\r"
    "\x81@[RLDN] : \x83"
    "e\x83\x93\x83|\x82\xF0\x89\xBA\x82\xB0\x82\xDC\x82\xB7(Min 35)."
    "\n\r"
    "[SHIFT]+[CTRL]+[GRPH]"
    "\x82\xF0\x89\x9F\x82\xB5\x82\xC8\x82\xAA\x82\xE7\x88\xC8\x89\xBA\x82\xCC\x83L\x81["
    "\x82\xF0\x89\x9F"
    "\n\r"
    "\x82\xB7\x82\xB1\x82\xC6\x82\xC5, EMS\x83o\x83"
    "b\x83t\x83@\x82\xCC\x90\xD8\x82\xE8\x91\xD6\x82\xA6\x82\xAA\x82\xC5\x82\xAB\x82\xDC\x82\xB7"
    "\n\r"
    "\x81@[\x1E]\x81@\x81@: \x83o\x83"
    "b\x83t\x83@\x82\xF0\x82P\x82\xC2\x96\xDF\x82\xB5\x82\xDC\x82\xB7."
    "\n\r"
    "\x81@[\x1F]\x81@\x81@: \x83o\x83"
    "b\x83t\x83@\x82\xF0\x82P\x82\xC2\x90i\x82\xDF\x82\xDC\x82\xB7.";

constexpr char PressAnyKey[] = " press any key ";

// Everything that differs between one help window and another. It holds bare pointers, so the
// title and text have to outlive it, as the constant arrays and literals used here do.
struct HelpWindow {
    // The frame takes the top and bottom rows, and the text needs one row a line between them.
    // Rows 8 to 20 of the package help are 13, less 2 for the frame, which leaves 11 for its 11
    // lines.
    Rect rect;
    std::uint16_t frame;
    const char* title;
    std::uint16_t titleAttribute;
    std::uint16_t promptAttribute;
    const char* text;
};

// Rows 4 to 22 leave 17 inside the frame for the 17 lines of the text; a further line needs a
// larger rectangle.
constexpr HelpWindow HotkeyHelp{
    {16, 4, 65, 22},  AttrReverseBlue,      " Klang's Hotkey Help Window ",
    AttrReverseWhite, AttrBlinkReverseBlue, HotkeyHelpText};

// Indexed by HelpMode.
constexpr HelpWindow ModeHelp[] = {
    {{5, 5, 76, 20},
     AttrReverseWhite,
     " MDT file select mode Help Window ",
     AttrReverseWhite,
     AttrBlinkReverseWhite,
     FileModeHelpText},
    {{2, 8, 75, 20},
     AttrReverseWhite,
     " PACKAGE select mode Help Window ",
     AttrReverseWhite,
     AttrBlinkReverseWhite,
     PackageModeHelpText},
};
// The enum value is the index into ModeHelp, so reordering the enum stops the build here instead
// of showing one mode the other's help.
static_assert(static_cast<int>(HelpMode::File) == 0 && static_cast<int>(HelpMode::Package) == 1);

// Opens the window with its titles and text; nullptr (after the error window) when there
// is no memory for it.
Window* openHelp(WindowLayer& windows, const HelpWindow& help) {
    Window* window = windows.openWindow(help.rect, help.frame);
    if (window == nullptr) {
        // This waits for a key itself, so the caller has nothing left to show or close when it
        // gets nullptr.
        showError(windows, ErrNoMemory);
        return nullptr;
    }
    // The last argument picks the frame: 0 is the top one, 1 the bottom one.
    WindowLayer::titleWindow(window, help.title, help.titleAttribute, 0);
    WindowLayer::titleWindow(window, PressAnyKey, help.promptAttribute, 1);
    pc98::Console& console = pc98::console();
    console.setAttribute(AttrWhite);
    // No window is passed along with the text: it goes wherever the console writes after the
    // opening, so it has to go out before another window is opened.
    console.writeString(help.text);
    return window;
}

} // namespace

// Works on its own or over another help window, as it closes only the window it opened and returns
// after one key.
void showHotkeyHelp(WindowLayer& windows) {
    Window* window = openHelp(windows, HotkeyHelp);
    if (window == nullptr) {
        return;
    }
    // DOS console input without echo; which key does not matter.
    static_cast<void>(pc98::keyboard().readConsoleByte());
    windows.closeWindow(window);
}

void showModeHelp(WindowLayer& windows, HelpMode which) {
    // The index is not checked: a new mode needs its own row in ModeHelp first.
    const HelpWindow& help = ModeHelp[static_cast<int>(which)];
    Window* window = openHelp(windows, help);
    if (window == nullptr) {
        return;
    }
    for (;;) {
        const KeyCode key = readKey();
        // KeyIdle means that no key has come yet; without this test it would count as another key
        // and close the window at once.
        if (key == KeyIdle) {
            continue;
        }
        if (key != KeyHelp) {
            break;
        }
        // The same title is painted again in another attribute, so it covers the old one exactly
        // and marks this window as the one beneath.
        WindowLayer::titleWindow(window, help.title, AttrUnderlineWhite, 0);
        // Returns only once the hotkey window is gone, or after the error window when it could not
        // be opened; either way the loop goes on and this help stays open.
        showHotkeyHelp(windows);
        WindowLayer::titleWindow(window, help.title, help.titleAttribute, 0);
    }
    // By now the hotkey window has been closed, so windows close in the reverse order of their
    // opening.
    windows.closeWindow(window);
}

} // namespace klc
