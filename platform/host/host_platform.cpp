#include "platform/host/host_platform.h"

#include "platform/console/console.h"
#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_dos.h"
#include "platform/keyboard/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/resident/resident_link.h"

#include <optional>
#include <string>
#include <string_view>

namespace pc98 {

namespace {

// Gives the terminal to a child program for as long as it runs.
class DisplayHandover : public ChildObserver {
public:
    void setDisplay(Display* display) { display_ = display; }
    void beforeChild() override {
        if (display_ != nullptr) {
            display_->suspend();
        }
    }
    void afterChild() override {
        if (display_ != nullptr) {
            display_->resume();
        }
    }

private:
    Display* display_ = nullptr;
};

} // namespace

struct HostPlatform::Parts {
    std::optional<ResidentLink> link;
    ConsoleOutput consoleOutput;
    DisplayHandover handover;
};

HostPlatform::HostPlatform(int argc, const char* const* argv) : parts_(std::make_unique<Parts>()) {
    hostDos().setArguments(argc, argv);
    // Without a daemon the link stays unconnected and the player's vector stays null,
    // which the program reports as "not resident".
    ResidentLinkOptions options;
    options.hostPath = [](std::string_view name) { return dos().hostPath(name); };
    options.wake = [] { keyboard().wake(); };
    parts_->link.emplace(machine(), std::move(options));
}

HostPlatform::~HostPlatform() {
    stopDisplay();
    parts_->link.reset();
}

} // namespace pc98

namespace pc98 {

bool HostPlatform::startDisplay() {
    return false;
}

void HostPlatform::stopDisplay() {}

bool HostPlatform::displayOn() const {
    return false;
}

} // namespace pc98
