/*
 * Edits one row of text in place and, independently of that, finds a byte string inside another.
 * An edit works on a private copy of the caller's text, which is written back only when the user
 * accepts. Input arrives one byte at a time: a table of editing keys gets each byte first, and
 * what it does not claim is inserted as text. A double-byte character takes two passes of that
 * loop, with a flag remembering between them that the second byte is due. The console's key
 * definitions are swapped just for the time the loop runs.
 */
#include "src/screen/line_input.h"

#include "platform/console/console.h"
#include "platform/keyboard/keyboard.h"

#include <array>
#include <cstring>
#include <span>

namespace klc {
namespace {

constexpr std::size_t KeyDefinitionSize = 6; // an editing key's INT DCh definition

constexpr std::uint8_t CtrlS = 0x13;
constexpr std::uint8_t CtrlD = 0x04;
constexpr std::uint8_t CtrlG = 0x07;
constexpr std::uint8_t BackSpace = 0x08;
constexpr std::uint8_t CtrlK = 0x0B;
constexpr std::uint8_t CtrlU = 0x15;
constexpr std::uint8_t CtrlY = 0x19;
constexpr std::uint8_t Return = 0x0D;
constexpr std::uint8_t Escape = 0x1B;

// Inside the editor the cursor keys and DEL send the control bytes it acts on.
struct KeyRedefinition {
    std::uint16_t keyNumber;
    std::uint8_t sends;
};
constexpr std::array<KeyRedefinition, 3> Redefinitions{{
    {pc98::keynum::Left, CtrlS},
    {pc98::keynum::Right, CtrlD},
    {pc98::keynum::Del, CtrlG},
}};

// Keeps the console's definitions of the three keys and puts them back on destruction,
// so that no return path leaves them changed.
class RedefinedKeys {
public:
    RedefinedKeys() {
        pc98::Keyboard& keyboard = pc98::keyboard();
        for (std::size_t i = 0; i < Redefinitions.size(); ++i) {
            // Saving has to come before the write below, or the destructor would restore the
            // control byte instead of the console's own definition.
            keyboard.readDefinition(Redefinitions[i].keyNumber, saved_[i]);
            // The whole array is written, zeros included, so no byte of the old definition is left
            // behind the control byte.
            std::array<std::uint8_t, KeyDefinitionSize> definition{};
            definition[0] = Redefinitions[i].sends;
            keyboard.writeDefinition(Redefinitions[i].keyNumber, definition);
        }
    }
    ~RedefinedKeys() {
        pc98::Keyboard& keyboard = pc98::keyboard();
        for (std::size_t i = 0; i < Redefinitions.size(); ++i) {
            keyboard.writeDefinition(Redefinitions[i].keyNumber, saved_[i]);
        }
    }
    RedefinedKeys(const RedefinedKeys&) = delete;
    RedefinedKeys& operator=(const RedefinedKeys&) = delete;

private:
    std::array<std::array<std::uint8_t, KeyDefinitionSize>, Redefinitions.size()> saved_{};
};

enum class EditEnd { Running, Accept, Cancel };

// Keeps 0 <= cursor_ <= length_ and every buffer byte from length_ on zero, so the text is
// terminated after each edit without a terminator being written.
class LineEditor {
public:
    LineEditor(const char* text, int maximum, int column, int row)
        : maximum_(maximum), column_(column), row_(row) {
        length_ = static_cast<int>(std::strlen(text));
        // No bounds check here: editLine has already refused a text longer than the buffer can
        // hold with its final zero.
        std::memcpy(buffer_.data(), text, static_cast<std::size_t>(length_));
        cursor_ = length_;
    }

    EditEnd run() {
        pc98::console().locate(column_, row_);
        showFrom(0);
        placeCursor();
        EditEnd end = EditEnd::Running;
        while (end == EditEnd::Running) {
            const std::uint8_t byte = pc98::keyboard().readConsoleByte();
            // A due trail byte skips the key table and the length check, since act made sure of
            // room for both bytes. Through act, ャ (83h 83h) could break: with maximum 10 and
            // length 8 the first byte makes 9, and the second would be refused as a lead byte
            // lacking room for two.
            end = pendingTrail_ ? insert(byte) : act(byte);
        }
        return end;
    }

