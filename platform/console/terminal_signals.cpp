#include "platform/console/terminal_signals.h"

#include <cerrno>
#include <unistd.h>

namespace pc98::signal_path {

SignalPath signalPath;
std::atomic<bool> displayOpen{false};
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t restoring = 0;
volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t stopOnSignal = 0;

namespace {

bool isStopSignal(int number) {
    return number == SIGTERM || number == SIGHUP || number == SIGINT;
}

void onEndingSignal(int number, siginfo_t* info, void*) {
    if (isStopSignal(number) && stopOnSignal != 0 && stopSignal == 0 && displayOpen) {
        const int saved = errno;
        stopSignal = number;
        // The keyboard waits on the display's events; this one tells it to stop.
        if (signalPath.resizeWrite >= 0) {
            (void)!write(signalPath.resizeWrite, "", 1);
        }
        errno = saved;
        return;
    }
    if (restoring == 0) {
        restoring = 1;
        giveTerminalBack();
    }
    // The action that was there before ours (the default one, or a sanitizer's report)
    // takes the signal again, now that the terminal is back.
    for (std::size_t i = 0; i < CaughtSignals.size(); ++i) {
        if (CaughtSignals[i] == number) {
            sigaction(number, &signalPath.previous[i], nullptr);
        }
    }
    // A fault of the program itself comes again when the handler returns, with its own
    // address; any other signal is raised again.
    const bool fault = number == SIGSEGV || number == SIGBUS || number == SIGFPE;
    if (!fault || info == nullptr || info->si_code <= 0) {
        raise(number);
    }
}

// While a child program has the terminal, CTRL+C and CTRL+\ are meant for the child: the
// program passes them over (caught, not ignored, so that the child gets the default
// action back when it starts).
void passOver(int) {}

} // namespace

void giveTerminalBack() {
    if (signalPath.resetLength > 0) {
        (void)!write(signalPath.outputFd, signalPath.reset.data(), signalPath.resetLength);
    }
    if (signalPath.haveSaved) {
        tcsetattr(signalPath.inputFd, TCSAFLUSH, &signalPath.saved);
    }
}

void passInterruptsOver(struct sigaction& previousQuit) {
    struct sigaction pass {};
    pass.sa_handler = passOver;
    sigemptyset(&pass.sa_mask);
    pass.sa_flags = SA_RESTART;
    sigaction(SIGINT, &pass, nullptr);
    sigaction(SIGQUIT, &pass, &previousQuit);
}

// Our handlers go in before the terminal library's, so that it leaves these signals to
// us; a signal that was ignored stays ignored.
void catchEndingSignals() {
    struct sigaction ending {};
    ending.sa_sigaction = onEndingSignal;
    sigemptyset(&ending.sa_mask);
    ending.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (std::size_t i = 0; i < CaughtSignals.size(); ++i) {
        sigaction(CaughtSignals[i], nullptr, &signalPath.previous[i]);
        if (signalPath.previous[i].sa_handler != SIG_IGN) {
            sigaction(CaughtSignals[i], &ending, nullptr);
        }
    }
}

void catchInterruptAgain(const struct sigaction& previousQuit) {
    sigaction(SIGQUIT, &previousQuit, nullptr);
    for (std::size_t i = 0; i < CaughtSignals.size(); ++i) {
        if (CaughtSignals[i] == SIGINT) {
            if (signalPath.previous[i].sa_handler == SIG_IGN) {
                sigaction(SIGINT, &signalPath.previous[i], nullptr);
            } else {
                struct sigaction ending {};
                ending.sa_sigaction = onEndingSignal;
                sigemptyset(&ending.sa_mask);
                ending.sa_flags = SA_SIGINFO | SA_NODEFER;
                sigaction(SIGINT, &ending, nullptr);
            }
        }
    }
}

void releaseEndingSignals() {
    for (std::size_t i = 0; i < CaughtSignals.size(); ++i) {
        sigaction(CaughtSignals[i], &signalPath.previous[i], nullptr);
    }
}

// A program that ends through exit() with the display still open gets its terminal back
// all the same.
void giveTerminalBackAtExit() {
    if (displayOpen && restoring == 0) {
        restoring = 1;
        giveTerminalBack();
    }
}

// The flag says what happened; the byte in the pipe wakes a keyboard that waits on the
// display's event descriptor (a flag alone would be missed by a wait that starts just
// after it was set).
void onResize(int) {
    const int saved = errno;
    resized = 1;
    if (signalPath.resizeWrite >= 0) {
        (void)!write(signalPath.resizeWrite, "", 1);
    }
    errno = saved;
}

} // namespace pc98::signal_path
