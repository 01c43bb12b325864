#include "platform/host/host_platform.h"

#include "platform/console/console.h"
#include "platform/console/console_output.h"
#include "platform/console/terminal_display.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_dos.h"
#include "platform/keyboard/host_keyboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/resident/resident_link.h"
#include "platform/unique_fd.h"

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace pc98 {

namespace {

// Gives the terminal to a host child program for as long as it runs. A child on the
// emulated console leaves it to the display, which shows the screen as the program left
// it (the Reading window of an unpacking) before the child starts.
class DisplayHandover : public ChildObserver {
public:
    void setDisplay(Display* display) { display_ = display; }
    void beforeChild(ChildConsole console) override {
        if (display_ == nullptr) {
            return;
        }
        if (console == ChildConsole::Host) {
            display_->suspend();
        } else {
            display_->present();
        }
    }
    void afterChild(ChildConsole console) override {
        if (display_ != nullptr && console == ChildConsole::Host) {
            display_->resume();
        }
    }

private:
    Display* display_ = nullptr;
};

} // namespace

struct HostPlatform::Parts {
    std::string programName; // for the line that says why there is no screen
    std::optional<ResidentLink> link;
    UniqueFd terminal; // the controlling terminal while the display is on it
    std::unique_ptr<TerminalDisplay> display;
    // The controlling terminal and what was looked up on it ahead of the display.
    UniqueFd lookedAt;
    std::unique_ptr<TerminalDisplay::Lookahead> lookahead;
    int stopSignal = 0; // the display's stop request, kept when it goes
    ConsoleOutput consoleOutput;
    DisplayHandover handover;
};

// The keyboard and the input-method kit need no assembly: keyboard() and fep() are the
// host keyboard (on standard input, on the terminal while the display is on) and the kit
// for a machine without an input method unless a test installs its own.
HostPlatform::HostPlatform(int argc, const char* const* argv) : parts_(std::make_unique<Parts>()) {
    hostDos().setArguments(argc, argv);
    const std::string_view name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    parts_->programName = name.substr(name.rfind('/') + 1);
    // Without a daemon the link stays unconnected and the player's vector stays null,
    // which the program reports as "not resident".
    ResidentLinkOptions options;
    options.hostPath = [](std::string_view name) { return dos().hostPath(name); };
    // No wake-up after each notification: the program's handlers wake the key loop when
    // they changed something it shows.
    parts_->link.emplace(machine(), std::move(options));
}

HostPlatform::~HostPlatform() {
    stopDisplay();
    parts_->lookahead.reset();
    parts_->link.reset();
}

namespace {

// The display's options on the controlling terminal `fd`.
TerminalDisplay::Options displayOptions(int fd) {
    TerminalDisplay::Options options;
    options.inputFd = fd;
    options.outputFd = fd;
    // The program quits on the ESC that the keyboard then gives, through its own exit
    // sequence (the player's slots, the unpacked songs, the function keys).
    options.stopOnSignal = true;
    // Nothing is drawn before the program has its first screen ready: one picture, sent
    // whole by the first present.
    options.drawAtOpen = false;
    return options;
}

// The controlling terminal, whatever standard input and output are; not valid when there
// is none.
UniqueFd openControllingTerminal() {
    UniqueFd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.valid() && ::isatty(terminal.get()) == 0) {
        terminal.reset();
    }
    return terminal;
}

} // namespace

void HostPlatform::prepareDisplay() {
    if (parts_->display || parts_->lookahead) {
        return;
    }
    UniqueFd terminal = openControllingTerminal();
    if (!terminal.valid()) {
        return;
    }
    parts_->lookahead =
        std::make_unique<TerminalDisplay::Lookahead>(displayOptions(terminal.get()));
    parts_->lookedAt = std::move(terminal);
}

bool HostPlatform::startDisplay() {
    if (parts_->display) {
        return true;
    }
    // The screen and its keys are on the controlling terminal, whatever standard input
    // and output are (`klc > file` draws on the terminal all the same): the one looked
    // at ahead, if it was.
    UniqueFd terminal =
        parts_->lookedAt.valid() ? std::move(parts_->lookedAt) : openControllingTerminal();
    if (!terminal.valid()) {
        parts_->lookahead.reset();
        return false;
    }
    Console& screen = console();
    TerminalDisplay::Options options = displayOptions(terminal.get());
    options.lookahead = parts_->lookahead.get();
    // Why the display cannot open (a terminal type that cannot carry the screen, found
    // before anything is drawn) is named; the program then says that its window cannot
    // open.
    std::string problem;
    parts_->display = TerminalDisplay::open(screen, options, &problem);
    parts_->lookahead.reset();
    if (!parts_->display) {
        if (!problem.empty()) {
            const std::string line = parts_->programName + ": " + problem + ".\n";
            (void)!::write(2, line.data(), line.size());
        }
        return false;
    }
    parts_->terminal = std::move(terminal);
    hostKeyboard().setInput(parts_->terminal.get());
    screen.setDisplay(parts_->display.get());
    parts_->handover.setDisplay(parts_->display.get());
    dos().setChildObserver(&parts_->handover);
    dos().setConsoleSink(&parts_->consoleOutput);
    return true;
}

void HostPlatform::stopDisplay() {
    if (!parts_->display) {
        return;
    }
    parts_->display->present();
    parts_->stopSignal = parts_->display->stopRequested();
    dos().setConsoleSink(nullptr);
    dos().setChildObserver(nullptr);
    parts_->handover.setDisplay(nullptr);
    console().setDisplay(nullptr);
    parts_->display.reset();
    hostKeyboard().setInput(0);
    parts_->terminal.reset();
}

bool HostPlatform::displayOn() const {
    return parts_->display != nullptr;
}

std::string HostPlatform::residentRefusalForTerminal() const {
    if (!parts_->link || parts_->display || ::isatty(2) == 0) {
        return {};
    }
    return parts_->link->lastRefusal();
}

int HostPlatform::exitStatus(int code) {
    stopDisplay();
    const int signal = parts_->stopSignal;
    if (signal == 0) {
        return code;
    }
    parts_->link.reset();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal; // only if the signal is blocked
}

} // namespace pc98
