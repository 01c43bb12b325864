/*
 * Keeps an 80-column text screen in memory and turns a stream of Shift JIS bytes into cells on it.
 * Library output (writeString, print, putChar) and DOS output (dosWriteByte) both go through
 * Impl::output, which sorts out escape sequences, double-byte pairs and control codes before a
 * character is placed at the cursor. The two share window, cursor and escape state, but each has
 * its own attribute and pending lead byte. Code that overwrites cells then repairs the rows it
 * touched, so that half a double-byte character does not stay behind. A generation counter rises
 * with changes to the picture, and bad arguments are counted as faults instead of stopping the
 * program.
 */
#include "platform/console/console.h"

#include "platform/service.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <vector>

namespace pc98 {

namespace {

constexpr int Columns = 80;
constexpr std::uint8_t Blank = 0x20;
constexpr std::uint8_t Esc = 0x1B;
// The substitute character for a pair that is not Shift JIS (the PC-98's geta mark).
constexpr std::uint8_t SubstituteLead = 0x81;
constexpr std::uint8_t SubstituteTrail = 0xAC;
// Longest escape sequence the console collects before giving up on it.
constexpr std::size_t MaxEscapeLength = 16;

} // namespace

// Folds a Shift JIS pair into a cell code with the JIS column in the high byte and the JIS row
// less 20h in the low byte. For 88h 9Fh, first is (88h - 70h) * 2 = 30h and second is 9Fh - 7Eh =
// 21h, which gives 2110h. A pair that fails either range check becomes the substitute character,
// so the arithmetic below sees valid bytes.
std::uint16_t vramCode(std::uint8_t lead, std::uint8_t trail) {
    if (!isLeadByte(lead) || !isTrailByte(trail)) {
        lead = SubstituteLead;
        trail = SubstituteTrail;
    }
    int first = (lead - (lead <= 0x9F ? 0x70 : 0xB0)) << 1;
    int second = 0;
    // Each lead byte covers two JIS rows, and a trail below 9Fh means the first, odd one. 7Fh is
    // not a trail byte, so the offset grows by one from 80h on: 7Eh gives 5Fh and 80h gives 60h,
    // with no gap.
    if (trail < 0x9F) {
        first -= 1;
        second = trail - (trail >= 0x80 ? 0x20 : 0x1F);
    } else {
        second = trail - 0x7E;
    }
    return static_cast<std::uint16_t>((second << 8) | (first - 0x20));
}

// Inverse of vramCode. The mask drops bit 7, the mark of a right half, so both halves of a
// character give the same pair: 2110h and 2190h both return 88h 9Fh. The code must come from a
// double-byte cell.
std::array<std::uint8_t, 2> sjisOfVramCode(std::uint16_t code) {
    int first = (code & 0x7F) + 0x20;
    int second = code >> 8;
    int lead = ((first + 1) >> 1) + (first <= 0x5E ? 0x70 : 0xB0);
    int trail = 0;
    if (first & 1) {
        trail = second + (second <= 0x5F ? 0x1F : 0x20);
    } else {
        trail = second + 0x7E;
    }
    return {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
}

struct Console::Impl {
    int rows = 25;
    std::vector<Cell> vram;
    // Selected console window, absolute and inclusive.
    int left = 1, top = 1, right = Columns, bottom = 25;
    // Cursor relative to the window, 1-based.
    int column = 1, row = 1;
    // The word is what state() reports and setColour edits; the byte derived from it is what goes
    // into cells. setAttribute changes both together.
    std::uint16_t attributeWord = StartAttribute;
    std::uint16_t normalWord = StartAttribute;
    std::uint8_t currentByte = attributeByte(StartAttribute);
    // Attribute of blanked cells. It is separate from currentByte, so clearing and scrolling do
    // not spread the current output colour.
    std::uint8_t normalByte = attributeByte(StartAttribute);
    std::uint8_t dosByte = attributeByte(StartAttribute);
    WrapMode wrap = WrapMode::NextRow;
    CursorShape shape = CursorShape::Solid;
    Display* display = nullptr;
    // A lead byte waiting for its trail: one for the library's output, one for DOS's.
    std::uint8_t pendingLead = 0;
    // Kept apart from pendingLead so that a DOS byte arriving between the two halves of a library
    // character is not taken as its trail.
    std::uint8_t dosPendingLead = 0;
    // Escape sequence being read (shared: both outputs reach the same screen).
    bool inEscape = false;
    std::string escape;
    std::array<FunctionKeyLabel, FunctionKeyCount> labels{};
    bool labelsShown = true;
    std::function<void(int)> waitFunction;
    long long waited = 0;
    // Mutable because const readers such as saveCells and cell also record faults.
    mutable std::size_t faults = 0;
    mutable std::string lastFault;
    // Rises when cells, labels, label line or cursor shape change. Moving the cursor or selecting
    // a window leaves it alone.
    std::uint64_t generation = 0;

    // Takes absolute screen coordinates from 1 and checks nothing; callers must have them in range
    // already.
    Cell& at(int x, int y) { return vram[static_cast<std::size_t>((y - 1) * Columns + (x - 1))]; }
    const Cell& at(int x, int y) const {
        return vram[static_cast<std::size_t>((y - 1) * Columns + (x - 1))];
    }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }

    void fault(std::string what) const {
        ++faults;
        lastFault = std::move(what);
    }
    bool validRect(int l, int t, int r, int b) const {
        return l >= 1 && l <= r && r <= Columns && t >= 1 && t <= b && b <= rows;
    }

    // Blanks every half of a double-byte character in row y, columns x0 - 1 to x1 + 1,
    // whose other half is no longer beside it.
    void repairRow(int y, int x0, int x1) {
        // The range widens by one column because a write can cut a pair whose other half lies just
        // outside it. With a character in columns 4 and 5, a letter written to column 5 leaves the
        // left half in column 4, and that is blanked here. This may touch a cell just outside the
        // window.
        x0 = std::max(1, x0 - 1);
        x1 = std::min(Columns, x1 + 1);
        std::array<bool, Columns + 1> orphan{};
        for (int x = x0; x <= x1; ++x) {
            std::uint16_t code = at(x, y).code;
            if (isLeftHalf(code)) {
                orphan[x] = x == Columns || at(x + 1, y).code != (code | 0x80);
            } else if (isRightHalf(code)) {
                orphan[x] = x == 1 || at(x - 1, y).code != (code & ~0x80);
            }
        }
        for (int x = x0; x <= x1; ++x) {
            if (orphan[x]) {
                // Only the code is replaced; the cell keeps its attribute.
                at(x, y).code = Blank;
            }
        }
    }

    // Covers the window's columns only and does no repair. A pair across the window's edge is cut
    // here, so callers follow up with repairRow or repairWindowRows; the same holds for copyRow.
    void blankRow(int y) {
        for (int x = left; x <= right; ++x) {
            at(x, y) = Cell{Blank, normalByte};
        }
    }
    void copyRow(int from, int to) {
        for (int x = left; x <= right; ++x) {
            at(x, to) = at(x, from);
        }
    }
    void repairWindowRows(int y0, int y1) {
        for (int y = y0; y <= y1; ++y) {
            repairRow(y, left, right);
        }
    }

    // Rows y0..bottom of the window move up one; the last is blanked.
    void scrollUpFrom(int y0) {
        // Runs from the top so that each row is read before it is overwritten. With y0 equal to
        // bottom nothing moves and the row is just blanked.
        for (int y = y0; y < bottom; ++y) {
            copyRow(y + 1, y);
        }
        blankRow(bottom);
        repairWindowRows(y0, bottom);
        ++generation;
    }
    // Rows y0..bottom - 1 of the window move down one; row y0 is blanked.
    void scrollDownFrom(int y0) {
        // Runs from the bottom, the reverse of scrollUpFrom; going downwards would copy row y0
        // into every row below it.
        for (int y = bottom; y > y0; --y) {
            copyRow(y - 1, y);
        }
        blankRow(y0);
        repairWindowRows(y0, bottom);
        ++generation;
    }

    // Keeps the column: a line end needs a carriage return as well. On the last row the whole
    // window scrolls and the cursor stays.
    void lineFeed() {
        if (row < height()) {
            ++row;
        } else {
            scrollUpFrom(top);
        }
    }
    // In any mode but NextRow the cursor returns to the start of the same row, and further output
    // overwrites it.
    void wrapAround() {
        column = 1;
        if (wrap == WrapMode::NextRow) {
            lineFeed();
        }
    }

    void putSingle(std::uint8_t byte, std::uint8_t attribute) {
        int x = left + column - 1;
        int y = top + row - 1;
        at(x, y) = Cell{byte, attribute};
        repairRow(y, x, x);
        ++generation;
        // The wrap happens at once, not at the next character, so column stays within 1 to width()
        // between calls. Filling the last cell of the window in NextRow mode therefore scrolls it.
        if (++column > width()) {
            wrapAround();
        }
    }

    void putDouble(std::uint16_t code, std::uint8_t attribute) {
        if (width() < 2) {
            return; // a one-column window cannot show it
        }
        // The last cell keeps its content and the character moves on whole. In a window of 65
        // columns with the cursor at 65, it lands in columns 1 and 2 and the cursor ends at 3.
        if (column == width()) {
            wrapAround(); // never split at the right edge
        }
        int x = left + column - 1;
        int y = top + row - 1;
        at(x, y) = Cell{code, attribute};
        // The right half is the same code with bit 7 set; repairRow relies on this to match the
        // halves.
        at(x + 1, y) = Cell{static_cast<std::uint16_t>(code | 0x80), attribute};
        repairRow(y, x, x + 1);
        ++generation;
        column += 2;
        if (column > width()) {
            wrapAround();
        }
    }

    // Compares whole sequences, so one with other or additional parameters has no effect.
    void runEscape() {
        // escape holds what followed ESC, final byte included.
        const CursorShape shapeBefore = shape;
        const bool labelsBefore = labelsShown;
        if (escape == "[>5h") {
            shape = CursorShape::Hidden;
        } else if (escape == "[>5l") {
            shape = CursorShape::Solid;
        } else if (escape == "[>1h") {
            labelsShown = false;
        } else if (escape == "[>1l") {
            labelsShown = true;
        }
        if (shape != shapeBefore || labelsShown != labelsBefore) {
            ++generation;
        }
    }

    // Returns true when the byte belonged to an escape sequence and must not be printed. A
    // sequence may start on one output and be completed by the other.
    bool readEscape(std::uint8_t byte) {
        if (!inEscape) {
            return false;
        }
        escape.push_back(static_cast<char>(byte));
        // The first byte needs its own test, since '[' (5Bh) itself lies in the range of final
        // bytes checked below.
        if (escape.size() == 1) {
            if (byte != '[') {
                inEscape = false; // a two-byte sequence that this console ignores
            }
            return true;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
            inEscape = false;
            runEscape();
        } else if (escape.size() >= MaxEscapeLength) {
            // Gives up at the sixteenth byte, which is swallowed too; what follows is printed as
            // ordinary text.
            inEscape = false;
        }
        return true;
    }

    // The order of the tests matters: an open escape sequence takes the byte first, then a pending
    // lead. After a lead byte even ESC or a line feed counts as the trail; it fails vramCode's
    // check and the substitute character appears. lead is the caller's own pending byte, zero when
    // none waits.
    void output(std::uint8_t byte, std::uint8_t attribute, std::uint8_t& lead) {
        if (readEscape(byte)) {
            return;
        }
        if (lead != 0) {
            std::uint16_t code = vramCode(lead, byte);
            lead = 0;
            putDouble(code, attribute);
            return;
        }
        if (byte == Esc) {
            inEscape = true;
            escape.clear();
            return;
        }
        if (isLeadByte(byte)) {
            lead = byte;
            return;
        }
        switch (byte) {
        case '\r':
            column = 1;
            return;
        case '\n':
            lineFeed();
            return;
        case '\a':
            return;
        case '\b':
            // Moves the cursor without erasing, and stops at the window's first column.
            if (column > 1) {
                --column;
            }
            return;
        default:
            putSingle(byte, attribute);
        }
    }
};

Console::Console(int rows) : impl_(std::make_unique<Impl>()) {
    // The upper bound keeps row numbers within the bytes that state() stores them in.
    if (rows < 1 || rows > 255) {
        impl_->fault("rows out of range");
        rows = 25;
    }
    impl_->rows = rows;
    // The window's default bottom is 25, which would reach past the end of vram on a smaller
    // screen.
    impl_->bottom = rows;
    impl_->vram.assign(static_cast<std::size_t>(rows * Columns), Cell{Blank, impl_->normalByte});
    impl_->waitFunction = [](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
}

Console::~Console() = default;

// A rectangle outside the screen is a fault and leaves the old window in place. A valid one sends
// the cursor to its top left corner and leaves the cells as they are.
void Console::selectWindow(int left, int top, int right, int bottom) {
    Impl& s = *impl_;
    if (!s.validRect(left, top, right, bottom)) {
        s.fault("selectWindow outside the screen");
        return;
    }
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    s.column = 1;
    s.row = 1;
}

// Coordinates are relative to the window. A position outside it is ignored without a fault.
void Console::locate(int column, int row) {
    Impl& s = *impl_;
    if (column < 1 || column > s.width() || row < 1 || row > s.height()) {
        return;
    }
    s.column = column;
    s.row = row;
}

void Console::setAttribute(std::uint16_t word) {
    impl_->attributeWord = word;
    impl_->currentByte = attributeByte(word);
}

void Console::setColour(std::uint16_t colour) {
    // Replaces the low byte only: word 1207h with colour 41h becomes 1241h.
    setAttribute(static_cast<std::uint16_t>((impl_->attributeWord & 0xFF00) | (colour & 0x00FF)));
}

void Console::writeString(std::string_view sjis) {
    for (char c : sjis) {
        impl_->output(static_cast<std::uint8_t>(c), impl_->currentByte, impl_->pendingLead);
    }
}

void Console::print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The measuring call below uses up args, so the second formatting pass needs its own copy.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative length is a formatting error; it prints nothing, as does an empty result.
    if (length > 0) {
        // One byte more than the text, for the terminator vsnprintf writes; the resize below takes
        // it off again.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
        writeString(text);
    }
    va_end(again);
}

void Console::putChar(std::uint8_t byte) {
    impl_->output(byte, impl_->currentByte, impl_->pendingLead);
}

void Console::clearWindow() {
    Impl& s = *impl_;
    for (int y = s.top; y <= s.bottom; ++y) {
        s.blankRow(y);
    }
    s.repairWindowRows(s.top, s.bottom);
    s.column = 1;
    s.row = 1;
    ++s.generation;
}

void Console::clearToEndOfLine() {
    Impl& s = *impl_;
    int y = s.top + s.row - 1;
    int x0 = s.left + s.column - 1;
    for (int x = x0; x <= s.right; ++x) {
        s.at(x, y) = Cell{Blank, s.normalByte};
    }
    // Also blanks the left half before x0 when the cursor stood on the right half of a character.
    s.repairRow(y, x0, s.right);
    ++s.generation;
}

void Console::insertLine() {
    // The cursor's row is turned into a screen row; rows above it and the cursor itself stay put.
    impl_->scrollDownFrom(impl_->top + impl_->row - 1);
}

void Console::deleteLine() {
    impl_->scrollUpFrom(impl_->top + impl_->row - 1);
}

void Console::saveCells(int left, int top, int right, int bottom,
                        std::span<SavedCell> cells) const {
    const Impl& s = *impl_;
    if (!s.validRect(left, top, right, bottom)) {
        s.fault("saveCells outside the screen");
        return;
    }
    // Cells are stored row by row, left to right: 3 columns by 2 rows need 6. restoreCells reads
    // them in the same order, so the rectangle must have the same shape.
    std::size_t count = static_cast<std::size_t>((right - left + 1) * (bottom - top + 1));
    if (cells.size() < count) {
        s.fault("saveCells into too few cells");
        return;
    }
    std::size_t i = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            cells[i++] = SavedCell{s.at(x, y), 0};
        }
    }
}

