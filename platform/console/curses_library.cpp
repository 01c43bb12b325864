/*
 * Resolves the ncurses functions and variables at run time and hands out one process-wide table of
 * them. The first call of curses() opens the library and lets load() fill the table symbol by
 * symbol; the outcome is kept, so later calls only return the same pointer.
 */
#include "platform/console/curses_library.h"

#include <dlfcn.h>
#include <mutex>

namespace pc98 {

namespace {

// Each member from the library, by its own name; false when one is missing.
bool load(void* library, Curses& c) {
    bool complete = true;
    // The cast takes its type from the member, so functions and variables share one path. A failed
    // lookup clears the flag but the remaining names are still tried.
    auto take = [&](auto& member, const char* name) {
        void* found = ::dlsym(library, name);
        complete = complete && found != nullptr;
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(found);
    };
    take(c.newterm, "newterm");
    take(c.set_term, "set_term");
    take(c.delscreen, "delscreen");
    take(c.raw, "raw");
    take(c.noecho, "noecho");
    take(c.nonl, "nonl");
    take(c.keypad, "keypad");
    take(c.scrollok, "scrollok");
    take(c.leaveok, "leaveok");
    take(c.clearok, "clearok");
    take(c.has_colors, "has_colors");
    take(c.start_color, "start_color");
    take(c.use_default_colors, "use_default_colors");
    take(c.init_pair, "init_pair");
    take(c.bkgd, "bkgd");
    take(c.bkgdset, "bkgdset");
    take(c.attrset, "attrset");
    take(c.erase, "erase");
    take(c.refresh, "refresh");
    take(c.endwin, "endwin");
    take(c.curs_set, "curs_set");
    take(c.move, "move");
    take(c.mvadd_wch, "mvadd_wch");
    take(c.mvaddnstr, "mvaddnstr");
    take(c.setcchar, "setcchar");
    take(c.resizeterm, "resizeterm");
    take(c.def_prog_mode, "def_prog_mode");
    take(c.reset_prog_mode, "reset_prog_mode");
    take(c.setupterm, "setupterm");
    take(c.del_curterm, "del_curterm");
    take(c.set_curterm, "set_curterm");
    take(c.tigetstr, "tigetstr");
    take(c.tigetflag, "tigetflag");
    take(c.tiparm, "tiparm");
    // For a variable dlsym gives its address, so these members must be dereferenced at each use
    // and then show the library's current value.
    take(c.cols, "COLS");
    take(c.lines, "LINES");
    take(c.stdscr, "stdscr");
    take(c.curscr, "curscr");
    take(c.curTerm, "cur_term");
    return complete;
}

} // namespace

const Curses* curses() {
    static Curses loaded{};
    // The static's initialiser runs once, and threads that call meanwhile wait for it. A failure
    // is kept too: null then stays the answer, with no second try.
    static const Curses* const found = [] {
        // Kept for the rest of the process: the screen may be given back at its exit.
        void* library = ::dlopen(KLC_NCURSESW_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        return library != nullptr && load(library, loaded) ? &loaded : nullptr;
    }();
    return found;
}

} // namespace pc98
