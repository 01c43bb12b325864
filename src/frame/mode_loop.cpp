/*
 * Each mode's return value picks the next mode, with ModeFile tested first.
 */
#include "src/frame/mode_loop.h"

namespace klc {

int runModeLoop(const SelectMode& fileSelectMode, const SelectMode& packageSelectMode) {
    int modesRun = 0;
    ModeState state = ModeFile;
    while (state != ModeQuit) {
        if ((state & ModeFile) != 0) {
            state = fileSelectMode(state);
            ++modesRun;
        } else if ((state & ModePackage) != 0) {
            state = packageSelectMode(state);
            ++modesRun;
        } else {
            // Drops the other bits, so the file select mode is entered with plain ModeFile.
            state = ModeFile;
        }
    }
    return modesRun;
}

} // namespace klc