void Console::restoreCells(int left, int top, int right, int bottom,
                           std::span<const SavedCell> cells) {
    Impl& s = *impl_;
    if (!s.validRect(left, top, right, bottom)) {
        s.fault("restoreCells outside the screen");
        return;
    }
    std::size_t count = static_cast<std::size_t>((right - left + 1) * (bottom - top + 1));
    if (cells.size() < count) {
        s.fault("restoreCells from too few cells");
        return;
    }
    std::size_t i = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            s.at(x, y) = cells[i++].cell;
        }
    }
    // Repairs after all cells are back, since the saved rectangle may hold half of a pair, or its
    // edge may cut one now on the screen.
    for (int y = top; y <= bottom; ++y) {
        s.repairRow(y, left, right);
    }
    ++s.generation;
}

ConsoleState Console::state() const {
    const Impl& s = *impl_;
    ConsoleState st;
    st.windowLeft = static_cast<std::uint8_t>(s.left);
    st.windowTop = static_cast<std::uint8_t>(s.top);
    st.windowRight = static_cast<std::uint8_t>(s.right);
    st.windowBottom = static_cast<std::uint8_t>(s.bottom);
    st.attribute = s.attributeWord;
    st.normalAttribute = s.normalWord;
    st.displayMode = 0;
    st.screenHeight = static_cast<std::uint8_t>(s.rows);
    st.screenWidth = Columns;
    // The cursor is relative to the window, while the window's edges are absolute.
    st.cursorColumn = static_cast<std::uint8_t>(s.column);
    st.cursorRow = static_cast<std::uint8_t>(s.row);
    return st;
}

