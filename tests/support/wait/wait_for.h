// Waiting in a test for what another thread or process brings about.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace pc98::testing {

// Long enough for a loaded machine under a sanitizer; a wait this long has failed.
inline constexpr std::chrono::milliseconds WaitLimit{10000};

// Asks `condition` until it holds (true) or `limit` has passed (false; it is asked once
// more at the end). The pause between asks starts short and grows, so that a quick
// event is seen at once and a slow one costs little.
template <class Condition>
bool waitFor(Condition&& condition, std::chrono::milliseconds limit = WaitLimit) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::microseconds LongestPause{10000};
    const Clock::time_point deadline = Clock::now() + limit;
    std::chrono::microseconds pause{100};
    for (;;) {
        if (condition()) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, LongestPause);
    }
}

} // namespace pc98::testing
