/*
 * Opens and closes framed windows as a stack linked through Window::previous, with current_ at its
 * top. open checks the rectangle, takes one heap block for the record and its saved cells, saves
 * the screen and console state, and only then draws the frame. closeWindow undoes this from the
 * same record. initWindows has to run first, because open refuses while current_ is null. Drawing
 * and titling select the outer rectangle for a time and leave the inner one selected.
 */
#include "src/screen/window.h"

#include "platform/machine/far_heap.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace klc {
namespace {

constexpr int FirstColumn = 1;
constexpr int LastColumn = 80;

// The frame is a band of blanks in the frame attribute; no window is wider than this.
constexpr char Blanks[] =
    "                                                                                ";
static_assert(sizeof(Blanks) - 1 == LastColumn);

int width(Rect r) {
    return r.right - r.left + 1;
}
int height(Rect r) {
    return r.bottom - r.top + 1;
}

// Widened before the multiplication, so the product is formed in std::size_t.
std::size_t cellCount(Rect r) {
    return static_cast<std::size_t>(width(r)) * height(r);
}

// The cells follow the record in its allocation; the record's size keeps them aligned.
constexpr std::size_t CellsOffset = sizeof(Window);
static_assert(CellsOffset % alignof(pc98::SavedCell) == 0);

void selectRect(Rect r) {
    pc98::console().selectWindow(r.left, r.top, r.right, r.bottom);
}

// The count is worked out again from outer, so outer must stay as it was at opening; otherwise
// saving and restoring would cover different cells.
std::span<pc98::SavedCell> savedCells(Window* window) {
    return {window->cells, cellCount(saveRectangle(window->outer))};
}

} // namespace

// Columns 10 to 30 become 9 to 31, while 1 to 80 stays as it is. The rows are not widened.
Rect saveRectangle(Rect outer) {
    Rect save = outer;
    if (save.left > FirstColumn) {
        --save.left;
    }
    if (save.right < LastColumn) {
        ++save.right;
    }
    return save;
}

void WindowLayer::initWindows() {
    pc98::Console& console = pc98::console();
    root_ = Window{};
    root_.savedState = console.state();
    const pc98::ConsoleState& s = root_.savedState;
    root_.outer = Rect{s.windowLeft, s.windowTop, s.windowRight, s.windowBottom};
    root_.inner = root_.outer;
    // root_ is a member with no saved cells and no heap block. currentWindow may return it, but it
    // must not be passed to closeWindow.
    current_ = &root_;
    console.setWrapMode(pc98::WrapMode::SameRow);
}

Window* WindowLayer::openWindow(Rect rect, std::uint16_t attribute) {
    return open(rect, attribute, true);
}

Window* WindowLayer::openFrame(Rect rect, std::uint16_t attribute) {
    return open(rect, attribute, false);
}

Window* WindowLayer::open(Rect rect, std::uint16_t attribute, bool withArea) {
    if (current_ == nullptr) {
        return nullptr;
    }
    pc98::Console& console = pc98::console();
    // All of it on the screen; a window that draws inside needs at least one cell for it.
    const int least = withArea ? 2 : 1;
    // Both edges belong to the rectangle, so a difference of 2 means three cells. A window with an
    // area needs at least three rows, a bare frame two; both need three columns.
    if (rect.left < FirstColumn || rect.right > LastColumn || rect.top < 1 ||
        rect.bottom > console.rows() || rect.right - rect.left < 2 ||
        rect.bottom - rect.top < least) {
        return nullptr;
    }
    const Rect save = saveRectangle(rect);
    const std::size_t cells = cellCount(save);
    // Allocation comes before any output or change to current_, so a failure leaves the screen and
    // the stack as they were.
    void* block = pc98::farHeap().allocate(CellsOffset + cells * sizeof(pc98::SavedCell));
    if (block == nullptr) {
        return nullptr;
    }
    // Constructed in place in the raw block, which is why closeWindow calls the destructor itself
    // before releasing the block.
    Window* window = ::new (block) Window{};
    auto* saved = reinterpret_cast<pc98::SavedCell*>(static_cast<std::byte*>(block) + CellsOffset);
    std::uninitialized_value_construct_n(saved, cells);
    window->cells = saved;
    window->outer = rect;
    window->inner = withArea ? Rect{static_cast<std::int16_t>(rect.left + 1),
                                    static_cast<std::int16_t>(rect.top + 1),
                                    static_cast<std::int16_t>(rect.right - 1),
                                    static_cast<std::int16_t>(rect.bottom - 1)}
                             : rect;
    // State and cells must be saved before selectRect and clearWindow below change them.
    window->savedState = console.state();
    console.saveCells(save.left, save.top, save.right, save.bottom, savedCells(window));
    window->previous = current_;
    current_ = window;

    selectRect(rect);
    console.clearWindow();
    console.setAttribute(attribute);
    const int w = width(rect);
    const int h = height(rect);
    const std::string_view band(Blanks, static_cast<std::size_t>(w));
    console.locate(1, 1);
    console.writeString(band);
    // The first and last rows are whole bands, so only the two side cells are drawn here. A frame
    // two rows high skips the loop.
    for (int row = 2; row < h; ++row) {
        console.locate(1, row);
        console.putChar(' ');
        console.locate(w, row);
        console.putChar(' ');
    }
    console.locate(1, h);
    console.writeString(band);

    // For a bare frame inner equals outer, so the frame itself stays selected.
    selectRect(window->inner);
    console.locate(1, 1);
    return window;
}

// Null is accepted and does nothing, so the result of a failed opening can be passed in.
int WindowLayer::closeWindow(Window* window) {
    if (window == nullptr) {
        return 1;
    }
    pc98::Console& console = pc98::console();
    const Rect save = saveRectangle(window->outer);
    console.restoreCells(save.left, save.top, save.right, save.bottom, savedCells(window));
    const pc98::ConsoleState& s = window->savedState;
    // The old console window is selected before the cursor is placed, because locate counts from
    // the selected window.
    console.selectWindow(s.windowLeft, s.windowTop, s.windowRight, s.windowBottom);
    console.setAttribute(s.attribute);
    console.locate(s.cursorColumn, s.cursorRow);
    // Read before the record is destroyed. Closing an older window first would drop the newer ones
    // from the stack while they are still open.
    current_ = window->previous;
    window->~Window();
    pc98::farHeap().release(window);
    return 1;
}

int WindowLayer::titleWindow(Window* window, const char* text, std::uint16_t attribute,
                             int atBottom) {
    if (window == nullptr) {
        return 1;
    }
    pc98::Console& console = pc98::console();
    console.setAttribute(attribute);
    selectRect(window->outer);
    if (atBottom == 0) {
        console.locate(2, 1);
    } else {
        const int length = static_cast<int>(std::strlen(text));
        // In a frame 40 columns wide, a text of 10 bytes starts at column 30 and ends at 39,
        // leaving the corner at 40. The text must be shorter than the frame is wide, or the start
        // column falls below 1.
        console.locate(width(window->outer) - length, height(window->outer));
    }
    console.writeString(text);
    selectRect(window->inner);
    return 1;
}

void WindowLayer::clearWindow() {
    // Acts on whichever console window is selected, without consulting current_.
    pc98::console().clearWindow();
}

} // namespace klc
