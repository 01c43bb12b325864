// klc: the entry. The critical-error handler comes first, then the host platform (which
// gives the terminal back however the program ends), then start-up and the interactive
// run.
#include "platform/dos/dos.h"
#include "platform/host/host_platform.h"
#include "src/base/messages.h"
#include "src/frame/program.h"
#include "src/frame/startup.h"

#include <csignal>
#include <string>

namespace {

void passOverBrokenPipe(int) {}

// A reader of the output that has gone (`klc -a KEY | head -c 10`) must not end the
// program halfway, with the player stopped: a write to it fails like any other failed
// write, and the one-shot commands and the exit sequence run to their end. Caught rather
// than ignored, so that the programs klc starts get the usual default action again.
void passOverBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = passOverBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

constexpr klc::SelectModes BuiltSelectModes{&klc::fileSelectMode<klc::Program>,
                                            &klc::packageSelectMode<klc::Program>};

} // namespace

int main(int argc, char** argv) {
    // Before anything else touches a drive.
    pc98::dos().setCriticalErrorHandler(klc::criticalErrorHandler);
    passOverBrokenPipes();
    pc98::HostPlatform platform(argc, argv);

    klc::Program program;
    // The terminal's description and the locale are read while the catalogue is built.
    const klc::StartResult start =
        klc::initialise(program, pc98::dos().arguments(), [&] { platform.prepareDisplay(); });
    if (!start.interactive) {
        // On a terminal the user is also told why a player that is there turned klc away.
        if (start.exitCode == klc::ErrPlayerNotResident) {
            if (const std::string refusal = platform.residentRefusalForTerminal();
                !refusal.empty()) {
                pc98::standardError().print("klc: the player refused the connection: %s.\n",
                                            refusal.c_str());
            }
        }
        klc::reportLeftOut(program);
        return start.exitCode;
    }
    if (!platform.startDisplay()) {
        klc::reportError(klc::ErrWindowOpen);
        klc::reportLeftOut(program);
        return klc::ErrWindowOpen;
    }
    const int code = program.run(BuiltSelectModes);
    platform.stopDisplay();
    // What the catalogue left out, on the terminal the user has back.
    klc::reportLeftOut(program);
    if (code != 0) {
        return klc::reportError(static_cast<klc::ErrorCode>(code));
    }
    // A run ended by a signal has been through the exit sequence; it ends by that signal.
    return platform.exitStatus(0);
}
