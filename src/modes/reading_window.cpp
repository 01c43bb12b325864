/*
 * Implements the view through which a loading operation reports its progress and asks for ESC. The
 * operation opens the window, and songBegun and unpackWaiting then rewrite its first row. window_
 * is the state they share: it is null while no window is open, and the destructor closes whatever
 * is left.
 */
#include "src/modes/reading_window.h"

#include "platform/console/console.h"
#include "platform/keyboard/keyboard.h"
#include "src/catalogue/index_record.h"
#include "src/screen/error_window.h"
#include "src/screen/keys.h"

#include <cstdint>
#include <optional>

namespace klc {
namespace {

constexpr std::uint16_t ReadingFrameAttribute = 0x202;
constexpr std::uint16_t ReadingTextAttribute = 15;
constexpr char ReadingTitle[] = "Reading";

} // namespace

bool ReadingWindow::open() {
    // Opening twice must not lose track of the first window.
    close();
    window_ = windows_.openWindow(ReadingWindowRect, ReadingFrameAttribute);
    if (window_ == nullptr) {
        return false;
    }
    WindowLayer::titleWindow(window_, ReadingTitle, ReadingFrameAttribute, 0);
    pc98::console().setAttribute(ReadingTextAttribute);
    return true;
}

void ReadingWindow::close() {
    if (window_ != nullptr) {
        windows_.closeWindow(window_);
        // Clearing the pointer makes a second close, such as the destructor's, do nothing.
        window_ = nullptr;
    }
}

void ReadingWindow::songBegun(const FileEntry& entry, const char* name) {
    pc98::Console& console = pc98::console();
    console.locate(1, 1);
    console.setAttribute(ReadingTextAttribute);
    // A shorter line would otherwise leave the tail of the one before.
    console.clearToEndOfLine();
    if ((entry.flags & Indexed) != 0 && entry.indexRecord != nullptr) {
        // The precision is the size of the title array, so a title that fills it without a
        // terminator is not read past its end.
        console.print("%.*s(%s) ...", static_cast<int>(sizeof entry.indexRecord->title),
                      entry.indexRecord->title, name);
    } else {
        console.print("%s ...", name);
    }
}

void ReadingWindow::unpackWaiting(const char* name) {
    pc98::Console& console = pc98::console();
    console.locate(1, 1);
    console.setAttribute(ReadingTextAttribute);
    console.clearToEndOfLine();
    // Twelve columns hold a full 8.3 name: 8 + 1 + 3.
    console.print("%-12s : %s", name, UnpackWaitText);
}

bool ReadingWindow::escapeTyped() {
    pc98::Keyboard& keyboard = pc98::keyboard();
    // Looks without taking. Just the key at the head of the queue is seen, so an ESC typed behind
    // another key goes unnoticed until that key is read.
    const std::optional<pc98::BiosKey> waiting = keyboard.peekKey();
    if (!waiting || waiting->doubleByte() ||
        keyCodeFor(waiting->scan, waiting->character) != KeyEsc) {
        return false;
    }
    static_cast<void>(keyboard.readKey());
    return true;
}

void ReadingWindow::songRefused(const char* name, ErrorCode code) {
    reportInWindow(name, code, window_);
}

void ReadingWindow::stepFailed(ErrorCode code) {
    klc::showError(windows_, code);
}

void ReadingWindow::showError(ErrorCode code) {
    // The qualifier picks the free function, which this member hides.
    klc::showError(windows_, code);
}

} // namespace klc