void Console::setCursorShape(CursorShape shape) {
    // The key loops set the shape on every turn: only a real change marks the screen.
    if (impl_->shape != shape) {
        impl_->shape = shape;
        ++impl_->generation;
    }
}

CursorShape Console::cursorShape() const {
    return impl_->shape;
}

void Console::setWrapMode(WrapMode mode) {
    impl_->wrap = mode;
}

WrapMode Console::wrapMode() const {
    return impl_->wrap;
}

void Console::wait(int milliseconds) {
    // Shows the screen before sleeping, so that output made so far is visible during the wait;
    // this happens for zero or negative times too.
    present();
    if (milliseconds > 0) {
        if (impl_->waitFunction) {
            impl_->waitFunction(milliseconds);
        }
        // Counts the requested time, even when no wait function is set.
        impl_->waited += milliseconds;
    }
}

void Console::dosWriteByte(std::uint8_t byte) {
    impl_->output(byte, impl_->dosByte, impl_->dosPendingLead);
}

void Console::setDosAttribute(std::uint8_t byte) {
    impl_->dosByte = byte;
}

std::uint8_t Console::dosAttribute() const {
    return impl_->dosByte;
}

void Console::setFunctionKeyLabel(int key, const FunctionKeyLabel& label) {
    if (key < 1 || key > FunctionKeyCount) {
        impl_->fault("function-key label out of range");
        return;
    }
    // Keys are numbered from 1, the array from 0. An unchanged label leaves the generation alone.
    FunctionKeyLabel& held = impl_->labels[static_cast<std::size_t>(key - 1)];
    if (held != label) {
        held = label;
        ++impl_->generation;
    }
}

