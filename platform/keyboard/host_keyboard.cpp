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

constexpr BiosKey EscKey{scan::Esc, 0x1B};

// Asked to end, the program is answered ESC by every key read from then on: each of its
// loops and windows leaves on it, its modes quit, and it ends through its own exit
// sequence.
bool stopRequested() {
    const Display* display = console().display();
    return display != nullptr && display->stopRequested() != 0;
}

bool screenHidden() {
    const Display* display = console().display();
    return display != nullptr && display->hidesScreen();
}

} // namespace

HostKeyboard::HostKeyboard(int inputFd) : input_(inputFd) {
    showLabels(console()); // the function-key line shows what the table holds
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_.reset(ends[0]);
        wakeWrite_.reset(ends[1]);
    }
}

void HostKeyboard::setInput(int inputFd) {
    input_ = inputFd;
    inputEnded_ = false;
    decoder_ = KeyDecoder{};
}

void HostKeyboard::wake() {
    if (wakeWrite_.valid()) {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing more to do then.
        (void)!write(wakeWrite_.get(), &byte, 1);
    }
}

bool HostKeyboard::pump(bool block) {
    int timeoutMs = block ? -1 : 0;
    if (auto deadline = decoder_.deadline()) {
        const auto untilDeadline = std::max<std::int64_t>(0, *deadline - nowMs());
        timeoutMs = timeoutMs < 0 ? static_cast<int>(untilDeadline)
                                  : std::min(timeoutMs, static_cast<int>(untilDeadline));
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    if (wakeRead_.valid()) {
        fds[count++] = pollfd{wakeRead_.get(), POLLIN, 0};
    }
    if (!inputEnded_) {
        fds[count++] = pollfd{input_, POLLIN, 0};
    }
    const Display* display = console().display();
    const int displayEvent = display != nullptr ? display->eventDescriptor() : -1;
    if (displayEvent >= 0) {
        fds[count++] = pollfd{displayEvent, POLLIN, 0};
    }
    const std::size_t keysBefore = decoder_.keyCount();
    const bool pendingBefore = decoder_.deadline().has_value();
    const int ready = poll(fds.data(), count, timeoutMs);
    // A signal (a resize among them) ends the wait as an event does.
    bool happened = ready < 0 && errno == EINTR;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        happened = true;
        std::array<std::uint8_t, ReadChunk> bytes{};
        if (fds[i].fd == wakeRead_.get()) {
            // One read takes every wake-up a burst of notifications left; any beyond
            // only end one more wait at once.
            (void)!read(wakeRead_.get(), bytes.data(), bytes.size());
            continue;
        }
        if (fds[i].fd == displayEvent) {
            continue; // the display takes it at its next present()
        }
        ssize_t n = read(input_, bytes.data(), bytes.size());
        if (n > 0) {
            decoder_.feed(std::span(bytes).first(static_cast<std::size_t>(n)), nowMs());
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            inputEnded_ = true;
        }
    }
    decoder_.advance(nowMs());
    // The display's state is as the user saw it while this waited: its next present()
    // takes a resize that came since.
    if (screenHidden()) {
        decoder_.dropKeys();
    }
    // A sequence given up at its deadline is news too (its ESC may have become a key).
    return happened || decoder_.keyCount() != keysBefore ||
           (pendingBefore && !decoder_.deadline().has_value());
}

bool HostKeyboard::senseBiosKey() {
    console().present();
    if (stopRequested() || decoder_.hasKey()) {
        return true;
    }
    const bool happened = pump(false);
    if (stopRequested() || decoder_.hasKey()) {
        return true;
    }
    if (happened || idleOwed_) {
        idleOwed_ = false;
        return false;
    }
    // The display is up to date: nothing is left to do until something happens.
    (void)pump(true); // whatever it was, this sense answers now
    return stopRequested() || decoder_.hasKey();
}

BiosKey HostKeyboard::readBiosKey() {
    while (!decoder_.hasKey()) {
        if (stopRequested()) {
            return EscKey;
        }
        console().present();
        (void)pump(true); // a wake-up without a key only brings the display up to date
    }
    idleOwed_ = true;
    return decoder_.takeKey();
}

std::optional<BiosKey> HostKeyboard::peekBiosKey() {
    console().present();
    if (!stopRequested() && !decoder_.hasKey()) {
        (void)pump(false);
        // Up to the decoder's deadline (EscapeTimeoutMs), so that an ESC typed is seen.
        if (!stopRequested() && !decoder_.hasKey() && decoder_.deadline().has_value()) {
            (void)pump(true);
        }
    }
    if (stopRequested()) {
        return EscKey;
    }
    return decoder_.firstKey();
}

HostKeyboard& hostKeyboard() {
    static HostKeyboard standard;
    return standard;
}

} // namespace pc98
