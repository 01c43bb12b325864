// A detached tmux pane for tests of the real klc binary on a real terminal: a shell
// script runs in it, and the test reads the screen and types keys.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace klc::test {

// The word quoted for /bin/sh.
std::string shellQuoted(const std::string& word);

class TmuxPane {
public:
    // A server on `socket` (a path of the test's own), its pane `columns` x `rows`.
    TmuxPane(std::string socket, int columns = 100, int rows = 30);
    ~TmuxPane(); // ends the server and whatever still runs in the pane
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    static bool available();

    // Runs `script` in /bin/sh in the pane; false when tmux could not start it.
    bool start(const std::string& script);
    std::string screen();
    void sendKeys(const std::vector<std::string>& keys);
    // Asks `holds` again and again until it is true or `seconds` have gone by.
    static bool waitFor(const std::function<bool()>& holds, int seconds = 10);
    bool waitForScreen(const std::string& text, int seconds = 10);

private:
    std::string socket_;
    int columns_;
    int rows_;
    bool started_ = false;
};

} // namespace klc::test