FunctionKeyLabel Console::functionKeyLabel(int key) const {
    if (key < 1 || key > FunctionKeyCount) {
        impl_->fault("function-key label out of range");
        return {};
    }
    return impl_->labels[static_cast<std::size_t>(key - 1)];
}

void Console::showFunctionKeyLine(bool shown) {
    if (impl_->labelsShown != shown) {
        impl_->labelsShown = shown;
        ++impl_->generation;
    }
}

bool Console::functionKeyLineShown() const {
    return impl_->labelsShown;
}

int Console::rows() const {
    return impl_->rows;
}

// Absolute screen coordinates, whatever window is selected. Outside the screen it records a fault
// and returns a default cell.
Cell Console::cell(int column, int row) const {
    if (column < 1 || column > Columns || row < 1 || row > impl_->rows) {
        impl_->fault("cell outside the screen");
        return Cell{};
    }
    return impl_->at(column, row);
}

int Console::cursorScreenColumn() const {
    // Both start at 1, hence the subtraction: window column 3 in a window starting at 8 is screen
    // column 10.
    return impl_->left + impl_->column - 1;
}

int Console::cursorScreenRow() const {
    return impl_->top + impl_->row - 1;
}

void Console::setDisplay(Display* display) {
    // The console keeps the bare pointer and does not own it: the display must outlive its use
    // here or be replaced with null, which turns present, suspendDisplay and resumeDisplay into
    // no-ops.
    impl_->display = display;
}

Display* Console::display() const {
    return impl_->display;
}

void Console::present() {
    if (impl_->display != nullptr) {
        impl_->display->present();
    }
}

void Console::suspendDisplay() {
    if (impl_->display != nullptr) {
        impl_->display->suspend();
    }
}

void Console::resumeDisplay() {
    if (impl_->display != nullptr) {
        impl_->display->resume();
    }
}

void Console::setWaitFunction(std::function<void(int)> waitFunction) {
    // An empty function is allowed: wait then returns without sleeping but still adds up the time.
    impl_->waitFunction = std::move(waitFunction);
}

long long Console::waitedMilliseconds() const {
    return impl_->waited;
}

std::size_t Console::faultCount() const {
    return impl_->faults;
}

std::string Console::lastFault() const {
    return impl_->lastFault;
}

std::uint64_t Console::generation() const {
    return impl_->generation;
}

Console& console() {
    if (Console* current = ServiceSlot<Console>::get()) {
        return *current;
    }
    // Built on the first call that finds no console in the service slot, then kept, with its
    // screen contents, for later such calls.
    static Console standard;
    return standard;
}

} // namespace pc98
