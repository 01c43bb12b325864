// The terminal's signal path: what a signal handler needs to give the terminal back (its
// saved mode and the sequences that end our use of it) is prepared when the display opens,
// in storage that a handler may read (no allocation, no locks). The display fills it; the
// handlers here read it. Everything here is touched by the display's thread and by signal
// handlers only.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <termios.h>

namespace pc98::signal_path {

inline constexpr std::array<int, 7> CaughtSignals = {SIGTERM, SIGHUP, SIGINT, SIGSEGV,
                                                     SIGABRT, SIGBUS, SIGFPE};
struct SignalPath {
    int inputFd = -1;
    int outputFd = -1;
    termios saved{};
    bool haveSaved = false;
    std::array<char, 256> reset{}; // the terminal's own sequences that end our use of it
    std::size_t resetLength = 0;
    std::array<struct sigaction, CaughtSignals.size()> previous{};
    struct sigaction previousWinch {};
    int resizeWrite = -1; // written by the resize handler; owned by the display
};
extern SignalPath signalPath;
extern std::atomic<bool> displayOpen;
extern volatile std::sig_atomic_t resized;
extern volatile std::sig_atomic_t restoring;
// The first SIGTERM, SIGHUP or SIGINT while the display is open: the program is asked to
// end and ends through its own exit sequence. A second one ends it at once.
extern volatile std::sig_atomic_t stopSignal;
extern volatile std::sig_atomic_t stopOnSignal; // Options::stopOnSignal of the open display

// Sends the prepared reset and puts the saved terminal mode back.
void giveTerminalBack();
// For atexit: a program that ends through exit() with the display open.
void giveTerminalBackAtExit();
// The SIGWINCH handler.
void onResize(int);
// While a child program has the terminal, CTRL+C and CTRL+\ are meant for the child.
void passInterruptsOver(struct sigaction& previousQuit);
void catchInterruptAgain(const struct sigaction& previousQuit);
// Our handlers go in before the terminal library's; releasing puts the earlier ones back.
void catchEndingSignals();
void releaseEndingSignals();

} // namespace pc98::signal_path
