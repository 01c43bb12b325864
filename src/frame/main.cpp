// klc: the entry. The critical-error handler comes first, then the host platform (which
// gives the terminal back however the program ends), then start-up and the interactive
// run.
#include "platform/dos/dos.h"
#include "platform/host/host_platform.h"
#include "src/frame/messages.h"
#include "src/frame/program.h"
#include "src/frame/startup.h"

namespace {

// The file and package select modes are not part of this build yet: the run sets up the
// screen and goes straight to the exit sequence, and says so.
constexpr klc::SelectModes BuiltSelectModes{};

constexpr char NoSelectModes[] =
    "klc: the select modes are not part of this build; start-up completed, nothing to run.\n";

} // namespace

int main(int argc, char** argv) {
    // Before anything else touches a drive.
    pc98::dos().setCriticalErrorHandler(klc::criticalErrorHandler);
    pc98::HostPlatform platform(argc, argv);

    klc::Program program;
    const klc::StartResult start = klc::initialise(program, pc98::dos().arguments());
    if (!start.interactive) {
        return start.exitCode;
    }
    if (!platform.startDisplay()) {
        return klc::reportError(klc::ErrWindowOpen);
    }
    const int code = program.run(BuiltSelectModes);
    platform.stopDisplay();
    if (code == 0 && !BuiltSelectModes.complete()) {
        pc98::standardError().write(NoSelectModes);
    }
    return code;
}
