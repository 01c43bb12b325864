// A real terminal for one test: a private tmux server (its own socket, no user
// configuration) with one pane that runs a shell script, read back with capture-pane and
// typed into with send-keys. The server and everything in the pane end with the object.
#pragma once

#include <string>
#include <vector>

namespace klc::e2e {

// The tmux binary found on PATH ("" when there is none).
std::string tmuxBinary();

class TerminalSession {
public:
    // `directory` holds the server's socket; it must exist and outlive the session.
    explicit TerminalSession(std::string directory);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Opens the pane (width x height) running `/bin/sh script`; false when tmux refuses.
    bool start(const std::string& script, int width = 80, int height = 25);

    // The screen as the pane holds it, one string per row (UTF-8, trailing blanks cut),
    // always `height` rows.
    std::vector<std::string> screen() const;
    // The same with the colours and attributes as SGR escape sequences.
    std::vector<std::string> styledScreen() const;
    // tmux key names ("Space", "Down", "Tab", "Escape") or literal letters.
    bool sendKeys(const std::vector<std::string>& keys) const;
    // Runs `command` (/bin/sh) with what it writes typed into the pane, byte by byte as
    // it writes them: input with gaps of its own ("printf '\\033'; sleep 0.06; ...").
    bool typeFrom(const std::string& command) const;
    // A tmux format of the pane ("#{cursor_flag}").
    std::string format(const std::string& text) const;

private:
    std::vector<std::string> tmux(const std::vector<std::string>& arguments,
                                  int* exitCode = nullptr) const;
    std::vector<std::string> capture(bool styled) const;

    std::string socket_;
    int height_ = 0;
    bool started_ = false;
};

// The rows joined with line ends, for failure messages.
std::string joined(const std::vector<std::string>& rows);

} // namespace klc::e2e
