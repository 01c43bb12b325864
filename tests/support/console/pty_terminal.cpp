#include "tests/support/console/pty_terminal.h"

#include "tests/support/wait/wait_for.h"

#include <array>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace pc98::testing {

PtyTerminal::PtyTerminal(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        // Both stay -1 and no thread starts, which valid() and the destructor rely on.
        master_ = slave_ = -1;
        return;
    }
    // The reader empties the master while holding the lock, so a read with nothing left must fail
    // at once instead of blocking there.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    int ends[2];
    if (pipe(ends) == 0) {
        stopRead_ = ends[0];
        stopWrite_ = ends[1];
    }
    reader_ = std::thread([this] { drain(); });
}

PtyTerminal::~PtyTerminal() {
    // The thread must have ended before its descriptors are closed below.
    if (reader_.joinable()) {
        (void)!write(stopWrite_, "x", 1);
        reader_.join();
    }
    for (int fd : {master_, slave_, stopRead_, stopWrite_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void PtyTerminal::resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
}

// Reader thread: takes what the slave side writes, so that a writer never blocks.
void PtyTerminal::drain() {
    std::array<char, 4096> buffer{};
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{master_, POLLIN, 0}, pollfd{stopRead_, POLLIN, 0}};
        poll(fds.data(), fds.size(), -1);
        // The stop pipe is looked at first, so pending output does not delay the end.
        if (fds[1].revents != 0) {
            return;
        }
        std::lock_guard<std::mutex> hold(lock_);
        ssize_t n = 0;
        while ((n = read(master_, buffer.data(), buffer.size())) > 0) {
            received_.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
}

std::string PtyTerminal::take() {
    // The pty hands bytes over a little later than they were written: a mark written
    // behind them shows when all of them have come.
    static constexpr std::string_view Mark = "\x02\x03take\x03\x02";
    (void)!write(slave_, Mark.data(), Mark.size());
    std::string out;
    const bool marked = waitFor([&] {
        std::lock_guard<std::mutex> hold(lock_);
        const std::size_t at = received_.find(Mark);
        if (at == std::string::npos) {
            return false;
        }
        out = received_.substr(0, at);
        received_.erase(0, at + Mark.size());
        return true;
    });
    if (!marked) {
        // The mark never came: what did is all there is, and the caller's checks tell.
        std::lock_guard<std::mutex> hold(lock_);
        out = std::exchange(received_, std::string());
    }
    return out;
}

} // namespace pc98::testing