    const char* text() const { return buffer_.data(); }

private:
    using Action = EditEnd (LineEditor::*)();
    struct EditKey {
        std::uint8_t byte;
        Action action;
    };
    static const std::array<EditKey, 9> EditKeys;

    EditEnd act(std::uint8_t byte) {
        for (const EditKey& key : EditKeys) {
            if (key.byte == byte) {
                return (this->*key.action)();
            }
        }
        // The table has been searched by now, so this drops just the control bytes without an
        // action, such as TAB.
        if (isControlByte(byte)) {
            return EditEnd::Running;
        }
        const bool lead = pc98::isLeadByte(byte);
        // A lead byte needs two free bytes: with maximum 10 and length 9, a single-byte character
        // still fits but a double-byte one is refused whole.
        if (length_ >= maximum_ || (lead && length_ >= maximum_ - 1)) {
            if (lead) {
                pc98::keyboard().readConsoleByte(); // its trail byte goes with it
            }
            return EditEnd::Running;
        }
        return insert(byte);
    }

    EditEnd insert(std::uint8_t byte) {
        // Opens a one-byte gap at the cursor. The byte that becomes the new end was already zero,
        // so the text stays terminated.
        std::memmove(&buffer_[cursor_ + 1], &buffer_[cursor_],
                     static_cast<std::size_t>(length_ - cursor_));
        buffer_[cursor_] = static_cast<char>(byte);
        ++cursor_;
        ++length_;
        // Nothing is drawn until the character is complete. The flag is tested too because a trail
        // byte may itself have a lead byte's value and must not start another wait.
        if (pc98::isLeadByte(byte) && !pendingTrail_) {
            pendingTrail_ = true;
            return EditEnd::Running;
        }
        pendingTrail_ = false;
        redrawRow();
        return EditEnd::Running;
    }

    // Width of the character before the cursor, found by walking from the start: a second
    // byte may have a lead byte's value (ャ is 83h 83h), so the bytes just before the
    // cursor cannot tell where the character begins.
    int widthBefore() const {
        int at = 0;
        int width = 0;
        while (at < cursor_) {
            width = pc98::isLeadByte(byteAt(at)) ? 2 : 1;
            at += width;
        }
        // Subtracts any overshoot of the walk. For A followed by a lone lead byte, with the cursor
        // at 2, the walk goes 0, 1, 3 and the result is 2 - 1 = 1. At cursor 0 the loop does not
        // run and the result is 0, so left and backSpace change nothing.
        return width - (at - cursor_);
    }
    // Width of the character at the cursor, never past the end of the text.
    int widthAt() const {
        const int w = pc98::isLeadByte(byteAt(cursor_)) ? 2 : 1;
        return w < length_ - cursor_ ? w : length_ - cursor_;
    }

    EditEnd left() {
        cursor_ -= widthBefore();
        placeCursor();
        return EditEnd::Running;
    }
    EditEnd right() {
        if (cursor_ < length_) {
            cursor_ += widthAt();
            placeCursor();
        }
        return EditEnd::Running;
    }
    EditEnd backSpace() {
        const int w = widthBefore();
        if (w == 0) {
            return EditEnd::Running;
        }
        cursor_ -= w;
        erase(cursor_, w);
        redrawFromCursor();
        return EditEnd::Running;
    }
    EditEnd deleteAtCursor() {
        if (cursor_ < length_) {
            erase(cursor_, widthAt());
            redrawFromCursor();
        }
        return EditEnd::Running;
    }
    EditEnd deleteToEnd() {
        erase(cursor_, length_ - cursor_);
        // The console clears from its own cursor, so the position must be set first.
        placeCursor();
        pc98::console().clearToEndOfLine();
        return EditEnd::Running;
    }
    EditEnd deleteToStart() {
        // The count is read from cursor_, so the erase must precede its reset.
        erase(0, cursor_);
        cursor_ = 0;
        redrawRow();
        return EditEnd::Running;
    }
    EditEnd deleteAll() {
        erase(0, length_);
        cursor_ = 0;
        placeCursor();
        pc98::console().clearToEndOfLine();
        return EditEnd::Running;
    }
    EditEnd accept() { return EditEnd::Accept; }
    EditEnd cancel() { return EditEnd::Cancel; }

