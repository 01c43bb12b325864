// ncursesw (and tinfo under it), loaded when the terminal display first needs it rather
// than with the program: a run that never shows the screen (a one-shot command,
// --version) loads neither, and one that does loads them beside its other work, on the
// display's lookahead thread. The functions and variables the display uses, by the names
// and types of the library's own header.
#pragma once

#define NCURSES_WIDECHAR 1
// The functions only, not the macros that call them with stdscr: each is reached here.
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

// term.h defines these as macros over the terminfo entry; they clash with C++ names.
#undef columns
#undef lines

namespace pc98 {

struct Curses {
    decltype(&::newterm) newterm;
    decltype(&::set_term) set_term;
    decltype(&::delscreen) delscreen;
    decltype(&::raw) raw;
    decltype(&::noecho) noecho;
    decltype(&::nonl) nonl;
    decltype(&::keypad) keypad;
    decltype(&::scrollok) scrollok;
    decltype(&::leaveok) leaveok;
    decltype(&::clearok) clearok;
    decltype(&::has_colors) has_colors;
    decltype(&::start_color) start_color;
    decltype(&::use_default_colors) use_default_colors;
    decltype(&::init_pair) init_pair;
    decltype(&::bkgd) bkgd;
    decltype(&::bkgdset) bkgdset;
    decltype(&::attrset) attrset;
    decltype(&::erase) erase;
    decltype(&::refresh) refresh;
    decltype(&::endwin) endwin;
    decltype(&::curs_set) curs_set;
    decltype(&::move) move;
    decltype(&::mvadd_wch) mvadd_wch;
    decltype(&::mvaddnstr) mvaddnstr;
    decltype(&::setcchar) setcchar;
    decltype(&::resizeterm) resizeterm;
    decltype(&::def_prog_mode) def_prog_mode;
    decltype(&::reset_prog_mode) reset_prog_mode;
    decltype(&::setupterm) setupterm;
    decltype(&::del_curterm) del_curterm;
    decltype(&::set_curterm) set_curterm;
    decltype(&::tigetstr) tigetstr;
    decltype(&::tigetflag) tigetflag;
    decltype(&::tiparm) tiparm;
    int* cols;
    int* lines;
    WINDOW** stdscr;
    WINDOW** curscr;
    TERMINAL** curTerm;
};

// The library, loaded at the first call from any thread; nullptr when it is not there
// (or lacks one of these).
const Curses* curses();

} // namespace pc98
