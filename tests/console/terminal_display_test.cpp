/*
 * Runs a terminal display against a pseudo-terminal and checks the bytes that reach the other
 * side. A test writes into the fixture's Console, calls present() and takes the output from the
 * pty; taking it also empties it, so a check covers what was sent since the last take. Two helpers
 * read the control sequences in that output, one to recover the words and one to follow the
 * background colour. Only one display can be open at a time, and signal handlers and TERM belong
 * to the whole process, which is why some tests compare or restore them.
 */
#include "platform/console/terminal_display.h"
#include "tests/support/console/pty_terminal.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace pc98 {
namespace {

using testing::PtyTerminal;

constexpr const char* Japanese = "\x93\xfa\x96\x7b\x8c\xea"; // 日本語

// The words of what was sent, as a reader sees them: control sequences dropped, line
// breaks and runs of blanks as one blank.
std::string wordsOf(const std::string& sent) {
    std::string out;
    auto blank = [&] {
        if (!out.empty() && out.back() != ' ') {
            out.push_back(' ');
        }
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const char c = sent[i];
        if (c == '\x1b') {
            if (i + 1 < sent.size() && sent[i + 1] == '[') {
                i += 2;
                // Stops on the final byte, 40h to 7Eh, which ends a control sequence; the loop's
                // own ++i then steps past it.
                while (i < sent.size() && !(sent[i] >= 0x40 && sent[i] <= 0x7E)) {
                    ++i;
                }
            } else if (i + 1 < sent.size() && (sent[i + 1] == '(' || sent[i + 1] == ')')) {
                i += 2;
            } else {
                i += 1;
            }
            blank(); // a cursor move stands between words
        } else if (c == '\r' || c == '\n' || c == ' ') {
            blank();
        } else {
            out.push_back(c);
        }
    }
    return out;
}

class TerminalDisplayTest : public ::testing::Test {
protected:
    // The pty has to outlive the display, so the tests declare it first. ASSERT_NE cannot be used
    // in a function that returns a value, so a failed open() is only recorded here and the caller
    // has to check for null before it goes on.
    std::unique_ptr<TerminalDisplay> openOn(PtyTerminal& pty) {
        TerminalDisplay::Options options;
        options.inputFd = pty.slave();
        options.outputFd = pty.slave();
        options.terminalType = "xterm-256color";
        options.catchSignals = false;
        std::string error;
        auto display = TerminalDisplay::open(screen, options, &error);
        EXPECT_NE(display, nullptr) << error;
        return display;
    }
    // gtest builds a new fixture for each test, so each starts with a fresh screen. Within a test
    // it keeps its contents while displays are closed and opened again.
    Console screen;
};

TEST_F(TerminalDisplayTest, SendsOnlyOnPresentAndOnlyWhatChanged) {
    PtyTerminal pty(80, 25);
    ASSERT_TRUE(pty.valid());
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    std::string first = pty.take();
    EXPECT_FALSE(first.empty()); // the first picture

    screen.locate(3, 5);
    screen.writeString(std::string(Japanese) + " text");
    EXPECT_EQ(pty.take(), ""); // drawing alone sends nothing
    display->present();
    std::string change = pty.take();
    EXPECT_NE(change.find("日本語"), std::string::npos);
    EXPECT_NE(change.find("text"), std::string::npos);
    display->present();
    EXPECT_EQ(pty.take(), ""); // nothing changed: nothing sent
    screen.locate(1, 1);       // only the cursor moves
    display->present();
    std::string cursorOnly = pty.take();
    EXPECT_FALSE(cursorOnly.empty());
    // A cursor address such as ESC[1;1H takes 6 bytes, so the limit leaves room for a little more
    // but not for a row of 80 cells written out.
    EXPECT_LT(cursorOnly.size(), 16u);
}

TEST_F(TerminalDisplayTest, AChangeResendsNoCellThatStayedTheSame) {
    PtyTerminal pty(80, 25);
    ASSERT_TRUE(pty.valid());
    screen.locate(1, 3);
    screen.writeString("UNCHANGED ROW");
    screen.locate(1, 10);
    screen.writeString("LEFTSIDE  STAY  RIGHTSIDE");
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    EXPECT_NE(pty.take().find("UNCHANGED ROW"), std::string::npos); // the first picture

    screen.locate(11, 10);
    // Covers STAY exactly: LEFTSIDE and two blanks fill columns 1 to 10. The two words differ in
    // all four places, S/M, T/O, A/V and Y/E; an equal letter could be skipped as unchanged, and
    // MOVE would not be found in one piece.
    screen.writeString("MOVE");
    display->present();
    const std::string sent = pty.take();
    EXPECT_NE(sent.find("MOVE"), std::string::npos) << sent;
    // Neither another row nor the unchanged cells of the same row go out again.
    EXPECT_EQ(sent.find("UNCHANGED"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("LEFTSIDE"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("RIGHTSIDE"), std::string::npos) << sent;
}

TEST_F(TerminalDisplayTest, WithoutADrawAtOpenTheFirstPresentDrawsTheScreenWhole) {
    PtyTerminal pty(80, 25);
    ASSERT_TRUE(pty.valid());
    screen.locate(1, 3);
    screen.writeString("WRITTEN BEFORE");
    TerminalDisplay::Options options;
    options.inputFd = pty.slave();
    options.outputFd = pty.slave();
    options.terminalType = "xterm-256color";
    options.catchSignals = false;
    options.drawAtOpen = false;
    auto display = TerminalDisplay::open(screen, options);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(pty.take().find("WRITTEN"), std::string::npos); // nothing of the screen yet
    // Text from before and after open() has to arrive in one present(), which shows that the
    // display does not count what it found at open() as already on the terminal.
    screen.locate(1, 4);
    screen.writeString("AND AFTER");
    display->present();
    const std::string first = pty.take();
    EXPECT_NE(first.find("WRITTEN BEFORE"), std::string::npos) << first;
    EXPECT_NE(first.find("AND AFTER"), std::string::npos) << first;
    display->present();
    EXPECT_EQ(pty.take(), ""); // and then only what changes
}

// open() takes what was looked up ahead for its terminal and type, and only that.
TEST_F(TerminalDisplayTest, OpenTakesALookaheadForItsOwnTerminalType) {
    PtyTerminal pty(80, 25);
    ASSERT_TRUE(pty.valid());
    screen.locate(1, 3);
    screen.writeString("FIRST PICTURE");
    TerminalDisplay::Options options;
    options.inputFd = pty.slave();
    options.outputFd = pty.slave();
    options.catchSignals = false;
    options.drawAtOpen = false;
    options.terminalType = "dumb";
    TerminalDisplay::Lookahead refused(options);
    options.terminalType = "xterm-256color";
    TerminalDisplay::Lookahead ahead(options);
    // A lookahead of another type is not this terminal's: it is looked at again.
    options.lookahead = &refused;
    std::string error;
    auto display = TerminalDisplay::open(screen, options, &error);
    ASSERT_NE(display, nullptr) << error;
    // The first display has to be gone before the second open(), or that is refused because the
    // terminal is in use. Its output is thrown away so that the search for FIRST sees only the
    // second display.
    display.reset();
    pty.take();
    options.lookahead = &ahead;
    display = TerminalDisplay::open(screen, options, &error);
    ASSERT_NE(display, nullptr) << error;
    EXPECT_EQ(pty.take().find("FIRST"), std::string::npos); // nothing of the screen yet
    display->present();
    EXPECT_NE(pty.take().find("FIRST PICTURE"), std::string::npos);
}

TEST_F(TerminalDisplayTest, ShowsTheFunctionKeyLineAndPc98Glyphs) {
    PtyTerminal pty(80, 25);
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    pty.take();
    screen.setFunctionKeyLabel(1, FunctionKeyLabel{0x92, 0xC7, 0x89, 0xC1, 0x20}); // 追加
    screen.writeString("\x1c\x1d\x1e\x1f\xb1");
    display->present();
    std::string sent = pty.take();
    EXPECT_NE(sent.find("追加"), std::string::npos);
    EXPECT_NE(sent.find("→←↑↓ｱ"), std::string::npos);
}

struct AttributeCase {
    std::uint16_t word;
    const char* sent; // what the terminal receives for one 'Q' in that attribute (after
                      // the cursor is moved back)
};

TEST_F(TerminalDisplayTest, ColoursAndEffectsReachTheTerminal) {
    // Bits 1, 2 and 4 of the word are blue, green and red, where the terminal counts red as 1 and
    // blue as 4: 004h gives 31 and 001h gives 34. 100h is blink, 200h reverse and 400h underline,
    // so 502h = 400h + 100h + 002h gives 4, 5 and 32. The effects come with a reset, which also
    // drops the colours, so both colours follow it.
    static constexpr AttributeCase cases[] = {
        {0x004, "\x1b[31m\x1b[40mQ"},                  // red
        {0x001, "\x1b[34m\x1b[40mQ"},                  // blue
        {0x006, "\x1b[33m\x1b[40mQ"},                  // yellow
        {0x204, "\x1b(B\x1b[0;7m\x1b[31m\x1b[40mQ"},   // reverse red
        {0x100, "\x1b(B\x1b[0;5m\x1b[30m\x1b[40mQ"},   // blinking black
        {0x502, "\x1b(B\x1b[0;4;5m\x1b[32m\x1b[40mQ"}, // blinking underlined green
    };
    PtyTerminal pty(80, 25);
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    pty.take();
    for (const AttributeCase& c : cases) {
        // The same letter goes to the same cell each time; it is sent again because its attribute
        // differs from the case before.
        screen.locate(1, 1);
        screen.setAttribute(c.word);
        screen.writeString("Q");
        display->present();
        std::string sent = pty.take();
        EXPECT_NE(sent.find(c.sent), std::string::npos) << std::hex << c.word << ": " << sent;
    }
}

// What stands where text is written or cells are erased: the background colour that the
// sequences sent so far have set ("40" black, "default" for the terminal's own).
std::vector<std::string> backgroundsUsed(const std::string& sent) {
    std::vector<std::string> used;
    std::string background = "default";
    // Each colour is listed once, in the order of first use, and only when something is painted
    // with it. For ESC[0m ESC[40m Q the result is just "40": the default set in between painted
    // nothing.
    auto note = [&] {
        if (std::find(used.begin(), used.end(), background) == used.end()) {
            used.push_back(background);
        }
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const char c = sent[i];
        if (c == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < sent.size() && !(sent[end] >= 0x40 && sent[end] <= 0x7E)) {
                ++end;
            }
            const std::string parameters = sent.substr(i + 2, end - i - 2);
            const char final = end < sent.size() ? sent[end] : '\0';
            if (final == 'm') {
                std::istringstream words(parameters.empty() ? "0" : parameters);
                for (std::string word; std::getline(words, word, ';');) {
                    const int value = word.empty() ? 0 : std::stoi(word);
                    if (value == 0 || value == 49) {
                        background = "default";
                    } else if ((value >= 40 && value <= 47) || value == 48) {
                        background = std::to_string(value);
                    }
                }
            } else if (std::string("JKX").find(final) != std::string::npos &&
                       !parameters.starts_with("?")) {
                note(); // an erase fills with the background of the moment
            }
            i = end;
        } else if (c == '\x1b' && i + 1 < sent.size() && sent[i + 1] == ']') {
            // Without a closing BEL find() gives npos, and the loop's ++i would wrap it to 0 and
            // start over without end. Capped at the size, it ends the loop.
            i = std::min(sent.find('\a', i), sent.size()); // an operating system command
        } else if (c == '\x1b') {
            i += (i + 1 < sent.size() && (sent[i + 1] == '(' || sent[i + 1] == ')')) ? 2 : 1;
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            // Blanks count too, as they paint the background. The cast keeps the bytes of UTF-8
            // text, 80h and up, which would be negative where char is signed.
            note();
        }
    }
    return used;
}

TEST_F(TerminalDisplayTest, EveryCellIsOnBlackAtAnySize) {
    PtyTerminal pty(60, 20); // too small first: the message, then the screen
    screen.setAttribute(0x007);
    screen.writeString("white");
    screen.setAttribute(0x205);
    screen.writeString("reverse");
    screen.setAttribute(0x000);
    screen.writeString("black");
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    std::string sent = pty.take();
    // Larger than the 80 x 25 screen, so the cells around it are under test as well.
    pty.resize(100, 30);
    std::raise(SIGWINCH);
    display->present();
    screen.locate(1, 1);
    screen.setAttribute(0x007);
    screen.clearToEndOfLine();
    display->present();
    display->suspend();
    // What suspend() sends hands the terminal back and is left out of the check; what resume()
    // redraws is in it.
    pty.take();
    display->resume();
    sent += pty.take();
    EXPECT_EQ(backgroundsUsed(sent), std::vector<std::string>{"40"}) << sent;
}

struct CursorCase {
    const char* terminalType;
    const char* shown; // what makes the cursor visible on that terminal
};

TEST_F(TerminalDisplayTest, TheCursorIsShownAndHiddenOnEveryTerminalType) {
    // screen and tmux have a "very visible" cursor that only stops the blink: the normal
    // form, which turns the cursor on, is sent there.
    static constexpr CursorCase cases[] = {
        {"xterm-256color", "\x1b[?12;25h"},
        {"tmux-256color", "\x1b[34h\x1b[?25h"},
        {"screen", "\x1b[34h\x1b[?25h"},
        {"linux", "\x1b[?25h\x1b[?8c"},
    };
    for (const CursorCase& c : cases) {
        PtyTerminal pty(80, 25);
        TerminalDisplay::Options options;
        options.inputFd = pty.slave();
        options.outputFd = pty.slave();
        options.terminalType = c.terminalType;
        options.catchSignals = false;
        // The screen carries over from case to case. Starting hidden makes the change to Solid a
        // real one, for which present() has to send something.
        screen.setCursorShape(CursorShape::Hidden);
        auto display = TerminalDisplay::open(screen, options);
        ASSERT_NE(display, nullptr) << c.terminalType;
        EXPECT_NE(pty.take().find("\x1b[?25l"), std::string::npos) << c.terminalType;
        screen.setCursorShape(CursorShape::Solid);
        display->present();
        EXPECT_NE(pty.take().find(c.shown), std::string::npos) << c.terminalType;
        screen.setCursorShape(CursorShape::Hidden);
        display->present();
        EXPECT_NE(pty.take().find("\x1b[?25l"), std::string::npos) << c.terminalType;
    }
}

TEST_F(TerminalDisplayTest, ASecretCellShowsBlank) {
    PtyTerminal pty(80, 25);
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    pty.take();
    screen.setDosAttribute(attr::Blue | attr::Green | attr::Red); // visible bit clear
    screen.dosWriteByte('S');
    // A double-byte character comes as two calls, lead byte first; both are made while the visible
    // bit is clear.
    screen.dosWriteByte(0x82);
    screen.dosWriteByte(0xA0);
    screen.setDosAttribute(attributeByte(0x007));
    screen.dosWriteByte('V');
    display->present();
    std::string sent = pty.take();
    EXPECT_EQ(sent.find('S'), std::string::npos) << sent;
    EXPECT_EQ(sent.find("あ"), std::string::npos) << sent;
    EXPECT_NE(sent.find('V'), std::string::npos) << sent;
}

TEST_F(TerminalDisplayTest, ASmallTerminalGetsAMessageAndAResizeRedraws) {
    PtyTerminal pty(60, 20);
    screen.writeString("visible");
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    std::string sent = pty.take();
    EXPECT_NE(sent.find("too small"), std::string::npos);
    EXPECT_EQ(sent.find("visible"), std::string::npos);
    EXPECT_TRUE(display->tooSmall());

    // All of it, over as many lines as the narrow terminal needs.
    EXPECT_NE(wordsOf(sent).find("it needs 80 x 25 characters, it has 60 x 20."), std::string::npos)
        << wordsOf(sent);

    // Still too small after a resize: the message names the new size.
    pty.resize(70, 22);
    // The test raises the signal itself, so it does not depend on the pty delivering it. SIGWINCH
    // is ignored by default, so the raise does not end the program even without a handler.
    std::raise(SIGWINCH);
    display->present();
    sent = pty.take();
    EXPECT_TRUE(display->tooSmall());
    EXPECT_NE(wordsOf(sent).find("it has 70 x 22."), std::string::npos) << wordsOf(sent);
    EXPECT_EQ(sent.find("visible"), std::string::npos);

    // Exactly the size the message asks for, so the limit itself counts as large enough.
    pty.resize(80, 25);
    std::raise(SIGWINCH);
    display->present();
    sent = pty.take();
    EXPECT_FALSE(display->tooSmall());
    EXPECT_NE(sent.find("visible"), std::string::npos);
}

TEST_F(TerminalDisplayTest, SuspendGivesTheTerminalBackAndResumeRedraws) {
    PtyTerminal pty(80, 25);
    screen.writeString("before");
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    pty.take();
    display->suspend();
    std::string sent = pty.take();
    EXPECT_NE(sent.find("\x1b[?1049l"), std::string::npos); // out of the alternate screen
    // The screen goes on taking text while the display is suspended. It arrives with resume(),
    // which draws without a present() and so has old and new text in one piece.
    screen.writeString(" during");
    display->present();
    EXPECT_EQ(pty.take(), ""); // the child program has the terminal
    display->resume();
    sent = pty.take();
    EXPECT_NE(sent.find("before during"), std::string::npos);
}

TEST_F(TerminalDisplayTest, WhileAChildHasTheTerminalCtrlCIsTheChilds) {
    struct sigaction before {};
    // A null new action only reads the current one. It is read before open(), so it is the
    // program's own.
    sigaction(SIGINT, nullptr, &before);
    PtyTerminal pty(80, 25);
    TerminalDisplay::Options options;
    options.inputFd = pty.slave();
    options.outputFd = pty.slave();
    options.terminalType = "xterm-256color";
    auto display = TerminalDisplay::open(screen, options);
    ASSERT_NE(display, nullptr);
    display->suspend();
    std::raise(SIGINT); // would end this test program if it were not passed over
    std::raise(SIGQUIT);
    display->resume();
    display.reset();
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler); // the program's own disposition again
}

struct TypeCase {
    const char* type; // nullptr: TERM not set
    const char* says; // nullptr: the display can drive it
};

TEST_F(TerminalDisplayTest, TerminalTypesItCannotDriveAreRefusedByNameAndLeaveNothingBehind) {
    // The message names the type, so an ESC in it has to come out as ?: sent raw, ESC ] would
    // start an operating system command on the terminal that shows the error.
    const TypeCase cases[] = {
        {"no-such-terminal-type", "TERM=no-such-terminal-type is a terminal type that this "
                                  "system does not know"},
        {"dumb", "TERM=dumb is a terminal that cannot move its cursor, so the screen cannot be "
                 "drawn on it"},
        {"no\x1b]such", "TERM=no?]such is a terminal type that this system does not know"},
        {nullptr, "TERM is not set, so it is not known how to draw on this terminal"},
        {"xterm-256color", nullptr},
        {"linux", nullptr},
        {"vt100", nullptr},
    };
    const char* term = std::getenv("TERM");
    // A copy, since the pointer from getenv() may no longer hold once setenv() or unsetenv() runs.
    // Later, term is only compared with null.
    const std::string saved = term != nullptr ? term : "";
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type != nullptr ? c.type : "TERM not set");
        struct sigaction termBefore {
        }, winchBefore{};
        sigaction(SIGTERM, nullptr, &termBefore);
        sigaction(SIGWINCH, nullptr, &winchBefore);
        PtyTerminal pty(80, 25);
        TerminalDisplay::Options options;
        options.inputFd = pty.slave();
        options.outputFd = pty.slave();
        if (c.type == nullptr) {
            unsetenv("TERM");
        } else {
            options.terminalType = c.type;
        }
        const std::string problem = TerminalDisplay::terminalTypeProblem(options);
        // Looked up ahead, on a thread of its own: the same answer, and nothing sent.
        TerminalDisplay::Lookahead ahead(options);
        EXPECT_EQ(ahead.problem(), problem);
        EXPECT_EQ(pty.take(), "");
        if (c.says == nullptr) {
            EXPECT_EQ(problem, "");
            // The rest is about refusal. TERM needs no repair on this way out: the case that
            // unsets it has a message.
            continue;
        }
        EXPECT_EQ(problem, c.says);
        std::string error;
        EXPECT_EQ(TerminalDisplay::open(screen, options, &error), nullptr);
        EXPECT_EQ(error, c.says);
        options.lookahead = &ahead;
        error.clear();
        EXPECT_EQ(TerminalDisplay::open(screen, options, &error), nullptr);
        EXPECT_EQ(error, c.says);
        // Not earlier: both calls of open() have to see TERM unset in the case without a type.
        setenv("TERM", saved.c_str(), 1);
        EXPECT_EQ(pty.take(), ""); // nothing was drawn
        struct sigaction termAfter {
        }, winchAfter{};
        sigaction(SIGTERM, nullptr, &termAfter);
        sigaction(SIGWINCH, nullptr, &winchAfter);
        EXPECT_EQ(termAfter.sa_handler, termBefore.sa_handler);
        EXPECT_EQ(winchAfter.sa_handler, winchBefore.sa_handler);
        // The terminal is free for a display of a known type.
        EXPECT_NE(openOn(pty), nullptr);
    }
    if (term == nullptr) {
        // The loop may have set TERM to an empty string where it did not exist before, so it is
        // removed and not set back.
        unsetenv("TERM");
    } else {
        setenv("TERM", saved.c_str(), 1);
    }
}

TEST_F(TerminalDisplayTest, OnlyOneDisplayAtATimeAndNoneWithoutATerminal) {
    PtyTerminal pty(80, 25);
    auto display = openOn(pty);
    ASSERT_NE(display, nullptr);
    TerminalDisplay::Options options;
    options.inputFd = pty.slave();
    options.outputFd = pty.slave();
    options.terminalType = "xterm-256color";
    std::string error;
    EXPECT_EQ(TerminalDisplay::open(screen, options, &error), nullptr);
    EXPECT_EQ(error, "the terminal is already in use");
    // Closed first, so that the refusal below is about the pipe and not about a display already
    // open.
    display.reset();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    options.inputFd = ends[0];
    options.outputFd = ends[1];
    EXPECT_EQ(TerminalDisplay::open(screen, options, &error), nullptr);
    EXPECT_EQ(error, "not a terminal");
    close(ends[0]);
    close(ends[1]);
}

} // namespace
} // namespace pc98
