#include "platform/keyboard/host_keyboard.h"

#include "platform/console/console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pc98 {

namespace {

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr std::size_t ReadChunk = 256;

} // namespace

HostKeyboard::HostKeyboard(int inputFd) : input_(inputFd) {
    showLabels(console()); // the function-key line shows what the table holds
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = ends[0];
        wakeWrite_ = ends[1];
    }
}

HostKeyboard::~HostKeyboard() {
    if (wakeRead_ >= 0) {
        close(wakeRead_);
    }
    if (wakeWrite_ >= 0) {
        close(wakeWrite_);
    }
}

void HostKeyboard::wake() {
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing more to do then.
        (void)!write(wakeWrite_, &byte, 1);
    }
}

void HostKeyboard::pump(int timeoutMs) {
    if (auto deadline = decoder_.deadline()) {
        auto untilDeadline = static_cast<int>(std::max<std::int64_t>(0, *deadline - nowMs()));
        timeoutMs = std::min(timeoutMs, untilDeadline);
    }
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    if (wakeRead_ >= 0) {
        fds[count++] = pollfd{wakeRead_, POLLIN, 0};
    }
    if (!inputEnded_) {
        fds[count++] = pollfd{input_, POLLIN, 0};
    }
    int ready = poll(fds.data(), count, timeoutMs);
    if (ready > 0) {
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            std::array<std::uint8_t, ReadChunk> bytes{};
            if (fds[i].fd == wakeRead_) {
                while (read(wakeRead_, bytes.data(), bytes.size()) > 0) {
                }
                continue;
            }
            ssize_t n = read(input_, bytes.data(), bytes.size());
            if (n > 0) {
                decoder_.feed(std::span(bytes).first(static_cast<std::size_t>(n)), nowMs());
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                inputEnded_ = true;
            }
        }
    }
    decoder_.advance(nowMs());
}

bool HostKeyboard::senseKey() {
    console().present();
    if (!decoder_.hasKey()) {
        pump(SenseWaitMs);
    }
    return decoder_.hasKey();
}

BiosKey HostKeyboard::readKey() {
    while (!decoder_.hasKey()) {
        console().present();
        pump(ReadWaitMs);
    }
    return decoder_.takeKey();
}

} // namespace pc98
