/*
 * Runs a script in a detached tmux server of its own, feeds it input and reads back what it drew.
 * start() creates the session "e2e", which the key, pipe, capture and format calls address by
 * name, so it has to come first. All of them go through tmux(), which runs one client command
 * against the session's socket and splits its output into lines. The height given to start() also
 * fixes how many rows a capture returns.
 */
#include "tests/e2e/terminal_session.h"

#include "tests/e2e/host_command.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace klc::e2e {

namespace {

// tmux runs the pane's command in its default shell, the user's login shell unless
// SHELL names another; the locale makes capture-pane write the double-byte text as
// UTF-8 instead of replacing it.
std::vector<std::string> tmuxEnvironment() {
    std::vector<std::string> env = {"SHELL=/bin/sh", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                    "TERM=xterm-256color"};
    // A variable that is unset here stays unset for tmux instead of becoming empty.
    for (const char* name : {"PATH", "HOME", "TZ"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

// Blank lines inside the text are kept, but a final newline adds none: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::string tmuxBinary() {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    // An empty entry means the current directory: "/opt/bin::/bin" tries /opt/bin/tmux, ./tmux,
    // then /bin/tmux.
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/tmux";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

TerminalSession::TerminalSession(std::string directory) : socket_(directory + "/tmux.sock") {}

TerminalSession::~TerminalSession() {
    if (started_) {
        tmux({"kill-server"});
    }
}

bool TerminalSession::start(const std::string& script, int width, int height) {
    height_ = height;
    int code = -1;
    tmux({"new-session", "-d", "-s", "e2e", "-x", std::to_string(width), "-y",
          std::to_string(height), "/bin/sh " + script},
         &code);
    // Whatever tmux answered, a server may run now: the destructor ends it.
    started_ = true;
    return code == 0;
}

std::vector<std::string> TerminalSession::tmux(const std::vector<std::string>& arguments,
                                               int* exitCode) const {
    // /dev/null keeps the user's tmux configuration out, and the socket keeps these commands away
    // from the user's own server.
    std::vector<std::string> argv = {tmuxBinary(), "-u", "-f", "/dev/null", "-S", socket_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult result = runCommand(argv, tmuxEnvironment());
    if (exitCode != nullptr) {
        *exitCode = result.exitCode;
    }
    return splitLines(result.output);
}

std::vector<std::string> TerminalSession::capture(bool styled) const {
    std::vector<std::string> arguments = {"capture-pane", "-p", "-t", "e2e"};
    if (styled) {
        arguments.push_back("-e");
    }
    std::vector<std::string> rows = tmux(arguments);
    // Missing rows become empty strings: 20 lines at height 24 gain four, so callers can index
    // every row even when tmux printed nothing.
    rows.resize(static_cast<std::size_t>(height_));
    return rows;
}

std::vector<std::string> TerminalSession::screen() const {
    return capture(false);
}

std::vector<std::string> TerminalSession::styledScreen() const {
    return capture(true);
}

// True means tmux accepted the keys, not that the program has already reacted to them.
bool TerminalSession::sendKeys(const std::vector<std::string>& keys) const {
    std::vector<std::string> arguments = {"send-keys", "-t", "e2e"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    int code = -1;
    tmux(arguments, &code);
    return code == 0;
}

bool TerminalSession::typeFrom(const std::string& command) const {
    int code = -1;
    // -I connects the command's output to the pane as if it were typed.
    tmux({"pipe-pane", "-I", "-t", "e2e", command}, &code);
    return code == 0;
}

std::string TerminalSession::format(const std::string& text) const {
    const std::vector<std::string> lines = tmux({"display-message", "-p", "-t", "e2e", text});
    return lines.empty() ? "" : lines.front();
}

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) {
        out += row + "\n";
    }
    return out;
}

} // namespace klc::e2e
