/*
 * Measures, saves and restores a mode's page in the main window, and runs the mode-change program.
 * Callers test pageFits before the other two.
 */
#include "src/modes/select_mode.h"

#include "platform/dos/dos.h"
#include "src/base/settings.h"

namespace klc {

bool pageFits(const Window* window, int width, int height) {
    // Both edges belong to the area: columns 1 to 30 are 30 - 1 + 1 = 30 wide.
    const Rect& area = window->inner;
    return area.right - area.left + 1 == width && area.bottom - area.top + 1 == height;
}

void savePage(const Window* window, std::span<pc98::SavedCell> cells) {
    const Rect& area = window->inner;
    pc98::console().saveCells(area.left, area.top, area.right, area.bottom, cells);
}

void restorePage(const Window* window, std::span<const pc98::SavedCell> cells) {
    const Rect& area = window->inner;
    pc98::console().restoreCells(area.left, area.top, area.right, area.bottom, cells);
}

int runModeProgram() {
    pc98::console().setCursorShape(pc98::CursorShape::Solid);
    // Whatever the program does, or whether it runs at all, is its own affair.
    static_cast<void>(pc98::dos().spawn(settings.modeProgram, {}));
    // Hidden again, as the key loop keeps it.
    pc98::console().setCursorShape(pc98::CursorShape::Hidden);
    return 1;
}

} // namespace klc
