/*
 * Reports an error code on screen and holds the program until a key is read, either in a window
 * opened and closed here or inside one the caller already has open. Both paths hand the code back,
 * so a caller can report and return in one step.
 */
#include "src/screen/error_window.h"

#include "platform/dos/dos.h"
#include "platform/keyboard/keyboard.h"
#include "src/base/messages.h"
#include "src/base/settings.h"

#include <cstring>

namespace klc {
namespace {

constexpr char ErrorTitle[] = " Error Window ";
constexpr char PressAnyKey[] = " press any key ";
constexpr char ReportPrompt[] = "press any key";
// Paints the bottom frame over ReportPrompt again.
constexpr char ReportPromptBlanks[] = "             ";
// Both hold 13 characters and the zero; fewer blanks would leave prompt letters in the frame.
static_assert(sizeof(ReportPrompt) == sizeof(ReportPromptBlanks));

// DOS direct console input without echo; the key itself does not matter.
void waitForKey() {
    static_cast<void>(pc98::keyboard().readConsoleByte());
}

} // namespace

ErrorCode showError(WindowLayer& windows, ErrorCode code) {
    const char* message = messageText(code);
    // Sized from the screen text even when the stderr text is the one written: 20 bytes give h =
    // 10, columns 29 to 52.
    Window* window =
        windows.openWindow(errorWindowRect(static_cast<int>(std::strlen(message))), AttrReverseRed);
    if (window == nullptr) {
        // Replaces the caller's code, and no key is awaited.
        return ErrNoMemory;
    }
    WindowLayer::titleWindow(window, ErrorTitle, AttrReverseWhite, 0);
    WindowLayer::titleWindow(window, PressAnyKey, AttrBlinkReverseRed, 1);
    pc98::Console& console = pc98::console();
    console.setAttribute(AttrWhite);
    console.writeString("\n");
    if (settings.echoToStderr != 0) {
        pc98::standardError().write(messageTextForStderr(code));
    } else {
        console.writeString(message);
    }
    waitForKey();
    windows.closeWindow(window);
    return code;
}

ErrorCode reportInWindow(const char* name, ErrorCode code, Window* window) {
    const char* message = messageText(code);
    WindowLayer::titleWindow(window, ReportPrompt, AttrBlinkReverseRed, 1);
    pc98::Console& console = pc98::console();
    console.setAttribute(AttrWhite);
    if (settings.echoToStderr != 0) {
        console.writeString("\r");
        pc98::standardError().print("%-12s : %s", name, messageTextForStderr(code));
    } else {
        // Names under 12 characters are padded so the colons line up; longer ones are not cut.
        console.print("\r%-12s : %s", name, message);
    }
    waitForKey();
    WindowLayer::titleWindow(window, ReportPromptBlanks, AttrReverseGreen, 1);
    return code;
}

} // namespace klc
