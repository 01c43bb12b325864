// klc idling: the real klc on a pseudo-terminal with the real daemon, the song list on
// the screen, 10 s with the player paused and 10 s playing with a play-position event
// every second. Measured from /proc over every thread of klc: CPU time and voluntary
// context switches (each is a wake-up). The floor of the work is the player's own
// events, counted in the daemon's journal: every one must wake klc, nothing else should.
// Goals: at most 0.1% of a core, and at most 3 wake-ups a second beyond the events.
// Prints each figure with its goal; exits with 1 when one is missed.
#include "bench/terminal/klc_session.h"

#include <cstdio>
#include <string>

namespace {

using klc::bench::Clock;

constexpr auto Window = std::chrono::seconds(10);
constexpr auto Settle = std::chrono::seconds(1);
constexpr double MaxCorePercent = 0.1;
constexpr double MaxWakeupsBeyondEvents = 3.0;

struct Figures {
    double corePercent = 0;
    double wakeupsPerSecond = 0;
    double eventsPerSecond = 0;
};

// Notifications the daemon made to klc since the journal was cleared.
int callsToKlc(const klc::testing::KlangDaemon& daemon) {
    int calls = 0;
    for (const std::string& line : daemon.journalTagged("CALL")) {
        calls += line.find("-> client") != std::string::npos ? 1 : 0;
    }
    return calls;
}

bool measure(klc::bench::KlcSession& session, Figures& figures) {
    session.receive(std::chrono::duration_cast<std::chrono::milliseconds>(Settle),
                    std::chrono::duration_cast<std::chrono::milliseconds>(Settle));
    session.daemon().clearJournal();
    const auto before = klc::bench::usageOf(session.pid());
    const auto start = Clock::now();
    // Whatever klc sends meanwhile is taken, so that it never waits on the terminal.
    while (Clock::now() - start < Window) {
        session.receive(
            std::chrono::duration_cast<std::chrono::milliseconds>(Window),
            std::chrono::duration_cast<std::chrono::milliseconds>(Window - (Clock::now() - start)));
    }
    const auto after = klc::bench::usageOf(session.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!before || !after) {
        return false;
    }
    figures.corePercent = 100.0 * (after->cpuSeconds - before->cpuSeconds) / seconds;
    figures.wakeupsPerSecond =
        static_cast<double>(after->voluntarySwitches - before->voluntarySwitches) / seconds;
    figures.eventsPerSecond = callsToKlc(session.daemon()) / seconds;
    return true;
}

bool report(const char* what, const Figures& f) {
    const double beyond = f.wakeupsPerSecond - f.eventsPerSecond;
    const bool cpuMet = f.corePercent <= MaxCorePercent;
    const bool wakeMet = beyond <= MaxWakeupsBeyondEvents;
    std::printf("%s: %.4f%% of a core (goal at most %.3f%%): %s\n", what, f.corePercent,
                MaxCorePercent, cpuMet ? "met" : "MISSED");
    std::printf("%s: %.2f wake-ups/s, the player's events %.2f/s (the floor), %.2f beyond "
                "(goal at most %.2f): %s\n",
                what, f.wakeupsPerSecond, f.eventsPerSecond, beyond, MaxWakeupsBeyondEvents,
                wakeMet ? "met" : "MISSED");
    return cpuMet && wakeMet;
}

} // namespace

int main() {
    klc::bench::KlcSession session({"--song-ms", "600000", "--tick-ms", "1000"}, 3);
    if (!session.error().empty()) {
        std::fprintf(stderr, "bench_idle: %s\n", session.error().c_str());
        return 1;
    }
    auto state = [&] { return session.daemon().statusValue("state"); };
    if (state() == "playing" && !session.daemon().hotKey("pause")) {
        std::fprintf(stderr, "bench_idle: the player did not pause\n");
        return 1;
    }
    Figures paused, playing;
    const bool pausedOk = state() == "paused" && measure(session, paused);
    const bool resumed = session.daemon().hotKey("pause") && state() == "playing";
    if (!pausedOk || !resumed || !measure(session, playing)) {
        std::fprintf(stderr, "bench_idle: could not measure (player %s)\n", state().c_str());
        return 1;
    }
    bool met = report("paused", paused);
    met = report("playing", playing) && met;
    return met ? 0 : 1;
}