    // Closes the gap and zeroes the bytes freed at the end. With ABCDE, from 1 and count 2, DE
    // moves to offset 1, the length becomes 3 and offsets 3 and 4 are cleared.
    void erase(int from, int count) {
        std::memmove(&buffer_[from], &buffer_[from + count],
                     static_cast<std::size_t>(length_ - from - count));
        length_ -= count;
        std::memset(&buffer_[length_], 0, static_cast<std::size_t>(count));
    }

    std::uint8_t byteAt(int position) const { return static_cast<std::uint8_t>(buffer_[position]); }
    // Counts one column per byte, so a double-byte character takes two.
    void placeCursor() const { pc98::console().locate(column_ + cursor_, row_); }
    void showFrom(int position) const {
        pc98::Console& console = pc98::console();
        for (int i = position; i < length_; ++i) {
            console.dosWriteByte(byteAt(i));
        }
    }
    // Clears from the cursor to the end of the row and shows the rest of the text.
    void redrawFromCursor() const {
        placeCursor();
        pc98::console().clearToEndOfLine();
        showFrom(cursor_);
        placeCursor();
    }
    // Clears the whole field and shows the whole text.
    void redrawRow() const {
        pc98::Console& console = pc98::console();
        console.locate(column_, row_);
        console.clearToEndOfLine();
        showFrom(0);
        placeCursor();
    }

    std::array<char, EditBufferSize> buffer_{};
    int length_ = 0;
    int cursor_ = 0;
    bool pendingTrail_ = false;
    int maximum_;
    int column_;
    int row_;
};

// The size must match the entries: a missing one would be filled with byte 00h and a null action,
// which act would call on receiving 00h. Only the last two actions end the loop.
const std::array<LineEditor::EditKey, 9> LineEditor::EditKeys{{
    {CtrlS, &LineEditor::left},
    {CtrlD, &LineEditor::right},
    {BackSpace, &LineEditor::backSpace},
    {CtrlG, &LineEditor::deleteAtCursor},
    {CtrlK, &LineEditor::deleteToEnd},
    {CtrlU, &LineEditor::deleteToStart},
    {CtrlY, &LineEditor::deleteAll},
    {Return, &LineEditor::accept},
    {Escape, &LineEditor::cancel},
}};

} // namespace

int editLine(char* text, int maximum, int column, int row) {
    constexpr int Largest = static_cast<int>(EditBufferSize) - 1;
    if (maximum > Largest) {
        maximum = Largest;
    }
    // Must stay ahead of the editor's construction, which copies the text unchecked.
    if (static_cast<int>(std::strlen(text)) > maximum) {
        return EditLineTooLong;
    }
    EditEnd end = EditEnd::Cancel;
    LineEditor editor(text, maximum, column, row);
    {
        // Lives in its own block so that the key definitions are back before the result is
        // handled.
        const RedefinedKeys keys;
        end = editor.run();
    }
    if (end != EditEnd::Accept) {
        return EditLineCancelled;
    }
    std::strcpy(text, editor.text());
    return EditLineAccepted;
}

int findString(const char* pattern, const char* text) {
    const std::size_t m = std::strlen(pattern);
    if (m == 0) {
        return -1;
    }
    const std::size_t n = std::strlen(text);
    std::array<std::size_t, 256> shift{};
    shift.fill(m);
    for (std::size_t i = 0; i < m; ++i) {
        // For a repeated byte the last occurrence wins, giving the smallest shift: in ABA, A gets
        // 0 and B gets 1. The cast keeps bytes from 80h up from becoming negative indexes.
        shift[static_cast<std::uint8_t>(pattern[i])] = m - i - 1;
    }
    std::size_t p = 0;
    while (p < n) {
        if (p + m - 1 >= n) {
            return -1;
        }
        // Looks at the text byte under the pattern's last position and moves the pattern so that
        // its nearest equal byte lies there. For BCD in ABCBCD, C at offset 2 moves p to 1, the
        // compare fails and p becomes 2; C at offset 4 then moves p to 3, which matches.
        const std::size_t s = shift[static_cast<std::uint8_t>(text[p + m - 1])];
        if (s >= m) {
            p += m;
            continue;
        }
        p += s;
        // The shift may have pushed the pattern past the end of the text, so the length is tested
        // before the compare.
        if (p + m <= n && std::memcmp(pattern, text + p, m) == 0) {
            return static_cast<int>(p);
        }
        ++p;
    }
    return -1;
}

} // namespace klc
