#include "platform/console/terminal_display.h"

#include "platform/console/function_key_line.h"
#include "platform/console/sjis.h"
#include "platform/console/terminal_signals.h"
#include "platform/unique_fd.h"

#define NCURSES_WIDECHAR 1
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <langinfo.h>
#include <mutex>
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <span>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

// term.h defines these as macros over the terminfo entry; they clash with C++ names.
#undef columns
#undef lines

namespace pc98 {

namespace {

using namespace signal_path;

constexpr char32_t Substitute = U'〓'; // a pair without a glyph

std::string_view capability(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
        return {};
    }
    return value;
}

// The DEC private modes that `sequence` sets (`final` 'h') or resets ('l'):
// ESC [ ? 12 ; 25 h sets 12 and 25.
std::vector<int> privateModes(std::string_view sequence, char final) {
    std::vector<int> modes;
    for (std::size_t at = sequence.find("\x1b[?"); at != std::string_view::npos;
         at = sequence.find("\x1b[?", at + 1)) {
        std::vector<int> found;
        int value = 0;
        for (std::size_t i = at + 3; i < sequence.size(); ++i) {
            const char c = sequence[i];
            if (c >= '0' && c <= '9') {
                value = value * 10 + (c - '0');
            } else if (c == ';') {
                found.push_back(std::exchange(value, 0));
            } else {
                if (c == final) {
                    found.push_back(value);
                    modes.insert(modes.end(), found.begin(), found.end());
                }
                break;
            }
        }
    }
    return modes;
}

// The curs_set() form that shows the cursor: "very visible" (2) only where it also undoes
// every mode that hiding resets. Under screen and tmux it just changes the blink
// (ESC [34l) and leaves a hidden cursor hidden, so the normal form (1) is used there.
int visibleCursorForm() {
    const std::string_view veryVisible = capability("cvvis");
    if (veryVisible.empty()) {
        return 1;
    }
    const std::vector<int> shown = privateModes(veryVisible, 'h');
    for (int mode : privateModes(capability("civis"), 'l')) {
        if (std::find(shown.begin(), shown.end(), mode) == shown.end()) {
            return 1;
        }
    }
    return 2;
}

void appendSequence(std::string_view value) {
    if (!value.empty() && signalPath.resetLength + value.size() <= signalPath.reset.size()) {
        std::memcpy(signalPath.reset.data() + signalPath.resetLength, value.data(), value.size());
        signalPath.resetLength += value.size();
    }
}

// What the signal path sends to end our use of the terminal: plain attributes, the
// cursor shown, and the screen the terminal had before; without an alternate screen to
// go back to, a cleared one with the cursor on its last row (where the shell's prompt
// comes next), as the display leaves it at a normal end. Made again after a resize,
// which moves the last row.
void prepareReset(bool alternateScreen) {
    signalPath.resetLength = 0;
    appendSequence(capability("sgr0"));
    if (alternateScreen) {
        appendSequence(capability("cnorm"));
        appendSequence(capability("rmcup"));
        return;
    }
    appendSequence(capability("clear"));
    const std::string_view address = capability("cup");
    if (!address.empty() && LINES > 0) {
        const char* bottom = tiparm(std::string(address).c_str(), LINES - 1, 0);
        if (bottom != nullptr) {
            appendSequence(bottom);
        }
    }
    appendSequence(capability("cnorm"));
}

// TERM's value for a message: printable ASCII, anything else as '?', cut if long.
std::string shownType(std::string_view type) {
    constexpr std::size_t Longest = 40;
    std::string out;
    for (char c : type.substr(0, Longest)) {
        out.push_back(c > ' ' && c < 0x7F ? c : '?');
    }
    if (type.size() > Longest) {
        out += "...";
    }
    return out;
}

// PC-98 colour bits (1 blue, 2 green, 4 red) to the terminal's colour numbers.
short terminalColour(int colour) {
    short c = 0;
    if (colour & 1) {
        c |= COLOR_BLUE;
    }
    if (colour & 2) {
        c |= COLOR_GREEN;
    }
    if (colour & 4) {
        c |= COLOR_RED;
    }
    return c;
}

bool utf8Codeset(const char* codeset) {
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool utf8Locale() {
    return utf8Codeset(nl_langinfo(CODESET));
}

constexpr char Utf8LocaleName[] = "C.UTF-8"; // the glyphs go out as UTF-8 whatever the locale

// Held by whatever reads terminal descriptions (a check of a type, a lookahead's thread,
// open()'s set-up): ncurses reads them into process-wide state.
std::mutex terminfoLock;

// One host stream over a duplicate of a descriptor; closed with its owner.
struct Stream {
    std::FILE* file = nullptr;
    Stream() = default;
    Stream(int fd, const char* mode) {
        int copy = dup(fd);
        if (copy >= 0) {
            fcntl(copy, F_SETFD, FD_CLOEXEC);
            file = fdopen(copy, mode);
            if (file == nullptr) {
                close(copy);
            }
        }
    }
    ~Stream() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

} // namespace

struct TerminalDisplay::Impl {
    Console& screen;
    Options options;
    Stream out;
    Stream in;
    SCREEN* terminal = nullptr;
    // The resize handler writes into it; the keyboard waits on its read end.
    UniqueFd resizeRead, resizeWrite;
    bool colours = false;
    int cursorForm = 1; // what curs_set() takes to show the cursor on this terminal
    bool suspended = false;
    bool small = false;
    bool alternateScreen = true; // the terminal has one to give back
    bool catching = false;
    struct sigaction previousQuit {}; // while suspended
    // What was drawn at the last present(): rows of cells, and the cursor.
    std::vector<Cell> drawn;
    bool drawnValid = false;
    // Nothing drawn into the window since it was set up: every cell is a blank in the
    // background's colours (the pair `backgroundPair`).
    bool fresh = true;
    // The first present() clears the terminal before it draws (open() drew nothing).
    bool clearFirst = false;
    short backgroundPair = 0;
    std::uint64_t drawnGeneration = 0;
    int drawnCursorColumn = 0, drawnCursorRow = 0;
    bool drawnCursorShown = false;

    Impl(Console& s, const Options& o)
        : screen(s), options(o), out(o.outputFd, "w"), in(o.inputFd, "r") {}

    attr_t attributesOf(std::uint8_t attribute, short& pair) const {
        attr_t a = A_NORMAL;
        if (attribute & attr::Reverse) {
            a |= A_REVERSE;
        }
        if (attribute & attr::Blink) {
            a |= A_BLINK;
        }
        if (attribute & attr::Underline) {
            a |= A_UNDERLINE;
        }
        pair = colours ? static_cast<short>(attributeColour(attribute) + 1) : 0;
        return a;
    }

    void put(int y, int x, char32_t glyph, attr_t a, short pair) {
        wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
        cchar_t c;
        setcchar(&c, text, a, pair, nullptr);
        mvadd_wch(y, x, &c);
    }

    // Puts the cells of `row` from column `first` to `last` (a double-byte character
    // with a half among them goes whole) into the window. A blank in the background's
    // colours is left out while `fresh`: the window holds one there already.
    void drawRow(int row, std::span<const Cell> cells, int first, int last) {
        const int y = row - 1;
        const int width = static_cast<int>(cells.size());
        for (int column = 1; column <= width; ++column) {
            const Cell cell = cells[static_cast<std::size_t>(column - 1)];
            short pair = 0;
            attr_t a = attributesOf(cell.attribute, pair);
            const bool visible = (cell.attribute & attr::Visible) != 0;
            if (isLeftHalf(cell.code) && column < width) {
                if (column + 1 >= first && column <= last) {
                    auto sjis = sjisOfVramCode(cell.code);
                    char32_t glyph = visible ? decodeSjisPair(sjis[0], sjis[1]) : U' ';
                    if (glyph == 0) {
                        glyph = Substitute;
                    }
                    int glyphWidth = wcwidth(static_cast<wchar_t>(glyph));
                    if (glyphWidth == 2) {
                        put(y, column - 1, glyph, a, pair);
                    } else {
                        put(y, column - 1, glyphWidth == 1 ? glyph : U' ', a, pair);
                        put(y, column, U' ', a, pair);
                    }
                }
                ++column; // its right half is drawn with it
                continue;
            }
            if (column < first || column > last) {
                continue;
            }
            char32_t glyph = U' ';
            if (visible && !isRightHalf(cell.code)) {
                char32_t single = singleByteGlyph(static_cast<std::uint8_t>(cell.code));
                if (single != 0) {
                    glyph = single;
                }
            }
            if (fresh && glyph == U' ' && a == A_NORMAL && pair == backgroundPair) {
                continue;
            }
            put(y, column - 1, glyph, a, pair);
        }
    }

    // True when the terminal changed size since the last look.
    bool takeResize() {
        if (resized == 0) {
            return false;
        }
        resized = 0;
        winsize size{};
        if (ioctl(options.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            resizeterm(size.ws_row, size.ws_col);
        }
        drawnValid = false;
        clearok(curscr, TRUE);
        if (!alternateScreen) {
            prepareReset(false);
        }
        return true;
    }

    void showTooSmall() {
        erase();
        char message[160];
        std::snprintf(message, sizeof message,
                      "The terminal is too small: it needs %d x %d characters, it has %d x %d.",
                      screen.columns(), screen.rows(), COLS, LINES);
        attrset(A_NORMAL);
        // Word by word over as many lines as it takes: the terminal is narrow, and the
        // sizes at the end are the point of the message.
        std::string_view rest(message);
        int y = 0;
        int x = 0;
        while (!rest.empty() && y < LINES) {
            std::string_view word = rest.substr(0, rest.find(' '));
            rest.remove_prefix(word.size());
            rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
            if (x > 0 && x + 1 + static_cast<int>(word.size()) > COLS) {
                ++y;
                x = 0;
            } else if (x > 0) {
                ++x; // the blank between two words
            }
            // A word longer than a line is cut into pieces.
            while (!word.empty() && y < LINES) {
                const int piece = std::min(static_cast<int>(word.size()), COLS - x);
                mvaddnstr(y, x, word.data(), piece);
                word.remove_prefix(static_cast<std::size_t>(piece));
                x += piece;
                if (!word.empty()) {
                    ++y;
                    x = 0;
                }
            }
        }
        curs_set(0);
        refresh();
        drawnValid = false;
    }

    void present() {
        // The wake-up is taken even while a child has the terminal; the flag stays.
        char drained[64];
        while (resizeRead.valid() && read(resizeRead.get(), drained, sizeof drained) > 0) {
        }
        if (suspended || terminal == nullptr) {
            return;
        }
        const bool resizedNow = takeResize();
        if (COLS < screen.columns() || LINES < screen.rows()) {
            // Said again after each resize, so that the sizes it names stay true.
            if (!small || resizedNow) {
                small = true;
                showTooSmall();
            }
            return;
        }
        if (small) {
            small = false;
            erase();
            drawnValid = false;
        }
        const bool cursorShown = screen.cursorShape() == CursorShape::Solid;
        const int cursorColumn = screen.cursorScreenColumn();
        const int cursorRow = screen.cursorScreenRow();
        if (drawnValid && drawnGeneration == screen.generation() &&
            cursorShown == drawnCursorShown && cursorColumn == drawnCursorColumn &&
            cursorRow == drawnCursorRow) {
            return; // nothing changed: nothing is sent
        }
        if (clearFirst) {
            // The terminal is cleared in an update of its own before the first picture:
            // ncurses's first update repaints the whole screen, and a screen that holds
            // anything then goes out row by row in full.
            clearFirst = false;
            refresh();
        }
        const std::size_t width = static_cast<std::size_t>(screen.columns());
        drawn.resize(width * static_cast<std::size_t>(screen.rows()));
        const bool keysShown = screen.functionKeyLineShown();
        const std::array<Cell, 80> keys =
            keysShown ? functionKeyLine(screen) : std::array<Cell, 80>{};
        // Only what changed since the last present goes into the window (ncurses then
        // sends only what differs from the terminal): a row's span from its first
        // changed cell to its last.
        for (int row = 1; row <= screen.rows(); ++row) {
            int first = drawnValid ? screen.columns() + 1 : 1;
            int last = drawnValid ? 0 : screen.columns();
            const std::span<Cell> line(drawn.data() + static_cast<std::size_t>(row - 1) * width,
                                       width);
            const bool keyRow = keysShown && row == screen.rows();
            for (int column = 1; column <= screen.columns(); ++column) {
                const Cell cell =
                    keyRow ? keys[static_cast<std::size_t>(column - 1)] : screen.cell(column, row);
                Cell& held = line[static_cast<std::size_t>(column - 1)];
                if (!(held == cell)) {
                    held = cell;
                    first = std::min(first, column);
                    last = std::max(last, column);
                }
            }
            if (first <= last) {
                drawRow(row, line, first, last);
            }
        }
        drawnValid = true;
        fresh = false;
        drawnGeneration = screen.generation();
        drawnCursorShown = cursorShown;
        drawnCursorColumn = cursorColumn;
        drawnCursorRow = cursorRow;
        if (cursorShown) {
            curs_set(cursorForm);
            move(cursorRow - 1, cursorColumn - 1);
        } else {
            curs_set(0);
        }
        refresh();
    }
};

TerminalDisplay::TerminalDisplay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminalDisplay::Lookahead::Lookahead(const Options& options)
    : outputFd_(options.outputFd), terminalType_(options.terminalType) {
    thread_ = std::thread([this, options] {
        {
            std::lock_guard hold(terminfoLock);
            problem_ = typeProblem(options);
        }
        // The tables of the locale open() sets, loaded as setlocale() would load them.
        locale_ = newlocale(LC_CTYPE_MASK, "", nullptr);
        if (locale_ == nullptr || !utf8Codeset(nl_langinfo_l(CODESET, locale_))) {
            utf8Locale_ = newlocale(LC_CTYPE_MASK, Utf8LocaleName, nullptr);
        }
    });
}

TerminalDisplay::Lookahead::~Lookahead() {
    wait();
    for (locale_t locale : {locale_, utf8Locale_}) {
        if (locale != nullptr) {
            freelocale(locale);
        }
    }
}

void TerminalDisplay::Lookahead::wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

const std::string& TerminalDisplay::Lookahead::problem() {
    wait();
    return problem_;
}

bool TerminalDisplay::Lookahead::isFor(const Options& options) const {
    return options.outputFd == outputFd_ && options.terminalType == terminalType_;
}

std::string TerminalDisplay::terminalTypeProblem(const Options& options) {
    std::lock_guard hold(terminfoLock);
    return typeProblem(options);
}

std::string TerminalDisplay::typeProblem(const Options& options) {
    std::string type = options.terminalType;
    if (type.empty()) {
        const char* variable = std::getenv("TERM");
        type = variable != nullptr ? variable : "";
    }
    if (type.empty()) {
        return "TERM is not set, so it is not known how to draw on this terminal";
    }
    const std::string named = "TERM=" + shownType(type);
    // The entry is read on its own and let go again; whatever terminal was current
    // stays so.
    TERMINAL* const current = cur_term;
    int lookup = 0;
    if (setupterm(type.c_str(), options.outputFd, &lookup) != OK) {
        set_curterm(current);
        return named + " is a terminal type that this system does not know";
    }
    const bool placesCursor = !capability("cup").empty() &&
                              tigetflag(const_cast<char*>("hc")) <= 0 &&
                              tigetflag(const_cast<char*>("gn")) <= 0;
    del_curterm(cur_term);
    set_curterm(current);
    if (!placesCursor) {
        return named + " is a terminal that cannot move its cursor, so the screen cannot be "
                       "drawn on it";
    }
    return {};
}

std::unique_ptr<TerminalDisplay> TerminalDisplay::open(Console& screen, const Options& options,
                                                       std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr) {
            *error = why;
        }
        return nullptr;
    };
    if (!isatty(options.outputFd) || !isatty(options.inputFd)) {
        return fail("not a terminal");
    }
    if (displayOpen.exchange(true)) {
        return fail("the terminal is already in use");
    }
    // Looked at on its own first, before anything is set up or drawn: newterm() that
    // fails on an unknown type keeps part of what it set up. A lookahead is waited for
    // even where it is of another type: its thread reads terminal descriptions too.
    const std::string* const lookedUp =
        options.lookahead != nullptr ? &options.lookahead->problem() : nullptr;
    std::lock_guard hold(terminfoLock);
    const std::string problem =
        lookedUp != nullptr && options.lookahead->isFor(options) ? *lookedUp : typeProblem(options);
    if (!problem.empty()) {
        displayOpen = false;
        if (error != nullptr) {
            *error = problem;
        }
        return nullptr;
    }
    static const bool exitHookInstalled = std::atexit(giveTerminalBackAtExit) == 0;
    (void)exitHookInstalled;
    restoring = 0;
    std::setlocale(LC_CTYPE, "");
    if (!utf8Locale()) {
        std::setlocale(LC_CTYPE, Utf8LocaleName);
    }
    auto impl = std::make_unique<Impl>(screen, options);
    if (impl->out.file == nullptr || impl->in.file == nullptr) {
        displayOpen = false;
        return fail("cannot open the terminal");
    }
    signalPath = SignalPath{};
    signalPath.inputFd = options.inputFd;
    signalPath.outputFd = options.outputFd;
    signalPath.haveSaved = tcgetattr(options.inputFd, &signalPath.saved) == 0;
    int resizeEnds[2];
    if (pipe2(resizeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
        impl->resizeRead.reset(resizeEnds[0]);
        impl->resizeWrite.reset(resizeEnds[1]);
        signalPath.resizeWrite = resizeEnds[1];
    }

    // Our own resize handler goes in first, so that ncurses leaves SIGWINCH to us.
    struct sigaction winch {};
    winch.sa_handler = onResize;
    sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &winch, &signalPath.previousWinch);

    if (options.catchSignals) {
        stopSignal = 0;
        stopOnSignal = options.stopOnSignal ? 1 : 0;
        catchEndingSignals();
        impl->catching = true;
    }
    const char* type = options.terminalType.empty() ? nullptr : options.terminalType.c_str();
    impl->terminal = newterm(type, impl->out.file, impl->in.file);
    if (impl->terminal == nullptr) {
        if (impl->catching) {
            releaseEndingSignals();
        }
        sigaction(SIGWINCH, &signalPath.previousWinch, nullptr);
        signalPath.resizeWrite = -1;
        displayOpen = false;
        return fail("cannot set the terminal up");
    }
    set_term(impl->terminal);
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    if (has_colors() && start_color() == OK) {
        impl->colours = true;
        // Every cell on black, the terminal's own default colours never used: ncurses
        // would otherwise send white on black as the default colours (it assumes them
        // to be that), which a light terminal shows as light patches among black ones.
        use_default_colors();
        for (int colour = 0; colour < 8; ++colour) {
            init_pair(static_cast<short>(colour + 1), terminalColour(colour), COLOR_BLACK);
        }
        // What is erased (the cells beyond the screen, the too-small message) too.
        impl->backgroundPair = static_cast<short>(attributeColour(attributeByte(7)) + 1);
        bkgd(static_cast<chtype>(' ') | COLOR_PAIR(impl->backgroundPair));
    }
    impl->cursorForm = visibleCursorForm();
    impl->alternateScreen = !capability("smcup").empty();
    prepareReset(impl->alternateScreen);
    // Until a first endwin(), ncurses takes the screen for one that low-level terminfo
    // code drives and sends its output after every cursor move: a write or more per
    // drawn line. Ended here, before anything is drawn, and resumed by the first
    // refresh, it sends each update whole.
    endwin();
    auto display = std::unique_ptr<TerminalDisplay>(new TerminalDisplay(std::move(impl)));
    if (options.drawAtOpen) {
        display->impl_->present();
    } else {
        display->impl_->clearFirst = true;
    }
    return display;
}

TerminalDisplay::~TerminalDisplay() {
    Impl& s = *impl_;
    if (s.catching) {
        releaseEndingSignals();
        if (s.suspended) {
            sigaction(SIGQUIT, &s.previousQuit, nullptr);
        }
    }
    if (!s.suspended) {
        if (!s.alternateScreen) {
            // Nothing of the screen stays behind on the terminal's only one (the
            // function-key line in reverse on the last row would); endwin() then leaves
            // the cursor on the last row.
            bkgdset(' ');
            attrset(A_NORMAL);
            erase();
            refresh();
        }
        endwin();
    }
    delscreen(s.terminal);
    s.terminal = nullptr;
    if (signalPath.haveSaved) {
        tcsetattr(signalPath.inputFd, TCSAFLUSH, &signalPath.saved);
    }
    sigaction(SIGWINCH, &signalPath.previousWinch, nullptr);
    signalPath.resizeWrite = -1;
    if (s.screen.display() == this) {
        s.screen.setDisplay(nullptr);
    }
    displayOpen = false;
}

void TerminalDisplay::present() {
    impl_->present();
}

int TerminalDisplay::eventDescriptor() const {
    return impl_->resizeRead.get();
}

int TerminalDisplay::stopRequested() const {
    return stopSignal;
}

void TerminalDisplay::suspend() {
    if (impl_->suspended) {
        return;
    }
    def_prog_mode();
    endwin();
    impl_->suspended = true;
    if (impl_->catching) {
        passInterruptsOver(impl_->previousQuit);
    }
}

void TerminalDisplay::resume() {
    if (!impl_->suspended) {
        return;
    }
    impl_->suspended = false;
    if (impl_->catching) {
        catchInterruptAgain(impl_->previousQuit);
    }
    reset_prog_mode();
    resized = 1; // the child may have seen the terminal change size
    impl_->drawnValid = false;
    clearok(curscr, TRUE);
    impl_->present();
}

bool TerminalDisplay::hidesScreen() const {
    return impl_->small && !impl_->suspended;
}

bool TerminalDisplay::tooSmall() const {
    return impl_->small;
}

} // namespace pc98
