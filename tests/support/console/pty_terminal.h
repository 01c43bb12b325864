// A pseudo-terminal for tests and benchmarks of the terminal display: the display draws
// on the slave side, and everything it sends is collected from the master side.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace pc98::testing {

class PtyTerminal {
public:
    PtyTerminal(int columns, int rows);
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    bool valid() const { return master_ >= 0 && slave_ >= 0; }
    int slave() const { return slave_; }
    // Changes the size the terminal reports (the display learns of it by SIGWINCH).
    void resize(int columns, int rows);
    // Everything sent since the last take(); complete up to the moment of the call.
    std::string take();

private:
    void drain();

    int master_ = -1;
    int slave_ = -1;
    int stopRead_ = -1, stopWrite_ = -1;
    std::mutex lock_;
    std::string received_;
    std::thread reader_;
};

} // namespace pc98::testing
