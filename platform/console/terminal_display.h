// The VRAM shown on the host terminal through ncursesw.
//
// - Shift JIS becomes UTF-8; half-width katakana and the PC-98 arrows 1Ch-1Fh have their
//   glyphs; a double-byte character always takes exactly two terminal columns (a glyph
//   the terminal counts as narrow is followed by a blank).
// - The eight colours on black, with reverse, blink and underline, every cell of the
//   terminal on the same black; the last row is the function-key line while it is shown.
// - present() sends only what changed since the last present(), and nothing otherwise;
//   with nothing changed (the console's dirty mark, the cursor) it costs no more than a
//   comparison.
// - The cursor is shown "very visible" where the terminal's form of it really shows a
//   hidden cursor, else in its normal form.
// - A resize (SIGWINCH) redraws everything; a terminal smaller than the screen shows a
//   plain message until it is large enough.
// - A terminal without an alternate screen (TERM=linux, vt100) is left cleared, in its
//   plain attributes, with the cursor on its last row: what was there before is gone.
// - The terminal is given back as it was found: by the destructor, by exit(), by
//   suspend() (for a child program), and on the crash signals SIGSEGV, SIGABRT, SIGBUS
//   and SIGFPE, which take their previous action after the terminal is restored, and on
//   SIGTERM, SIGHUP and SIGINT likewise - unless the program asked for the first of
//   those to be a stop request (Options::stopOnSignal, stopRequested()), so that it ends
//   through its own exit sequence; a second one then ends it at once. While
//   suspended, SIGINT and SIGQUIT (CTRL+C, CTRL+\ in the child) are passed over, as a
//   DOS program's child gets them and not the program.
//
// One TerminalDisplay at a time (the signal path is process-wide).
#pragma once

#include "platform/console/console.h"

#include <clocale>
#include <memory>
#include <string>
#include <thread>

namespace pc98 {

class TerminalDisplay : public Display {
public:
    class Lookahead;

    struct Options {
        int inputFd = 0;          // the terminal: its modes are set and restored here
        int outputFd = 1;         // where the screen is drawn
        std::string terminalType; // empty: $TERM
        bool catchSignals = true;
        // The first SIGTERM, SIGHUP or SIGINT asks the program to stop (stopRequested())
        // instead of ending it, for a program that then ends through its own exit
        // sequence.
        bool stopOnSignal = false;
        // open() draws the screen as it is; without, the first present() draws it whole.
        bool drawAtOpen = true;
        // What was looked up ahead for these options; open() waits for it rather than
        // looking it up itself.
        Lookahead* lookahead = nullptr;
    };

    // What open() looks up before it takes the terminal, looked up on a thread of its
    // own while the program does other work: whether the terminal type can carry the
    // screen (terminalTypeProblem), and the locale's character tables that the display
    // sets. Nothing reaches the terminal from it, and nothing of the program's own state
    // changes. The thread is waited for by open() or when this goes; no display draws
    // while it runs (the program has one lookahead, taken by the display's open()).
    class Lookahead {
    public:
        explicit Lookahead(const Options& options);
        ~Lookahead();
        Lookahead(const Lookahead&) = delete;
        Lookahead& operator=(const Lookahead&) = delete;

        // terminalTypeProblem of the options, once the thread has it.
        const std::string& problem();
        // Whether it was looked up for these options' terminal and type.
        bool isFor(const Options& options) const;

    private:
        void wait();

        int outputFd_;
        std::string terminalType_;
        std::string problem_;
        // Kept until this goes, so that setting the locale finds its tables loaded.
        locale_t locale_ = nullptr;
        locale_t utf8Locale_ = nullptr;
        std::thread thread_;
    };

    // nullptr (with the reason in `error`) when the output is not a terminal, the
    // terminal type is one the display cannot drive (terminalTypeProblem) or another
    // TerminalDisplay is open.
    static std::unique_ptr<TerminalDisplay> open(Console& screen, const Options& options,
                                                 std::string* error = nullptr);
    // Why the screen cannot be shown on a terminal of the options' type, in plain words
    // that name TERM: it is not set, not known here, or the terminal cannot place its
    // cursor (TERM=dumb and its kin, which would draw every row on one line). Empty when
    // it can be.
    static std::string terminalTypeProblem(const Options& options);
    ~TerminalDisplay() override;
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    void present() override;
    void suspend() override;
    void resume() override;
    // Readable after a resize or a stop request, until the next present().
    int eventDescriptor() const override;
    int stopRequested() const override;
    // The too-small notice is up.
    bool hidesScreen() const override;

    // True while the terminal is too small to show the screen.
    bool tooSmall() const;

private:
    struct Impl;
    explicit TerminalDisplay(std::unique_ptr<Impl> impl);
    // terminalTypeProblem, its caller holding the lock on terminal descriptions.
    static std::string typeProblem(const Options& options);
    std::unique_ptr<Impl> impl_;
};

} // namespace pc98
