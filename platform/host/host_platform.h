// The emulated machine assembled on the host for a program's main: the host DOS with
// the program's arguments, the link to the resident programs, the host keyboard, the
// input-method kit, and (only while asked for) the terminal display of the text screen
// with standard output and error drawn on it. While the display is on, the platform's
// own DOS programs run on the emulated screen; a host program gets the terminal and the
// screen is drawn again after it.
//
// Build it first in main: whatever way the program ends, its destructor (and the
// display's signal path) gives the terminal back as it was found.
#pragma once

#include <memory>
#include <string>

namespace pc98 {

class HostPlatform {
public:
    HostPlatform(int argc, const char* const* argv);
    ~HostPlatform();
    HostPlatform(const HostPlatform&) = delete;
    HostPlatform& operator=(const HostPlatform&) = delete;

    // Looks up ahead, beside whatever the program does next, what startDisplay() needs
    // from the controlling terminal and the locale before it draws (TerminalDisplay's
    // Lookahead): for a program that will show its screen soon. Nothing reaches the
    // terminal. Nothing when there is no controlling terminal or it was done.
    void prepareDisplay();

    // Puts the text screen on the host terminal, the controlling one (/dev/tty) whatever
    // standard input and output are, and takes the keys from it; false when there is no
    // terminal to show it on or it cannot be taken. A terminal type that cannot carry
    // the screen is named on standard error first.
    bool startDisplay();
    // Gives the terminal back; nothing when the display is not on.
    void stopDisplay();
    bool displayOn() const;

    // What the resident player said when it turned the program's link away (the link's
    // lastRefusal), for a host terminal: empty when it did not, or when standard error
    // is not a host terminal (a file or pipe keeps only the program's own words).
    std::string residentRefusalForTerminal() const;

    // What the program's main returns: `code`, unless the host asked the program to end
    // with a signal while its screen was up (it has run its exit sequence since); then
    // the terminal is given back and the program ends by that signal, as whoever sent
    // it expects.
    int exitStatus(int code);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace pc98
