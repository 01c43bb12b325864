/*
 * Drives a private tmux server by running the tmux program once for each request. Every request
 * names the same socket path, and that alone ties the separate runs to one server. start makes a
 * detached session, after which screen and sendKeys act on its pane, while the waits poll until a
 * condition holds or time runs out.
 */
#include "tests/frame/tmux_pane.h"

#include "tests/frame/klc_process.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace klc::test {

namespace {

constexpr char TmuxProgram[] = "/usr/bin/tmux";

KlcRun tmux(std::vector<std::string> arguments) {
    KlcLaunch launch;
    launch.arguments = std::move(arguments);
    launch.environment = baseEnvironment();
    // The pane's command runs in tmux's default shell, which is the user's login shell
    // unless SHELL says otherwise: that may be a shell that runs nothing.
    launch.environment.push_back("SHELL=/bin/sh");
    return runProgram(TmuxProgram, launch);
}

} // namespace

std::string shellQuoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so a quote in the word closes the string,
        // adds \' and opens it again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

TmuxPane::TmuxPane(std::string socket, int columns, int rows)
    : socket_(std::move(socket)), columns_(columns), rows_(rows) {}

TmuxPane::~TmuxPane() {
    if (started_) {
        tmux({"-S", socket_, "kill-server"});
    }
}

bool TmuxPane::available() {
    return std::filesystem::exists(TmuxProgram);
}

bool TmuxPane::start(const std::string& script) {
    // With -d the call returns once the session exists, so true says nothing about how the script
    // ends.
    started_ = tmux({"-S", socket_, "new-session", "-d", "-x", std::to_string(columns_), "-y",
                     std::to_string(rows_), script})
                   .exitCode == 0;
    return started_;
}

std::string TmuxPane::screen() {
    return tmux({"-S", socket_, "capture-pane", "-p"}).out;
}

void TmuxPane::sendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments{"-S", socket_, "send-keys"};
    // Each key stays an argument of its own, so tmux can read one as a key name, such as Enter.
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    tmux(arguments);
}

bool TmuxPane::waitFor(const std::function<bool()>& holds, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is asked before the clock is read, so it gets at least one try even with zero
    // seconds. A slow condition can overrun the limit, since it is not interrupted.
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool TmuxPane::waitForScreen(const std::string& text, int seconds) {
    return waitFor([&] { return screen().find(text) != std::string::npos; }, seconds);
}

} // namespace klc::test
